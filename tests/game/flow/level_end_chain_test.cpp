// One completed level end to end in the real game: loader scene, game scene and HUD template,
// level 1 in the built-in order (no test flag), played with its recorded solution and then the taps
// the level-end screen asks for. Checked as the player sees it: the level-end screen is drawn, the
// level advances once, the progress is stored, and the next level of the order is generated.
// Also the loss: level 212's losing line cuts a rope and the restart button pulses on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "apps/game/scenes.h"
#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/flow/sdk_calls.h"
#include "game/mechanics/picker.h"
#include "game/ui/progress_bar_controller.h"
#include "game/ui/ui_ingame.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/engine/tween.h"
#include "platform/input/input.h"
#include "platform/render/renderer.h"
#include "platform/storage/preference_store.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_system.h"
#include "tests/support/level_end_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using leveltest::Drawn;
using leveltest::Face;
using leveltest::kFrame;
using leveltest::LevelEndChain;
using leveltest::Solution;
using leveltest::Tap;

struct ModeCase {
  int mode;  // GameConfig.NextButtonEnabled
  const char* name;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}

class LevelEndModes : public LevelEndChain, public ::testing::WithParamInterface<ModeCase> {};

// The remote default (older end screen with a next button), the bar with a next button, and the
// bar that moves on by itself: each ends level 1 with one advance to the order's second level.
TEST_P(LevelEndModes, LevelOneWonShowsTheEndScreenAndAdvancesOnceToTheNextLevelOfTheOrder) {
  const int mode = GetParam().mode;
  auto order = game::LevelOrderData::Parse(game::PlayerConfig::initialLevelOrderText());
  ASSERT_TRUE(order && order->LevelOrderList.size() >= 2);
  ASSERT_EQ(order->LevelOrderList[0], 1);
  const int nextId = order->LevelOrderList[1];

  Boot(Solution(1));
  // The game scene reads the mode once its screens start, after the loader stored the remote
  // values; the remote default stays in place for mode 2.
  engine().sceneLoaded().Subscribe([mode](int index) {
    if (index == 1) game::GameSettings::GameConfig()->NextButtonEnabled = mode;
  });

  ASSERT_TRUE(RunUntil(12, [&] { return Levels() && Levels()->isLevelCompleted; }))
      << "the recorded solution did not win level 1";
  // The win moment: confetti, and the hint pill's label leaves with its pill.
  game::UIIngame* hud = game::UIIngame::Instance();
  ASSERT_TRUE(hud && hud->Confetti);
  EXPECT_TRUE(hud->Confetti->isPlaying()) << "no confetti at the win";
  game::PickerUIController* pickerHud = game::PickerUIController::Instance();
  ASSERT_TRUE(pickerHud && pickerHud->PullMeDownText);
  RunUntil(0.1f, {});
  EXPECT_FALSE(Drawn(pickerHud->PullMeDownText.Get()))
      << "the hint's label floats without its pill";
  RunUntil(0.3f, {});
  Shot("level-won-mode" + std::to_string(mode) + ".png");
  game::LevelManager* levels = Levels();
  ASSERT_TRUE(levels->CurLevelContainer.IsAlive());
  const int wonInstance = levels->CurLevelContainer->gameObject()->GetInstanceID();
  EXPECT_EQ(game::PlayerConfig::Progress(), 1);
  EXPECT_EQ(game::PlayerConfig::LevelId(), 1);
  game::ProgressBarController* bar = game::ProgressBarController::Instance();
  ASSERT_NE(bar, nullptr);

  // Advances are counted by new level instances; the level on screen is kept until then.
  int generated = 0;
  int lastInstance = wonInstance;
  auto count = [&] {
    game::LevelManager* lm = Levels();
    if (!lm || !lm->CurLevelContainer.IsAlive()) return;
    int id = lm->CurLevelContainer->gameObject()->GetInstanceID();
    if (id != lastInstance) ++generated, lastInstance = id;
  };

  Image* next = bar->NextLevelButton.Get();
  ASSERT_NE(next, nullptr);
  game::sdk::ClearCalls();
  auto successes = [] {
    int n = 0;
    for (const auto& call : game::sdk::Calls())
      if (call.name == "RixAnalytics.LogLevelEvent" &&
          call.args.find("Success") != std::string::npos)
        ++n;
    return n;
  };
  Rect nextRect = next->rectTransform()->screenRect();
  if (mode == 0) {
    // The bar slides in with the step of the won level under the tick, then the game moves on.
    bool barSeen = false, shot = false;
    ASSERT_TRUE(RunUntil(
        8, [&] { return generated > 0; },
        [&] {
          count();
          if (bar->animationStarted && bar->CanvasFader && bar->CanvasFader->alpha() > 0.9f &&
              Drawn(bar->tickTransform->GetComponent<Image>()))
            barSeen = true;
          const char* dir = std::getenv("LEVEL_END_SHOTS");
          if (dir && !shot && bar->animationStarted && Time::time() - bar->startTime > 2.6f) {
            shot = true;
            EXPECT_TRUE(renderer()->SaveScreenshot(std::string(dir) + "/level-end-mode0.png"));
          }
        }))
        << "mode 0 never moved on";
    EXPECT_TRUE(barSeen) << "the level-end bar was not drawn while it scrolled";
    EXPECT_FALSE(next->gameObject()->activeInHierarchy());
  } else {
    ASSERT_TRUE(RunUntil(
        3, [&] { return next->gameObject()->activeInHierarchy(); }, count))
        << "the next button never showed";
    RunUntil(0.5f, {}, count);  // as a player would, look before tapping
    EXPECT_TRUE(Drawn(Face(next), next));
    EXPECT_EQ(generated, 0) << "advanced before the tap";
    EXPECT_EQ(successes(), 0);
    nextRect = next->rectTransform()->screenRect();
    if (mode == 2) {
      ASSERT_NE(bar->OldLevelText.Get(), nullptr);
      EXPECT_TRUE(Drawn(bar->OldLevelText.Get()));
      EXPECT_EQ(bar->OldLevelText->text, "LEVEL 1");
    }
    if (const char* dir = std::getenv("LEVEL_END_SHOTS")) {
      EXPECT_TRUE(renderer()->SaveScreenshot(std::string(dir) + "/level-end-mode" +
                                             std::to_string(mode) + ".png"));
    }
    Tap(next);
    RunUntil(0.2f, {}, count);
  }
  EXPECT_EQ(generated, 1);
  EXPECT_EQ(successes(), 1) << "one completion reported";
  EXPECT_EQ(game::PlayerConfig::Progress(), 2);
  EXPECT_EQ(game::PlayerConfig::LevelId(), nextId);
  ASSERT_TRUE(levels->CurLevelContainer.IsAlive());
  EXPECT_EQ(levels->CurLevelContainer->gameObject()->name(), "Level_" + std::to_string(nextId));
  EXPECT_FALSE(levels->isLevelCompleted);

  // The screen is gone: tapping where the button was, and waiting, advance nothing more.
  EXPECT_FALSE(next->gameObject()->activeInHierarchy());
  Vector2 was{nextRect.x + nextRect.width / 2, nextRect.y + nextRect.height / 2};
  Input::Feed({PointerAction::Down, was, PointerSource::Touch});
  Input::Feed({PointerAction::Up, was, PointerSource::Touch});
  RunUntil(6, {}, count);
  EXPECT_EQ(generated, 1);
  EXPECT_EQ(successes(), 1);
  EXPECT_EQ(game::PlayerConfig::Progress(), 2);

  // Stored: a fresh read of the preference file finds level number 2.
  PlayerPrefs::Save();
  const fs::path prefs = session_->prefsPath();
  TearDown();
  PlayerPrefs::Open(prefs.string());
  EXPECT_EQ(game::PlayerConfig::Progress(), 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, LevelEndModes,
                         ::testing::Values(ModeCase{2, "OldEndScreen"}, ModeCase{1, "NextButton"},
                                           ModeCase{0, "AutoAdvance"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reward level (level number 6, the reward cadence's first): the chest offer shows, and with no
// video to watch the player declines it; that advances once, and the offer is gone.
class RewardLevelModes : public LevelEndChain, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RewardLevelModes, TheOfferShowsAndNoThanksAdvancesOnce) {
  const int mode = GetParam().mode;
  constexpr int kRewardLevel = 6;
  auto order = game::LevelOrderData::Parse(game::PlayerConfig::initialLevelOrderText());
  ASSERT_TRUE(order && !order->LevelOrderList.empty());
  const auto& ids = order->LevelOrderList;
  const int id = ids[(kRewardLevel - 1) % ids.size()];
  const int nextId = ids[kRewardLevel % ids.size()];
  if (!fs::exists(Solution(id))) GTEST_SKIP() << "no solution for level " << id;

  Boot(Solution(id));
  engine().sceneLoaded().Subscribe([mode](int index) {
    if (index != 1) return;
    game::GameSettings::GameConfig()->NextButtonEnabled = mode;
    game::PlayerConfig::Progress(kRewardLevel);
  });
  ASSERT_TRUE(RunUntil(15, [&] { return Levels() && Levels()->isLevelCompleted; }))
      << "the recorded solution did not win level " << id;
  ASSERT_EQ(game::PlayerConfig::LevelId(), id);
  game::ProgressBarController* bar = game::ProgressBarController::Instance();
  ASSERT_TRUE(bar->ShouldOfferRewarded());
  game::sdk::ClearCalls();

  Image* rewarded = bar->RewardedButton.Get();
  Text* noThanks = bar->NoThanksButton.Get();
  ASSERT_TRUE(rewarded && noThanks);
  // The offer first, the way out 2 s after it.
  ASSERT_TRUE(RunUntil(8, [&] { return Face(rewarded)->enabled(); })) << "no offer shown";
  const float offeredAt = Time::unscaledTime();
  EXPECT_FALSE(noThanks->enabled());
  EXPECT_TRUE(Drawn(Face(rewarded), rewarded));
  if (mode == 2) {
    EXPECT_TRUE(Drawn(
        bar->OldChestEndImage->transform()->Find("Card")->gameObject()->GetComponent<Image>()));
    EXPECT_FALSE(bar->NextLevelButton->gameObject()->activeInHierarchy());
  } else {
    ASSERT_TRUE(bar->activeChest.IsAlive()) << "the chest did not fly in";
    EXPECT_TRUE(Drawn(bar->activeChest->transform()
                          ->Find("Body")
                          ->Find("Box")
                          ->gameObject()
                          ->GetComponent<Image>()));
  }
  ASSERT_TRUE(RunUntil(3, [&] { return noThanks->enabled(); }));
  EXPECT_NEAR(Time::unscaledTime() - offeredAt, 2.f, 0.1f);
  RunUntil(0.3f, {});
  EXPECT_TRUE(Drawn(noThanks, noThanks));
  if (const char* dir = std::getenv("LEVEL_END_SHOTS")) {
    EXPECT_TRUE(renderer()->SaveScreenshot(std::string(dir) + "/level-reward-mode" +
                                           std::to_string(mode) + ".png"));
  }
  const int wonInstance = Levels()->CurLevelContainer->gameObject()->GetInstanceID();
  Tap(noThanks);
  RunUntil(0.2f, {});
  ASSERT_TRUE(Levels()->CurLevelContainer.IsAlive());
  EXPECT_NE(Levels()->CurLevelContainer->gameObject()->GetInstanceID(), wonInstance);
  EXPECT_EQ(game::PlayerConfig::Progress(), kRewardLevel + 1);
  EXPECT_EQ(game::PlayerConfig::LevelId(), nextId);
  EXPECT_FALSE(Face(rewarded)->enabled());
  EXPECT_FALSE(noThanks->enabled());
  EXPECT_FALSE(bar->activeChest.IsAlive());
  int successes = 0;
  for (const auto& call : game::sdk::Calls())
    if (call.name == "RixAnalytics.LogLevelEvent" && call.args.find("Success") != std::string::npos)
      ++successes;
  EXPECT_EQ(successes, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, RewardLevelModes,
                         ::testing::Values(ModeCase{2, "OldEndScreen"}, ModeCase{0, "Bar"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Level 212's losing line: a saw cuts a rope; 1.5 s later the restart button pulses where the
// player can see and reach it, and tapping it replays the same level number from the start.
TEST_F(LevelEndChain, ASawCutMakesTheRestartButtonPulseOnScreenAndItsTapRestarts) {
  fs::path lose = Solution(212, ".lose");
  ASSERT_TRUE(fs::exists(lose));
  Boot(lose);
  // Level 212 is played as level number 1 of a one-level order.
  engine().sceneLoaded().Subscribe([](int index) {
    if (index == 1) {
      game::PlayerConfig::LevelOrderText("{\"LevelOrderList\":[212]}");
      game::PlayerConfig::UpdateLevelOrder();
    }
  });
  ASSERT_TRUE(RunUntil(10, [&] { return Levels() && Levels()->_isGameLost; }))
      << "the losing line cut no rope";
  ASSERT_EQ(game::PlayerConfig::LevelId(), 212);
  game::UIIngame* hud = game::UIIngame::Instance();
  ASSERT_NE(hud, nullptr);
  Image* restart = hud->RestartButton.Get();
  ASSERT_NE(restart, nullptr);
  const float cutAt = Time::unscaledTime();
  ASSERT_TRUE(RunUntil(3, [&] { return Tweens::IsTweening("RestartButton"); }));
  EXPECT_NEAR(Time::unscaledTime() - cutAt, 1.5f, 3 * kFrame);

  float smallest = 10, largest = 0;
  RunUntil(1.2f, {}, [&] {
    float s = restart->transform()->localScale().x;
    smallest = std::min(smallest, s);
    largest = std::max(largest, s);
  });
  EXPECT_GT(largest, 1.15f);
  EXPECT_LT(smallest, 1.05f);
  EXPECT_TRUE(Drawn(Face(restart), restart));
  // A notice says the level is lost, and the restart button stays reachable beside it.
  ASSERT_TRUE(hud->LossNotice);
  Transform* title = hud->LossNotice->transform()->Find("Title");
  ASSERT_NE(title, nullptr);
  Text* lossTitle = title->gameObject()->GetComponent<Text>();
  EXPECT_TRUE(Drawn(lossTitle));
  EXPECT_EQ(lossTitle->text, "LEVEL FAILED");
  for (Graphic* g : restart->gameObject()->GetComponentsInChildren<Graphic>())
    EXPECT_TRUE(g->enabled()) << g->name() << " of the restart button is not drawn";
  if (const char* dir = std::getenv("LEVEL_END_SHOTS")) {
    EXPECT_TRUE(renderer()->SaveScreenshot(std::string(dir) + "/level-lost.png"));
  }

  // The losing line lets go of the finger late; a tap needs a free pointer.
  ASSERT_TRUE(
      RunUntil(6, [] { return Input::pendingScriptEvents() == 0 && !Input::GetMouseButton(0); }));
  EXPECT_TRUE(Tweens::IsTweening("RestartButton"));
  const int lostInstance = Levels()->CurLevelContainer->gameObject()->GetInstanceID();
  Tap(restart);
  RunUntil(0.2f, {});
  game::LevelManager* levels = Levels();
  ASSERT_TRUE(levels->CurLevelContainer.IsAlive());
  EXPECT_NE(levels->CurLevelContainer->gameObject()->GetInstanceID(), lostInstance);
  EXPECT_EQ(game::PlayerConfig::LevelId(), 212);
  EXPECT_EQ(game::PlayerConfig::Progress(), 1);
  EXPECT_FALSE(levels->_isGameLost);
  EXPECT_FALSE(Tweens::IsTweening("RestartButton"));
  EXPECT_FALSE(restart->enabled()) << "the pulsing button stays after the restart";
  EXPECT_FALSE(hud->LossNotice->activeInHierarchy()) << "the loss notice stays after the restart";
}

}  // namespace
