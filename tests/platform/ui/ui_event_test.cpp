/*
 * Plays touch gestures against buttons, images and canvases and checks which object receives the
 * press, when a click fires and what tint the button shows. Steps given in canvas units are turned
 * into pixels, fed to the input queue and handled when the engine runs a frame; click handlers
 * then bump counters owned by the test. Input and screen size are static, so the fixture resets
 * them around each test. Steps must be fed before the frame that is meant to see them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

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

// One pointer event. Positions are kept in canvas units so that they can be compared directly with
// the positions and sizes given to the rects.
struct Step {
  PointerAction action;
  Vector2 at;  // canvas units from the canvas centre
};
// One inner vector per frame.
using Frames = std::vector<std::vector<Step>>;

// The make helpers build objects under a canvas, while Frame, Play and Tap drive the pointer over
// them. Counters passed to buttons live in the test body.
class UiEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    Input::Reset();
    // Half scale, so canvas units and pixels differ and a mix-up shows.
    Screen::SetSize(540, 960);
    canvas = MakeCanvas("Canvas", 0);
  }
  void TearDown() override {
    Input::Reset();
    Screen::SetSize(1080, 1920);
  }

  // Without a parent this makes a root canvas, which takes its size from the screen. A nested one
  // is an ordinary rect, so it is stretched over its parent to give its children the same centre
  // and coordinates.
  Canvas* MakeCanvas(const std::string& name, int order, Transform* parent = nullptr) {
    auto* go = GameObject::Create(name);
    if (parent) go->transform()->SetParent(parent, false);
    auto* c = go->AddComponent<Canvas>();
    c->sortingOrder = order;
    go->AddComponent<GraphicRaycaster>();
    if (parent) {
      auto* rt = RectTransform::Of(go);
      rt->setAnchorMin({0, 0});
      rt->setAnchorMax({1, 1});
      rt->setSizeDelta({0, 0});
    }
    return c;
  }
  // Relies on the defaults of a new rect, with anchors and pivot at the centre, so the position is
  // the offset between the two centres.
  RectTransform* MakeRect(Transform* parent, Vector2 pos, Vector2 size, const std::string& name) {
    auto* go = GameObject::Create(name);
    go->transform()->SetParent(parent, false);
    auto* rt = RectTransform::Of(go);
    rt->setSizeDelta(size);
    rt->setAnchoredPosition(pos);
    return rt;
  }
  Image* MakeImage(Transform* parent, Vector2 pos, Vector2 size,
                   const std::string& name = "image") {
    return MakeRect(parent, pos, size, name)->gameObject()->AddComponent<Image>();
  }
  // The image gives the button an area to hit and a graphic to tint. The handler keeps the raw
  // counter pointer, so the counter must outlive the button's last click.
  Button* MakeButton(Transform* parent, Vector2 pos, Vector2 size, int* clicks,
                     const std::string& name = "button") {
    Image* img = MakeImage(parent, pos, size, name);
    auto* b = img->gameObject()->AddComponent<Button>();
    b->onClick.Subscribe([clicks] { ++*clicks; });
    return b;
  }
  Transform* root() { return canvas->transform(); }

  // The canvas is 1080x1920 units, so adding 540 and 960 moves the origin to the lower-left
  // corner, and 0.5 is the canvas scale. For example (90, 40) becomes pixel (315, 500). The
  // numbers hold only for the screen size set in SetUp.
  static Vector2 Px(Vector2 c) { return {(540 + c.x) * 0.5f, (960 + c.y) * 0.5f}; }
  // The whole list is queued before a single frame runs, so several steps can share a frame, and
  // an empty list just lets time pass.
  void Frame(const std::vector<Step>& steps) {
    for (const Step& s : steps) Input::Feed({s.action, Px(s.at), PointerSource::Touch});
    engine.Frame(1.f / 60.f);
  }
  void Play(const Frames& frames) {
    for (auto& f : frames) Frame(f);
  }
  // Press and release fall in separate frames, so a check after a tap sees the state once the
  // release has been handled.
  void Tap(Vector2 at) { Play({{{PointerAction::Down, at}}, {{PointerAction::Up, at}}}); }
  bool OverUi(Vector2 at) { return UISystem::IsPointerOverUI(Px(at)); }

  Engine engine;
  Canvas* canvas = nullptr;
};

const Vector2 kOn{0, 0};
// The test button is 200x100 around the centre, so this point lies 10 units inside both its right
// and top edges.
const Vector2 kOnEdge{90, 40};
const Vector2 kOff{300, 300};

struct Gesture {
  const char* name;
  Frames frames;
  int clicks;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Gesture. Failures then show the case name instead of a dump of the struct's bytes.
void PrintTo(const Gesture& c, std::ostream* os) {
  *os << c.name;
}

class ButtonGestures : public UiEvents, public ::testing::WithParamInterface<Gesture> {};

}  // namespace

// A click is a release over the button that took the press, wherever the finger went between.
TEST_P(ButtonGestures, ClickOnlyWhenReleasedOverThePressedButton) {
  // The counter is declared before the button that points to it, and the gesture runs in full
  // before the count is checked, so a double click would fail as well.
  int clicks = 0;
  MakeButton(root(), {0, 0}, {200, 100}, &clicks);
  Play(GetParam().frames);
  EXPECT_EQ(clicks, GetParam().clicks);
}

// The last case presses at x = 105, only 5 units past the button's half width of 100. Case names
// become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ButtonGestures,
    ::testing::Values(Gesture{"tap", {{{PointerAction::Down, kOn}}, {{PointerAction::Up, kOn}}}, 1},
                      Gesture{"tap_near_the_edge",
                              {{{PointerAction::Down, kOnEdge}}, {{PointerAction::Up, kOnEdge}}},
                              1},
                      Gesture{"press_and_release_in_one_frame",
                              {{{PointerAction::Down, kOn}, {PointerAction::Up, kOn}}},
                              1},
                      Gesture{"hold_then_release",
                              {{{PointerAction::Down, kOn}},
                               {},
                               {},
                               {{PointerAction::Move, {10, 10}}},
                               {{PointerAction::Up, {10, 10}}}},
                              1},
                      Gesture{"release_elsewhere",
                              {{{PointerAction::Down, kOn}},
                               {{PointerAction::Move, kOff}},
                               {{PointerAction::Up, kOff}}},
                              0},
                      Gesture{"press_elsewhere_release_on_it",
                              {{{PointerAction::Down, kOff}},
                               {{PointerAction::Move, kOn}},
                               {{PointerAction::Up, kOn}}},
                              0},
                      Gesture{"leave_and_come_back",
                              {{{PointerAction::Down, kOn}},
                               {{PointerAction::Move, kOff}},
                               {{PointerAction::Move, kOn}},
                               {{PointerAction::Up, kOn}}},
                              1},
                      Gesture{"just_outside",
                              {{{PointerAction::Down, {105, 0}}}, {{PointerAction::Up, {105, 0}}}},
                              0}),
    [](const auto& info) { return std::string(info.param.name); });

// Interactivity is the button's own flag combined with the groups above it; either one being off
// blocks the click and shows the disabled tint. The count carries on through the steps, so each
// expected total includes the earlier clicks.
TEST_F(UiEvents, InteractableFlagsAndCanvasGroupsGateClicksAndTint) {
  int clicks = 0;
  auto* group =
      MakeRect(root(), {0, 0}, {1080, 1920}, "group")->gameObject()->AddComponent<CanvasGroup>();
  Button* b = MakeButton(group->transform(), {0, 0}, {200, 100}, &clicks);
  Graphic* g = b->targetGraphic.Get();
  ASSERT_NE(g, nullptr) << "the button tints the image on its own object";

  b->setInteractable(false);
  Tap(kOn);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(g->stateTint(), b->colors.disabledColor);

  b->setInteractable(true);
  group->interactable = false;
  Tap(kOn);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(g->stateTint(), b->colors.disabledColor) << "the tint follows the group";

  group->interactable = true;
  Tap(kOn);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(g->stateTint(), b->colors.normalColor);
  // A nested group that ignores its parents decides alone.
  group->interactable = false;
  auto* inner = b->gameObject()->AddComponent<CanvasGroup>();
  // The outer group is still off here, so the click gets through only because this group stops the
  // search at itself.
  inner->ignoreParentGroups = true;
  Tap(kOn);
  EXPECT_EQ(clicks, 2);
}

TEST_F(UiEvents, PressedTintShowsWhileHeldOverTheButton) {
  int clicks = 0;
  Button* b = MakeButton(root(), {0, 0}, {200, 100}, &clicks);
  Graphic* g = b->targetGraphic.Get();
  // A colour other than white makes a tint written into the colour itself show up in the
  // comparison below.
  g->setColor({0.2f, 0.4f, 0.6f, 1});
  Frame({{PointerAction::Down, kOn}});
  EXPECT_TRUE(b->isPressed());
  EXPECT_EQ(g->stateTint(), b->colors.pressedColor);
  EXPECT_EQ(g->color(), (Color{0.2f, 0.4f, 0.6f, 1})) << "the tint never touches the colour";
  // The pointer is still down but off the button, so the tint returns to normal. Coming back
  // restores the pressed tint, since the button still holds the press.
  Frame({{PointerAction::Move, kOff}});
  EXPECT_EQ(g->stateTint(), b->colors.normalColor);
  Frame({{PointerAction::Move, kOn}});
  EXPECT_EQ(g->stateTint(), b->colors.pressedColor);
  Frame({{PointerAction::Up, kOn}});
  EXPECT_FALSE(b->isPressed());
  EXPECT_EQ(g->stateTint(), b->colors.normalColor);
}

TEST_F(UiEvents, TopmostTargetTakesThePress) {
  int under = 0, over = 0, otherCanvas = 0, nested = 0;
  MakeButton(root(), {0, 0}, {200, 100}, &under, "under");
  MakeButton(root(), {50, 0}, {200, 100}, &over, "over");  // later sibling: drawn on top
  // The first button spans x from -100 to 100 and the second from -50 to 150. So -80 hits only the
  // first, while 20 lies on both and must go to the later sibling.
  Tap({-80, 0});
  Tap({20, 0});
  EXPECT_EQ(under, 1);
  EXPECT_EQ(over, 1);

  // A canvas made later but with a lower order stays below; a higher order goes on top.
  Canvas* low = MakeCanvas("Low", -1);
  int lowClicks = 0;
  // This button also covers x = 20, so a wrong canvas order would show up as a click on it.
  MakeButton(low->transform(), {20, 0}, {400, 400}, &lowClicks, "low");
  Canvas* high = MakeCanvas("High", 1);
  MakeButton(high->transform(), {-300, 0}, {100, 100}, &otherCanvas, "high");
  Tap({20, 0});
  Tap({-300, 0});
  EXPECT_EQ(over, 2);
  EXPECT_EQ(lowClicks, 0);
  EXPECT_EQ(otherCanvas, 1);

  // A nested canvas with its own sorting jumps above the higher canvas.
  Canvas* inner = MakeCanvas("Inner", 2, root());
  // Its order of 2 now competes with the root canvases and beats the 1 of the canvas above its
  // parent.
  inner->overrideSorting = true;
  MakeButton(inner->transform(), {-300, 0}, {100, 100}, &nested, "nested");
  Tap({-300, 0});
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(otherCanvas, 1);
  // The order is still 2 but no longer counts: the canvas takes its parent's place at 0, so the
  // same tap goes to the canvas with order 1.
  inner->overrideSorting = false;  // now it draws inside its parent, below "High"
  Tap({-300, 0});
  EXPECT_EQ(otherCanvas, 2);
}

TEST_F(UiEvents, ABlockingImageStopsThePointerUntilItsGroupLetsItThrough) {
  int clicks = 0;
  MakeButton(root(), {0, 0}, {200, 100}, &clicks);
  // The cover is a later sibling filling the canvas. It has no click handler, yet it takes the
  // press instead of passing it to the button below.
  Image* cover = MakeImage(root(), {0, 0}, {1080, 1920}, "cover");
  Tap(kOn);
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(OverUi(kOn));

  auto* group = cover->gameObject()->AddComponent<CanvasGroup>();
  group->blocksRaycasts = false;
  Tap(kOn);
  EXPECT_EQ(clicks, 1);
  // This point is outside the button, so with the cover let through there is nothing left to hit.
  EXPECT_FALSE(OverUi(kOff)) << "only the cover was there";

  group->blocksRaycasts = true;
  // The group blocks again, so this tap passes only because the image itself has stopped being a
  // target.
  cover->raycastTarget = false;
  Tap(kOn);
  EXPECT_EQ(clicks, 2);
}

TEST_F(UiEvents, PointerOverUiMeansOverARaycastTargetOnAListeningCanvas) {
  MakeImage(root(), {-200, 0}, {200, 200}, "target");
  auto* label = MakeRect(root(), {200, 0}, {200, 200}, "label")->gameObject()->AddComponent<Text>();
  label->text = "Hello";
  label->raycastTarget = false;
  EXPECT_TRUE(OverUi({-200, 0}));
  EXPECT_FALSE(OverUi({200, 0})) << "a text that is not a raycast target";
  EXPECT_FALSE(OverUi({0, 500})) << "empty canvas";

  // What the game asks: the first touch over the UI.
  Frame({{PointerAction::Down, {-200, 0}}});
  // Pointer 0 is the first touch. The answer follows its current position, not where it was
  // pressed: after the move onto the label it turns false while the finger is still down.
  EXPECT_TRUE(EventSystem::IsPointerOverGameObject(0));
  EXPECT_TRUE(EventSystem::IsPointerOverGameObject());
  Frame({{PointerAction::Move, {200, 0}}});
  EXPECT_FALSE(EventSystem::IsPointerOverGameObject(0));
  Frame({{PointerAction::Up, {200, 0}}});

  auto* raycaster = canvas->GetComponent<GraphicRaycaster>();
  // Three switches are tried in turn: the raycaster, the canvas and the whole object. The first
  // two are turned back on before the next is tried, so each false result has a single cause.
  raycaster->setEnabled(false);  // a panel with its input off stays visible but blind
  EXPECT_FALSE(OverUi({-200, 0}));
  raycaster->setEnabled(true);
  canvas->setEnabled(false);
  EXPECT_FALSE(OverUi({-200, 0}));
  canvas->setEnabled(true);
  EXPECT_TRUE(OverUi({-200, 0}));
  canvas->gameObject()->SetActive(false);
  EXPECT_FALSE(OverUi({-200, 0}));
}

TEST_F(UiEvents, ACanvasWithoutARaycasterIsSeenButNotTouched) {
  Canvas* plain = MakeCanvas("Plain", 5);
  // The helper adds a raycaster, so it is removed again here, at once rather than later, to be
  // gone before the tap.
  Object::DestroyImmediate(plain->GetComponent<GraphicRaycaster>());
  int clicks = 0;
  MakeButton(plain->transform(), {0, 0}, {200, 200}, &clicks);
  Tap(kOn);
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(OverUi(kOn));
  // A nested canvas without its own raycaster listens through the nearest one above.
  Canvas* nested = MakeCanvas("Nested", 0, root());
  Object::DestroyImmediate(nested->GetComponent<GraphicRaycaster>());
  int nestedClicks = 0;
  // Placed 400 units up, clear of the button on the other canvas, so only the nested button lies
  // under the tap.
  MakeButton(nested->transform(), {0, 400}, {200, 200}, &nestedClicks);
  Tap({0, 400});
  EXPECT_EQ(nestedClicks, 1);
}

TEST_F(UiEvents, ClicksReachTheButtonThroughItsChildren) {
  int clicks = 0;
  Button* b = MakeButton(root(), {0, 0}, {300, 120}, &clicks);
  // The label covers the tapped point and is hit first. It has no click handler of its own, so the
  // press has to climb to the button on its parent.
  auto* label =
      MakeRect(b->transform(), {0, 0}, {280, 100}, "label")->gameObject()->AddComponent<Text>();
  label->text = "PLAY";  // a raycast target on top of the button image
  Tap(kOn);
  EXPECT_EQ(clicks, 1);
  // After the release no object may stay recorded as pressed.
  EXPECT_EQ(UISystem::pressedObject(), nullptr);
}

TEST_F(UiEvents, AButtonDestroyedWhileHeldJustStops) {
  int clicks = 0;
  Button* b = MakeButton(root(), {0, 0}, {200, 100}, &clicks);
  Frame({{PointerAction::Down, kOn}});
  EXPECT_EQ(UISystem::pressedObject(), b->gameObject());
  Object::Destroy(b->gameObject());
  // An empty frame runs between the destruction and the release, so the release arrives when the
  // held button is already gone. It must neither click nor leave a stale pressed object.
  Frame({});
  Frame({{PointerAction::Up, kOn}});
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(UISystem::pressedObject(), nullptr);
}

TEST_F(UiEvents, AHandlerThatThrowsIsLoggedAndTheOthersStillRun) {
  int clicks = 0;
  Button* b = MakeButton(root(), {0, 0}, {200, 100}, &clicks);
  // This handler sits between the counter added by the helper and the one below. A total of 2
  // shows that both ran and that the exception did not escape into the frame.
  b->onClick.Subscribe([] { throw std::runtime_error("bad handler"); });
  b->onClick.Subscribe([&] { ++clicks; });
  Tap(kOn);
  EXPECT_EQ(clicks, 2);
}

TEST_F(UiEvents, RectMaskClipsWhatThePointerCanHit) {
  auto* mask = MakeRect(root(), {0, 0}, {100, 100}, "mask");
  mask->gameObject()->AddComponent<RectMask2D>();
  int clicks = 0;
  MakeButton(mask->transform(), {0, 0}, {300, 100}, &clicks);
  // The mask reaches 50 units either side of the centre and the button 150. So 120 is on the
  // button but clipped away, while 40 is inside both.
  Tap({120, 0});
  EXPECT_EQ(clicks, 0) << "outside the mask";
  Tap({40, 0});
  EXPECT_EQ(clicks, 1);
}

TEST_F(UiEvents, ARecordedTapClicksTheButtonUnderIt) {
  int clicks = 0;
  // The button's centre is at (540, 360) in script coordinates, covering x 390 to 690 and y 285 to
  // 435. The first press and release both fall inside; the second press at y = 1500 does not,
  // though its release hits the centre.
  MakeButton(root(), {0, -600}, {300, 150}, &clicks);
  // Reference pixels: the canvas is 1080x1920 units, its centre at (540, 960).
  std::string path = std::string(TEST_BINARY_DIR) + "/ui_recorded_tap.txt";
  {
    // The inner scope closes the stream, so the text is written out before the script is loaded.
    std::ofstream out(path);
    out << "0.1 down 560 350\n0.15 move 600 380\n0.2 up 600 380\n"
           "0.3 down 540 1500\n0.4 up 540 360\n";  // pressed elsewhere: no click
  }
  ASSERT_TRUE(Input::LoadScript(path));
  // Thirty frames at 60 a second cover 0.5 seconds, past the last event at 0.4, so the queue must
  // be empty afterwards.
  engine.RunFrames(30, 1.f / 60.f);
  EXPECT_EQ(Input::pendingScriptEvents(), 0u);
  EXPECT_EQ(clicks, 1);
}
