// The level lifecycle: level choice over the order, generation, next / restart with their SDK
// calls, the test and debug flags, the loss notice, and the safe fallbacks for bad stored input.
#include <set>

#include "game/flow/camera_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_data.h"
#include "game/ui/ui_ingame.h"
#include "platform/engine/tween.h"
#include "platform/ui/graphic.h"
#include "tests/support/flow_fixture.h"

namespace {

using flowtest::FlowTest;
using game::GameController;
using game::LevelManager;
using game::PlayerConfig;

// Text that does not parse and a list with no entries both come back as an empty vector, so a
// caller that needs a real order checks for that first.
std::vector<int> OrderOf(const std::string& text) {
  auto data = game::LevelOrderData::Parse(text);
  return data ? std::vector<int>(data->LevelOrderList.begin(), data->LevelOrderList.end())
              : std::vector<int>{};
}

// Writes the list in the stored JSON form: {1, 1031} becomes {"LevelOrderList":[1,1031]}.
std::string OrderText(const std::vector<int>& ids) {
  std::string s = "{\"LevelOrderList\":[";
  for (size_t i = 0; i < ids.size(); ++i) s += (i ? "," : "") + std::to_string(ids[i]);
  return s + "]}";
}

// Fixture for the tests below. Stored values such as progress, order and flags are set before
// StartGame when the first level depends on them; tests that only ask PlayerConfig for a level id
// never start the game.
class LevelTest : public FlowTest {
 protected:
  // Templates have to exist before a level is chosen, because an id without one is replaced by the
  // first entry of the order and the test would then see the wrong level.
  LevelTest() {
    // Every level the order names, and the planned ids the tests pick as test levels.
    for (int id : OrderOf(PlayerConfig::initialLevelOrderText())) WriteLevel(id);
    for (int id : {201, 3, 212, 1000, 1011, 1007, 207, 203, 1003, 215, 1015, 220, 1020, 225, 1025,
                   230, 1035})
      WriteLevel(id);
  }

  // The game scene: camera, HUD restart button and the controller; runs its first frame.
  void StartGame() {
    auto* cam = platform::GameObject::Create("Main Camera");
    cam->transform()->setPosition({0, 0, -10});
    cam->AddComponent<platform::Camera>();
    cam->AddComponent<game::CameraController>();
    // The restart button is wired up before the controller exists, so it is in place for the first
    // level, which is there by the time StartGame returns.
    auto* hud = platform::GameObject::Create("HUD");
    ui_ = hud->AddComponent<game::UIIngame>();
    auto* restart = platform::GameObject::Create("RestartButton");
    ui_->RestartButton = restart->AddComponent<platform::Image>();
    controller_ = platform::GameObject::Create("GameController")->AddComponent<GameController>();
    engine_.Frame(0.02f);
  }

  // Valid only after StartGame; until then controller_ is null.
  LevelManager& Levels() { return *controller_->LevelManager; }
  // Gives an empty name while no level is alive, as between ClearLevel and the next generation.
  std::string CurrentLevelName() {
    auto& c = Levels().CurLevelContainer;
    return c.IsAlive() ? c->gameObject()->name() : "";
  }
  // Reads only whether the button is enabled, not its tween, so a test can switch the button off
  // by hand and see whether a later notice switches it on again.
  bool RestartPulsing() { return ui_->RestartButton->enabled(); }
  // Runs frames of 0.1 s until `seconds` more have passed.
  void Wait(float seconds) {
    // Adding 0.5 rounds to the nearest frame count, so a float product just under a whole number
    // loses no frame: 1.6 s gives 16 frames.
    for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5f); ++i) engine_.Frame(0.1f);
  }

  game::UIIngame* ui_ = nullptr;
  GameController* controller_ = nullptr;
};

