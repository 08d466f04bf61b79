/*
 * Draws small UI trees in a headless scene and checks them by reading pixels back. Make hangs an
 * object with a sized and placed rect under a parent, the test sets its properties, Shoot renders
 * an image, and the probes read that image at points which Px converts from canvas units around
 * the centre, y upwards. The camera clears to black, so a pixel that is not black has been drawn
 * on. A change shows in the next Shoot, so tests that compare two states shoot again in between.
 * ParseLinks is tested alone, without a scene.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/engine/screen.h"
#include "platform/input/input.h"
#include "platform/render/shape_renderer.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_system.h"
#include "tests/platform/render/render_fixture.h"

using namespace platform;
using render_test::HeadlessScene;
using render_test::Rgba;
using render_test::ToRgba;

namespace {

// The headless scene is 270x480: a quarter of the reference canvas in each direction.
class UiRender : public HeadlessScene {
 protected:
  void SetUp() override {
    // Input is static state, so what an earlier test fed must be dropped before this one starts.
    Input::Reset();
    HeadlessScene::SetUp();
    camera->backgroundColor = {0, 0, 0, 1};
    auto* go = GameObject::Create("Canvas");
    canvas = go->AddComponent<Canvas>();
  }
  // The screen size is static too: without this, later tests in the same process would inherit the
  // small headless one.
  void TearDown() override {
    Input::Reset();
    Screen::SetSize(1080, 1920);
  }
  // Creates a child whose component is added last, when the rect already has its parent, size and
  // position. Passing false to SetParent keeps the local values instead of preserving the world
  // placement. Size and position are in canvas units.
  template <class G>
  G* Make(Transform* parent, Vector2 pos, Vector2 size, const std::string& name = "ui") {
    auto* go = GameObject::Create(name);
    go->transform()->SetParent(parent, false);
    auto* rt = RectTransform::Of(go);
    rt->setSizeDelta(size);
    rt->setAnchoredPosition(pos);
    return go->AddComponent<G>();
  }
  // Canvas units from the centre to screen pixels.
  static Vector2 Px(Vector2 c) { return {(540 + c.x) * 0.25f, (960 + c.y) * 0.25f}; }
  // Has to match the background colour given to the camera in SetUp: the ink counts below count
  // whatever differs from it.
  const Rgba kBlack{0, 0, 0, 255};
  Canvas* canvas = nullptr;
};

}  // namespace

// Two lines of text, one high and aligned left, one low and aligned right. Ink is compared between
// the halves of each rect instead of against exact glyph positions, so the test does not depend on
// the shapes of the font.
TEST_F(UiRender, TextPutsInkInsideItsRectAlignedAsAsked) {
  auto* left = Make<Text>(canvas->transform(), {0, 400}, {800, 200}, "left");
  left->text = "Level 12";
  left->fontSize = 120;
  left->alignment = TextAnchor::MiddleLeft;
  auto* right = Make<Text>(canvas->transform(), {0, -400}, {800, 200}, "right");
  right->text = "Level 12";
  right->fontSize = 120;
  right->bold = true;
  right->alignment = TextAnchor::MiddleRight;
  auto png = Shoot("ui_text");
  ASSERT_TRUE(png->ok());
  // Both rects span 140..940 in canvas units (35..235 pixels).
  Vector2 l0 = Px({-400, 300}), l1 = Px({400, 500});
  // The upper rect covers y 300..500 in canvas units, which is 315..365 in pixels.
  int ink = png->CountNot(kBlack, l0.x, l0.y, l1.x, l1.y);
  EXPECT_GT(ink, 150) << "the text drew something";
  // The lower rect ends at -500 units, pixel 115. The strip checked here stops at pixel 110, which
  // leaves a little room for glyph edges.
  EXPECT_EQ(png->CountNot(kBlack, 0, 0, kWidth, Px({0, -520}).y), 0)
      << "nothing below the lower text";
  Vector2 mid = Px({0, 400});
  EXPECT_GT(png->CountNot(kBlack, l0.x, l0.y, mid.x, l1.y),
            png->CountNot(kBlack, mid.x, l0.y, l1.x, l1.y))
      << "left-aligned ink sits on the left";
  Vector2 r0 = Px({-400, -500}), r1 = Px({400, -300}), rmid = Px({0, -400});
  EXPECT_GT(png->CountNot(kBlack, rmid.x, r0.y, r1.x, r1.y),
            png->CountNot(kBlack, r0.x, r0.y, rmid.x, r1.y))
      << "right-aligned ink sits on the right";
}

// The rect is 400 units wide, pixels 85 to 185, far too narrow for the sentence at this font size.
// Without wrapping, the ink would run out at the sides, where the two strips are expected to be
// empty.
TEST_F(UiRender, LongTextWrapsInsideANarrowRect) {
  auto* t = Make<Text>(canvas->transform(), {0, 0}, {400, 800}, "wrapped");
  t->text = "a long sentence that cannot fit on one line";
  t->fontSize = 80;
  t->alignment = TextAnchor::UpperCenter;
  auto png = Shoot("ui_text_wrapped");
  Vector2 inside0 = Px({-200, -400}), inside1 = Px({200, 400});
  EXPECT_GT(png->CountNot(kBlack, inside0.x, inside0.y, inside1.x, inside1.y), 200);
  // Five units of slack, a little over one pixel, keep a softened glyph edge from failing the
  // test.
  EXPECT_EQ(png->CountNot(kBlack, 0, 0, Px({-205, 0}).x, kHeight), 0) << "no ink left of the rect";
  EXPECT_EQ(png->CountNot(kBlack, Px({205, 0}).x, 0, kWidth, kHeight), 0)
      << "no ink right of the rect";
}

// The alpha that reaches the screen is the product of the image's own alpha and that of the groups
// above it, unless a group is told to ignore its parents. White over black turns that product
// straight into a grey level.
TEST_F(UiRender, CanvasGroupAlphaMultipliesDownTheTree) {
  auto* outer = Make<CanvasGroup>(canvas->transform(), {0, 0}, {1080, 1920}, "outer");
  auto* inner = Make<CanvasGroup>(outer->transform(), {0, 0}, {1080, 1920}, "inner");
  auto* img = Make<Image>(inner->transform(), {0, 0}, {400, 400}, "white");
  img->setColor({1, 1, 1, 1});
  outer->setAlpha(0.5f);
  inner->setAlpha(0.5f);
  auto png = Shoot("ui_group_alpha");
  Vector2 c = Px({0, 0});
  Rgba p = png->At(c.x, c.y);
  EXPECT_NEAR(p.r, 64, 4);  // white at a quarter over black
  img->setAlpha(0.5f);
  png = Shoot("ui_group_alpha_image");
  // 0.5 * 0.5 * 0.5 is 0.125, and 0.125 * 255 is about 32.
  EXPECT_NEAR(png->At(c.x, c.y).r, 32, 4);
  inner->ignoreParentGroups = true;
  png = Shoot("ui_group_ignore_parent");
  // With the outer group left out, the inner group and the image remain: 0.5 * 0.5 * 255 is about
  // 64.
  EXPECT_NEAR(png->At(c.x, c.y).r, 64, 4);
  outer->setAlpha(0);
  // The inner group must listen to its parent again, or the zero set on the outer one would not
  // reach the image.
  inner->ignoreParentGroups = false;
  png = Shoot("ui_group_transparent");
  EXPECT_EQ(png->CountNot(kBlack, 0, 0, kWidth, kHeight), 0);
}

// The circle takes shape and colour from the Image itself, the rounded rect takes both from its
// sprite, so the two ways of styling an image are covered.
TEST_F(UiRender, ImageShapesFillTheirRect) {
  auto* circle = Make<Image>(canvas->transform(), {-250, 0}, {400, 400}, "circle");
  circle->shape = ImageShape::Circle;
  circle->setColor({1, 0, 0, 1});
  auto* rounded = Make<Image>(canvas->transform(), {250, 0}, {400, 400}, "rounded");
  rounded->sprite = std::make_shared<Sprite>();
  rounded->sprite->shape = ImageShape::RoundedRect;
  rounded->sprite->cornerRadius = 120;
  rounded->sprite->color = {0, 1, 0, 1};
  auto png = Shoot("ui_shapes");
  Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255};
  // The corner probe lies 180 units out on both axes, about 255 from the centre, while the
  // circle's radius is 200.
  Vector2 c = Px({-250, 0}), corner = Px({-250 + 180, 180});
  EXPECT_TRUE(png->At(c.x, c.y).Near(red));
  EXPECT_TRUE(png->At(corner.x, corner.y).Near(kBlack)) << "a circle leaves its corners empty";
  // The corner's arc is centred 80 units out on both axes. The probe at 190, 190 is about 156 away
  // from there, beyond the radius of 120, so it must stay black; the edge probe at 190, 0 is on
  // the straight side and must be green.
  Vector2 rc = Px({250, 0}), redge = Px({250 + 190, 0}), rcorner = Px({250 + 190, 190});
  EXPECT_TRUE(png->At(rc.x, rc.y).Near(green));
  EXPECT_TRUE(png->At(redge.x, redge.y).Near(green));
  EXPECT_TRUE(png->At(rcorner.x, rcorner.y).Near(kBlack)) << "the sprite's rounded corner";
}

// Three layers are stacked at the centre, and each probe lies where a different one is uppermost:
// the front image reaches 100 units out, the back image 200, and the red world circle shows at
// 300.
TEST_F(UiRender, CanvasesDrawOverTheWorldInSortingOrder) {
  auto* world = GameObject::Create("world");
  auto* shape = world->AddComponent<ShapeRenderer>(ShapeKind::Circle);
  shape->radius = 3;
  shape->color = {1, 0, 0, 1};
  auto* front = GameObject::Create("Front")->AddComponent<Canvas>();
  front->sortingOrder = 10;
  Make<Image>(front->transform(), {0, 0}, {200, 200}, "front")->setColor({0, 0, 1, 1});
  Make<Image>(canvas->transform(), {0, 0}, {400, 400}, "back")->setColor({0, 1, 0, 1});
  auto png = Shoot("ui_over_world");
  Vector2 c = Px({0, 0}), ring = Px({150, 0}), world0 = Px({300, 0});
  EXPECT_TRUE(png->At(c.x, c.y).Near({0, 0, 255, 255})) << "higher order on top, though made first";
  EXPECT_TRUE(png->At(ring.x, ring.y).Near({0, 255, 0, 255}));
  EXPECT_TRUE(png->At(world0.x, world0.y).Near({255, 0, 0, 255}))
      << "the world shows around the UI";
  // Disabling the canvas component is enough to take its image off the screen, which uncovers the
  // green one behind it.
  front->setEnabled(false);
  png = Shoot("ui_canvas_disabled");
  EXPECT_TRUE(png->At(c.x, c.y).Near({0, 255, 0, 255}));
}

// The child reaches 400 units out and the mask 100. The probe at 130 would be white if the mask
// did not cut.
TEST_F(UiRender, RectMaskCutsChildrenAtItsEdge) {
  auto* mask = Make<RectMask2D>(canvas->transform(), {0, 0}, {200, 200}, "mask");
  Make<Image>(mask->transform(), {0, 0}, {800, 800}, "big")->setColor({1, 1, 1, 1});
  auto png = Shoot("ui_mask");
  Vector2 inside = Px({90, 90}), outside = Px({130, 0});
  EXPECT_TRUE(png->At(inside.x, inside.y).Near({255, 255, 255, 255}));
  EXPECT_TRUE(png->At(outside.x, outside.y).Near(kBlack));
}

TEST_F(UiRender, TextOfAScaledParentIsDrawnLarger) {
  auto* holder = Make<Image>(canvas->transform(), {0, 0}, {10, 10}, "holder");
  // A fully transparent holder adds no ink of its own, so the counts measure the label alone while
  // the holder still passes its scale on.
  holder->setColor({0, 0, 0, 0});
  auto* t = Make<Text>(holder->transform(), {0, 0}, {1000, 400}, "label");
  t->text = "WIN";
  t->fontSize = 100;
  t->alignment = TextAnchor::MiddleCenter;
  auto small = Shoot("ui_text_small");
  int before = small->CountNot(kBlack, 0, 0, kWidth, kHeight);
  holder->transform()->setLocalScale({1.5f, 1.5f, 1});
  auto big = Shoot("ui_text_big");
  int after = big->CountNot(kBlack, 0, 0, kWidth, kHeight);
  EXPECT_GT(before, 50);
  // Scaling by 1.5 in both directions makes the inked area about 2.25 times as large. Asking for
  // more than 1.5 times leaves room for rounding at the glyph edges.
  EXPECT_GT(after, before * 3 / 2) << before << " -> " << after;
}

// Quotes around the target are optional. A tag that is not closed stays in the drawn text as it
// was written, and a closing tag belongs to the nearest opening one, so of two nested openings
// only the inner becomes a link.
TEST(TextLinks, TagsAreTakenOutAndOnlyWellFormedLinksCount) {
  struct Case {
    const char* text;
    const char* drawn;
    std::vector<std::pair<std::string, std::string>> links;  // target, label
  } cases[] = {
      {"no links here", "no links here", {}},
      {"see <link=\"/terms\">our terms</link>.", "see our terms.", {{"/terms", "our terms"}}},
      {"<link=a>one</link> and <link=\"b\">two</link>",
       "one and two",
       {{"a", "one"}, {"b", "two"}}},
      {"<link=\"x\">never closed", "<link=\"x\">never closed", {}},
      {"<link=\"x\"", "<link=\"x\"", {}},
      {"<link=\"a\">out <link=\"b\">in</link>", "<link=\"a\">out in", {{"b", "in"}}},
      {"<link=\"\">empty target</link>", "empty target", {{"", "empty target"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LinkedText t = ParseLinks(c.text);
    EXPECT_EQ(t.drawn, c.drawn);
    std::vector<std::pair<std::string, std::string>> got;
    // Spans are half-open ranges into the drawn text, not into the source: in "see our terms." the
    // label runs from 4 to 13.
    for (const TextLinkSpan& s : t.links)
      got.emplace_back(s.target, t.drawn.substr(s.begin, s.end - s.begin));
    EXPECT_EQ(got, c.links);
  }
}

// Compares hit testing with drawing: the rect is scanned pixel by pixel, and the places where a
// link is found must also hold ink from its label.
TEST_F(UiRender, LinksAreFoundWhereTheirLabelsAreDrawn) {
  auto* t = Make<Text>(canvas->transform(), {0, 0}, {800, 600}, "linked");
  t->text =
      "Read <link=\"/terms\">the terms</link> and the "
      "<link=\"/privacy\">privacy policy of this game</link>";
  t->fontSize = 80;
  t->alignment = TextAnchor::UpperLeft;
  auto png = Shoot("ui_text_links");
  // Walk the text's rect and note which link each point hits.
  std::map<int, std::map<int, int>> leftmostOf;  // link -> pixel row -> leftmost x hit
  std::map<int, int> inkInLink;
  const Vector2 a = Px({-400, -300}), b = Px({400, 300});
  for (int y = static_cast<int>(a.y); y < static_cast<int>(b.y); ++y)
    for (int x = static_cast<int>(a.x); x < static_cast<int>(b.x); ++x) {
      // Half a pixel is added to sample the centre of the pixel, both here and when the image is
      // read.
      const int link = t->FindIntersectingLink({x + 0.5f, y + 0.5f}, camera);
      if (link < 0) continue;
      // try_emplace keeps the first entry, and x grows along the row, so what stays is the
      // leftmost hit.
      leftmostOf[link].try_emplace(y, x);
      // The tolerance of 24 keeps faint pixels at the glyph edges from counting as ink.
      if (!png->At(x + 0.5f, y + 0.5f).Near(kBlack, 24)) ++inkInLink[link];
    }
  ASSERT_EQ(leftmostOf.size(), 2u) << "both links are found";
  EXPECT_GT(inkInLink[0], 20) << "the first label is drawn where it is found";
  EXPECT_GT(inkInLink[1], 20);
  EXPECT_EQ(t->LinkTarget(0), "/terms");
  EXPECT_EQ(t->LinkTarget(1), "/privacy");
  EXPECT_EQ(t->LinkTarget(2), "");
  // The second label does not fit on one line: on its first line it starts after "the",
  // on its second at the left edge.
  int nearest = kWidth, farthest = 0;
  // The rows of both lines are mixed in this map, so the smallest start stands for the wrapped
  // line and the largest for the line that begins after other words.
  for (auto [row, x] : leftmostOf[1]) {
    nearest = std::min(nearest, x);
    farthest = std::max(farthest, x);
  }
  EXPECT_LT(nearest, a.x + 4) << "a line of it starts at the left edge";
  EXPECT_GT(farthest, a.x + 25) << "and a line of it starts after other words";
  // "Read" at the start of the first line is no link, and neither is anything off the text.
  const Vector2 read = Px({-380, 280});
  EXPECT_EQ(t->FindIntersectingLink(read, camera), -1);
  EXPECT_EQ(t->FindIntersectingLink({-5, -5}, camera), -1);
}
