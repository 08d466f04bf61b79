/*
 * Checks how pointer, touch, key and script input turns into the state a game reads during a
 * frame. Feeding only queues an event; the update installed on the engine takes it in at the next
 * frame, and the getters keep that answer until the frame after. This state is static and shared
 * by the whole process, so tests reset it around themselves and undo the hooks, sinks and covers
 * they set. Scripts replay on the same frame clock, which is why a fixed step of 0.1 s makes their
 * timing predictable.
 */
#include "platform/input/input.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/screen.h"
#include "platform/input/input_script.h"

using namespace platform;

namespace {

// What the pointer looked like after one frame.
struct Seen {
  // Down and up mark changes within the frame, while held is the state at its end. All three can
  // be true when a release and a new press share a frame.
  bool down, up, held;
  bool operator==(const Seen&) const = default;
};
// Kept in the same namespace as Seen so GoogleTest finds it and prints failed comparisons in
// words.
std::ostream& operator<<(std::ostream& os, Seen s) {
  return os << "{down " << s.down << ", up " << s.up << ", held " << s.held << "}";
}

Seen Now() {
  return {Input::GetMouseButtonDown(0), Input::GetMouseButtonUp(0), Input::GetMouseButton(0)};
}

class InputTest : public ::testing::Test {
 protected:
  // Hooks are cleared as well as the input state, since one left by another test could refer to
  // its dead locals. The screen is half the script reference size on both axes, so script
  // coordinates are halved.
  void SetUp() override {
    Input::Reset();
    EventSystem::SetPointerOverHook(nullptr);
    Input::SetPostUpdateHook(nullptr);
    Screen::SetSize(540, 960);
    Input::Install(engine);
  }
  void TearDown() override { Input::Reset(); }
  // Runs one frame and then reads the pointer, so events must be fed before the call to show in
  // its result.
  Seen Step() {
    engine.Frame(kDt);
    return Now();
  }
  static void Feed(PointerAction a, Vector2 p, PointerSource s = PointerSource::Mouse) {
    Input::Feed({a, p, s});
  }
  static constexpr float kDt = 0.1f;
  Engine engine;
};

}  // namespace

TEST_F(InputTest, PressAndReleaseShowForExactlyOneFrameEach) {
  EXPECT_EQ(Step(), (Seen{false, false, false}));
  Feed(PointerAction::Down, {10, 20});
  EXPECT_EQ(Now(), (Seen{false, false, false})) << "nothing changes before the next frame";
  EXPECT_EQ(Step(), (Seen{true, false, true}));
  EXPECT_EQ(Input::mousePosition(), (Vector3{10, 20, 0}));
  EXPECT_EQ(Step(), (Seen{false, false, true}));
  Feed(PointerAction::Move, {30, 40});
  EXPECT_EQ(Step(), (Seen{false, false, true}));
  EXPECT_EQ(Input::mousePosition(), (Vector3{30, 40, 0}));
  Feed(PointerAction::Up, {35, 45});
  EXPECT_EQ(Step(), (Seen{false, true, false}));
  // The press position belongs to the last press. Neither the drag nor the release at (35, 45)
  // changes it.
  EXPECT_EQ(Input::pressPosition(), (Vector2{10, 20}));
  EXPECT_EQ(Step(), (Seen{false, false, false}));
  EXPECT_EQ(Input::mousePosition(), (Vector3{35, 45, 0}));
}

TEST_F(InputTest, PressAndReleaseInOneFrameShowBothThatFrame) {
  Feed(PointerAction::Down, {1, 1});
  Feed(PointerAction::Up, {2, 2});
  // A tap shorter than a frame must still be seen, so both edges show although nothing is held at
  // the end.
  EXPECT_EQ(Step(), (Seen{true, true, false}));
  ASSERT_EQ(Input::eventsThisFrame().size(), 2u);
  EXPECT_EQ(Input::eventsThisFrame()[0].action, PointerAction::Down);
  EXPECT_EQ(Step(), (Seen{false, false, false}));
  EXPECT_TRUE(Input::eventsThisFrame().empty());
  // Release then a new press in one frame: both edges, and held at the end.
  Feed(PointerAction::Down, {1, 1});
  Step();
  Feed(PointerAction::Up, {1, 1});
  Feed(PointerAction::Down, {5, 5});
  EXPECT_EQ(Step(), (Seen{true, true, true}));
  EXPECT_EQ(Input::pressPosition(), (Vector2{5, 5}));
}

