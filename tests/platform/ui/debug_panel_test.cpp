// The debug panel: its editors driven by replayed pointer input, the ways it opens and closes,
// the touches it takes from the game, typed entry, scrolling, and the hidden (release) panel.
#include "platform/ui/debug_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/screen.h"
#include "platform/input/input.h"
#include "platform/input/input_script.h"

using namespace platform;

namespace {

constexpr float kDt = 1.f / 60.f;

// A tester's options, backed by plain variables standing in for stored values.
struct Backing : INotifyPropertyChanged {
  bool flag = false;
  int32_t count = 5;
  float ratio = 0.2f;
  int runs = 0;
};

class DebugPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Debug::SetSink([this](LogChannel c, std::string_view m) {
      if (c != LogChannel::Plain) problems.emplace_back(m);
    });
    Input::Reset();
    DebugPanel::Reset();
    // Half the reference size, so reference units and pixels differ and a mix-up shows.
    Screen::SetSize(540, 960);
    Input::Install(engine);
    DebugPanel::Install(engine);
    container = std::make_shared<DebugOptionContainer>("Test");
    container->Action("Tools", "Run", [this] { ++b.runs; })
        .Bool(
            "Values", "Flag", [this] { return b.flag; }, [this](bool v) { b.flag = v; })
        .Int(
            "Values", "Count", [this] { return b.count; }, [this](int32_t v) { b.count = v; })
        .Float(
            "Values", "Ratio", [this] { return b.ratio; }, [this](float v) { b.ratio = v; })
        .NotifyFrom(&b);
    DebugPanel::AddOptionContainer(container);
  }
  void TearDown() override {
    DebugPanel::Reset();
    Input::Reset();
    Screen::SetSize(1080, 1920);
    Debug::SetSink({});
  }

  // Reference-canvas point of a screen point (what a recorded input file holds).
  static Vector2 Ref(Vector2 screen) {
    return {screen.x * InputScript::kReferenceWidth / static_cast<float>(Screen::width()),
            screen.y * InputScript::kReferenceHeight / static_cast<float>(Screen::height())};
  }
  static Vector2 Center(Rect r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
  Vector2 PartCenter(const char* category, const char* name, DebugPanelPart part) {
    auto r = DebugPanel::PartRect(category, name, part);
    EXPECT_TRUE(r.has_value()) << category << "/" << name << " part " << static_cast<int>(part);
    return r ? Center(*r) : Vector2{};
  }

  // Replays "offset down|move|up X Y" lines (X, Y in screen pixels here, seconds from now) as a
  // recorded input file, running frames until every event played and one more frame passed.
  void Replay(const std::vector<std::pair<float, std::pair<const char*, Vector2>>>& events) {
    std::ostringstream text;
    const float now = Time::unscaledTime();
    for (const auto& [offset, ev] : events) {
      Vector2 r = Ref(ev.second);
      text << (now + offset) << ' ' << ev.first << ' ' << r.x << ' ' << r.y << '\n';
    }
    InputScript script = InputScript::Parse(text.str());
    ASSERT_TRUE(script.errors().empty()) << script.errors().front();
    Input::SetScript(std::move(script));
    for (int guard = 0; Input::pendingScriptEvents() > 0 && guard < 100000; ++guard)
      engine.Frame(kDt);
    engine.Frame(kDt);
  }
  void Tap(Vector2 at) { Replay({{0.f, {"down", at}}, {0.05f, {"up", at}}}); }
  void Hold(Vector2 at, float seconds) { Replay({{0.f, {"down", at}}, {seconds, {"up", at}}}); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) engine.Frame(kDt);
  }

  static Vector2 Corner() {
    return {20, static_cast<float>(Screen::height()) - 20};  // the top-left corner
  }

  Engine engine;
  Backing b;
  std::shared_ptr<DebugOptionContainer> container;
  std::vector<std::string> problems;
};

struct EditorCase {
  const char* name;
  const char* category;
  const char* option;
  DebugPanelPart part;
  bool flag;
  int32_t count;
  float ratio;
  int runs;
  bool stillOpen;
};

class DebugPanelEditors : public DebugPanelTest,
                          public ::testing::WithParamInterface<EditorCase> {};

}  // namespace

