// The rewarded video at the end of a reward level, in the real game with the real ads facade and
// the local ad mediation adapter: for each level-end mode, a video watched to its end and one
// closed early. Either way the player reaches the next level exactly once: an earned video
// reveals a new theme (through the chest screen in mode 2) and equips it for the next level; a
// refused one leaves the offer on screen until the player declines it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>

#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/flow/player_data.h"
#include "game/flow/sdk_calls.h"
#include "game/ui/chest_screen.h"
#include "game/ui/color_theme.h"
#include "game/ui/general_ui_controller.h"
#include "game/ui/mechanic_counter.h"
#include "game/ui/progress_bar_controller.h"
#include "game/ui/ui_ingame.h"
#include "platform/engine/resources.h"
#include "platform/services/ad_mediation.h"
#include "sdk/ads/rix_ads.h"
#include "sdk/config/game_config.h"
#include "sdk/core/settings.h"
#include "tests/support/level_end_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using leveltest::Drawn;
using leveltest::Face;
using leveltest::Solution;
using leveltest::Tap;
using leveltest::TapAt;

constexpr int kRewardLevel = 6;  // the remote default cadence's first reward
constexpr float kCountdown = 2;  // seconds of the local rewarded video

struct VideoCase {
  int mode;  // GameConfig.NextButtonEnabled
  bool earned;
  const char* name;
};

void PrintTo(const VideoCase& c, std::ostream* os) {
  *os << c.name;
}

class RewardVideo : public leveltest::LevelEndChain,
                    public ::testing::WithParamInterface<VideoCase> {
 protected:
  void SetUp() override {
    LevelEndChain::SetUp();
    savedSettings_ = rix::Settings::Instance();
  }

  void TearDown() override {
    rix::RixAds::Instance().ResetForTests();
    AdMediation::Instance().Reset();
    AdMediation::Instance().SetFills({});
    LevelEndChain::TearDown();
    rix::Settings::Set(savedSettings_);
  }

  // Ads as the SDK chain starts them, with a rewarded unit only (no interstitial or banner to
  // cover the screens under test) and a short video.
  void StartAds() {
    rix::Settings s = savedSettings_;
    s.AndroidBannerAdUnitId.clear();
    s.AndroidInterstitialAdUnitId.clear();
    s.AndroidRewardedVideoAdUnitId = "rewarded-level-end";
    rix::Settings::Set(s);
    rix::RixGameConfig::Instance().Init();
    AdFills fills;
    fills.rewarded.latencySeconds = 0.2;
    fills.rewarded.countdownSeconds = kCountdown;
    AdMediation::Instance().Reset();
    AdMediation::Instance().SetFills(fills);
    rix::RixAds::Instance().ResetForTests();
    rix::RixAds::Instance().Init(rix::RixAds::MediationMode::MoPub);
  }

  static void TapClose() {
    Rect b = AdMediation::Instance().OverlayLayout().closeButton;
    TapAt({b.x + b.width / 2, b.y + b.height / 2});
  }

  static game::PlayerData* Data() { return game::GameController::Instance()->PlayerData.get(); }

  rix::Settings savedSettings_;
};

