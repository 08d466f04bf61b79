/*
 * Turns strings into A8 coverage masks and image files into premultiplied cairo surfaces, and
 * keeps both for reuse. A text lookup that misses obtains a font, renders the string through
 * SDL_ttf or, when it holds links, through the line layout here, and then keeps only the alpha.
 * Text entries and fonts carry the number of the frame that last used them, which EndFrame
 * advances, and eviction picks by that number. Image lookups build on each other: a scaled copy
 * starts from the plain or tinted image, which is loaded from its file on first use. The caches
 * own what they return, so a result must not be kept past a later eviction.
 */
#include "platform/render/text_cache.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/engine/log.h"

namespace platform {

namespace {

// An SDL surface as 32-bit ARGB words, whatever its own format; null when it cannot be converted.
SDL_Surface* AsArgb(SDL_Surface* s) {
  // The input itself may come back, so a caller frees the result only when it differs from what
  // was passed in.
  if (s->format->format == SDL_PIXELFORMAT_ARGB8888) return s;
  return SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
}

// The alpha channel of a rendered string as an A8 mask.
cairo_surface_t* MaskFrom(SDL_Surface* rendered) {
  // The result can be null or a cairo surface in an error state; Get checks for both.
  SDL_Surface* argb = AsArgb(rendered);
  if (!argb) return nullptr;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, argb->w, argb->h);
  if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS) {
    unsigned char* dst = cairo_image_surface_get_data(mask);
    int stride = cairo_image_surface_get_stride(mask);
    for (int y = 0; y < argb->h; ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) +
                                                    static_cast<ptrdiff_t>(y) * argb->pitch);
      // The text was rendered in white, so its shape is all in the alpha byte. Mask rows are
      // indexed by stride because cairo may pad them beyond the width.
      for (int x = 0; x < argb->w; ++x) dst[y * stride + x] = static_cast<uint8_t>(row[x] >> 24);
    }
    cairo_surface_mark_dirty(mask);
  }
  if (argb != rendered) SDL_FreeSurface(argb);
  return mask;
}

// Premultiplied ARGB, as cairo keeps colour, with the colour channels multiplied by `rgb`.
cairo_surface_t* ImageFrom(SDL_Surface* loaded, uint32_t rgb) {
  SDL_Surface* argb = AsArgb(loaded);
  if (!argb) return nullptr;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, argb->w, argb->h);
  if (cairo_surface_status(img) == CAIRO_STATUS_SUCCESS) {
    auto* dst = cairo_image_surface_get_data(img);
    int stride = cairo_image_surface_get_stride(img);
    const uint32_t tint[3] = {(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF};
    for (int y = 0; y < argb->h; ++y) {
      auto* in = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(argb->pixels) +
                                                   static_cast<ptrdiff_t>(y) * argb->pitch);
      auto* out = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < argb->w; ++x) {
        uint32_t p = in[x], a = p >> 24;
        uint32_t c[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
        // Tint and premultiplication share one division, so rounding happens once; adding half the
        // divisor rounds to nearest. A channel of 200 with tint 128 and alpha 128 gives (3276800 +
        // 32512) / 65025 = 50. The largest product, 255 cubed, fits in 32 bits, and no result
        // exceeds the alpha, as premultiplied colour requires.
        for (int i = 0; i < 3; ++i) c[i] = (c[i] * tint[i] * a + 255 * 255 / 2) / (255 * 255);
        out[x] = a << 24 | c[0] << 16 | c[1] << 8 | c[2];
      }
    }
    cairo_surface_mark_dirty(img);
  }
  if (argb != loaded) SDL_FreeSurface(argb);
  return img;
}

