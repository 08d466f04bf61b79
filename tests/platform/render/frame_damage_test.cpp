// A frame redraws only where it can differ from the last one. Each case changes one thing
// between two frames; the second frame, drawn over the first, must show the same pixels as the
// same scene drawn from nothing, and must have drawn fewer calls when the change is small.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/render/painter.h"
#include "platform/render/renderer.h"
#include "platform/render/shape_renderer.h"
#include "tests/platform/render/render_fixture.h"

using namespace platform;
using render_test::HeadlessScene;
using render_test::Png;

namespace {

// The overlay callback holds a reference to this state and reads it while painting, so a value
// changed between two frames shows up in the next one. The default clip equals the 270 x 480 frame
// and cuts nothing off.
struct OverlayState {
  Rect clip{0, 0, 270, 480};
  std::string text = "12";
  float barWidth = 100;
};

// Borrowed pointers to the parts a case may change. The overlay state is a local of the test body,
// so a change function must not keep the pointer.
struct Scene {
  ShapeRenderer* left = nullptr;
  ShapeRenderer* right = nullptr;
  Camera* camera = nullptr;
  OverlayState* overlay = nullptr;
};

// The name goes into both the test name and the screenshot names, so it must be unique and hold
// just letters, digits and underscores.
struct DamageCase {
  const char* name;
  std::function<void(Scene&)> change;
  bool small;  // fewer calls than the whole frame are drawn again
};

class FrameDamage : public HeadlessScene, public ::testing::WithParamInterface<DamageCase> {
 protected:
  // TearDown also runs after a failed ASSERT, so the overlay, whose callback refers to a local of
  // the test body, is not left registered for the next case.
  void TearDown() override { Renderer::RemoveOverlay("damage-test"); }
};

ShapeRenderer* Circle(Vector3 at, float radius, Color color) {
  auto* go = GameObject::Create("circle");
  go->transform()->setPosition(at);
  auto* s = go->AddComponent<ShapeRenderer>(ShapeKind::Circle);
  s->radius = radius;
  s->color = color;
  return s;
}

// Pixels further apart than anti-aliasing rounding can explain.
int Differing(const Png& a, const Png& b) {
  int n = 0;
  // Sampling at pixel centres makes At's rounding down land on exactly pixel x, y. Near compares
  // red, green and blue but not alpha, and both images are taken to have the same size.
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (!a.At(x + 0.5f, y + 0.5f).Near(b.At(x + 0.5f, y + 0.5f), 8)) ++n;
  return n;
}

TEST_P(FrameDamage, TheRedrawnPartMatchesTheWholeFrameDrawnAgain) {
  const DamageCase& c = GetParam();
  Scene scene;
  scene.left = Circle({-1.5f, 1, 0}, 0.8f, {1, 0, 0, 1});
  scene.right = Circle({1.5f, -1, 0}, 0.8f, {0, 1, 0, 1});
  scene.right->outlineColor = {1, 1, 1, 1};
  scene.right->outlineWidth = 0.1f;
  Circle({0, -3, 0}, 1.2f, {1, 1, 0, 1});  // never changes
  scene.camera = camera;
  OverlayState overlay;
  scene.overlay = &overlay;
  Renderer::SetOverlay("damage-test", 5, [&overlay](Painter& p) {
    // The bar comes before SetClip, so narrowing the clip leaves it alone. Being half transparent,
    // it would come out darker than in the fresh frame if it were painted again over its old
    // pixels.
    p.FillRect({10, 400, overlay.barWidth, 30}, {0, 0, 0, 0.5f});
    p.SetClip(&overlay.clip);
    p.FillRoundedRect({20, 20, 230, 60}, 12, {1, 1, 1, 1});
    TextStyle style;
    style.pixelSize = 28;
    style.color = {0, 0, 0, 1};
    p.DrawText(overlay.text, {20, 20, 230, 60}, style);
    p.SetClip(nullptr);
  });

  Shoot(std::string("damage_") + c.name + "_before");
  Painter& painter = renderer->painter();
  const size_t calls = painter.recordedLastFrame();
  // With more than five calls recorded, "fewer than the whole frame" is a meaningful claim for the
  // small cases.
  ASSERT_GT(calls, 5u);
  c.change(scene);
  auto over = Shoot(std::string("damage_") + c.name + "_over");
  // Read the count now, because the next Shoot replaces it.
  const size_t redrawn = painter.drawnCallsLastFrame();
  // Forgetting the previous frame forces a full redraw, which gives the reference picture and
  // should make the drawn and recorded counts equal.
  painter.Invalidate();
  auto fresh = Shoot(std::string("damage_") + c.name + "_fresh");
  EXPECT_EQ(painter.drawnCallsLastFrame(), painter.recordedLastFrame());
  ASSERT_TRUE(over->ok() && fresh->ok());
  EXPECT_EQ(Differing(*over, *fresh), 0);
  if (c.small)
    EXPECT_LT(redrawn, painter.recordedLastFrame()) << calls;
  else
    EXPECT_EQ(redrawn, painter.recordedLastFrame());

  // The same scene once more draws nothing.
  Shoot(std::string("damage_") + c.name + "_again");
  EXPECT_EQ(painter.drawnCallsLastFrame(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FrameDamage,
    ::testing::Values(DamageCase{"CircleMoves",
                                 [](Scene& s) {
                                   // A move touches two places: the old spot has to be uncovered
                                   // and the new one painted.
                                   s.left->transform()->setPosition({-1.2f, 0.6f, 0});
                                 },
                                 true},
                      DamageCase{"CircleRecoloured",
                                 [](Scene& s) {
                                   // The outline and position stay the same here, so the colour
                                   // alone has to mark the circle as changed.
                                   s.right->color = {0, 0, 1, 1};
                                 },
                                 true},
                      DamageCase{"CircleHidden", [](Scene& s) { s.left->setEnabled(false); }, true},
                      DamageCase{"CircleAdded",
                                 [](Scene&) {
                                   Circle({0, 2.5f, 0}, 0.4f, {1, 0, 1, 1});
                                 },
                                 true},
                      DamageCase{"TextChanges", [](Scene& s) { s.overlay->text = "13"; }, true},
                      DamageCase{"ClipNarrows",
                                 [](Scene& s) {
                                   // The panel spans x from 20 to 250. With the clip ending at
                                   // 120, the strip from 120 to 250 must show the scene beneath
                                   // again.
                                   s.overlay->clip = {0, 0, 120, 480};
                                 },
                                 true},
                      DamageCase{"TranslucentBarGrows", [](Scene& s) { s.overlay->barWidth = 200; },
                                 true},
                      DamageCase{"BackgroundRecoloured",
                                 [](Scene& s) {
                                   // The background lies under the whole frame, so no part of the
                                   // old picture can be kept.
                                   s.camera->backgroundColor = {0.2f, 0.2f, 0.2f, 1};
                                 },
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