TEST_F(LevelTest, BuiltInOrderIsAFirstPassThenAllButTheOpenersAgain) {
  std::vector<int> order = OrderOf(PlayerConfig::initialLevelOrderText());
  ASSERT_FALSE(order.empty());
  // The openers are the first seven levels, or all of them while fewer ship.
  const std::vector<int> plannedOpeners{1, 1031, 2, 201, 3, 212, 1000};
  std::set<int> distinct(order.begin(), order.end());
  // The number of different ids is the length of the first pass; 103 levels with seven openers
  // would make an order of 103 + 103 - 7 = 199 entries.
  size_t firstPass = distinct.size();
  const std::vector<int> openers(
      plannedOpeners.begin(),
      plannedOpeners.begin() + static_cast<long>(std::min(firstPass, plannedOpeners.size())));
  ASSERT_EQ(order.size(), firstPass + firstPass - openers.size());
  // The first N entries can hold N different ids only if none repeats, so comparing sets also
  // rules out duplicates.
  EXPECT_EQ(std::set<int>(order.begin(), order.begin() + static_cast<long>(firstPass)), distinct)
      << "the first pass plays every level once";
  EXPECT_TRUE(std::equal(openers.begin(), openers.end(), order.begin()));
  // A multiset keeps repeats, so a level replayed twice in the second pass would count 2 and fail.
  std::multiset<int> second(order.begin() + static_cast<long>(firstPass), order.end());
  for (int id : distinct) {
    bool opener = std::find(openers.begin(), openers.end(), id) != openers.end();
    EXPECT_EQ(second.count(id), opener ? 0u : 1u) << id;
  }
}

TEST_F(LevelTest, LevelChoiceWrapsAfterTheLastEntry) {
  // An order of the full shipped length: 103 levels, then 96 replays ending as the built-in one.
  std::vector<int> first{1, 1031, 2, 201, 3, 212, 1000, 1011, 1007, 207};
  // Ten fixed ids plus 93 fillers from 2000 up make 103; the last two fillers are then overwritten
  // with 230 and 1035.
  for (int id = 2000; first.size() < 103; ++id)
    if (id != 230 && id != 1035) first.push_back(id);
  first[101] = 230;
  first[102] = 1035;
  std::vector<int> order = first;
  // Index 7 skips the openers. Of the 96 entries left, the five held back here are appended last,
  // so 91 + 5 replays follow the first pass and 207 ends the order.
  for (size_t i = 7; i < 103; ++i)
    if (first[i] != 230 && first[i] != 1035 && first[i] != 1011 && first[i] != 1007 &&
        first[i] != 207)
      order.push_back(first[i]);
  for (int id : {230, 1035, 1011, 1007, 207}) order.push_back(id);
  ASSERT_EQ(order.size(), 199u);
  PlayerConfig::LevelOrderText(OrderText(order));
  PlayerConfig::UpdateLevelOrder();

  // Progress counts from 1, so the entry is (progress - 1) modulo 199: 200 gives index 0, level 1,
  // and 398 gives index 198, level 207.
  struct Case {
    int progress;
    int level;
  } cases[] = {{1, 1}, {2, 1031}, {199, 207}, {200, 1}, {201, 1031}, {398, 207}};
  for (const Case& c : cases) {
    PlayerConfig::Progress(c.progress);
    EXPECT_EQ(PlayerConfig::LevelId(), c.level) << "progress " << c.progress;
  }

  // The same rule over the built-in order that ships with the levels that exist.
  PlayerConfig::LevelOrderText(PlayerConfig::initialLevelOrderText());
  PlayerConfig::UpdateLevelOrder();
  std::vector<int> builtIn = OrderOf(PlayerConfig::initialLevelOrderText());
  PlayerConfig::Progress(static_cast<int>(builtIn.size()));
  EXPECT_EQ(PlayerConfig::LevelId(), builtIn.back());
  PlayerConfig::Progress(static_cast<int>(builtIn.size()) + 1);
  EXPECT_EQ(PlayerConfig::LevelId(), 1);
}

TEST_F(LevelTest, FirstRunStartsLevelOneAndReportsTheStart) {
  StartGame();
  EXPECT_EQ(CurrentLevelName(), "Level_1");
  EXPECT_FALSE(Levels().isLevelCompleted);
  // The fields are level number, level id, event and seconds since the level's start.
  EXPECT_EQ(CallsOf("RixAnalytics.LogLevelEvent"), std::vector<std::string>{"1, 1, Start, 0"});
}

