#pragma once
// Internal to the renderer: fonts by style and size, rendered strings as coverage masks, image
// files as premultiplied cairo surfaces. Strings are kept as masks and painted through in their
// colour when drawn, so a colour or alpha change never renders the string again.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/render/painter.h"

typedef struct _TTF_Font TTF_Font;
typedef struct _cairo_surface cairo_surface_t;

namespace platform {

struct CachedText {
  cairo_surface_t* mask = nullptr;  // A8 coverage
  int width = 0;
  int height = 0;
  uint64_t lastUsed = 0;
  // A link label's part on one line, in mask pixels from the top left.
  struct LinkPiece {
    int link;
    float x, y, w, h;
  };
  std::vector<LinkPiece> links;
};

class TextCache {
 public:
  // Entries idle longer than this many frames go once the cache is over its soft size.
  static constexpr uint64_t kIdleFrames = 120;
  static constexpr size_t kSoftEntries = 256;
  static constexpr size_t kHardEntries = 1024;
  static constexpr size_t kMaxFonts = 48;

  explicit TextCache(FontPaths fonts);
  ~TextCache();

  // Rendering size for a requested one: near sizes share a texture that is then scaled.
  static int QuantizeSize(float pixelSize);

  // Null when there is nothing to draw (empty text, no font). `wrapPixels` 0 = no wrapping.
  // Link tags are taken out of the drawn text (see ParseLinks).
  const CachedText* Get(std::string_view text, bool bold, int size, int wrapPixels,
                        TextAnchor align);
  TTF_Font* Font(bool bold, int size);
  void EndFrame();
  size_t size() const { return entries_.size(); }

 private:
  using Key = std::tuple<std::string, bool, int, int, int>;
  void EvictOldest();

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
  // Tinted copies kept at most; a tint is usually a widget's fixed colour.
  static constexpr size_t kMaxTinted = 64;
  // Copies shrunk to a drawn size kept at most; a scale tween walks through a few dozen.
  static constexpr size_t kMaxScaled = 64;

  ImageCache() = default;
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;
  // Null when the file cannot be loaded; logged once per path. `rgb` (0xRRGGBB) other than white
  // multiplies the colours, as a tinted sprite looks.
  cairo_surface_t* Get(const std::string& path, uint32_t rgb = 0xFFFFFF);
  // The image of Get() shrunk to `width` x `height` pixels with cairo's good filter, made once:
  // that filter's kernel is rebuilt on every draw, which costs far more than the pixels.
  cairo_surface_t* Scaled(const std::string& path, uint32_t rgb, int width, int height);
  size_t scaledCount() const { return scaled_.size(); }

 private:
  static cairo_surface_t* Load(const std::string& path, uint32_t rgb);
  std::unordered_map<std::string, cairo_surface_t*> images_;
  std::map<std::pair<std::string, uint32_t>, cairo_surface_t*> tinted_;
  std::map<std::tuple<std::string, uint32_t, int, int>, cairo_surface_t*> scaled_;
};

}  // namespace platform