TEST_F(InputTest, EventsThatMakeNoSenseAreDropped) {
  Feed(PointerAction::Up, {1, 1});  // up while not held
  EXPECT_EQ(Step(), (Seen{false, false, false}));
  EXPECT_TRUE(Input::eventsThisFrame().empty());
  // The source that pressed owns the pointer until it lets go. The mouse press, move and release
  // that follow are ignored, and the position stays at (1, 1).
  Feed(PointerAction::Down, {1, 1}, PointerSource::Touch);
  Feed(PointerAction::Down, {9, 9}, PointerSource::Mouse);  // second press while held
  Feed(PointerAction::Move, {7, 7}, PointerSource::Mouse);  // another source moving
  EXPECT_EQ(Step(), (Seen{true, false, true}));
  EXPECT_EQ(Input::mousePosition(), (Vector3{1, 1, 0}));
  Feed(PointerAction::Up, {3, 3}, PointerSource::Mouse);  // only the holder releases
  EXPECT_EQ(Step(), (Seen{false, false, true}));
  Feed(PointerAction::Up, {3, 3}, PointerSource::Touch);
  EXPECT_EQ(Step(), (Seen{false, true, false}));
}

TEST_F(InputTest, InstallingTwiceOnOneEngineUpdatesOncePerFrame) {
  Input::Install(engine);
  Input::Install(engine);
  Feed(PointerAction::Down, {1, 1});
  // A second Update in the same frame would already have cleared the press.
  EXPECT_EQ(Step(), (Seen{true, false, true}));
}

TEST(InputInstall, ANewEngineAtTheSameAddressGetsItsOwnUpdate) {
  // Building in place reuses the address, so an install check that compared addresses alone would
  // take the second engine for the first and leave it without an update.
  std::optional<Engine> engine;  // built twice in the same storage
  const Engine* first = nullptr;
  for (int round = 0; round < 2; ++round) {
    Input::Reset();  // no press left over from the round before
    engine.emplace();
    if (round == 0) first = &*engine;
    // Guards the premise: at a different address the second round would prove nothing.
    ASSERT_EQ(&*engine, first);
    Input::Install(*engine);
    Input::Feed({PointerAction::Down, {1, 1}, PointerSource::Mouse});
    engine->Frame(0.1f);
    EXPECT_TRUE(Input::GetMouseButtonDown(0)) << "round " << round;
    engine.reset();
  }
  Input::Reset();
}

TEST_F(InputTest, TouchesComeFromFingersAndReplaysNotFromTheMouse) {
  Feed(PointerAction::Down, {10, 10}, PointerSource::Mouse);
  Step();
  // A mouse press sets the button but makes no touch. Script events do make touches, so a replay
  // behaves like a finger.
  EXPECT_EQ(Input::touchCount(), 0);
  Feed(PointerAction::Up, {10, 10}, PointerSource::Mouse);
  Step();

  Feed(PointerAction::Down, {100, 200}, PointerSource::Script);
  Step();
  ASSERT_EQ(Input::touchCount(), 1);
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Began);
  EXPECT_EQ(Input::GetTouch(0).position, (Vector2{100, 200}));
  Step();
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Stationary);
  Feed(PointerAction::Move, {110, 190}, PointerSource::Script);
  Step();
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Moved);
  // The delta is measured from the position in the frame before: 110 - 100 and 190 - 200.
  EXPECT_EQ(Input::GetTouch(0).deltaPosition, (Vector2{10, -10}));
  Feed(PointerAction::Up, {120, 180}, PointerSource::Script);
  Step();
  ASSERT_EQ(Input::touchCount(), 1) << "a touch is still listed in the frame it ends";
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Ended);
  Step();
  EXPECT_EQ(Input::touchCount(), 0);

  std::vector<std::string> logged;
  Debug::SetSink([&](LogChannel, std::string_view m) { logged.emplace_back(m); });
  // Asking for a touch that is not there logs one message and returns a cancelled touch, so the
  // caller still gets a value.
  EXPECT_EQ(Input::GetTouch(0).phase, TouchPhase::Canceled);
  // The sink refers to the local `logged` and has to be removed before the test returns.
  Debug::SetSink(nullptr);
  EXPECT_EQ(logged.size(), 1u);
}

