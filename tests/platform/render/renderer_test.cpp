/*
 * Draws small scenes with a headless renderer and judges them by the pixels of saved screenshots.
 * A typical test places shapes, calls Shoot to run one engine frame and read the PNG back, then
 * samples points computed from the camera's field of view. Projection and ShapeKinds repeat one
 * check over a table of cases. The RendererCreate tests skip the fixture and call Create or Save
 * themselves, and the first of them needs every earlier renderer to be gone.
 */
#include "platform/render/renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "platform/engine/screen.h"
#include "platform/render/shape_renderer.h"
#include "tests/platform/render/render_fixture.h"

using namespace platform;
using render_test::HeadlessScene;
using render_test::Rgba;
using render_test::ToRgba;

namespace {

const Color kRed{1, 0, 0, 1};
const Color kGreen{0, 1, 0, 1};

// Passing false to SetParent lets the circle take on the parent's rotation and scale, which the
// Projection cases rely on. Without a parent, the local position is the world position.
ShapeRenderer* AddCircle(Vector3 at, float radius, Color color, Transform* parent = nullptr) {
  auto* go = GameObject::Create("circle");
  if (parent) go->transform()->SetParent(parent, false);
  go->transform()->setLocalPosition(at);
  auto* s = go->AddComponent<ShapeRenderer>(ShapeKind::Circle);
  s->radius = radius;
  s->color = color;
  return s;
}

}  // namespace

TEST_F(HeadlessScene, ScreenshotShowsRedCircleAtCentreOverBackground) {
  AddCircle({0, 0, 0}, 1.f, kRed);
  auto png = Shoot("red_circle");
  ASSERT_TRUE(png->ok());
  EXPECT_EQ(png->width(), kWidth);
  EXPECT_EQ(png->height(), kHeight);
  EXPECT_EQ(Screen::width(), kWidth);
  EXPECT_EQ(Screen::height(), kHeight);
  // The camera is 10 units away, so one unit at z 0 covers 480 / (2 * 10 * tan 30°), about 41.6
  // pixels. The samples at 0.9 and 1.1 units are then some 4 pixels inside and outside the rim,
  // clear of its softened edge.
  float ppu = PixelsPerUnit(0);
  Rgba red = ToRgba(kRed), bg = ToRgba(kBackground);
  Vector2 c{kWidth / 2.f, kHeight / 2.f};
  EXPECT_TRUE(png->At(c.x, c.y).Near(red)) << png->At(c.x, c.y);
  EXPECT_TRUE(png->At(c.x + 0.9f * ppu, c.y).Near(red));
  EXPECT_TRUE(png->At(c.x, c.y - 0.9f * ppu).Near(red));
  EXPECT_TRUE(png->At(c.x + 1.1f * ppu, c.y).Near(bg));
  EXPECT_TRUE(png->At(c.x + 0.75f * ppu, c.y + 0.75f * ppu)
                  .Near(bg));  // outside the circle, inside its box
  EXPECT_TRUE(png->At(2, 2).Near(bg));
  EXPECT_TRUE(png->At(kWidth - 3, kHeight - 3).Near(bg));
  // The count covers shapes and leaves out the background fill.
  EXPECT_EQ(renderer->drawnLastFrame(), 1);
}

TEST_F(HeadlessScene, EdgesAreSoftenedNotStepped) {
  AddCircle({0, 0, 0}, 1.f, kRed);
  auto png = Shoot("soft_edge");
  ASSERT_TRUE(png->ok());
  // Along the row through the centre, some pixel at the rim is a blend of red and the background.
  float ppu = PixelsPerUnit(0), cy = kHeight / 2.f;
  bool blended = false;
  // The rim crosses this row one unit right of the centre, and three pixels on either side are
  // searched because the exact blended pixel depends on rounding.
  for (float x = kWidth / 2.f + ppu - 3; x < kWidth / 2.f + ppu + 3; x += 1) {
    Rgba p = png->At(x, cy);
    // Pure red has no blue and the background has no red, so with a hard edge both channels would
    // be 0 or 255. Middle values in both can come just from a mix.
    if (p.r > 20 && p.r < 235 && p.b > 20 && p.b < 235) blended = true;
  }
  EXPECT_TRUE(blended);
}

