/*
 * Checks how anchors, pivot, size delta and anchored position turn into rectangles, both in canvas
 * units and in screen pixels. Tests hang rects under one root canvas, change the screen size, a
 * parent or a transform, then read the geometry back and compare it with hand-worked numbers. The
 * canvas scale links the two spaces: pixels are canvas units times the scale factor. The screen
 * size is static state shared between tests, so the fixture sets it before creating the canvas and
 * restores it afterwards.
 */
#include "platform/ui/rect_transform.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/engine/engine.h"
#include "platform/engine/screen.h"
#include "platform/ui/canvas.h"
#include "platform/ui/ui_system.h"

using namespace platform;

namespace {

// The tolerance is absolute and applies to each of the four values separately. The checks are
// non-fatal, so one bad rect reports its wrong edges together, labelled with the given text.
void ExpectRect(Rect got, Rect want, const std::string& what, float tol = 0.02f) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.width, want.width, tol) << what;
  EXPECT_NEAR(got.height, want.height, tol) << what;
}

class UiLayout : public ::testing::Test {
 protected:
  // At 1080x1920 the scale factor is 1, so canvas units and pixels agree until a test picks
  // another size.
  void SetUp() override {
    Screen::SetSize(1080, 1920);
    auto* go = GameObject::Create("Canvas");
    canvas = go->AddComponent<Canvas>();
  }
  // Screen size outlives the fixture, so a test that resized it would otherwise change the
  // starting point of the next one.
  void TearDown() override { Screen::SetSize(1080, 1920); }

  // Parenting comes before the RectTransform is added, because a new rect takes its starting
  // position from where its object already sits. The anchored position is set last, so the value
  // passed in is the final one whatever the earlier setters did.
  RectTransform* Make(Transform* parent, Vector2 aMin, Vector2 aMax, Vector2 pivot, Vector2 pos,
                      Vector2 size, const std::string& name = "rect") {
    auto* go = GameObject::Create(name);
    go->transform()->SetParent(parent, false);
    auto* rt = go->AddComponent<RectTransform>();
    rt->setAnchorMin(aMin);
    rt->setAnchorMax(aMax);
    rt->setPivot(pivot);
    rt->setSizeDelta(size);
    rt->setAnchoredPosition(pos);
    return rt;
  }
  Transform* root() { return canvas->transform(); }

  Engine engine;
  Canvas* canvas = nullptr;
};

}  // namespace