TEST_F(InputTest, ReplayedFileDrivesThePointerOnTheFrameClock) {
  std::string path = std::string(TEST_BINARY_DIR) + "/input_replay_test.txt";
  {
    std::ofstream out(path);
    out << "# tap and drag\n"
           "0.25 down 540 960\n"
           "0.3 move 1080 0\n"
           "0.3 up 1080 0\n"
           "0.45 down 0 1920\n"
           "bogus line\n"
           "0.5 up 0 1920\n";
  }
  std::vector<std::string> logged;
  Debug::SetSink([&](LogChannel, std::string_view m) { logged.emplace_back(m); });
  // The bad line is logged by its number, and loading still succeeds with the five events around
  // it.
  ASSERT_TRUE(Input::LoadScript(path));
  Debug::SetSink(nullptr);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("line 6"), std::string::npos) << logged[0];
  EXPECT_EQ(Input::pendingScriptEvents(), 5u);

  // Frames end at 0.1, 0.2, 0.3, ...: each event fires on the first frame that reaches its time.
  EXPECT_EQ(Step(), (Seen{false, false, false}));          // 0.1
  EXPECT_EQ(Step(), (Seen{false, false, false}));          // 0.2
  EXPECT_EQ(Step(), (Seen{true, true, false}));            // 0.3: down at 0.25, up at 0.3
  EXPECT_EQ(Input::pressPosition(), (Vector2{270, 480}));  // reference centre on a 540x960 screen
  EXPECT_EQ(Input::mousePosition(), (Vector3{540, 0, 0}));
  EXPECT_EQ(Step(), (Seen{false, false, false}));  // 0.4
  // The press at 0.45 and the release at 0.5 both fall after the frame at 0.4, so this one frame
  // shows both edges.
  EXPECT_EQ(Step(), (Seen{true, true, false}));    // 0.5
  EXPECT_EQ(Input::mousePosition(), (Vector3{0, 960, 0}));
  EXPECT_EQ(Input::pendingScriptEvents(), 0u);
  EXPECT_FALSE(Input::LoadScript(path + ".missing"));
}

// A held script clock keeps every event back, however many frames pass (the game waits on its
// loader for the network); the restart then counts from the frame after it.
TEST_F(InputTest, HeldScriptClockFiresNothingUntilRestarted) {
  Input::SetScript(InputScript::Parse("0.15 down 540 960\n0.25 up 540 960\n"));
  Input::HoldScriptClock();
  // These frames add up to 2 s, well past both event times, so a clock that merely ran late would
  // have fired by now.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Step(), (Seen{false, false, false})) << "frame " << i;
  EXPECT_EQ(Input::pendingScriptEvents(), 2u);

  // The first frame after the restart counts as time 0, not 0.1. The press at 0.15 therefore waits
  // for the third frame.
  Input::RestartScriptClock();
  EXPECT_EQ(Step(), (Seen{false, false, false}));  // the origin: script time 0
  EXPECT_EQ(Step(), (Seen{false, false, false}));  // 0.1
  EXPECT_EQ(Step(), (Seen{true, false, true}));    // 0.2: down at 0.15
  EXPECT_EQ(Step(), (Seen{false, true, false}));   // 0.3: up at 0.25
}

TEST_F(InputTest, PointerOverUiAsksTheHookWithThePointerOrTouchPosition) {
  EXPECT_FALSE(EventSystem::IsPointerOverGameObject()) << "no UI module, nothing is over UI";
  std::vector<Vector2> asked;
  // Records the queried points, so the test can tell an answer given by the hook from one given
  // without asking it.
  EventSystem::SetPointerOverHook([&](Vector2 p) {
    asked.push_back(p);
    return p.x < 100;
  });
  Feed(PointerAction::Move, {50, 60});
  Step();
  EXPECT_TRUE(EventSystem::IsPointerOverGameObject());
  EXPECT_FALSE(EventSystem::IsPointerOverGameObject(0)) << "no touch";
  Feed(PointerAction::Down, {150, 60}, PointerSource::Touch);
  Step();
  EXPECT_FALSE(EventSystem::IsPointerOverGameObject(0));
  EXPECT_FALSE(EventSystem::IsPointerOverGameObject(1)) << "another finger";
  // Four queries were made since the hook was set, but those for a missing touch and for another
  // finger return false without asking it.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked.back(), (Vector2{150, 60}));
  // The return type is spelled out because a body that just throws would be deduced as void. A
  // hook that throws counts as not over the UI, and the empty sink swallows its log message.
  EventSystem::SetPointerOverHook([](Vector2) -> bool { throw std::runtime_error("boom"); });
  Debug::SetSink([](LogChannel, std::string_view) {});
  EXPECT_FALSE(EventSystem::IsPointerOverGameObject());
  Debug::SetSink(nullptr);
}

TEST_F(InputTest, PostUpdateHookSeesThisFramesState) {
  std::vector<Seen> seen;
  Input::SetPostUpdateHook([&] { seen.push_back(Now()); });
  Feed(PointerAction::Down, {1, 1});
  Step();
  Step();
  ASSERT_EQ(seen.size(), 2u);
  // The hook already reads the new press, so it runs after the state is updated, once per frame.
  EXPECT_EQ(seen[0], (Seen{true, false, true}));
  EXPECT_EQ(seen[1], (Seen{false, false, true}));
  // The hook refers to the local `seen`, so it must not stay set after the test returns.
  Input::SetPostUpdateHook(nullptr);
}

