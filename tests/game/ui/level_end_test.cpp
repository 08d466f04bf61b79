// The level-end screens and the HUD: the progress bar's layout and reward cadence, the three
// level-end modes each ending in one advance, the chest screen's single tap and reveal time, the
// level counter, and the skip button's timer across restarts.
#include "game/flow/game_config.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_data.h"
#include "game/mechanics/picker.h"
#include "game/ui/chest_screen.h"
#include "game/ui/general_ui_controller.h"
#include "game/ui/mechanic_counter.h"
#include "game/ui/progress_bar_controller.h"
#include "game/ui/ui_ingame.h"
#include "game/ui/ui_rewards.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"
#include "tests/support/flow_fixture.h"

namespace {

using game::PlayerConfig;
using platform::GameObject;
using platform::RectTransform;

// Shared fixture that builds the canvas, bar, chest screen and HUD buttons by hand, wires them
// into the components' public fields and then steps the engine frame by frame. A test calls
// StartGame first, since the pointers below are null until then, sets the progress, calls Win and
// checks what the waits that follow bring. Time moves only through engine frames, so two calls
// without a Wait between them happen at the same game time.
class UiTest : public flowtest::FlowTest {
 protected:
  UiTest() {
    for (const char* dir : {"Prefabs", "UnlockThemeIcons"})
      flowtest::fs::copy(flowtest::fs::path(ASSETS_DIR) / dir, assets_ / dir,
                         flowtest::fs::copy_options::recursive);
    // Each id in the initial level order gets a level through WriteLevel, so a test that advances
    // does not depend on the real level assets.
    auto order = game::LevelOrderData::Parse(PlayerConfig::initialLevelOrderText());
    for (int id : order->LevelOrderList) WriteLevel(id);
  }

  // A null parent leaves the object at the root, which is how the canvas itself is made.
  static GameObject* Ui(const char* name, platform::Transform* parent, platform::Vector2 size) {
    GameObject* go = GameObject::Create(name);
    if (parent) go->transform()->SetParent(parent, false);
    RectTransform::Of(go)->setSizeDelta(size);
    return go;
  }

  // Mode goes into NextButtonEnabled, which holds 0, 1 or 2 and not just on or off: 0 advances by
  // itself after the scroll, 1 waits for the next button, and 2 shows either the reward offer or
  // the next button. The config is filled before any component is added, and the controller comes
  // last, so no component starts with half the setup.
  void StartGame(int mode, int frequency) {
    canvas_ = Ui("Canvas", nullptr, {1080, 1920});
    canvas_->AddComponent<platform::Canvas>();
    auto* config = game::GameSettings::GameConfig();
    config->NextButtonEnabled = mode;
    config->RewardLevelFrequency = frequency;
    // Id 8 is second in the list below, so a draw that returns it cannot be passing merely by
    // taking the front entry.
    config->FirstRewardId = 8;
    config->ChestSkinIds = {7, 8, 1, 2, 4};

    GameObject* hud = Ui("Bar", canvas_->transform(), {1080, 400});
    bar_ = hud->AddComponent<game::ProgressBarController>();
    GameObject* bg = Ui("Background", hud->transform(), {900, 120});
    bar_->backGround = RectTransform::Of(bg);
    bar_->content = Ui("Content", bg->transform(), {0, 0})->transform();
    bar_->rewardContent = Ui("Rewards", bg->transform(), {0, 0})->transform();
    bar_->CanvasFader = hud->AddComponent<platform::CanvasGroup>();
    bar_->progressBarStepImageTemplate = platform::TemplateRef("Prefabs/UI/ProgressStep");
    bar_->progressBarRewardStepTemplate = platform::TemplateRef("Prefabs/UI/RewardStep");
    bar_->progressBarRewardTemplate = platform::TemplateRef("Prefabs/UI/RewardIcon");
    bar_->progressBarMainImageTemplate = platform::TemplateRef("Prefabs/UI/Marker");
    bar_->chestTemplate = platform::TemplateRef("Prefabs/UI/RewardChest");
    bar_->RewardedButton =
        Ui("Rewarded", hud->transform(), {400, 140})->AddComponent<platform::Image>();
    bar_->NextLevelButton =
        Ui("Next", hud->transform(), {400, 140})->AddComponent<platform::Image>();
    bar_->NoThanksButton =
        Ui("NoThanks", hud->transform(), {300, 80})->AddComponent<platform::Text>();

    GameObject* chestPanel = Ui("ChestScreen", canvas_->transform(), {1080, 1920});
    chestPanel->AddComponent<platform::Canvas>();
    chest_ = chestPanel->AddComponent<game::UIChest>();
    // The loop runs over the addresses of the three fields, so each pass fills one of them with
    // its own canvas.
    for (auto* slot : {&chest_->Chest1, &chest_->Chest2, &chest_->Chest3}) {
      GameObject* c = Ui("Chest", chestPanel->transform(), {300, 300});
      *slot = c->AddComponent<platform::Canvas>();
      Ui("Image", c->transform(), {300, 300})->AddComponent<platform::Image>();
    }
    chest_->RewardImageParent =
        Ui("Holder", chestPanel->transform(), {200, 200})->AddComponent<platform::Image>();
    chest_->RewardImage = Ui("Icon", chest_->RewardImageParent->transform(), {200, 200})
                              ->AddComponent<platform::Image>();
    chest_->TitleText =
        Ui("Title", chestPanel->transform(), {900, 120})->AddComponent<platform::Text>();
    // The chest screen starts closed, so a test that finds its canvas active knows the reward flow
    // opened it.
    chest_->Deactivate();

    general_ =
        Ui("General", canvas_->transform(), {10, 10})->AddComponent<game::GeneralUIController>();
    ingame_ = Ui("Ingame", canvas_->transform(), {10, 10})->AddComponent<game::UIIngame>();
    ingame_->SkipButton =
        Ui("Skip", canvas_->transform(), {200, 200})->AddComponent<platform::Image>();
    ingame_->RestartButton =
        Ui("Restart", canvas_->transform(), {200, 200})->AddComponent<platform::Image>();
    ingame_->ShopButton =
        Ui("Shop", canvas_->transform(), {200, 200})->AddComponent<platform::Image>();

    controller_ = GameObject::Create("GameController")->AddComponent<game::GameController>();
    engine_.Frame(0.02f);
    bar_->OnLevelStart();  // what the picker display's slide back does at every level start
  }

