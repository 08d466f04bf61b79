#pragma once
// A headless renderer attached to a fresh engine with a perspective camera at (0, 0, -10) looking
// along +z, and a PNG reader for the screenshots it saves.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/render/renderer.h"

namespace render_test {

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
  bool Near(Rgba o, int tol = 12) const {
    return std::abs(r - o.r) <= tol && std::abs(g - o.g) <= tol && std::abs(b - o.b) <= tol;
  }
};

inline std::ostream& operator<<(std::ostream& os, Rgba c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

inline Rgba ToRgba(platform::Color c) {
  auto ch = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

// A PNG read back with SDL_image; pixels addressed in screen coordinates (origin bottom left).
class Png {
 public:
  explicit Png(const std::string& path) {
    SDL_Surface* raw = IMG_Load(path.c_str());
    if (raw) {
      surface_ = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
      SDL_FreeSurface(raw);
    }
  }
  ~Png() {
    if (surface_) SDL_FreeSurface(surface_);
  }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;

  bool ok() const { return surface_ != nullptr; }
  int width() const { return surface_ ? surface_->w : 0; }
  int height() const { return surface_ ? surface_->h : 0; }
  Rgba At(float sx, float sy) const {
    int x = static_cast<int>(std::floor(sx));
    int y = surface_->h - 1 - static_cast<int>(std::floor(sy));
    x = std::clamp(x, 0, surface_->w - 1);
    y = std::clamp(y, 0, surface_->h - 1);
    auto* p = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  // Pixels that differ from `bg` inside a screen rectangle.
  int CountNot(Rgba bg, float x0, float y0, float x1, float y1, int tol = 24) const {
    int n = 0;
    for (float y = y0; y < y1; y += 1)
      for (float x = x0; x < x1; x += 1)
        if (!At(x, y).Near(bg, tol)) ++n;
    return n;
  }

 private:
  SDL_Surface* surface_ = nullptr;
};

class HeadlessScene : public ::testing::Test {
 protected:
  static constexpr int kWidth = 270;
  static constexpr int kHeight = 480;
  const platform::Color kBackground{0, 0, 1, 1};

  void SetUp() override {
    platform::RendererOptions o;
    o.headless = true;
    o.width = kWidth;
    o.height = kHeight;
    std::string error;
    renderer = platform::Renderer::Create(o, &error);
    ASSERT_TRUE(renderer) << error;
    renderer->Attach(engine);
    auto* go = platform::GameObject::Create("Main Camera");
    go->setTag("MainCamera");
    go->transform()->setPosition({0, 0, -10});
    camera = go->AddComponent<platform::Camera>();
    camera->backgroundColor = kBackground;
  }

  // Draws one frame and reads its screenshot back.
  std::unique_ptr<Png> Shoot(const std::string& name) {
    engine.Frame(1.f / 60.f);
    std::string path = std::string(TEST_BINARY_DIR) + "/test_output/render/" + name + ".png";
    EXPECT_TRUE(platform::Screenshot::Save(path));
    return std::make_unique<Png>(path);
  }

  // Where the camera puts a world point, worked out from the field of view alone.
  platform::Vector2 Expected(platform::Vector3 w) const {
    float d = w.z + 10.f;
    float t = std::tan(30.f * platform::kDeg2Rad);
    float aspect = static_cast<float>(kWidth) / kHeight;
    return {(w.x / (d * t * aspect) + 1.f) * 0.5f * kWidth, (w.y / (d * t) + 1.f) * 0.5f * kHeight};
  }
  float PixelsPerUnit(float worldZ) const {
    return kHeight / (2.f * (worldZ + 10.f) * std::tan(30.f * platform::kDeg2Rad));
  }

  platform::Engine engine;
  std::unique_ptr<platform::Renderer> renderer;  // after the engine: detaches before it goes
  platform::Camera* camera = nullptr;
};

}  // namespace render_test
