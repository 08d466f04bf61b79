/*
 * Drives the restart, next, no-thanks and rewarded buttons around a level: its start brings up
 * restart, its completion either the plain or the rewarded set. Next and no-thanks go through
 * Advance, which moves on only from a won level. The rewarded path runs from the watch button
 * through the video callback to the chest screen, or straight to an unlock when there is none. The
 * level start, the reward offer and an earned video share _noThanksTween, and each kills the
 * pending call first.
 */
#include "game/ui/general_ui_controller.h"

#include "game/flow/level_manager.h"
#include "game/flow/sdk_calls.h"
#include "game/mechanics/picker.h"
#include "game/ui/chest_screen.h"
#include "game/ui/ui_graphics.h"
#include "game/ui/ui_rewards.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"

namespace game {

using platform::Handle;

void GeneralUIController::Awake() {
  // The callbacks below hold this handle and look it up when they run, so one that fires after the
  // controller is gone finds nothing and does nothing.
  Handle<GeneralUIController> self(this);
  // A won level refuses restarts; its restart button goes with the win.
  PickerController::WinEffectsRequested.Subscribe(this, [self] {
    if (auto* s = self.Get()) ui::SetButton(s->RestartButton.Get(), false);
  });
  if (NextButton)
    ui::OnClick(this, NextButton.Get(), [self] {
      if (auto* s = self.Get()) s->OnNextButtonDown();
    });
  if (NoThanksButton)
    ui::OnClick(this, NoThanksButton->gameObject(), [self] {
      if (auto* s = self.Get()) s->OnNoThanksButton();
    });
  if (RestartButton)
    ui::OnClick(this, RestartButton->gameObject(), [self] {
      if (auto* s = self.Get()) s->OnRestartButton();
    });
  if (RewardedButton)
    ui::OnClick(this, RewardedButton->gameObject(), [self] {
      if (auto* s = self.Get()) s->OnWatchRewardedButton();
    });
}

bool GeneralUIController::ShouldOfferRewarded() const {
  return rewards::ShouldOfferRewarded();
}

void GeneralUIController::OnLevelStart() {
  ui::SetButton(RestartButton.Get(), true);
  DeactivateNextButton();
  if (auto* t = Tint.Get()) t->gameObject()->SetActive(false);
  ui::SetButton(NoThanksButton.Get(), false);
  // Without this, a no-thanks delay still pending from the level before would bring the button up
  // during play.
  _noThanksTween.Kill();
}

void GeneralUIController::OnLevelCompleted() {
  if (ShouldOfferRewarded())
    ActivateRewardedScene();
  else
    ActivateDefaultScene();
}

void GeneralUIController::ActivateRewardedScene() {
  if (auto* t = Tint.Get()) t->gameObject()->SetActive(true);
  ActivateRewardedButtons();
}

void GeneralUIController::ActivateDefaultScene() {
  if (auto* t = Tint.Get()) t->gameObject()->SetActive(true);
  ActivateDefaultButtons();
}

void GeneralUIController::ActivateRewardedButtons() {
  if (RewardedButton) ui::SetButton(RewardedButton.Get(), true);
  _noThanksTween.Kill();
  // The delayed call holds only the button's handle, so it needs nothing from the controller when
  // it fires two seconds later.
  Handle<platform::Text> button = NoThanksButton;
  _noThanksTween = platform::Tweens::DelayedCall(
      2.f, [button] { ui::SetButton(button.Get(), true); }, true);
}

void GeneralUIController::ActivateDefaultButtons() {
  if (auto* n = NextButton.Get()) n->SetActive(true);
}

void GeneralUIController::DeactivateNextButton() {
  if (auto* n = NextButton.Get()) n->SetActive(false);
}

void GeneralUIController::Advance() {
  LevelManager* levels = rewards::Levels();
  if (!levels) return;
  // A second tap on a button still on screen must not skip the level after.
  if (!levels->isLevelCompleted) {
    platform::Debug::LogWarning("GeneralUIController: the level is not won; not advancing");
    return;
  }
  levels->ActivateNextLevel();
}

void GeneralUIController::OnNextButtonDown() {
  Advance();
}

void GeneralUIController::OnNoThanksButton() {
  Advance();
}

void GeneralUIController::OnRestartButton() {
  if (LevelManager* levels = rewards::Levels()) levels->OnRestartButtonDown();
}

void GeneralUIController::OnWatchRewardedButton() {
  Handle<GeneralUIController> self(this);
  sdk::RixAdsShowRewardedVideo(
      [self](bool earned) {
        if (auto* s = self.Get()) s->OnRewardedVideoFinished(earned);
      },
      "game_end_skin");
}

void GeneralUIController::OnRewardedVideoFinished(bool earned) {
  // A video that was not earned changes nothing here: the buttons stay as they are and a pending
  // no-thanks delay runs on, so the player can still move on.
  if (!earned) return;
  DeactivateNextButton();
  if (auto* t = Tint.Get()) t->gameObject()->SetActive(false);
  ui::SetButton(NoThanksButton.Get(), false);
  _noThanksTween.Kill();
  if (UIChest* chest = UIChest::Instance()) {
    chest->Activate();
    // Returns without Advance because the chest panel leads on to the next level itself; advancing
    // here as well would end the level before a chest is tapped.
    return;
  }
  // Without the chest screen the earned theme is given at once and the level ends.
  platform::Debug::LogError("GeneralUIController: no chest screen in the scene; unlocking at once");
  rewards::UnlockTheme(rewards::GetRandomChestItem());
  Advance();
}

void RegisterGeneralUiTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterComponent<GeneralUIController>("GeneralUIController", [](auto& f) {
    f.Field("NextButton", &GeneralUIController::NextButton);
    f.Field("Tint", &GeneralUIController::Tint);
    f.Field("RestartButton", &GeneralUIController::RestartButton);
    f.Field("NoThanksButton", &GeneralUIController::NoThanksButton);
    f.Field("RewardedButton", &GeneralUIController::RewardedButton);
  });
}

}  // namespace game