// The circle's place is given as a local position under a parent that is moved, turned about z and
// scaled evenly, so a case can test the transform chain together with the projection.
struct ProjectionCase {
  const char* name;
  Vector3 parentPosition;
  float parentRotationZ;
  float parentScale;
  Vector3 localPosition;
  float radius;
};

void PrintTo(const ProjectionCase& c, std::ostream* os) {
  *os << c.name;
}

class Projection : public HeadlessScene, public ::testing::WithParamInterface<ProjectionCase> {};

// The shape lands where the field of view says and has the size its depth gives it.
TEST_P(Projection, CircleLandsWhereTheCameraProjectsIt) {
  const ProjectionCase& pc = GetParam();
  auto* parent = GameObject::Create("parent");
  parent->transform()->setPosition(pc.parentPosition);
  parent->transform()->setLocalEulerAngles({0, 0, pc.parentRotationZ});
  parent->transform()->setLocalScale({pc.parentScale, pc.parentScale, pc.parentScale});
  AddCircle(pc.localPosition, pc.radius, kRed, parent->transform());

  float a = pc.parentRotationZ * kDeg2Rad;
  Vector3 l = pc.localPosition * pc.parentScale;
  // The expected world position is worked out by hand, without asking the transform: scale, then
  // rotate, then move. For "rotated_scaled_parent", (1, 0) doubles to (2, 0), turns by 90 degrees
  // to (0, 2) and moves to (-1, 2.5) at z 2.
  Vector3 world = pc.parentPosition + Vector3{l.x * std::cos(a) - l.y * std::sin(a),
                                              l.x * std::sin(a) + l.y * std::cos(a), l.z};
  Vector2 c = Expected(world);
  // The parent's scale enlarges the radius and the depth shrinks it. In "rotated_scaled_parent"
  // that is 0.4 * 2 * 34.6, about 28 pixels.
  float r = pc.radius * pc.parentScale * PixelsPerUnit(world.z);
  // The samples below sit 3 pixels inside and outside the rim, so a circle of 6 pixels or less
  // would leave too little room between them.
  ASSERT_GT(r, 6.f) << "case too small to measure";

  auto png = Shoot(std::string("projection_") + pc.name);
  ASSERT_TRUE(png->ok());
  Rgba red = ToRgba(kRed), bg = ToRgba(kBackground);
  EXPECT_TRUE(png->At(c.x, c.y).Near(red)) << "centre " << c.x << "," << c.y;
  // Four directions about a quarter turn apart catch a wrong size as well as a shift in either
  // axis.
  for (float ang : {0.f, 1.57f, 3.14f, 4.71f}) {
    Vector2 dir{std::cos(ang), std::sin(ang)};
    Vector2 in = c + dir * (r - 3.f), out = c + dir * (r + 3.f);
    EXPECT_TRUE(png->At(in.x, in.y).Near(red)) << "inside at angle " << ang;
    EXPECT_TRUE(png->At(out.x, out.y).Near(bg)) << "outside at angle " << ang;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Projection,
    ::testing::Values(ProjectionCase{"on_axis", {0, 0, 0}, 0, 1, {0, 0, 0}, 1.f},
                      ProjectionCase{"off_axis", {1.5f, -2.f, 0}, 0, 1, {0, 0, 0}, 0.6f},
                      ProjectionCase{"far", {-1.f, 2.f, 10.f}, 0, 1, {0, 0, 0}, 1.f},
                      ProjectionCase{"near", {0.5f, 0.5f, -5.f}, 0, 1, {0, 0, 0}, 0.4f},
                      ProjectionCase{
                          "rotated_scaled_parent", {-1.f, 0.5f, 2.f}, 90, 2, {1.f, 0, 0}, 0.4f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessScene, NearerShapesCoverFartherOnesUnlessSortingOrderSaysOtherwise) {
  // The camera looks along +z from -10, so z 2 is 12 units away and z -2 is 8. The green circle is
  // added first and also looks smaller than its radius suggests, but both cover the centre pixel.
  ShapeRenderer* far = AddCircle({0, 0, 2}, 1.f, kGreen);
  ShapeRenderer* nearer = AddCircle({0, 0, -2}, 0.8f, kRed);
  Rgba red = ToRgba(kRed), green = ToRgba(kGreen);
  auto png = Shoot("depth_order");
  EXPECT_TRUE(png->At(kWidth / 2.f, kHeight / 2.f).Near(red));
  far->sortingOrder = 1;  // order beats depth
  png = Shoot("sorting_order");
  EXPECT_TRUE(png->At(kWidth / 2.f, kHeight / 2.f).Near(green));
  // Back to equal orders, so depth alone would show red again and the green result below can come
  // just from the layer.
  far->sortingOrder = 0;
  nearer->sortingLayer = -1;  // and the layer beats the order
  png = Shoot("sorting_layer");
  EXPECT_TRUE(png->At(kWidth / 2.f, kHeight / 2.f).Near(green));
}

TEST_F(HeadlessScene, HiddenShapesAndShapesBehindTheCameraAreNotDrawn) {
  ShapeRenderer* disabled = AddCircle({0, 0, 0}, 1.f, kRed);
  disabled->setEnabled(false);
  // Hiding works at two levels: the circle above has its component switched off, this one its
  // whole object.
  AddCircle({0, 0, 0}, 1.f, kRed)->gameObject()->SetActive(false);
  // At z -20 the circle is 10 units behind the camera, and its radius of 5 does not reach the
  // camera plane.
  AddCircle({0, 0, -20}, 5.f, kRed);  // behind the camera
  auto png = Shoot("hidden");
  // The whole frame is scanned, so a stray shape is found wherever it lands.
  EXPECT_EQ(png->CountNot(ToRgba(kBackground), 0, 0, kWidth, kHeight), 0);
}

TEST_F(HeadlessScene, ChangingASharedMaterialRecoloursEveryUserButNotAnOwnCopy) {
  auto mat = std::make_shared<Material>("Player", kRed);
  ShapeRenderer* left = AddCircle({-1.5f, 0, 0}, 0.6f, {1, 1, 1, 1});
  ShapeRenderer* right = AddCircle({1.5f, 0, 0}, 0.6f, {1, 1, 1, 1});
  ShapeRenderer* mine = AddCircle({0, 2, 0}, 0.6f, {1, 1, 1, 1});
  // All three point at one Material object, so a later change through mat reaches each circle that
  // still shares it.
  left->sharedMaterial = right->sharedMaterial = mine->sharedMaterial = mat;
  // Calling material() gives this circle a copy of its own and puts it in sharedMaterial, as the
  // inequality check below confirms. Done after the change to green, the copy would have been
  // green too.
  mine->material()->color = kRed;  // splits off before the theme changes
  mat->color = kGreen;
  auto png = Shoot("shared_material");
  Vector2 l = Expected({-1.5f, 0, 0}), r = Expected({1.5f, 0, 0}), m = Expected({0, 2, 0});
  EXPECT_TRUE(png->At(l.x, l.y).Near(ToRgba(kGreen)));
  EXPECT_TRUE(png->At(r.x, r.y).Near(ToRgba(kGreen)));
  EXPECT_TRUE(png->At(m.x, m.y).Near(ToRgba(kRed)));
  EXPECT_NE(mine->sharedMaterial, mat);
  // The renderer colour multiplies the material colour: half-transparent green over blue.
  left->color = {1, 1, 1, 0.5f};
  png = Shoot("tinted");
  Rgba p = png->At(l.x, l.y);
  // Half of the green and half of the blue behind it give about 127.5 each, and the margin of 6
  // leaves room for rounding.
  EXPECT_NEAR(p.g, 128, 6);
  EXPECT_NEAR(p.b, 127, 6);
}

// The setup function changes a newly added ShapeRenderer that is already red, so it should leave
// the colour alone. The sample points need some distance from edges, where softened pixels match
// neither colour.
struct KindCase {
  const char* name;
  std::function<void(ShapeRenderer&)> setup;
  std::vector<Vector2> filled;  // local points that must show the fill colour
  std::vector<Vector2> empty;   // local points that must show the background
};

void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.name;
}

class ShapeKinds : public HeadlessScene, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ShapeKinds, FillCoversTheShapeAndNothingElse) {
  const KindCase& kc = GetParam();
  // The object stays at the origin without rotation or scale, so local points can be used as world
  // points at z 0.
  auto* go = GameObject::Create(kc.name);
  auto* s = go->AddComponent<ShapeRenderer>();
  s->color = kRed;
  kc.setup(*s);
  auto png = Shoot(std::string("kind_") + kc.name);
  for (Vector2 p : kc.filled) {
    Vector2 sp = Expected({p.x, p.y, 0});
    EXPECT_TRUE(png->At(sp.x, sp.y).Near(ToRgba(kRed))) << "expected fill at " << p.x << "," << p.y;
  }
  for (Vector2 p : kc.empty) {
    Vector2 sp = Expected({p.x, p.y, 0});
    EXPECT_TRUE(png->At(sp.x, sp.y).Near(ToRgba(kBackground)))
        << "expected background at " << p.x << "," << p.y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ShapeKinds,
    ::testing::Values(
        KindCase{"box",
                 [](ShapeRenderer& s) {
                   s.kind = ShapeKind::Box;
                   // The box reaches 1.5 sideways and 0.75 up and down, so (1.35, 0.6) is just
                   // inside a corner and (0, 1) is above the top.
                   s.size = {3, 1.5f};
                 },
                 {{0, 0}, {1.35f, 0.6f}, {-1.35f, -0.6f}},
                 {{0, 1.0f}, {1.7f, 0}}},
        KindCase{"rounded_box",
                 [](ShapeRenderer& s) {
                   s.kind = ShapeKind::RoundedBox;
                   s.size = {3, 3};
                   // The corner arc is centred at 1.5 - 1.2 = 0.3 on both axes. The point (1.4,
                   // 1.4) is about 1.56 from there, beyond the radius, though a plain box would
                   // cover it.
                   s.cornerRadius = 1.2f;
                 },
                 {{0, 0}, {1.4f, 0}, {0, -1.4f}},
                 {{1.4f, 1.4f}, {-1.4f, -1.4f}}},
        KindCase{"concave_polygon",
                 [](ShapeRenderer& s) {
                   s.kind = ShapeKind::Polygon;  // an L: the upper right quarter is cut away
                   s.points = {{-2, -2}, {2, -2}, {2, 0}, {0, 0}, {0, 2}, {-2, 2}};
                 },
                 {{-1, 1}, {1, -1}, {-1, -1}},
                 {{1, 1}, {1.5f, 0.5f}}},
        KindCase{"line",
                 [](ShapeRenderer& s) {
                   s.kind = ShapeKind::Line;
                   s.points = {{-2, 0}, {2, 0}};
                   // The stroke reaches half its width, 0.2, to either side of the line, so a
                   // point 0.1 off it is filled and one 0.5 off is not.
                   s.width = 0.4f;
                   s.roundCaps = false;
                 },
                 {{0, 0}, {-1.8f, 0.1f}},
                 {{0, 0.5f}, {2.4f, 0}}},
        KindCase{"closed_polyline",
                 [](ShapeRenderer& s) {
                   s.kind = ShapeKind::Polyline;
                   s.points = {{-1.5f, -1.5f}, {1.5f, -1.5f}, {1.5f, 1.5f}, {-1.5f, 1.5f}};
                   // The left side joins the last point to the first and exists just because of
                   // this flag; the sample at (-1.5, 0) checks it. The empty centre shows that
                   // closing the line does not fill it.
                   s.closed = true;
                   s.width = 0.3f;
                 },
                 {{-1.5f, 0}, {1.5f, 0}, {0, 1.5f}, {0, -1.5f}},
                 {{0, 0}, {0, 2.f}}},
        KindCase{"ring",
                 [](ShapeRenderer& s) {
                   s.kind = ShapeKind::Ring;
                   // The filled samples lie at radius 1.5, midway through the band, and (-1.06,
                   // 1.06) tests it on a diagonal.
                   s.innerRadius = 1.f;
                   s.outerRadius = 2.f;
                 },
                 {{1.5f, 0}, {0, -1.5f}, {-1.06f, 1.06f}},
                 {{0, 0}, {2.3f, 0}}},
        KindCase{"gear",
                 [](ShapeRenderer& s) {
                   s.kind = ShapeKind::Gear;
                   // Eight teeth repeat every 45 degrees, so a gap is centred at 22.5, whose
                   // cosine and sine are 0.9239 and 0.3827. Radius 1.85 lies between the two
                   // radii, where teeth and gaps differ, while (1.2, 0.5) is at 1.3, inside the
                   // solid body.
                   s.teeth = 8;
                   s.innerRadius = 1.4f;
                   s.outerRadius = 2.f;
                 },
                 // A tooth is centred on angle 0; a gap between teeth lies at half a period.
                 {{0, 0}, {1.85f, 0}, {1.2f, 0.5f}},
                 {{1.85f * 0.9239f, 1.85f * 0.3827f}, {2.2f, 0}}},
        KindCase{"gear_with_hole",
                 [](ShapeRenderer& s) {
                   s.kind = ShapeKind::Gear;
                   s.teeth = 8;
                   s.innerRadius = 1.4f;
                   s.outerRadius = 2.f;
                   // The point (0.3, 0.3) is 0.42 from the centre and falls in the hole, and (1,
                   // 0) lies in the solid part between 0.7 and 1.4.
                   s.holeRadius = 0.7f;
                 },
                 {{1.0f, 0}, {1.85f, 0}},
                 {{0, 0}, {0.3f, 0.3f}}},
        KindCase{"offset_circle",
                 [](ShapeRenderer& s) {
                   // No kind is set, so this case also relies on the default one. The origin is
                   // 1.41 from the offset centre, well outside the 0.8 radius.
                   s.radius = 0.8f;
                   s.offset = {1.f, 1.f};
                 },
                 {{1.f, 1.f}},
                 {{0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessScene, OutlineIsDrawnOnTheEdgeInItsOwnColour) {
  ShapeRenderer* s = AddCircle({0, 0, 0}, 1.5f, kRed);
  s->outlineColor = kGreen;
  s->outlineWidth = 0.25f;
  auto png = Shoot("outline");
  float ppu = PixelsPerUnit(0);
  Vector2 c{kWidth / 2.f, kHeight / 2.f};
  // The sample sits exactly on the radius. The outline is about 10 pixels wide here, so the point
  // shows its colour and not that of the fill.
  EXPECT_TRUE(png->At(c.x + 1.5f * ppu, c.y).Near(ToRgba(kGreen)));
  EXPECT_TRUE(png->At(c.x, c.y).Near(ToRgba(kRed)));
}

TEST_F(HeadlessScene, OverlaysDrawAfterTheWorld) {
  AddCircle({0, 0, 0}, 2.f, kRed);
  Renderer::SetOverlay("test-overlay", 5, [](Painter& p) {
    // Overlay coordinates are screen pixels counted from the bottom left, the same as those At
    // takes, so (25, 25) is the middle of this square.
    p.FillRect({0, 0, 50, 50}, {0, 1, 0, 1});
  });
  auto png = Shoot("overlay");
  Renderer::RemoveOverlay("test-overlay");
  EXPECT_TRUE(png->At(25, 25).Near(ToRgba(kGreen)));
  // The scene itself is unchanged, so removing the overlay must by itself cause its area to be
  // painted again.
  png = Shoot("overlay_removed");
  EXPECT_TRUE(png->At(25, 25).Near(ToRgba(kBackground)));
}

TEST_F(HeadlessScene, WithoutDrawingEveryFrameAScreenshotDrawsTheSceneAsItStands) {
  // Frames still run the engine in this mode but draw nothing, which the zero count after three of
  // them shows.
  renderer->setDrawEveryFrame(false);
  ShapeRenderer* s = AddCircle({0, 0, 0}, 1.f, kRed);
  engine.RunFrames(3, 1.f / 60.f);
  EXPECT_EQ(renderer->drawnLastFrame(), 0);
  // The colour changes after the last frame, so a green pixel proves that Save draws the scene at
  // that moment and does not reuse an earlier picture.
  s->color = kGreen;
  std::string path = std::string(TEST_BINARY_DIR) + "/test_output/render/on_demand.png";
  ASSERT_TRUE(Screenshot::Save(path));
  render_test::Png png(path);
  EXPECT_TRUE(png.At(kWidth / 2.f, kHeight / 2.f).Near(ToRgba(kGreen)));
  EXPECT_EQ(renderer->drawnLastFrame(), 1);
}

TEST_F(HeadlessScene, ScreenshotMakesMissingFoldersAndFailsOnAnUnwritablePath) {
  std::string dir = std::string(TEST_BINARY_DIR) + "/test_output/render/nested/deeper";
  // Folders left by an earlier run would hide a failure to create them.
  std::filesystem::remove_all(dir);
  engine.Frame(1.f / 60.f);
  EXPECT_TRUE(Screenshot::Save(dir + "/shot.png"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/shot.png"));
  // The proc filesystem lets no one create folders in it, not even root, so this fails whatever
  // rights the test runs with.
  EXPECT_FALSE(Screenshot::Save("/proc/no/such/dir/shot.png"));
}

TEST(RendererCreate, ScreenshotWithoutARendererFails) {
  // A renderer still alive from an earlier test would make the check below meaningless, so this
  // precondition is fatal.
  ASSERT_EQ(Renderer::Current(), nullptr);
  EXPECT_FALSE(Screenshot::Save(std::string(TEST_BINARY_DIR) + "/test_output/render/none.png"));
}

TEST(RendererCreate, HeadlessNeedsNoDisplay) {
  // Environment changes last for the whole process, so tests that run later see them too.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  RendererOptions o;
  o.headless = true;
  o.width = 64;
  o.height = 32;
  std::string error;
  auto r = Renderer::Create(o, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_TRUE(r->headless());
  EXPECT_EQ(r->width(), 64);
  // Create makes the new renderer the current one, and destroying it clears that again. Code that
  // asks for Current must therefore allow for null.
  EXPECT_EQ(Renderer::Current(), r.get());
  r.reset();
  EXPECT_EQ(Renderer::Current(), nullptr);
}

TEST(RendererCreate, AWindowWithoutADisplayIsAnErrorNotAnInvisibleWindow) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // This variable could pick a driver that needs no screen, such as SDL's dummy one, and creation
  // would then succeed with a window nobody sees.
  unsetenv("SDL_VIDEODRIVER");
  RendererOptions o;
  std::string error;
  auto r = Renderer::Create(o, &error);
  // SDL can drive a Linux console directly, in which case a window is a correct result and there
  // is no error to check.
  if (r) GTEST_SKIP() << "a display is reachable without X or Wayland (console KMS)";
  EXPECT_NE(error.find("no display"), std::string::npos) << error;
}

TEST(RendererCreate, RejectsAnEmptySize) {
  RendererOptions o;
  // Headless mode rules out a missing display as the cause, which leaves the zero width as the
  // reason for the failure.
  o.headless = true;
  o.width = 0;
  std::string error;
  EXPECT_EQ(Renderer::Create(o, &error), nullptr);
  // A failed Create returns null and also puts a message in the string passed to it.
  EXPECT_FALSE(error.empty());
}