TEST(CanvasScale, FollowsTheScreenByTheMatchRule) {
  struct Case {
    Vector2 screen;
    ScreenMatchMode mode;
    float match;
    float want;
  };
  // The ratios are screen over reference, per axis. At match 0.5 the result is the square root of
  // their product: 1920x1080 gives 1.778 * 0.5625 = 1, so turning the phone leaves the scale
  // alone. Expand takes the smaller ratio and Shrink the larger, and neither depends on the match
  // value.
  const Case cases[] = {
      {{1080, 1920}, ScreenMatchMode::MatchWidthOrHeight, 0.5f, 1.f},
      {{540, 960}, ScreenMatchMode::MatchWidthOrHeight, 0.5f, 0.5f},
      {{1440, 2560}, ScreenMatchMode::MatchWidthOrHeight, 0.5f, 4.f / 3.f},
      // A taller phone: halfway (in log space) between width 1 and height 1.25.
      {{1080, 2400}, ScreenMatchMode::MatchWidthOrHeight, 0.5f, std::sqrt(1.25f)},
      {{1080, 2400}, ScreenMatchMode::MatchWidthOrHeight, 0.f, 1.f},
      {{1080, 2400}, ScreenMatchMode::MatchWidthOrHeight, 1.f, 1.25f},
      {{2160, 1920}, ScreenMatchMode::MatchWidthOrHeight, 0.5f, std::sqrt(2.f)},
      {{1920, 1080}, ScreenMatchMode::MatchWidthOrHeight, 0.5f, 1.f},
      {{1080, 2400}, ScreenMatchMode::Expand, 0.5f, 1.f},
      {{1080, 2400}, ScreenMatchMode::Shrink, 0.5f, 1.25f},
      {{1920, 1080}, ScreenMatchMode::Expand, 0.5f, 0.5625f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(Canvas::ScaleFactorFor(c.screen, {1080, 1920}, c.mode, c.match), c.want, 1e-4f)
        << c.screen.x << "x" << c.screen.y << " mode " << static_cast<int>(c.mode) << " match "
        << c.match;
}

TEST_F(UiLayout, RootCanvasSpansTheScreenInReferenceUnits) {
  Screen::SetSize(540, 960);
  EXPECT_FLOAT_EQ(canvas->scaleFactor(), 0.5f);
  auto* rt = canvas->GetComponent<RectTransform>();
  ASSERT_NE(rt, nullptr) << "a canvas brings its RectTransform";
  // rect() is measured from the pivot, so a centred canvas starts at minus half its size;
  // screenRect() is measured in pixels from the screen's lower-left corner.
  ExpectRect(rt->rect(), {-540, -960, 1080, 1920}, "canvas rect");
  ExpectRect(rt->screenRect(), {0, 0, 540, 960}, "canvas on screen");
  Screen::SetSize(1080, 2400);
  Vector2 size = canvas->canvasSize();
  // The scale here is sqrt(1.25), about 1.118, so the canvas is about 966 units wide rather than
  // 1080, while its pixel rect still fills the screen exactly.
  EXPECT_NEAR(size.x, 1080 / std::sqrt(1.25f), 0.01f);
  ExpectRect(rt->screenRect(), {0, 0, 1080, 2400}, "canvas on a taller screen");
}

// The expectation is a function because the canvas size in units changes with the screen's shape,
// and anchored edges move with it.
struct LayoutCase {
  const char* name;
  Vector2 aMin, aMax, pivot, pos, size;
  // Expected rect in canvas units for a canvas of size (w, h).
  std::function<Rect(float w, float h)> want;
};

// Each case is checked on three screens; the expected rect is written in canvas units.
TEST_F(UiLayout, AnchorsPivotAndSizeDeltaPlaceTheRectOnEveryScreen) {
  const LayoutCase cases[] = {
      {"centred",
       {0.5f, 0.5f},
       {0.5f, 0.5f},
       {0.5f, 0.5f},
       {100, -200},
       {300, 100},
       [](float w, float h) {
         // The pivot lands at the anchor plus the position, and the rect's corner is pivot times
         // size back from there. On 1080x1920 that is x = 540 + 100 - 150 = 490 and y = 960 - 200
         // - 50 = 710.
         return Rect{w / 2 + 100 - 150, h / 2 - 200 - 50, 300, 100};
       }},
      {"bottom_left",
       {0, 0},
       {0, 0},
       {0, 0},
       {20, 30},
       {100, 50},
       [](float, float) {
         return Rect{20, 30, 100, 50};
       }},
      {"top_right",
       {1, 1},
       {1, 1},
       {1, 1},
       {-10, -10},
       {200, 80},
       [](float w, float h) {
         // The pivot is the top-right corner, placed 10 units in from the canvas corner, so the
         // left edge is w - 10 - 200.
         return Rect{w - 210, h - 90, 200, 80};
       }},
      {"pivot_not_centred",
       {0.5f, 1},
       {0.5f, 1},
       {0.25f, 0.75f},
       {0, -100},
       {400, 200},
       [](float w, float h) {
         // An off-centre pivot takes unequal shares of the size: 0.25 * 400 = 100 to the left and
         // 0.75 * 200 = 150 below.
         return Rect{w / 2 - 100, h - 100 - 150, 400, 200};
       }},
      {"stretch_across",
       {0, 0.5f},
       {1, 0.5f},
       {0.5f, 0.5f},
       {0, 0},
       {-100, 120},
       [](float w, float h) {
         // With anchors apart, size delta is added to the anchor span: -100 makes the rect 100
         // narrower, and the centred pivot splits that into 50 on each side. Vertically the
         // anchors coincide, so 120 is the plain height.
         return Rect{50, h / 2 - 60, w - 100, 120};
       }},
      {"stretch_all",
       {0, 0},
       {1, 1},
       {0.5f, 0.5f},
       {0, 0},
       {0, 0},
       [](float w, float h) {
         return Rect{0, 0, w, h};
       }},
      {"stretch_with_offset",
       {0, 0},
       {1, 0.25f},
       {0, 0},
       {10, 20},
       {-20, 0},
       [](float w, float h) {
         // The anchors span the full width and the bottom quarter. The lower-left pivot moves the
         // rect by (10, 20), and the width loss of 20 leaves a margin of 10 on the right too.
         return Rect{10, 20, w - 20, h / 4};
       }},
  };
  const Vector2 screens[] = {{1080, 1920}, {540, 960}, {1080, 2400}};
  for (const LayoutCase& c : cases) {
    RectTransform* rt = Make(root(), c.aMin, c.aMax, c.pivot, c.pos, c.size, c.name);
    // The same rect is kept while the screen changes, so this also proves that its geometry
    // follows a resize without being built again.
    for (Vector2 s : screens) {
      Screen::SetSize(static_cast<int>(s.x), static_cast<int>(s.y));
      float k = canvas->scaleFactor();
      Vector2 cs = canvas->canvasSize();
      Rect want = c.want(cs.x, cs.y);
      std::string what =
          std::string(c.name) + " on " + std::to_string(int(s.x)) + "x" + std::to_string(int(s.y));
      ExpectRect(rt->canvasRect(), want, what + " (canvas units)");
      ExpectRect(rt->screenRect(), {want.x * k, want.y * k, want.width * k, want.height * k},
                 what + " (pixels)");
      EXPECT_EQ(rt->anchoredPosition(), c.pos)
          << what << ": anchored position is kept across screens";
    }
    Screen::SetSize(1080, 1920);
  }
}

TEST_F(UiLayout, ChildrenAreLaidOutInTheirParentsRect) {
  Screen::SetSize(540, 960);
  RectTransform* panel =
      Make(root(), {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {100, -200}, {300, 100});
  // Top-left corner of the child on the bottom-right corner of the panel.
  RectTransform* child = Make(panel->transform(), {1, 0}, {1, 0}, {0, 1}, {0, 0}, {50, 50});
  // The panel starts at (490, 710), so its bottom-right corner is (790, 710). The child hangs 50
  // below it, at y = 660. The half-scale screen must not show up in these canvas units.
  ExpectRect(child->canvasRect(), {790, 660, 50, 50}, "child");
  RectTransform* filler =
      Make(panel->transform(), {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-20, -20});
  ExpectRect(filler->canvasRect(), {500, 720, 280, 80}, "inset filler");
  // The panel grows about its centred pivot at (640, 760), so its corner moves to (390, 610) and
  // both children must shift although nothing was set on them.
  panel->setSizeDelta({500, 300});
  ExpectRect(filler->canvasRect(), {400, 620, 480, 280}, "filler follows its parent's size");
  ExpectRect(child->canvasRect(), {890, 560, 50, 50}, "child follows its parent's corner");
}

TEST_F(UiLayout, ScaleAndRotationOfParentsApplyOnScreen) {
  RectTransform* panel = Make(root(), {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {400, 200});
  RectTransform* child =
      Make(panel->transform(), {1, 0.5f}, {1, 0.5f}, {0.5f, 0.5f}, {0, 0}, {100, 100});
  panel->transform()->setLocalScale({0.5f, 0.5f, 1});
  // The child's centre is 200 units right of the panel's pivot. Half scale brings that to 100 and
  // the child's own size to 50.
  ExpectRect(child->screenRect(), {540 + 100 - 25, 960 - 25, 50, 50},
             "scaled about the panel's pivot");
  panel->transform()->setLocalScale({1, 1, 1});
  panel->transform()->setLocalEulerAngles({0, 0, 90});
  // A positive quarter turn about z carries the panel's right edge to the top, so the child's
  // centre goes from (740, 960) to (540, 1160). The two point checks below use the new and the old
  // centre.
  ExpectRect(child->screenRect(), {540 - 50, 960 + 200 - 50, 100, 100}, "rotated a quarter turn");
  EXPECT_TRUE(child->ContainsScreenPoint({540, 1160}));
  EXPECT_FALSE(child->ContainsScreenPoint({740, 960}));
  // At zero scale the child collapses onto the panel's pivot, which is exactly the point asked
  // about.
  panel->transform()->setLocalScale({0, 0, 1});
  EXPECT_FALSE(child->ContainsScreenPoint({540, 960})) << "a rect scaled to nothing holds nothing";
}

TEST_F(UiLayout, DirectTransformMovesBecomeTheAnchoredPosition) {
  RectTransform* rt = Make(root(), {0, 0}, {0, 0}, {0.5f, 0.5f}, {100, 100}, {50, 50});
  Vector3 lp = rt->transform()->localPosition();
  EXPECT_NEAR(lp.x, 100 - 540, 1e-3f) << "local position is relative to the canvas centre";
  rt->transform()->setLocalPosition(lp + Vector3{30, -20, 0});
  EXPECT_EQ(rt->anchoredPosition(), (Vector2{130, 80}));
  // A world-space move (a tween in screen pixels) on a half-scale canvas.
  Screen::SetSize(540, 960);
  UISystem::UpdateLayout();  // what the frame does before anything moves
  // The position is in pixels, so on the half-scale canvas 100 pixels from the lower-left corner
  // must read back as 200 units.
  rt->transform()->setPosition({100, 100, 0});
  EXPECT_NEAR(rt->anchoredPosition().x, 200, 1e-3f);
  EXPECT_NEAR(rt->anchoredPosition().y, 200, 1e-3f);
  // z stays the Transform's.
  rt->setAnchoredPosition3D({10, 20, 5});
  EXPECT_EQ(rt->transform()->localPosition().z, 5);
  EXPECT_EQ(rt->anchoredPosition3D(), (Vector3{10, 20, 5}));
}

TEST_F(UiLayout, ReparentingKeepsLayoutOrWorldPlaceAsAsked) {
  RectTransform* a = Make(root(), {0, 0}, {0, 0}, {0, 0}, {100, 100}, {400, 400}, "a");
  RectTransform* b = Make(root(), {1, 1}, {1, 1}, {1, 1}, {-100, -100}, {400, 400}, "b");
  RectTransform* item = Make(a->transform(), {0, 0}, {0, 0}, {0, 0}, {10, 10}, {20, 20}, "item");
  item->transform()->SetParent(b->transform(), false);
  EXPECT_EQ(item->anchoredPosition(), (Vector2{10, 10}));
  // The item keeps its offset of (10, 10) but now counts from the lower-left corner of b, which is
  // 100 + 400 units in from the top right.
  ExpectRect(item->canvasRect(), {1080 - 500 + 10, 1920 - 500 + 10, 20, 20}, "layout kept");
  Rect before = item->screenRect();
  item->transform()->SetParent(a->transform(), true);
  ExpectRect(item->screenRect(), before, "screen place kept");
  // Keeping the screen place rewrites the anchored position instead: the item stays at x = 590,
  // which is 490 from the left edge of a.
  EXPECT_NEAR(item->anchoredPosition().x, 1080 - 500 + 10 - 100, 1e-3f);
}

TEST_F(UiLayout, OffsetsAndSizeWithAnchorsEditTheSameRect) {
  RectTransform* rt = Make(root(), {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {0, 0});
  // Each offset is a corner's distance from its own anchor, so insets at the top right are
  // negative. Together they take 10 + 30 off the width and 20 + 40 off the height.
  rt->setOffsetMin({10, 20});
  rt->setOffsetMax({-30, -40});
  ExpectRect(rt->canvasRect(), {10, 20, 1080 - 40, 1920 - 60}, "offsets");
  EXPECT_EQ(rt->offsetMin(), (Vector2{10, 20}));
  EXPECT_EQ(rt->offsetMax(), (Vector2{-30, -40}));
  rt->SetSizeWithCurrentAnchors(RectTransform::Axis::Horizontal, 200);
  EXPECT_NEAR(rt->rect().width, 200, 1e-3f);
  // The anchors still span the 1080-unit canvas, so a width of 200 has to be stored as a
  // difference of -880.
  EXPECT_NEAR(rt->sizeDelta().x, 200 - 1080, 1e-3f);
}

TEST_F(UiLayout, ANewRectStartsOnItsAnchorsWhateverThePivotAbove) {
  RectTransform* corner = Make(root(), {1, 1}, {1, 1}, {1, 1}, {-40, -40}, {200, 200});
  auto* go = GameObject::Create("fresh");
  go->transform()->SetParent(corner->transform(), false);
  auto* fresh = go->AddComponent<RectTransform>();
  fresh->setAnchorMin({0, 0});
  fresh->setAnchorMax({1, 1});
  fresh->setSizeDelta({0, 0});
  // The parent's pivot is its top-right corner, so reading the untouched local position of zero as
  // a real place would give an offset towards that corner. A fresh object must start at zero
  // offset instead.
  EXPECT_EQ(fresh->anchoredPosition(), (Vector2{0, 0}));
  ExpectRect(fresh->canvasRect(), corner->canvasRect(), "fills its parent");
  // An object placed before it got its rect keeps that place.
  auto* placed = GameObject::Create("placed");
  placed->transform()->SetParent(root(), false);
  placed->transform()->setLocalPosition({100, 50, 0});
  // Here the object was moved before its rect existed. The canvas pivot and the new rect's anchors
  // are both at the centre, so the local position carries over unchanged.
  EXPECT_EQ(RectTransform::Of(placed)->anchoredPosition(), (Vector2{100, 50}));
}