TEST_F(LevelTest, RatingPromptAfterTheFirstLevelThenInterstitials) {
  StartGame();
  Levels().ActivateNextLevel();  // level number 1 done
  EXPECT_EQ(PlayerConfig::Progress(), 2);
  EXPECT_EQ(CurrentLevelName(), "Level_1031");
  EXPECT_EQ(CallsOf("Rix.ShowRateUs"), std::vector<std::string>{"false"});
  EXPECT_TRUE(CallsOf("RixAds.ShowInterstitial").empty());

  // Five frames of 0.1 s give the second level a measurable play time, checked in events[3]; the
  // other events come with no frame after their level's start and report 0.
  Wait(0.5f);
  Levels().ActivateNextLevel();  // level number 2 done
  EXPECT_EQ(CallsOf("Rix.ShowRateUs").size(), 1u);
  EXPECT_EQ(CallsOf("RixAds.ShowInterstitial"), std::vector<std::string>{"false"});

  Levels().RestartLevel();
  EXPECT_EQ(PlayerConfig::Progress(), 3);
  EXPECT_EQ(CurrentLevelName(), "Level_2");
  EXPECT_EQ(CallsOf("RixAds.ShowInterstitial").size(), 2u);
  EXPECT_EQ(CallsOf("Rix.ShowRateUs").size(), 1u) << "a restart never asks for a rating";

  // Two wins and one restart after the first start: Start, Success, Start, Success, Start, Fail,
  // Start.
  auto events = CallsOf("RixAnalytics.LogLevelEvent");
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[1], "1, 1, Success, 0");
  EXPECT_EQ(events[2], "2, 1031, Start, 0");
  const std::string success2 = "2, 1031, Success, ";
  ASSERT_EQ(events[3].rfind(success2, 0), 0u) << events[3];
  // Compared as a number with a tolerance, since summed float frame times need not print as
  // exactly 0.5.
  EXPECT_NEAR(std::stod(events[3].substr(success2.size())), 0.5, 1e-3) << "time since the start";
  EXPECT_EQ(events[4], "3, 2, Start, 0");
  EXPECT_EQ(events[5], "3, 2, Fail, 0");
  EXPECT_EQ(events[6], "3, 2, Start, 0");
}

TEST_F(LevelTest, TestAndDebugFlagsPlayTheTestLevelWithoutAdsOrRating) {
  for (const char* flag : {"_isTest", "IsDebug"}) {
    SCOPED_TRACE(flag);
    // Flags and progress are stored, so without this the second pass would still run as a test and
    // start from progress 3.
    game::sdk::ClearCalls();
    platform::ObscuredPrefs::DeleteAll();
    bool test = std::string(flag) == "_isTest";
    if (test)
      PlayerConfig::IsTest(true);
    else
      PlayerConfig::IsDebug(true);
    PlayerConfig::TestLevelID(1003);
    StartGame();
    // Only _isTest swaps in level 1003. IsDebug keeps to the order, where two advances lead from
    // level 1 over 1031 to level 2, but it silences ads and rating just the same.
    EXPECT_EQ(CurrentLevelName(), test ? "Level_1003" : "Level_1");
    Levels().ActivateNextLevel();
    Levels().ActivateNextLevel();
    Levels().RestartLevel();
    EXPECT_EQ(PlayerConfig::Progress(), 3) << "advancing still counts";
    EXPECT_EQ(CurrentLevelName(), test ? "Level_1003" : "Level_2");
    EXPECT_TRUE(CallsOf("Rix.ShowRateUs").empty());
    EXPECT_TRUE(CallsOf("RixAds.ShowInterstitial").empty());
    // Removed at once, so the next pass's StartGame does not meet a controller that is still
    // alive.
    platform::Object::DestroyImmediate(controller_->gameObject());
  }
}