TEST_P(RewardVideo, ReachesTheNextLevelOnceAndUnlocksOnlyWhenEarned) {
  const VideoCase c = GetParam();
  auto order = game::LevelOrderData::Parse(game::PlayerConfig::initialLevelOrderText());
  ASSERT_TRUE(order && !order->LevelOrderList.empty());
  const auto& ids = order->LevelOrderList;
  const int id = ids[(kRewardLevel - 1) % ids.size()];
  const int nextId = ids[kRewardLevel % ids.size()];
  ASSERT_TRUE(fs::exists(Solution(id))) << "no solution for level " << id;

  Boot(Solution(id));
  StartAds();
  engine().sceneLoaded().Subscribe([mode = c.mode](int index) {
    if (index != 1) return;
    game::GameSettings::GameConfig()->NextButtonEnabled = mode;
    game::PlayerConfig::Progress(kRewardLevel);
  });
  ASSERT_TRUE(RunUntil(15, [&] { return Levels() && Levels()->isLevelCompleted; }))
      << "the recorded solution did not win level " << id;
  ASSERT_EQ(game::PlayerConfig::LevelId(), id);
  const int firstReward = game::GameSettings::GameConfig()->FirstRewardId;
  const int themeBefore = Data()->Model.SelectedMaterialId;
  ASSERT_NE(themeBefore, firstReward);

  // A won level refuses restarts: no restart button is left to tap, and the call does nothing.
  const int wonInstance = LevelInstance();
  EXPECT_FALSE(game::UIIngame::Instance()->RestartButton->enabled());
  EXPECT_FALSE(game::GeneralUIController::Instance()->RestartButton->enabled());
  Levels()->OnRestartButtonDown();
  EXPECT_EQ(LevelInstance(), wonInstance);

  game::ProgressBarController* bar = game::ProgressBarController::Instance();
  game::UIChest* chestScreen = game::UIChest::Instance();
  ASSERT_TRUE(bar && chestScreen);
  EXPECT_FALSE(chestScreen->IsCanvasActive());
  Image* rewarded = bar->RewardedButton.Get();
  Text* noThanks = bar->NoThanksButton.Get();
  ASSERT_TRUE(rewarded && noThanks);
  ASSERT_TRUE(RunUntil(8, [&] { return Face(rewarded)->enabled(); })) << "no offer shown";
  if (c.mode != 2) {
    // The bar has scrolled to the level just won and the counter turned to its number.
    game::MechanicCounter* counter = game::MechanicCounter::Instance();
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->ShownTens() * 10 + counter->ShownOnes(), kRewardLevel);
    if (c.earned) Shot("level-end-counter-mode" + std::to_string(c.mode) + ".png");
  }
  ASSERT_TRUE(RunUntil(3, [] { return rix::RixAds::Instance().IsRewardedLoaded(false); }))
      << "no rewarded video loaded";
  RunUntil(0.3f, {});
  ASSERT_TRUE(Drawn(Face(rewarded), rewarded));
  game::sdk::ClearCalls();

  // Advances are counted by new level instances.
  int generated = 0;
  int lastInstance = wonInstance;
  auto count = [&] {
    int now = LevelInstance();
    if (now != -1 && now != lastInstance) ++generated, lastInstance = now;
  };

  Tap(rewarded);
  auto& mediation = AdMediation::Instance();
  ASSERT_TRUE(RunUntil(
      1, [&] { return mediation.IsOverlayShowing(); }, count))
      << "the video did not start";
  if (c.earned) {
    ASSERT_TRUE(RunUntil(
        kCountdown + 2, [&] { return mediation.OverlayCountdown() <= 0; }, count));
    RunUntil(0.1f, {}, count);
  } else {
    RunUntil(kCountdown / 2, {}, count);
  }
  ASSERT_TRUE(mediation.IsCloseButtonActive());
  TapClose();
  ASSERT_TRUE(RunUntil(
      1, [&] { return !mediation.IsOverlayShowing(); }, count));
  EXPECT_EQ(generated, 0) << "the video alone advanced the level";

  if (!c.earned) {
    // The offer stays, and the player declines it.
    EXPECT_TRUE(Drawn(Face(rewarded), rewarded));
    EXPECT_FALSE(chestScreen->IsCanvasActive());
    ASSERT_TRUE(RunUntil(
        3, [&] { return noThanks->enabled(); }, count));
    RunUntil(0.3f, {}, count);
    ASSERT_TRUE(Drawn(noThanks, noThanks));
    Tap(noThanks);
    RunUntil(0.3f, {}, count);
  } else if (c.mode == 2) {
    // The chest screen: three chests drop in; the one tapped opens on the new theme, and about
    // 4.6 s later the next level starts.
    ASSERT_TRUE(chestScreen->IsCanvasActive()) << "the earned video opened no chest screen";
    RunUntil(0.8f, {}, count);
    for (Canvas* chest :
         {chestScreen->Chest1.Get(), chestScreen->Chest2.Get(), chestScreen->Chest3.Get()}) {
      ASSERT_NE(chest, nullptr);
      Graphic* box =
          chest->transform()->Find("Body")->Find("Box")->gameObject()->GetComponent<Image>();
      Graphic* area = chest->transform()->Find("TapArea")->gameObject()->GetComponent<Image>();
      EXPECT_TRUE(Drawn(box, area)) << chest->name();
    }
    EXPECT_TRUE(Drawn(chestScreen->OpenChestDescText.Get()));
    Shot("chest-screen.png");
    Graphic* second =
        chestScreen->Chest2->transform()->Find("TapArea")->gameObject()->GetComponent<Image>();
    Tap(second);
    Graphic* first =
        chestScreen->Chest1->transform()->Find("TapArea")->gameObject()->GetComponent<Image>();
    RunUntil(0.1f, {}, count);
    Tap(first);  // a second chest is not opened
    const float tappedAt = Time::unscaledTime();
    ASSERT_TRUE(RunUntil(
        2, [&] { return Drawn(chestScreen->RewardImage.Get()); }, count))
        << "the reward was not revealed";
    EXPECT_EQ(chestScreen->TitleText->text, "NEW SKIN UNLOCKED!");
    RunUntil(0.9f, {}, count);
    Shot("chest-reveal.png");
    ASSERT_TRUE(RunUntil(
        6, [&] { return generated > 0; }, count))
        << "no next level";
    EXPECT_NEAR(Time::unscaledTime() - tappedAt, 4.6f, 0.25f);
    EXPECT_FALSE(chestScreen->IsCanvasActive());
    RunUntil(1, {}, count);
  } else {
    // The theme's icon rises out of the chest, then the next level starts.
    ASSERT_TRUE(RunUntil(
        1, [&] { return Drawn(bar->RewardImage.Get()); }, count))
        << "the reward was not revealed";
    RunUntil(0.8f, {}, count);
    Shot("level-end-reward-mode" + std::to_string(c.mode) + ".png");
    ASSERT_TRUE(RunUntil(
        5, [&] { return generated > 0; }, count))
        << "no next level";
    RunUntil(1, {}, count);
    EXPECT_FALSE(bar->activeChest.IsAlive());
  }

  EXPECT_EQ(generated, 1);
  int successes = 0;
  for (const auto& call : game::sdk::Calls())
    if (call.name == "RixAnalytics.LogLevelEvent" && call.args.find("Success") != std::string::npos)
      ++successes;
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(game::PlayerConfig::Progress(), kRewardLevel + 1);
  EXPECT_EQ(game::PlayerConfig::LevelId(), nextId);
  EXPECT_FALSE(Levels()->isLevelCompleted);
  EXPECT_FALSE(Face(rewarded)->enabled());
  EXPECT_FALSE(noThanks->enabled());

  // Earned: the theme is owned, equipped and on the new level; refused: nothing changed.
  game::PlayerData* data = Data();
  const auto& claimed = data->Model.ClaimedThemeIds;
  ASSERT_TRUE(claimed.has_value());
  const bool owned = std::find(claimed->begin(), claimed->end(), firstReward) != claimed->end();
  const int expectedTheme = c.earned ? firstReward : themeBefore;
  EXPECT_EQ(owned, c.earned);
  EXPECT_EQ(data->Model.SelectedMaterialId, expectedTheme);
  EXPECT_EQ(data->ActiveColorTheme, Resources::Load<game::ColorTheme>(
                                        "ColorThemes/ColorTheme" + std::to_string(expectedTheme)));
}

INSTANTIATE_TEST_SUITE_P(Modes, RewardVideo,
                         ::testing::Values(VideoCase{2, true, "OldEndScreenEarned"},
                                           VideoCase{2, false, "OldEndScreenRefused"},
                                           VideoCase{1, true, "NextButtonEarned"},
                                           VideoCase{1, false, "NextButtonRefused"},
                                           VideoCase{0, true, "AutoAdvanceEarned"},
                                           VideoCase{0, false, "AutoAdvanceRefused"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
