#include "platform/render/text_cache.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cmath>
#include <vector>

#include "platform/engine/log.h"

namespace platform {

TextCache::TextCache(SDL_Renderer* renderer, FontPaths fonts)
    : renderer_(renderer), paths_(std::move(fonts)) {}

TextCache::~TextCache() {
  for (auto& [k, e] : entries_) SDL_DestroyTexture(e.texture);
  for (auto& [k, f] : fonts_) TTF_CloseFont(f.font);
}

int TextCache::QuantizeSize(float pixelSize) {
  if (!(pixelSize >= 1.f)) return 0;
  int p = static_cast<int>(std::lround(std::min(pixelSize, 512.f)));
  if (p <= 24) return p;
  // Steps of about 6 %: a scale tween walks through a handful of sizes, not one per frame.
  int step = std::max(1, p / 16);
  return std::max(1, (p + step / 2) / step * step);
}

TTF_Font* TextCache::Font(bool bold, int size) {
  auto key = std::make_pair(bold, size);
  if (auto it = fonts_.find(key); it != fonts_.end()) {
    it->second.lastUsed = frame_;
    return it->second.font;
  }
  if (fonts_.size() >= kMaxFonts) {
    auto oldest = fonts_.begin();
    for (auto it = fonts_.begin(); it != fonts_.end(); ++it)
      if (it->second.lastUsed < oldest->second.lastUsed) oldest = it;
    // Textures do not refer to their font, so closing it is safe.
    TTF_CloseFont(oldest->second.font);
    fonts_.erase(oldest);
  }
  const std::string& path = bold ? paths_.bold : paths_.regular;
  TTF_Font* f = TTF_OpenFont(path.c_str(), size);
  if (!f) {
    if (!reportedMissingFont_[bold ? 1 : 0]) {
      reportedMissingFont_[bold ? 1 : 0] = true;
      Debug::LogError("Text: cannot open font " + path + ": " + TTF_GetError());
    }
    return nullptr;
  }
  TTF_SetFontHinting(f, TTF_HINTING_LIGHT);
  fonts_[key] = {f, frame_};
  return f;
}

const CachedText* TextCache::Get(std::string_view text, bool bold, int size, int wrapPixels,
                                 TextAnchor align) {
  if (text.empty() || size <= 0) return nullptr;
  int column = static_cast<int>(align) % 3;
  Key key{std::string(text), bold, size, wrapPixels, column};
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.lastUsed = frame_;
    return &it->second;
  }
  TTF_Font* font = Font(bold, size);
  if (!font) return nullptr;
  TTF_SetFontWrappedAlign(font, column == 0   ? TTF_WRAPPED_ALIGN_LEFT
                                : column == 1 ? TTF_WRAPPED_ALIGN_CENTER
                                              : TTF_WRAPPED_ALIGN_RIGHT);
  std::string s(text);
  SDL_Surface* surf = TTF_RenderUTF8_Blended_Wrapped(font, s.c_str(), SDL_Color{255, 255, 255, 255},
                                                     static_cast<Uint32>(std::max(0, wrapPixels)));
  if (!surf) return nullptr;  // only whitespace, or glyphs the font lacks entirely
  SDL_Texture* tex = SDL_CreateTextureFromSurface(renderer_, surf);
  CachedText entry{tex, surf->w, surf->h, frame_};
  SDL_FreeSurface(surf);
  if (!tex) {
    Debug::LogError(std::string("Text: cannot make a texture: ") + SDL_GetError());
    return nullptr;
  }
  SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
  if (entries_.size() >= kHardEntries) EvictOldest();
  return &(entries_[key] = entry);
}

void TextCache::EvictOldest() {
  auto oldest = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->second.lastUsed < oldest->second.lastUsed) oldest = it;
  if (oldest == entries_.end()) return;
  SDL_DestroyTexture(oldest->second.texture);
  entries_.erase(oldest);
}

void TextCache::EndFrame() {
  ++frame_;
  if (entries_.size() <= kSoftEntries) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (frame_ - it->second.lastUsed > kIdleFrames) {
      SDL_DestroyTexture(it->second.texture);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

ImageCache::~ImageCache() {
  for (auto& [path, tex] : textures_)
    if (tex) SDL_DestroyTexture(tex);
}

SDL_Texture* ImageCache::Get(const std::string& path) {
  if (auto it = textures_.find(path); it != textures_.end()) return it->second;
  SDL_Texture* tex = IMG_LoadTexture(renderer_, path.c_str());
  if (!tex)
    Debug::LogError("Image: cannot load " + path + ": " + IMG_GetError());
  else
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
  textures_[path] = tex;  // a failure is remembered so it is reported once
  return tex;
}

}  // namespace platform