  game::LevelManager& Levels() { return *controller_->LevelManager; }
  // An advance is counted by its success event in the recorded analytics calls, so a level
  // advanced twice shows up as 2 even if the screen looks the same.
  int Advances() { return static_cast<int>(CountSuccess()); }
  size_t CountSuccess() {
    size_t n = 0;
    for (const auto& a : CallsOf("RixAnalytics.LogLevelEvent"))
      if (a.find("Success") != std::string::npos) ++n;
    return n;
  }
  // The picker's win, as the level manager and the bar see it.
  void Win() {
    // The level manager hears of the win before the bar does. The bar gets the progress of the
    // level just won, because the stored value only goes up with the advance: 5 at the win, 6
    // afterwards.
    Levels().PickerPassedThreshold();
    bar_->LevelCompleted(PlayerConfig::Progress());
  }
  // Adding a half rounds to the nearest whole number of frames. A quotient such as 0.7 / 0.05 can
  // land just under 14 in floating point, and plain truncation would then drop a frame.
  void Wait(float seconds, float dt = 0.05f) {
    for (int i = 0; i < static_cast<int>(seconds / dt + 0.5f); ++i) engine_.Frame(dt);
  }

  GameObject* canvas_ = nullptr;
  game::ProgressBarController* bar_ = nullptr;
  game::UIChest* chest_ = nullptr;
  game::GeneralUIController* general_ = nullptr;
  game::UIIngame* ingame_ = nullptr;
  game::GameController* controller_ = nullptr;
};

TEST_F(UiTest, BarGrowsByThirtyStepsOnceTheLevelReachesSeventyPercent) {
  StartGame(0, 6);
  ASSERT_EQ(bar_->positions.size(), 30u);
  // Index i holds step i + 1, so index 4 lies five step widths along.
  EXPECT_FLOAT_EQ(bar_->positions[4].x, bar_->stepX() * 5);
  // 20 of 30 is about 67 percent and leaves the bar alone, while 21 of 30 is exactly 70 percent
  // and adds the next 30 steps.
  bar_->UpdatePositions(20);
  EXPECT_EQ(bar_->positions.size(), 30u);
  bar_->UpdatePositions(21);
  EXPECT_EQ(bar_->positions.size(), 60u);
  EXPECT_EQ(bar_->stepImages.size(), 60u);
  EXPECT_FLOAT_EQ(bar_->positions[59].x, bar_->stepX() * 60);
  // Reward icons at 6, 12, ..., 60.
  EXPECT_EQ(bar_->rewards.size(), 10u);
}

TEST_F(UiTest, RewardCadenceAndTheFirstRewardIsAlwaysTheSameTheme) {
  StartGame(0, 6);
  struct Case {
    int progress;
    bool offered;
  };
  // The bar and the general controller each answer this question, so both are asked for every case
  // and must agree. 5 and 7 sit on either side of the first reward level.
  for (Case c : {Case{5, false}, Case{6, true}, Case{7, false}, Case{12, true}, Case{18, true}}) {
    PlayerConfig::Progress(c.progress);
    EXPECT_EQ(bar_->ShouldOfferRewarded(), c.offered) << c.progress;
    EXPECT_EQ(general_->ShouldOfferRewarded(), c.offered) << c.progress;
  }
  EXPECT_TRUE(bar_->IsRewardStep(12));
  EXPECT_FALSE(bar_->IsRewardStep(13));
  // A frequency of zero means no rewards at all, so even 6, a reward level a moment ago, is
  // refused.
  game::GameSettings::GameConfig()->RewardLevelFrequency = 0;
  PlayerConfig::Progress(6);
  EXPECT_FALSE(bar_->ShouldOfferRewarded());
  EXPECT_FALSE(bar_->IsRewardStep(6));

  auto& model = controller_->PlayerData->Model;
  model.ClaimedThemeIds = std::vector<int32_t>{0};
  // Later picks are random, so one draw of 8 could be luck; twenty in a row show that the first
  // reward is fixed.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(chest_->GetRandomChestItem(), 8);
  // Of the chest ids 7, 8, 1, 2 and 4 only 4 is still unclaimed, which leaves the random pick one
  // possible answer.
  model.ClaimedThemeIds = std::vector<int32_t>{0, 8, 7, 1, 2};
  EXPECT_EQ(bar_->GetRandomChestItem(), 4);
  // With every chest id claimed the pick falls back to 0, a theme the player already owns.
  model.ClaimedThemeIds = std::vector<int32_t>{0, 8, 7, 1, 2, 4};
  EXPECT_EQ(bar_->GetRandomChestItem(), 0);
}

TEST_F(UiTest, ModeZeroScrollsThenAdvancesOnceASecondLater) {
  StartGame(0, 6);
  PlayerConfig::Progress(5);
  Win();
  // The wait ends about half a second after the scroll, which takes 3.33 s after a 0.2 s delay.
  // The advance is due a full second after the scroll, so it falls inside the next wait.
  Wait(0.2f + 3.33f + 0.5f);
  EXPECT_EQ(Advances(), 0);
  Wait(1.0f);
  EXPECT_EQ(Advances(), 1);
  EXPECT_EQ(PlayerConfig::Progress(), 6);
  // The extra time would expose a second timer still running from the same win.
  Wait(3);
  EXPECT_EQ(Advances(), 1);
}

TEST_F(UiTest, ModeZeroRewardLevelOffersTheChestAndAnEarnedVideoAdvancesOnce) {
  StartGame(0, 6);
  PlayerConfig::Progress(6);
  Win();
  Wait(0.2f + 3.4f + 0.5f + 0.9f);
  ASSERT_TRUE(bar_->activeChest.IsAlive());
  EXPECT_TRUE(bar_->RewardedButton->enabled());
  EXPECT_FALSE(bar_->NoThanksButton->enabled());
  // The refusal button comes later than the video button, somewhere within these 2.1 s.
  Wait(2.1f);
  EXPECT_TRUE(bar_->NoThanksButton->enabled());
  bar_->OnWatchRewardedButton();  // no video available here: nothing changes
  EXPECT_TRUE(bar_->RewardedButton->enabled());
  EXPECT_EQ(Advances(), 0);
  // The callback is called directly to play the part of a video watched to the end. The reward is
  // equipped at once, before the advance, and is 8 because nothing from the chests has been
  // claimed yet.
  bar_->OnRewardedVideoFinished(true);
  EXPECT_EQ(controller_->PlayerData->Model.SelectedMaterialId, 8);
  Wait(3.1f);
  EXPECT_EQ(Advances(), 1);
  bar_->OnNoThanksButton();  // still on screen for a moment: must not skip a level
  EXPECT_EQ(Advances(), 1);
}

TEST_F(UiTest, ModeOneWaitsForTheNextButton) {
  StartGame(1, 6);
  PlayerConfig::Progress(3);
  Win();
  // No frame has run since the win, so the button has to appear within the call itself.
  EXPECT_TRUE(bar_->NextLevelButton->gameObject()->activeSelf());
  // Six seconds is longer than mode zero needs to advance by itself, about 4.5 s.
  Wait(6);
  EXPECT_EQ(Advances(), 0);
  general_->OnNextButtonDown();
  // The second press finds the level already advanced and must not skip another one.
  general_->OnNextButtonDown();
  EXPECT_EQ(Advances(), 1);
}

TEST_F(UiTest, ModeTwoRewardGoesThroughTheChestScreenAndAdvancesOnceAfterTheReveal) {
  StartGame(2, 6);
  PlayerConfig::Progress(6);
  Win();
  Wait(0.5f);
  EXPECT_FALSE(bar_->RewardedButton->enabled());
  Wait(0.2f);
  EXPECT_TRUE(bar_->RewardedButton->enabled());
  EXPECT_FALSE(bar_->NextLevelButton->gameObject()->activeSelf());
  // In this mode the bar stays fully transparent.
  EXPECT_FLOAT_EQ(bar_->CanvasFader->alpha(), 0);
  bar_->OnRewardedVideoFinished(true);
  // Here the earned video opens the chest screen and does not advance; the advance waits for a
  // chest to be picked and revealed.
  ASSERT_TRUE(chest_->IsCanvasActive());
  chest_->OnChestClicked(1);
  chest_->OnChestClicked(2);  // a second chest in the same moment is ignored
  // The advance must fall between 4.5 s and 4.7 s after the tap, so this wait uses finer frames
  // than the default.
  Wait(4.5f, 0.02f);
  EXPECT_EQ(Advances(), 0);
  Wait(0.2f, 0.02f);
  EXPECT_EQ(Advances(), 1);
  EXPECT_EQ(chest_->TitleText->text, "NEW SKIN UNLOCKED!");
  EXPECT_FALSE(chest_->IsCanvasActive());
  const auto& claimed = *controller_->PlayerData->Model.ClaimedThemeIds;
  EXPECT_EQ(claimed.size(), 2u);  // one reward for two taps
  Wait(2);
  EXPECT_EQ(Advances(), 1);
}

TEST_F(UiTest, ModeTwoWithoutRewardShowsTheNextButton) {
  StartGame(2, 6);
  // 4 is not a multiple of the frequency 6, so no reward is due.
  PlayerConfig::Progress(4);
  Win();
  Wait(0.7f);
  EXPECT_TRUE(bar_->NextLevelButton->gameObject()->activeSelf());
  EXPECT_FALSE(bar_->RewardedButton->enabled());
  general_->OnNextButtonDown();
  EXPECT_EQ(Advances(), 1);
}

TEST_F(UiTest, SkipButtonShowsFifteenSecondsAfterTheFirstStartAcrossRestarts) {
  StartGame(0, 6);
  // The button's place tells its state: x is 142 when it is hidden and -142 once it has slid in.
  auto skipX = [&] {
    return RectTransform::Of(ingame_->SkipButton->gameObject())->anchoredPosition().x;
  };
  EXPECT_FLOAT_EQ(skipX(), 142);
  // Three rounds of 4 s plus the 3.2 s below make 15.2 s since the first start. If a restart reset
  // the timer, only 3.2 s would have counted and the button would still be hidden.
  for (int i = 0; i < 3; ++i) {
    Wait(4);
    Levels().OnRestartButtonDown();
  }
  EXPECT_FALSE(ingame_->_isSkipShown);
  Wait(3.2f);
  EXPECT_TRUE(ingame_->_isSkipShown);
  // The shown flag is set as the slide begins, so the position is checked only after the slide has
  // had time to finish.
  Wait(0.4f);
  EXPECT_FLOAT_EQ(skipX(), -142);
  Levels().OnRestartButtonDown();
  EXPECT_FLOAT_EQ(skipX(), -142);  // a restart keeps it
  Levels().PickerPassedThreshold();
  Levels().ActivateNextLevel();
  EXPECT_FLOAT_EQ(skipX(), 142);  // a new level hides it
  EXPECT_FALSE(ingame_->_isSkipShown);
  ingame_->OnSkipButton();  // no video here: the level is not won
  EXPECT_FALSE(Levels().isLevelCompleted);
}

// The skip button is for a level being played: it leaves with the win (so it never sits over the
// level-end screens) and a won level does not bring it back; the next level counts afresh.
TEST_F(UiTest, SkipButtonLeavesWithTheWinAndAWonLevelNeverShowsIt) {
  // Mode one keeps a won level waiting. In mode zero the game would advance by itself during the
  // ten seconds after the second win, and the wait would no longer test a won level.
  StartGame(1, 6);
  auto skipX = [&] {
    return RectTransform::Of(ingame_->SkipButton->gameObject())->anchoredPosition().x;
  };
  // The win effects event is raised before the win itself, which the plain Win helper leaves out.
  auto winAsThePickerDoes = [&] {
    game::PickerController::WinEffectsRequested.Invoke();
    Win();
  };
  Wait(15.4f);
  ASSERT_TRUE(ingame_->_isSkipShown);
  Wait(0.4f);
  EXPECT_FLOAT_EQ(skipX(), -142);
  winAsThePickerDoes();
  // No frame runs between the win and this check, so the button has to jump to its hidden place
  // and not slide there.
  EXPECT_FLOAT_EQ(skipX(), 142);
  EXPECT_TRUE(ingame_->isLevelEnded());

  // Won after 10 s: the level-end screen may stay up for long, the button does not come.
  Levels().ActivateNextLevel();
  EXPECT_FALSE(ingame_->isLevelEnded());
  // Ten seconds before the win and ten after make 20, past the 15 s limit, so the button would
  // show if the timer kept running through the win.
  Wait(10);
  winAsThePickerDoes();
  Wait(10);
  EXPECT_FALSE(ingame_->_isSkipShown);
  EXPECT_FLOAT_EQ(skipX(), 142);
  Levels().ActivateNextLevel();
  // 14.5 s is just short of the limit. Had the 10 s of the won level been carried over, the button
  // would have come after about 5 s.
  Wait(14.5f);
  EXPECT_FALSE(ingame_->_isSkipShown) << "the won level's time was counted on the next";
  Wait(1);
  EXPECT_TRUE(ingame_->_isSkipShown);
}

// Tests the level counter alone: Build replaces StartGame, so there is no game controller and, of
// the inherited pointers, only the canvas is set.
class CounterTest : public UiTest {
 protected:
  void Build() {
    canvas_ = Ui("Canvas", nullptr, {1080, 1920});
    canvas_->AddComponent<platform::Canvas>();
    GameObject* content = Ui("Counter", canvas_->transform(), {200, 120});
    counter_ = content->AddComponent<game::MechanicCounter>();
    counter_->_contentTransform = content->transform();
    counter_->_limitTemplate = platform::TemplateRef("Prefabs/UI/CounterLimit");
    for (auto* slot :
         {&counter_->_leftMechanicalCounterPart, &counter_->_rightMechanicalCounterPart}) {
      GameObject* strip = GameObject::Create("Strip");
      strip->transform()->SetParent(content->transform(), false);
      // The strip is switched off while its component is added and given a template, so anything
      // that runs on activation already finds the template in place.
      strip->SetActive(false);
      auto* part = strip->AddComponent<game::MechanicalCounterPart>();
      part->mechanicCounterUnitTemplate = platform::TemplateRef("Prefabs/UI/CounterUnit");
      strip->SetActive(true);
      *slot = part;
    }
    engine_.Frame(0.02f);
  }
  game::MechanicCounter* counter_ = nullptr;
};

TEST_F(CounterTest, CountsToSevenAndToTwentyThree) {
  Build();
  struct Case {
    int level, tens, ones;
  };
  // The second case runs on the same counter, which still shows 7, so it also proves that a new
  // count starts again from zero.
  for (Case c : {Case{7, 0, 7}, Case{23, 2, 3}}) {
    float now = platform::Time::time();
    // The count ends 3.33 s from now, and the 200 frames below cover 4 s, enough for it to settle.
    counter_->LevelCompleted(c.level, now + 3.33f, game::AnimationCurve{});
    EXPECT_EQ(counter_->ShownOnes(), 0);
    int maxTick = -1;
    for (int i = 0; i < 200; ++i) {
      engine_.Frame(0.02f);
      maxTick = std::max(maxTick, counter_->_currentTick);
    }
    EXPECT_FALSE(counter_->_rightAnimationStarted);
    EXPECT_EQ(counter_->ShownOnes(), c.ones) << c.level;
    EXPECT_EQ(counter_->ShownTens(), c.tens) << c.level;
    // Ticks count from zero, so level 23 ends on tick 22.
    EXPECT_EQ(maxTick, c.level - 1);
    // One haptic request is made per number counted, and the total starts over with each count:
    // the second case expects 23, not 7 + 23.
    EXPECT_EQ(counter_->hapticRequests(), c.level);
    // A unit may hold -1 only for level 1. Both cases here are higher, so every unit on the ones
    // strip must show a real digit.
    for (const auto& u : counter_->_rightMechanicalCounterPart->Units())
      EXPECT_GE(u->CurrentNumber(), c.level > 1 ? 0 : -1);
  }
  // A new level start clears both digits at once, here from 23 back to 0 and 0.
  counter_->OnLevelStart();
  EXPECT_EQ(counter_->ShownOnes(), 0);
  EXPECT_EQ(counter_->ShownTens(), 0);
}

}  // namespace
