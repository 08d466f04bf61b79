/*
 * Holds premultiplied ARGB pixels in rows laid out as cairo expects; a new texture is filled
 * opaque black, and reading outside its bounds gives 0.
 */
#include "platform/render/texture.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace platform {

Texture::Texture(int width, int height)
    : width_(std::max(1, width)),
      height_(std::max(1, height)),
      stride_(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width_)),
      pixels_(static_cast<size_t>(stride_) * static_cast<size_t>(height_)) {
  static std::atomic<uint64_t> made{0};
  // Ids start at 1, and the atomic counter keeps them distinct across threads.
  id_ = ++made;
  for (int y = 0; y < height_; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(pixels_.data() + static_cast<size_t>(y) * stride_);
    std::fill(row, row + width_, 0xFF000000u);
  }
}

uint32_t Texture::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  uint32_t p;
  std::memcpy(&p, pixels_.data() + static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * 4,
              4);
  return p;
}

}  // namespace platform