// Text with links, laid out here rather than by the font library so the labels' places are
// known: lines broken at spaces where the next word would pass `wrapPixels`, each line aligned in
// its column, link labels underlined.
SDL_Surface* RenderLinked(TTF_Font* font, const LinkedText& t, int wrapPixels, int column,
                          std::vector<CachedText::LinkPiece>& pieces) {
  auto widthOf = [&](const std::string& s) {
    int w = 0, h = 0;
    if (s.empty() || TTF_SizeUTF8(font, s.c_str(), &w, &h) != 0) return 0;
    return w;
  };
  struct Line {
    size_t begin, end;
  };
  std::vector<Line> lines;
  const std::string& s = t.drawn;
  size_t lineStart = 0;
  while (lineStart <= s.size()) {
    size_t paraEnd = s.find('\n', lineStart);
    if (paraEnd == std::string::npos) paraEnd = s.size();
    size_t begin = lineStart, end = lineStart;
    while (end < paraEnd) {
      size_t next = s.find(' ', end + 1);
      if (next == std::string::npos || next > paraEnd) next = paraEnd;
      // Requiring end > begin lets a word wider than the limit stand alone on its line instead of
      // breaking forever. If five characters fit, "aa bb cc" grows to 0..5, finds 0..8 too wide,
      // stores 0..5 and goes on at 6.
      if (wrapPixels > 0 && end > begin && widthOf(s.substr(begin, next - begin)) > wrapPixels) {
        lines.push_back({begin, end});
        begin = end + 1;  // the space that broke the line is not drawn
        end = begin;
        continue;
      }
      end = next;
    }
    lines.push_back({begin, paraEnd});
    if (paraEnd >= s.size()) break;
    lineStart = paraEnd + 1;
  }
  const int skip = TTF_FontLineSkip(font);
  int width = 0;
  std::vector<int> widths;
  for (const Line& l : lines) {
    widths.push_back(widthOf(s.substr(l.begin, l.end - l.begin)));
    width = std::max(width, widths.back());
  }
  const int height = skip * static_cast<int>(lines.size());
  if (width <= 0 || height <= 0) return nullptr;
  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!out) return nullptr;
  SDL_FillRect(out, nullptr, 0);
  const int underline = std::max(1, TTF_FontHeight(font) / 16);
  // The bar sits just under the baseline but is held inside its own line. With height 32, ascent
  // 25 and skip 32 it is 2 pixels thick and starts at min(28, 30) = 28.
  const int underlineY = std::min(TTF_FontAscent(font) + underline + 1, skip - underline);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    const int y = skip * static_cast<int>(i);
    const int x = column == 0 ? 0 : column == 1 ? (width - widths[i]) / 2 : width - widths[i];
    if (l.end > l.begin) {
      const std::string text = s.substr(l.begin, l.end - l.begin);
      if (SDL_Surface* r =
              TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{255, 255, 255, 255})) {
        // Copies the glyph pixels with their alpha unchanged instead of blending them into the
        // target.
        SDL_SetSurfaceBlendMode(r, SDL_BLENDMODE_NONE);
        SDL_Rect to{x, y, r->w, r->h};
        SDL_BlitSurface(r, nullptr, out, &to);
        SDL_FreeSurface(r);
      }
    }
    for (size_t k = 0; k < t.links.size(); ++k) {
      const size_t a = std::max(t.links[k].begin, l.begin), b = std::min(t.links[k].end, l.end);
      if (a >= b) continue;
      // Both edges are measured as prefixes from the start of the line, then moved by the line's
      // alignment offset.
      const int x0 = x + widthOf(s.substr(l.begin, a - l.begin));
      const int x1 = x + widthOf(s.substr(l.begin, b - l.begin));
      pieces.push_back({static_cast<int>(k), static_cast<float>(x0), static_cast<float>(y),
                        static_cast<float>(x1 - x0), static_cast<float>(skip)});
      SDL_Rect bar{x0, y + underlineY, x1 - x0, underline};
      SDL_FillRect(out, &bar, 0xFFFFFFFF);
    }
  }
  return out;
}

}  // namespace

TextCache::TextCache(FontPaths fonts) : paths_(std::move(fonts)) {}

// Closing fonts needs SDL_ttf still running, so the cache must be destroyed before TTF_Quit.
TextCache::~TextCache() {
  for (auto& [k, e] : entries_) cairo_surface_destroy(e.mask);
  for (auto& [k, f] : fonts_) TTF_CloseFont(f.font);
}

int TextCache::QuantizeSize(float pixelSize) {
  // Written as a negation so that NaN is rejected along with sizes below 1; Get draws nothing for
  // size 0.
  if (!(pixelSize >= 1.f)) return 0;
  int p = static_cast<int>(std::lround(std::min(pixelSize, 512.f)));
  if (p <= 24) return p;
  // Steps of about 6 %: a scale tween walks through a handful of sizes, not one per frame.
  int step = std::max(1, p / 16);
  // Rounds to the nearest multiple of the step: 100 and 103 both have step 6 and both become 102.
  return std::max(1, (p + step / 2) / step * step);
}

// The cache keeps ownership of the font, and a later call that opens another one may close it.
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
    // A failed open is not stored and is tried again on the next request, so this flag, one per
    // style, keeps the log to a single message.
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

// The pointer refers to a map node: inserting other entries leaves it valid, but EvictOldest or
// EndFrame can remove the node.
const CachedText* TextCache::Get(std::string_view text, bool bold, int size, int wrapPixels,
                                 TextAnchor align) {
  if (text.empty() || size <= 0) return nullptr;
  int column = static_cast<int>(align) % 3;
  // The key holds the text with its link tags, so a hit needs no parsing. Anchors with the same
  // remainder by 3 share an entry.
  Key key{std::string(text), bold, size, wrapPixels, column};
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.lastUsed = frame_;
    return &it->second;
  }
  TTF_Font* font = Font(bold, size);
  if (!font) return nullptr;
  // Alignment is state of the font object, which strings of differing alignment share, so it is
  // set again before rendering.
  TTF_SetFontWrappedAlign(font, column == 0   ? TTF_WRAPPED_ALIGN_LEFT
                                : column == 1 ? TTF_WRAPPED_ALIGN_CENTER
                                              : TTF_WRAPPED_ALIGN_RIGHT);
  const LinkedText linked = ParseLinks(text);
  std::vector<CachedText::LinkPiece> pieces;
  SDL_Surface* surf = nullptr;
  if (linked.links.empty()) {
    std::string s(text);
    surf = TTF_RenderUTF8_Blended_Wrapped(font, s.c_str(), SDL_Color{255, 255, 255, 255},
                                          static_cast<Uint32>(std::max(0, wrapPixels)));
  } else {
    surf = RenderLinked(font, linked, wrapPixels, column, pieces);
  }
  if (!surf) return nullptr;  // only whitespace, or glyphs the font lacks entirely
  cairo_surface_t* mask = MaskFrom(surf);
  CachedText entry{mask, surf->w, surf->h, frame_, std::move(pieces)};
  SDL_FreeSurface(surf);
  // Failures are not stored, so the same text is rendered again when next asked for.
  if (!mask || cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    Debug::LogError("Text: cannot make a mask of " + std::to_string(entry.width) + "x" +
                    std::to_string(entry.height) + " pixels");
    if (mask) cairo_surface_destroy(mask);
    return nullptr;
  }
  // Making room before the insert keeps the map within kHardEntries and keeps the new entry from
  // being the one chosen.
  if (entries_.size() >= kHardEntries) EvictOldest();
  return &(entries_[key] = std::move(entry));
}