TEST_F(LevelTest, TwoCutsGiveOneLossNotice) {
  StartGame();
  EXPECT_FALSE(RestartPulsing());
  Levels().OnGameLost();
  Wait(1.0f);
  Levels().OnGameLost();  // a second rope part cut in the same level
  EXPECT_FALSE(RestartPulsing()) << "the notice waits 1.5 s";
  // Now 1.6 s after the first cut but only 0.6 s after the second: the button shows only if the
  // second cut did not restart the wait.
  Wait(0.6f);
  EXPECT_TRUE(RestartPulsing());
  EXPECT_TRUE(platform::Tweens::IsTweening("RestartButton"));
  ui_->RestartButton->setEnabled(false);
  // Runs past 2.5 s, when a notice scheduled by the second cut would have switched the button on
  // again.
  Wait(2.0f);
  EXPECT_FALSE(RestartPulsing()) << "the second cut scheduled nothing";
}

TEST_F(LevelTest, RestartWithinTheWaitCancelsTheNotice) {
  StartGame();
  Levels().OnGameLost();
  Wait(1.0f);
  Levels().OnRestartButtonDown();
  EXPECT_FALSE(Levels()._isGameLost);
  EXPECT_FALSE(platform::Tweens::IsTweening("Restart"));
  // Reaches 2 s after the cut, past the 1.5 s at which the cancelled notice was due.
  Wait(1.0f);
  EXPECT_FALSE(RestartPulsing());
  // The restarted level can be lost again, and then it is announced.
  Levels().OnGameLost();
  Wait(1.6f);
  EXPECT_TRUE(RestartPulsing());
  Levels().OnRestartButtonDown();
  EXPECT_FALSE(RestartPulsing()) << "the new level starts without the pulsing button";
}

TEST_F(LevelTest, AWinInsideTheWaitSuppressesTheNotice) {
  StartGame();
  Levels().OnGameLost();
  Wait(1.0f);
  // This is the win. It comes 1 s after the cut, with the notice still pending, and the next wait
  // passes the moment it was due.
  Levels().PickerPassedThreshold();
  Wait(1.0f);
  EXPECT_TRUE(Levels().isLevelCompleted);
  EXPECT_FALSE(RestartPulsing());

  // Restart after the win does nothing: same instance, no failure reported.
  auto before = Levels().CurLevelContainer;
  size_t events = CallsOf("RixAnalytics.LogLevelEvent").size();
  Levels().OnRestartButtonDown();
  EXPECT_TRUE(before.IsAlive());
  EXPECT_EQ(CallsOf("RixAnalytics.LogLevelEvent").size(), events);
}

TEST_F(LevelTest, ClearingDestroysTheLevelAtOnceAndNextGenerationResetsFlags) {
  StartGame();
  Levels().KeysawGenerated();
  // Two different thresholds show which one applies: 0.15 while the level is marked as a key saw
  // level, 0.2 once the next generation has cleared the mark.
  PlayerConfig::CompletePercent = 0.2f;
  PlayerConfig::KeySawCompletePercent = 0.15f;
  EXPECT_FLOAT_EQ(Levels().LevelPassedThreshold(), 0.15f);
  Levels().PickerPassedThreshold();
  // A copy of the handle, so the old level can still be asked about after the manager has moved
  // on. No frame runs before the check, so a deferred destroy would fail it.
  auto old = Levels().CurLevelContainer;
  Levels().ClearLevel();
  EXPECT_FALSE(old.IsAlive()) << "destroyed immediately, not at the end of the frame";
  Levels().GenerateLevel(1031, false);
  EXPECT_FALSE(Levels().isKeySawLevel);
  EXPECT_FALSE(Levels().isLevelCompleted);
  EXPECT_FLOAT_EQ(Levels().LevelPassedThreshold(), 0.2f);
  EXPECT_EQ(CurrentLevelName(), "Level_1031");
}