TEST_F(InputTest, QuitRequestIsRememberedUntilReset) {
  EXPECT_FALSE(Input::quitRequested());
  Input::RequestQuit();
  // The request is not a one-frame state like a press: it outlasts the frame and goes away on
  // Reset.
  Step();
  EXPECT_TRUE(Input::quitRequested());
  Input::Reset();
  EXPECT_FALSE(Input::quitRequested());
}

TEST_F(InputTest, ACoveringPanelTakesThePressesTheGameWouldHaveSeen) {
  // The cover stays registered after this test ends, so what it reads must be static. The flag
  // keeps a repeated run in the same process from adding it again.
  static bool covering = false;
  static bool added = false;
  if (!added) Input::AddCover([] { return covering; }), added = true;

  covering = true;
  Feed(PointerAction::Down, {10, 20}, PointerSource::Script);
  EXPECT_EQ(Step(), (Seen{false, false, false}));
  // The press is moved from the game to the cover, not lost: the cover's own query reports it
  // while the normal getters stay quiet.
  EXPECT_TRUE(Input::CoverPressDown());
  EXPECT_EQ(Input::mousePosition(), (Vector3{10, 20, 0})) << "the panel reads where it was hit";
  EXPECT_TRUE(Input::eventsThisFrame().empty()) << "the UI pass sees nothing";
  EXPECT_EQ(Input::touchCount(), 0);
  Feed(PointerAction::Up, {10, 20}, PointerSource::Script);
  // The release of a covered press is hidden too, or the game would see an up without a down.
  EXPECT_EQ(Step(), (Seen{false, false, false}));
  EXPECT_FALSE(Input::CoverPressDown());

  // Needed beyond this test as well: the cover stays registered and would swallow the presses of
  // tests that run later.
  covering = false;
  Feed(PointerAction::Down, {30, 40}, PointerSource::Script);
  EXPECT_EQ(Step(), (Seen{true, false, true}));
  EXPECT_FALSE(Input::CoverPressDown());
  EXPECT_EQ(Input::eventsThisFrame().size(), 1u);
  EXPECT_EQ(Input::touchCount(), 1);
}

// Every cover test sees the pointer as it is, so one that answers by where the press fell works
// whatever the tests registered before it answered; a covering panel follows its press through
// hold and release.
TEST_F(InputTest, CoverTestsSeeThePointerUncoveredAndThePanelFollowsItsPress) {
  static bool first = false;
  static bool sawHeld = false;
  static bool added = false;
  if (!added) {
    Input::AddCover([] { return first; });
    // Covers nothing itself. It notes whether the button looked held when it was asked, after the
    // test before it had already claimed the press.
    Input::AddCover([] {
      sawHeld = Input::GetMouseButton(0);
      return false;
    });
    added = true;
  }
  first = true;
  Feed(PointerAction::Down, {10, 20}, PointerSource::Touch);
  Step();
  EXPECT_TRUE(sawHeld) << "the second test saw the press the first one covered";
  EXPECT_TRUE(Input::CoverPressDown() && Input::CoverHeld() && !Input::CoverPressUp());
  // With no new event the press edge is gone but the hold remains, just as it would for an
  // uncovered pointer.
  Step();
  EXPECT_TRUE(Input::CoverHeld() && !Input::CoverPressDown());
  Feed(PointerAction::Up, {10, 20}, PointerSource::Touch);
  Step();
  EXPECT_TRUE(Input::CoverPressUp() && !Input::CoverHeld());
  EXPECT_EQ(Now(), (Seen{false, false, false}));
  // Both covers outlive the test, so the first must stop covering. The other flag is cleared so a
  // repeated run cannot pass on an old value.
  first = false;
  sawHeld = false;
}

// Keys and typed text show for the one frame after they came in.
TEST_F(InputTest, KeysAndTextLastOneFrame) {
  Input::FeedKey(KeyCode::F1);
  // Text fed in several pieces before a frame is joined in order, giving "42", and is emptied on
  // the next frame.
  Input::FeedText("4");
  Input::FeedText("2");
  EXPECT_FALSE(Input::GetKeyDown(KeyCode::F1)) << "nothing changes before the next frame";
  Step();
  EXPECT_TRUE(Input::GetKeyDown(KeyCode::F1));
  EXPECT_FALSE(Input::GetKeyDown(KeyCode::Escape));
  EXPECT_EQ(Input::inputString(), "42");
  Step();
  EXPECT_FALSE(Input::GetKeyDown(KeyCode::F1));
  EXPECT_EQ(Input::inputString(), "");
  Input::FeedKey(KeyCode::Return);
  // Reset comes between the feed and the frame, so it has to clear what is still queued and not
  // just what is already showing.
  Input::Reset();
  Step();
  EXPECT_FALSE(Input::GetKeyDown(KeyCode::Return)) << "Reset drops queued keys";
}