void TextCache::EvictOldest() {
  auto oldest = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->second.lastUsed < oldest->second.lastUsed) oldest = it;
  if (oldest == entries_.end()) return;
  cairo_surface_destroy(oldest->second.mask);
  entries_.erase(oldest);
}

void TextCache::EndFrame() {
  ++frame_;
  if (entries_.size() <= kSoftEntries) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // At frame 131 an entry last used in frame 10 has idled 121 frames and goes; one used in frame
    // 11 stays. lastUsed never exceeds frame_, so the unsigned difference cannot wrap.
    if (frame_ - it->second.lastUsed > kIdleFrames) {
      cairo_surface_destroy(it->second.mask);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

// Each surface belongs to exactly one map, since an untinted image is never entered in tinted_, so
// none is destroyed twice. Null values are remembered failures.
ImageCache::~ImageCache() {
  for (auto& [path, img] : images_)
    if (img) cairo_surface_destroy(img);
  for (auto& [key, img] : tinted_)
    if (img) cairo_surface_destroy(img);
  for (auto& [key, img] : scaled_)
    if (img) cairo_surface_destroy(img);
}

cairo_surface_t* ImageCache::Load(const std::string& path, uint32_t rgb) {
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (!loaded) {
    Debug::LogError("Image: cannot load " + path + ": " + IMG_GetError());
    return nullptr;
  }
  cairo_surface_t* img = ImageFrom(loaded, rgb);
  SDL_FreeSurface(loaded);
  if (img && cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    Debug::LogError("Image: cannot convert " + path);
    cairo_surface_destroy(img);
    img = nullptr;
  }
  return img;
}

cairo_surface_t* ImageCache::Get(const std::string& path, uint32_t rgb) {
  auto it = images_.find(path);
  // A failure is remembered too, so it is reported once.
  if (it == images_.end()) it = images_.emplace(path, Load(path, 0xFFFFFF)).first;
  // Drops the top byte so that 0xFFFFFFFF and 0xFFFFFF both count as white and tints share one
  // key.
  rgb &= 0xFFFFFF;
  if (!it->second || rgb == 0xFFFFFF) return it->second;
  const auto key = std::make_pair(path, rgb);
  if (auto t = tinted_.find(key); t != tinted_.end()) return t->second;
  // Entries carry no usage stamp, so a full map is emptied at once; this ends the cache's hold on
  // every tinted surface handed out before.
  if (tinted_.size() >= kMaxTinted) {
    for (auto& [k, t] : tinted_)
      if (t) cairo_surface_destroy(t);
    tinted_.clear();
  }
  // The file is read again because the tint applies to straight colours, while the stored image is
  // already premultiplied.
  return tinted_[key] = Load(path, rgb);
}

cairo_surface_t* ImageCache::Scaled(const std::string& path, uint32_t rgb, int width, int height) {
  cairo_surface_t* img = Get(path, rgb);
  if (!img || width <= 0 || height <= 0) return nullptr;
  const auto key = std::make_tuple(path, rgb & 0xFFFFFF, width, height);
  if (auto s = scaled_.find(key); s != scaled_.end()) return s->second;
  if (scaled_.size() >= kMaxScaled) {
    for (auto& [k, s] : scaled_)
      if (s) cairo_surface_destroy(s);
    scaled_.clear();
  }
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(out);
  // The scale must be set before the source, which takes on the matrix in force at that moment. A
  // 200 pixel wide image drawn at 50 gets a factor of 0.25.
  cairo_scale(cr, static_cast<double>(width) / cairo_image_surface_get_width(img),
              static_cast<double>(height) / cairo_image_surface_get_height(img));
  cairo_set_source_surface(cr, img, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // cairo reports a failed creation through an error state and ignores later drawing on it, so
  // checking once at the end is enough.
  if (!ok || cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(out);
    return nullptr;
  }
  return scaled_[key] = out;
}

}  // namespace platform