// One tap on each editor changes exactly its own value by one step; an action runs once and
// closes the panel so what it opened is in view.
TEST_P(DebugPanelEditors, OneTapChangesOnlyItsValue) {
  const EditorCase& c = GetParam();
  DebugPanel::Open();
  Frames(1);
  Tap(PartCenter(c.category, c.option, c.part));
  EXPECT_EQ(b.flag, c.flag);
  EXPECT_EQ(b.count, c.count);
  EXPECT_FLOAT_EQ(b.ratio, c.ratio);
  EXPECT_EQ(b.runs, c.runs);
  EXPECT_EQ(DebugPanel::IsOpen(), c.stillOpen);
  EXPECT_TRUE(problems.empty()) << problems.front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugPanelEditors,
    ::testing::Values(EditorCase{"toggle", "Values", "Flag", DebugPanelPart::Toggle, true, 5, 0.2f,
                                 0, true},
                      EditorCase{"int_increment", "Values", "Count", DebugPanelPart::Increment,
                                 false, 6, 0.2f, 0, true},
                      EditorCase{"int_decrement", "Values", "Count", DebugPanelPart::Decrement,
                                 false, 4, 0.2f, 0, true},
                      EditorCase{"float_increment", "Values", "Ratio", DebugPanelPart::Increment,
                                 false, 5, 0.21f, 0, true},
                      EditorCase{"float_decrement", "Values", "Ratio", DebugPanelPart::Decrement,
                                 false, 5, 0.19f, 0, true},
                      EditorCase{"action_button", "Tools", "Run", DebugPanelPart::Button, false, 5,
                                 0.2f, 1, false},
                      EditorCase{"field_only_focuses", "Values", "Count", DebugPanelPart::Field,
                                 false, 5, 0.2f, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DebugPanelTest, ToggleTwiceComesBackAndTheShownTextFollows) {
  DebugPanel::Open();
  Frames(1);
  Vector2 at = PartCenter("Values", "Flag", DebugPanelPart::Toggle);
  Tap(at);
  EXPECT_EQ(DebugPanel::ValueText("Values", "Flag"), "on");
  Tap(at);
  EXPECT_FALSE(b.flag);
  EXPECT_EQ(DebugPanel::ValueText("Values", "Flag"), "off");
}

// A press that leaves its button before lifting, or slides off, does nothing.
TEST_F(DebugPanelTest, ReleaseAwayFromThePressedEditorIsNoClick) {
  DebugPanel::Open();
  Frames(1);
  Vector2 inc = PartCenter("Values", "Count", DebugPanelPart::Increment);
  Vector2 toggle = PartCenter("Values", "Flag", DebugPanelPart::Toggle);
  Replay({{0.f, {"down", inc}}, {0.1f, {"move", toggle}}, {0.2f, {"up", toggle}}});
  EXPECT_EQ(b.count, 5);
  EXPECT_FALSE(b.flag);
}

// Held, the increment repeats after a short delay; far more than one step in a long hold, and
// the float stays on the step grid.
TEST_F(DebugPanelTest, HeldIncrementRepeatsOnTheStepGrid) {
  DebugPanel::Open();
  Frames(1);
  Hold(PartCenter("Values", "Count", DebugPanelPart::Increment), 1.5f);
  EXPECT_GT(b.count, 5 + 5);
  Hold(PartCenter("Values", "Ratio", DebugPanelPart::Decrement), 1.0f);
  EXPECT_LT(b.ratio, 0.19f);
  const double steps = b.ratio / DebugPanel::kFloatStep;
  EXPECT_NEAR(steps, std::round(steps), 1e-3) << b.ratio;
}

struct OpenCase {
  const char* name;
  bool inCorner;
  float holdSeconds;
  bool moveAway;
  bool opens;
};

class DebugPanelOpening : public DebugPanelTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(DebugPanelOpening, OnlyALongStillPressInTheCornerOpens) {
  const OpenCase& c = GetParam();
  Vector2 at = c.inCorner ? Corner() : Vector2{270, 480};
  if (c.moveAway)
    Replay({{0.f, {"down", at}},
            {0.3f, {"move", Vector2{at.x + 60, at.y - 60}}},
            {c.holdSeconds, {"up", Vector2{at.x + 60, at.y - 60}}}});
  else
    Hold(at, c.holdSeconds);
  EXPECT_EQ(DebugPanel::IsOpen(), c.opens);
}

INSTANTIATE_TEST_SUITE_P(Cases, DebugPanelOpening,
                         ::testing::Values(OpenCase{"long_in_corner", true, 1.3f, false, true},
                                           OpenCase{"short_in_corner", true, 0.4f, false, false},
                                           OpenCase{"long_mid_screen", false, 1.3f, false, false},
                                           OpenCase{"long_but_moved", true, 1.3f, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The long press that opens the panel is the panel's to the end: the game sees its press (it
// could not know) but not its release, so nothing under the corner is clicked.
TEST_F(DebugPanelTest, TheOpeningPressNeverReleasesIntoTheGame) {
  std::ostringstream text;
  const float now = Time::unscaledTime();
  Vector2 r = Ref(Corner());
  text << now << " down " << r.x << ' ' << r.y << '\n' << now + 1.3f << " up " << r.x << ' ' << r.y;
  Input::SetScript(InputScript::Parse(text.str()));
  bool gameSawDown = false, gameSawUp = false;
  for (int i = 0; i < 1000 && Input::pendingScriptEvents() > 0; ++i) {
    engine.Frame(kDt);
    gameSawDown = gameSawDown || Input::GetMouseButtonDown(0);
    gameSawUp = gameSawUp || Input::GetMouseButtonUp(0);
  }
  engine.Frame(kDt);
  EXPECT_TRUE(DebugPanel::IsOpen());
  EXPECT_TRUE(gameSawDown);
  EXPECT_FALSE(gameSawUp);
}

// While open, presses on the panel are hidden from the game; presses beside it reach the game.
TEST_F(DebugPanelTest, TakesOnlyThePressesThatFallOnIt) {
  DebugPanel::Open();
  Frames(1);
  auto panel = DebugPanel::PanelRect();
  ASSERT_TRUE(panel);
  auto pressSeen = [&](Vector2 at) {
    Input::Feed({PointerAction::Down, at, PointerSource::Touch});
    engine.Frame(kDt);
    bool seen = Input::GetMouseButtonDown(0) && Input::touchCount() == 1;
    Input::Feed({PointerAction::Up, at, PointerSource::Touch});
    engine.Frame(kDt);
    return seen;
  };
  EXPECT_FALSE(pressSeen(Center(*panel)));
  ASSERT_GT(panel->y, 20.f) << "the panel leaves the bottom of the screen free";
  EXPECT_TRUE(pressSeen({270, panel->y / 2}));
  DebugPanel::Close();
  Frames(1);
  EXPECT_TRUE(pressSeen(Center(*panel)));
}

TEST_F(DebugPanelTest, KeysOpenAndClose) {
  Input::FeedKey(KeyCode::F1);
  Frames(1);
  EXPECT_TRUE(DebugPanel::IsOpen());
  Input::FeedKey(KeyCode::F1);
  Frames(1);
  EXPECT_FALSE(DebugPanel::IsOpen());
  Input::FeedKey(KeyCode::F1);
  Frames(1);
  Input::FeedKey(KeyCode::Escape);
  Frames(1);
  EXPECT_FALSE(DebugPanel::IsOpen());
  DebugPanel::Open();
  Frames(1);
  Tap(PartCenter("", "", DebugPanelPart::Close));
  EXPECT_FALSE(DebugPanel::IsOpen());
}

struct TypedCase {
  const char* name;
  const char* option;
  const char* typed;
  bool backspace;
  KeyCode end;
  int32_t count;
  float ratio;
  bool warned;
};

class DebugPanelTyping : public DebugPanelTest, public ::testing::WithParamInterface<TypedCase> {};

// A tapped field takes typed text; Return applies a valid number, anything else keeps the value.
TEST_P(DebugPanelTyping, TypedEntry) {
  const TypedCase& c = GetParam();
  DebugPanel::Open();
  Frames(1);
  Tap(PartCenter("Values", c.option, DebugPanelPart::Field));
  Input::FeedText(c.typed);
  Frames(1);
  if (c.backspace) {
    Input::FeedKey(KeyCode::Backspace);
    Frames(1);
  }
  Input::FeedKey(c.end);
  Frames(1);
  EXPECT_EQ(b.count, c.count);
  EXPECT_FLOAT_EQ(b.ratio, c.ratio);
  EXPECT_EQ(!problems.empty(), c.warned);
  EXPECT_TRUE(DebugPanel::IsOpen()) << "Escape in a field cancels the entry, not the panel";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugPanelTyping,
    ::testing::Values(
        TypedCase{"int", "Count", "42", false, KeyCode::Return, 42, 0.2f, false},
        TypedCase{"negative_int", "Count", "-7", false, KeyCode::Return, -7, 0.2f, false},
        TypedCase{"backspace", "Count", "421", true, KeyCode::Return, 42, 0.2f, false},
        TypedCase{"float", "Ratio", "0.35", false, KeyCode::Return, 5, 0.35f, false},
        TypedCase{"letters_are_ignored", "Count", "1x2", false, KeyCode::Return, 12, 0.2f, false},
        TypedCase{"out_of_range_int", "Count", "99999999999", false, KeyCode::Return, 5, 0.2f,
                  true},
        TypedCase{"not_a_number", "Ratio", "-.", false, KeyCode::Return, 5, 0.2f, true},
        TypedCase{"escape_cancels", "Count", "42", false, KeyCode::Escape, 5, 0.2f, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A value changed behind the panel's back shows once its owner reports the change.
TEST_F(DebugPanelTest, ReportedChangeShowsAtOnce) {
  DebugPanel::Open();
  Frames(1);
  b.count = 77;
  EXPECT_EQ(DebugPanel::ValueText("Values", "Count"), "5");
  b.PropertyChanged.Invoke(&b, PropertyChangedEventArgs{"Count"});
  EXPECT_EQ(DebugPanel::ValueText("Values", "Count"), "77");
}

// A throwing setter or action is logged; the panel and the frame go on.
TEST_F(DebugPanelTest, ThrowingOptionsAreContained) {
  auto bad = std::make_shared<DebugOptionContainer>("Bad");
  bad->Action("Broken", "Boom", [] { throw std::runtime_error("boom"); })
      .Int(
          "Broken", "Stuck", [] { return 1; },
          [](int32_t) { throw std::runtime_error("read only"); });
  DebugPanel::AddOptionContainer(bad);
  DebugPanel::Open();
  Frames(1);
  Tap(PartCenter("Broken", "Stuck", DebugPanelPart::Increment));
  EXPECT_EQ(DebugPanel::ValueText("Broken", "Stuck"), "1");
  Tap(PartCenter("Broken", "Boom", DebugPanelPart::Button));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("read only"), std::string::npos);
  EXPECT_NE(problems[1].find("boom"), std::string::npos);
}

// Folding a category hides its rows; on a short screen a drag scrolls the rest into reach and
// is no click.
TEST_F(DebugPanelTest, FoldingAndScrolling) {
  DebugPanel::Open();
  Frames(1);
  Tap(PartCenter("Values", "", DebugPanelPart::Header));
  EXPECT_FALSE(DebugPanel::PartRect("Values", "Count", DebugPanelPart::Increment));
  Tap(PartCenter("Values", "", DebugPanelPart::Header));
  EXPECT_TRUE(DebugPanel::PartRect("Values", "Count", DebugPanelPart::Increment));

  for (int i = 0; i < 30; ++i)
    container->Int(
        "More", "Extra" + std::to_string(i), [] { return 0; }, [](int32_t) {});
  DebugPanel::Close();
  DebugPanel::Open();
  Frames(1);
  ASSERT_FALSE(DebugPanel::PartRect("More", "Extra29", DebugPanelPart::Field));
  auto panel = DebugPanel::PanelRect();
  ASSERT_TRUE(panel);
  const float x = panel->x + 20;
  for (int i = 0; i < 4 && !DebugPanel::PartRect("More", "Extra29", DebugPanelPart::Field); ++i)
    Replay({{0.f, {"down", Vector2{x, panel->y + 60}}},
            {0.1f, {"move", Vector2{x, panel->y + 400}}},
            {0.2f, {"move", Vector2{x, panel->y + 800}}},
            {0.3f, {"up", Vector2{x, panel->y + 800}}}});
  EXPECT_TRUE(DebugPanel::PartRect("More", "Extra29", DebugPanelPart::Field));
  EXPECT_EQ(b.count, 5);
  EXPECT_FALSE(b.flag);
}

// A release build's panel never opens, takes no touch and draws nothing.
TEST_F(DebugPanelTest, HiddenPanelNeverOpens) {
  DebugPanel::SetHidden(true);
  Input::FeedKey(KeyCode::F1);
  Frames(1);
  Hold(Corner(), 1.5f);
  DebugPanel::Open();
  EXPECT_FALSE(DebugPanel::IsOpen());
  EXPECT_FALSE(DebugPanel::PanelRect());
  Input::Feed({PointerAction::Down, {270, 900}, PointerSource::Touch});
  Frames(1);
  EXPECT_TRUE(Input::GetMouseButtonDown(0));
  EXPECT_FALSE(Input::IsCovered());

  DebugPanel::Open();
  DebugPanel::SetHidden(false);
  DebugPanel::Open();
  EXPECT_TRUE(DebugPanel::IsOpen());
  DebugPanel::SetHidden(true);
  EXPECT_FALSE(DebugPanel::IsOpen()) << "hiding closes an open panel";
}