TEST_F(LevelTest, CameraOffsetMovesTheCameraForItsLevelOnly) {
  // Replaces the plain level 2 written by the constructor; the short order below fixes its
  // neighbours, 1031 and 201.
  WriteLevel(2, "[]", R"({"type": "CameraOffset"})");
  PlayerConfig::LevelOrderText(OrderText({1, 1031, 2, 201}));
  StartGame();
  platform::Transform* cam = game::CameraController::Instance()->transform();
  EXPECT_EQ(cam->position(), (platform::Vector3{0, 0, -10}));
  // Advancing from 3 to 4 lands on 201, and stepping back then enters level 2, so the offset is
  // tested on the way in and, with the last advance, on the way out.
  PlayerConfig::Progress(3);  // level 2 next
  Levels().ActivateNextLevel();
  ASSERT_EQ(CurrentLevelName(), "Level_201");
  Levels().ActivatePrevLevel();
  ASSERT_EQ(CurrentLevelName(), "Level_2");
  platform::Vector3 p = cam->position();
  EXPECT_NEAR(p.x, 0, 1e-4);
  EXPECT_NEAR(p.y, -2.7f, 1e-4);
  EXPECT_NEAR(p.z, -20, 1e-4) << "10 units back along the view axis";
  Levels().ActivateNextLevel();
  EXPECT_EQ(cam->position(), (platform::Vector3{0, 0, -10}));
}

// ---- Bad stored input

TEST_F(LevelTest, BadStoredOrderFallsBackToTheBuiltInOrder) {
  // Covers broken JSON, a wrong root, an empty, missing or null list, entries that are not whole
  // numbers, and one too large for a 32-bit int.
  const char* texts[] = {"{not json",
                         "",
                         "[]",
                         "{\"LevelOrderList\":[]}",
                         "{\"Other\":[5]}",
                         "{\"LevelOrderList\":[1,\"x\"]}",
                         "{\"LevelOrderList\":[1.5]}",
                         "{\"LevelOrderList\":null}",
                         "{\"LevelOrderList\":[99999999999]}"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Emptied for each text, so an error logged for an earlier one cannot satisfy the check.
    logs_.clear();
    PlayerConfig::LevelOrderText(text);
    PlayerConfig::UpdateLevelOrder();
    ASSERT_TRUE(PlayerConfig::LevelOrderData);
    EXPECT_EQ(std::vector<int>(PlayerConfig::LevelOrderData->LevelOrderList.begin(),
                               PlayerConfig::LevelOrderData->LevelOrderList.end()),
              OrderOf(PlayerConfig::initialLevelOrderText()));
    EXPECT_TRUE(LoggedError("built-in order"));
  }
}

TEST_F(LevelTest, LevelWithoutTemplateAndProgressBelowOneTakeTheFirstEntry) {
  // The list starts with 2, not 1, so falling back to the first entry cannot be confused with
  // simply starting level 1.
  PlayerConfig::LevelOrderText("{\"LevelOrderList\":[2,999,3]}");
  PlayerConfig::Progress(2);
  StartGame();
  EXPECT_EQ(CurrentLevelName(), "Level_2");
  EXPECT_TRUE(LoggedError("level 999 has no template"));

  logs_.clear();
  PlayerConfig::Progress(0);  // stepped back from level number 1
  EXPECT_EQ(PlayerConfig::LevelId(), 2);
  EXPECT_TRUE(LoggedError("below 1"));
  Levels().ActivatePrevLevel();  // progress -1
  EXPECT_EQ(CurrentLevelName(), "Level_2");
  EXPECT_FALSE(Levels().isLevelCompleted);

  // A template that does not load (broken file) is a fallback too, not a crash.
  std::ofstream(assets_ / "Levels" / "Level_3.json") << "{\"name\": 3,";
  // Level 3 still has a file, so it is chosen as usual and the failure comes only when
  // GenerateLevel loads it.
  PlayerConfig::Progress(3);
  Levels().GenerateLevel(PlayerConfig::LevelId(), false);
  EXPECT_EQ(CurrentLevelName(), "Level_2");
  EXPECT_TRUE(LoggedError("does not load"));
}

}  // namespace
