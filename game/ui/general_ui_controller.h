#pragma once
// The second HUD actor: a restart button shown while playing, and the next / no-thanks /
// rewarded buttons of the older level-end screen.
#include "game/flow/singletons.h"
#include "platform/engine/tween.h"
#include "platform/ui/graphic.h"

namespace game {

class GeneralUIController : public SceneSingleton<GeneralUIController> {
 public:
  platform::Handle<platform::GameObject> NextButton;
  platform::Handle<platform::Image> Tint;
  platform::Handle<platform::Image> RestartButton;
  platform::Handle<platform::Text> NoThanksButton;
  // The older screen's watch button (scene content; may be absent).
  platform::Handle<platform::Image> RewardedButton;
  platform::Tween _noThanksTween;

  void Awake() override;
  // From LevelManager::GenerateLevel.
  void OnLevelStart();
  // The older level-end screen (the progress bar's sequence runs instead in the game).
  void OnLevelCompleted();
  void OnNextButtonDown();
  void OnWatchRewardedButton();
  // What the "game_end_skin" video reports.
  void OnRewardedVideoFinished(bool earned);
  void OnNoThanksButton();
  bool ShouldOfferRewarded() const;
  void ActivateRewardedButtons();
  void ActivateDefaultButtons();
  void ActivateRewardedScene();
  void ActivateDefaultScene();
  void DeactivateNextButton();
  void OnRestartButton();

 private:
  void Advance();
};

// Registers the level-end controller with the type registry. Idempotent.
void RegisterGeneralUiTypes();

}  // namespace game
