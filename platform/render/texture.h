#pragma once
// Pixels made at run time (video frames) and drawn by a RawImage. The layout is the renderer's
// own, so a frame is drawn without a copy: 32-bit native-endian 0xAARRGGBB pixels with alpha
// premultiplied, rows `stride()` bytes apart, the first row at the top. Whoever writes the pixels
// calls Touch() afterwards; the version tells a new frame from one already seen.
#include <cstdint>
#include <vector>

namespace platform {

class Texture {
 public:
  // Opaque black; sides below 1 are taken as 1.
  Texture(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  uint8_t* data() { return pixels_.data(); }
  const uint8_t* data() const { return pixels_.data(); }
  uint32_t Pixel(int x, int y) const;

  void Touch() { ++version_; }
  uint64_t version() const { return version_; }
  // Unique in the process, so a texture made where a destroyed one was is not taken for it.
  uint64_t id() const { return id_; }

 private:
  int width_;
  int height_;
  int stride_;
  std::vector<uint8_t> pixels_;
  uint64_t version_ = 0;
  uint64_t id_;
};

}  // namespace platform
