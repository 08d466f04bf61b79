/*
 * Draws a two-coloured PNG through the painter and checks where each half lands, then tests the
 * cache of resized copies directly. For the drawing cases an overlay callback calls DrawImage with
 * four corners and an opacity, and screenshots are sampled at points expected to be red, green or
 * background. The cache test makes its own ImageCache and needs no renderer. Both write their
 * source image to disk first, because images are looked up by path.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/render/painter.h"
#include "platform/render/renderer.h"
#include "platform/render/text_cache.h"
#include "tests/platform/render/render_fixture.h"

using namespace platform;
using render_test::HeadlessScene;
using render_test::Rgba;
using render_test::ToRgba;

namespace {

// The same pure colours are written into the PNG, so they serve directly as the expected values.
const Color kRed{1, 0, 0, 1};
const Color kGreen{0, 1, 0, 1};

// A 64 x 32 PNG, red on its left half and green on its right, written under `name`.
std::string WriteHalves(const std::string& name) {
  std::string dir = std::string(TEST_BINARY_DIR) + "/test_output/render/images";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/" + name + ".png";
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 64, 32, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Rect left{0, 0, 32, 32}, right{32, 0, 32, 32};
  // SDL_FillRect takes a raw pixel in the surface's own format. With ARGB8888 the top byte is
  // alpha, so this is opaque red.
  SDL_FillRect(s, &left, 0xFFFF0000);
  SDL_FillRect(s, &right, 0xFF00FF00);
  // A fatal ASSERT works just in functions returning void. This one returns the path, so a failed
  // save is reported and the run goes on.
  EXPECT_EQ(IMG_SavePNG(s, path.c_str()), 0);
  SDL_FreeSurface(s);
  return path;
}

struct ImageCase {
  const char* name;
  // The order follows the image's own corners, so listing the same four points differently mirrors
  // or turns the picture.
  std::array<Vector2, 4> corners;  // bottom-left, top-left, top-right, bottom-right
  float alpha;
  std::vector<Vector2> red, green, empty;  // screen points
};

// GoogleTest calls this to show a parameter. Without it the struct would be printed as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << c.name;
}

class DrawnImages : public HeadlessScene, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(DrawnImages, LandOnTheirQuadInTheirColours) {
  const ImageCase& c = GetParam();
  const std::string path = WriteHalves(c.name);
  bool drawn = false;
  Renderer::SetOverlay("test-image", 0, [&](Painter& p) {
    drawn = p.DrawImage(path, c.corners, {1, 1, 1, c.alpha});
  });
  // Twice: the second frame draws from whatever the first one kept.
  Shoot(std::string("image_") + c.name);
  auto png = Shoot(std::string("image_") + c.name);
  // The callback refers to locals of this test, so it is removed before an ASSERT can leave the
  // body.
  Renderer::RemoveOverlay("test-image");
  ASSERT_TRUE(drawn);
  // Ordinary blending of the image over the background. At alpha 0.5, red over blue gives (0.5, 0,
  // 0.5), which becomes 128, 0, 128.
  auto mix = [&](Color over) {
    return ToRgba({over.r * c.alpha + kBackground.r * (1 - c.alpha),
                   over.g * c.alpha + kBackground.g * (1 - c.alpha),
                   over.b * c.alpha + kBackground.b * (1 - c.alpha), 1});
  };
  for (Vector2 q : c.red) EXPECT_TRUE(png->At(q.x, q.y).Near(mix(kRed))) << q.x << "," << q.y;
  for (Vector2 q : c.green) EXPECT_TRUE(png->At(q.x, q.y).Near(mix(kGreen))) << q.x << "," << q.y;
  for (Vector2 q : c.empty)
    EXPECT_TRUE(png->At(q.x, q.y).Near(ToRgba(kBackground))) << q.x << "," << q.y;
}

// The sample points follow from where the image's left edge ends up. In "shrunk" the quad is 32
// wide from 20.3, so the colours meet at 36.3 and x 34 is red while 40 is green. In
// "shrunk_mirrored" the left edge is at 52, so red is on the right. In "shrunk_quarter_turn" it
// lies along y 100, so red is at the bottom.
INSTANTIATE_TEST_SUITE_P(
    Quads, DrawnImages,
    ::testing::Values(
        // Half size at a fractional position: drawn from a copy made at that size.
        ImageCase{"shrunk",
                  {{{20.3f, 100.6f}, {20.3f, 116.6f}, {52.3f, 116.6f}, {52.3f, 100.6f}}},
                  1,
                  {{24, 108}, {34, 104}},
                  {{40, 108}, {50, 113}},
                  {{17, 108}, {56, 108}, {36, 97}, {36, 120}}},
        ImageCase{"shrunk_faded",
                  {{{20.3f, 100.6f}, {20.3f, 116.6f}, {52.3f, 116.6f}, {52.3f, 100.6f}}},
                  0.5f,
                  {{24, 108}},
                  {{48, 108}},
                  {{17, 108}, {56, 108}}},
        ImageCase{"enlarged",
                  {{{20, 100}, {20, 164}, {148, 164}, {148, 100}}},
                  1,
                  {{30, 110}, {80, 150}},
                  {{90, 110}, {140, 150}},
                  {{15, 130}, {153, 130}, {80, 95}, {80, 169}}},
        // Mirrored and turned quads keep the general path.
        ImageCase{"shrunk_mirrored",
                  {{{52, 100}, {52, 116}, {20, 116}, {20, 100}}},
                  1,
                  {{48, 108}},
                  {{24, 108}},
                  {{16, 108}, {56, 108}}},
        ImageCase{"shrunk_quarter_turn",
                  {{{100, 100}, {116, 100}, {116, 132}, {100, 132}}},
                  1,
                  {{108, 104}},
                  {{108, 128}},
                  {{96, 116}, {120, 116}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageCacheScaled, KeepsOneCopyPerSizeAtThatSize) {
  const std::string path = WriteHalves("scaled_cache");
  ImageCache cache;
  cairo_surface_t* a = cache.Scaled(path, 0xFFFFFF, 20, 10);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(a), 20);
  EXPECT_EQ(cairo_image_surface_get_height(a), 10);
  // The same path, tint and size give back the same surface, and the count below stays at one.
  EXPECT_EQ(cache.Scaled(path, 0xFFFFFF, 20, 10), a);
  EXPECT_EQ(cache.scaledCount(), 1u);
  // One pixel of width is enough for a separate copy, as sizes are not rounded to a shared one.
  cairo_surface_t* b = cache.Scaled(path, 0xFFFFFF, 21, 10);
  EXPECT_NE(b, a);
  EXPECT_EQ(cache.scaledCount(), 2u);
  // The tint is part of the copy.
  cairo_surface_t* tinted = cache.Scaled(path, 0x808080, 20, 10);
  EXPECT_NE(tinted, a);
  // A file that does not exist and a size of zero both yield null instead of an empty surface.
  EXPECT_EQ(cache.Scaled(path + ".missing", 0xFFFFFF, 20, 10), nullptr);
  EXPECT_EQ(cache.Scaled(path, 0xFFFFFF, 0, 10), nullptr);
  // Many sizes (a scale tween) stay within the bound.
  for (int w = 1; w <= 100; ++w) ASSERT_NE(cache.Scaled(path, 0xFFFFFF, w, 10), nullptr);
  EXPECT_LE(cache.scaledCount(), ImageCache::kMaxScaled);
}

}  // namespace
