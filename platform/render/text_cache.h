#pragma once
// Internal to the renderer: fonts by style and size, rendered strings as textures, image files as
// textures. Strings are rendered white and tinted when drawn, so a colour or alpha change never
// makes a new texture.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "platform/render/painter.h"

struct SDL_Texture;
typedef struct _TTF_Font TTF_Font;

namespace platform {

struct CachedText {
  SDL_Texture* texture = nullptr;
  int width = 0;
  int height = 0;
  uint64_t lastUsed = 0;
};

class TextCache {
 public:
  // Entries idle longer than this many frames go once the cache is over its soft size.
  static constexpr uint64_t kIdleFrames = 120;
  static constexpr size_t kSoftEntries = 256;
  static constexpr size_t kHardEntries = 1024;
  static constexpr size_t kMaxFonts = 48;

  TextCache(SDL_Renderer* renderer, FontPaths fonts);
  ~TextCache();

  // Rendering size for a requested one: near sizes share a texture that is then scaled.
  static int QuantizeSize(float pixelSize);

  // Null when there is nothing to draw (empty text, no font). `wrapPixels` 0 = no wrapping.
  const CachedText* Get(std::string_view text, bool bold, int size, int wrapPixels,
                        TextAnchor align);
  TTF_Font* Font(bool bold, int size);
  void EndFrame();
  size_t size() const { return entries_.size(); }

 private:
  using Key = std::tuple<std::string, bool, int, int, int>;
  void EvictOldest();

  SDL_Renderer* renderer_;
  FontPaths paths_;
  uint64_t frame_ = 1;
  std::map<Key, CachedText> entries_;
  struct FontEntry {
    TTF_Font* font = nullptr;
    uint64_t lastUsed = 0;
  };
  std::map<std::pair<bool, int>, FontEntry> fonts_;
  bool reportedMissingFont_[2] = {false, false};
};

class ImageCache {
 public:
  explicit ImageCache(SDL_Renderer* renderer) : renderer_(renderer) {}
  ~ImageCache();
  // Null when the file cannot be loaded; logged once per path.
  SDL_Texture* Get(const std::string& path);

 private:
  SDL_Renderer* renderer_;
  std::unordered_map<std::string, SDL_Texture*> textures_;
};

}  // namespace platform
