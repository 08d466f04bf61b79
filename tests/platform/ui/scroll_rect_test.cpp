// Scroll views: a drag that starts on a button inside the view scrolls the view and never clicks
// the button, a tap still clicks; the content stays inside the viewport's span; a flick glides on
// after the release and comes to rest.
#include "platform/ui/scroll_rect.h"

#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/engine/screen.h"
#include "platform/input/input.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_system.h"

using namespace platform;

namespace {

constexpr float kFrame = 1.f / 60.f;

class ScrollView : public ::testing::Test {
 protected:
  void SetUp() override {
    Input::Reset();
    // Half scale, so canvas units and pixels differ and a mix-up shows.
    Screen::SetSize(540, 960);
    auto* canvasGo = GameObject::Create("Canvas");
    canvasGo->AddComponent<Canvas>();
    canvasGo->AddComponent<GraphicRaycaster>();
    // A 600-wide view on 1800 of content: three screens side by side.
    auto* viewGo = GameObject::Create("View");
    viewGo->transform()->SetParent(canvasGo->transform(), false);
    view = RectTransform::Of(viewGo);
    view->setSizeDelta({600, 400});
    viewGo->AddComponent<Image>()->setAlpha(0);
    viewGo->AddComponent<RectMask2D>();
    scroll = viewGo->AddComponent<ScrollRect>();
    scroll->vertical = false;
    auto* contentGo = GameObject::Create("Content");
    contentGo->transform()->SetParent(viewGo->transform(), false);
    content = RectTransform::Of(contentGo);
    content->setAnchorMin({0, 0});
    content->setAnchorMax({0, 1});
    content->setPivot({0, 0.5f});
    content->setSizeDelta({1800, 0});
    scroll->content = content;
    auto* buttonGo = GameObject::Create("Button");
    buttonGo->transform()->SetParent(contentGo->transform(), false);
    auto* brt = RectTransform::Of(buttonGo);
    brt->setAnchorMin({0, 0.5f});
    brt->setAnchorMax({0, 0.5f});
    brt->setSizeDelta({500, 300});
    brt->setAnchoredPosition({300, 0});
    buttonGo->AddComponent<Image>();
    buttonGo->AddComponent<Button>()->onClick.Subscribe([this] { ++clicks; });
    engine.Frame(kFrame);
  }
  void TearDown() override {
    Input::Reset();
    Screen::SetSize(1080, 1920);
  }

  // Canvas units from the centre to screen pixels.
  static Vector2 Px(Vector2 c) { return {(540 + c.x) * 0.5f, (960 + c.y) * 0.5f}; }
  void Feed(PointerAction a, Vector2 at) { Input::Feed({a, Px(at), PointerSource::Touch}); }
  // Presses at the view's centre, moves `dx` canvas units over `frames` frames and lets go.
  void Drag(float dx, int frames) {
    Feed(PointerAction::Down, {0, 0});
    engine.Frame(kFrame);
    for (int i = 1; i <= frames; ++i) {
      Feed(PointerAction::Move, {dx * static_cast<float>(i) / static_cast<float>(frames), 0});
      engine.Frame(kFrame);
    }
    Feed(PointerAction::Up, {dx, 0});
    engine.Frame(kFrame);
  }
  float ContentLeft() { return content->canvasRect().x - view->canvasRect().x; }

  Engine engine;
  RectTransform* view = nullptr;
  RectTransform* content = nullptr;
  ScrollRect* scroll = nullptr;
  int clicks = 0;
};

struct GestureCase {
  const char* name;
  float dx;  // canvas units, negative to the left
  int frames;
  int clicks;
  float left;  // where the content's left edge rests, relative to the view's
};

class ScrollGestures : public ScrollView, public ::testing::WithParamInterface<GestureCase> {};

TEST_P(ScrollGestures, DragScrollsTheViewAndTakesTheClickAway) {
  const GestureCase& c = GetParam();
  scroll->inertia = false;
  Drag(c.dx, c.frames);
  EXPECT_EQ(clicks, c.clicks);
  EXPECT_NEAR(ContentLeft(), c.left, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrollGestures,
    ::testing::Values(GestureCase{"tap", 0, 0, 1, 0},
                      // 8 units are 4 pixels, under the drag threshold: still a tap.
                      GestureCase{"wobble_under_the_threshold", -8, 2, 1, 0},
                      GestureCase{"drag_left", -300, 10, 0, -300},
                      // Past the last screen the content stops at its right edge.
                      GestureCase{"drag_past_the_end", -2000, 10, 0, -1200},
                      GestureCase{"drag_right_at_the_start", 250, 10, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScrollView, NormalizedPositionMapsTheHiddenWidth) {
  struct {
    float set, left;
  } cases[] = {{0, 0}, {0.5f, -600}, {1, -1200}, {0.25f, -300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    scroll->setHorizontalNormalizedPosition(c.set);
    EXPECT_NEAR(ContentLeft(), c.left, 0.01f);
    EXPECT_NEAR(scroll->horizontalNormalizedPosition(), c.set, 1e-4f);
  }
}

TEST_F(ScrollView, AFlickGlidesOnAfterTheReleaseAndComesToRest) {
  Drag(-200, 4);
  const float released = ContentLeft();
  EXPECT_LT(scroll->velocity().x, 0);
  // Gliding slows down by decelerationRate a second; give it a generous while to stop.
  for (int i = 0; i < 60 * 30 && scroll->velocity().x != 0; ++i) engine.Frame(kFrame);
  EXPECT_EQ(scroll->velocity().x, 0);
  EXPECT_LT(ContentLeft(), released - 50);
  EXPECT_GE(ContentLeft(), -1200.f - 0.01f);
  EXPECT_EQ(clicks, 0);
  // StopMovement ends a glide at once.
  Drag(150, 4);
  scroll->StopMovement();
  const float stopped = ContentLeft();
  engine.Frame(kFrame);
  EXPECT_FLOAT_EQ(ContentLeft(), stopped);
}

}  // namespace
