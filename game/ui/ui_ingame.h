#pragma once
// The in-game HUD: restart (pulsing after a loss, with the loss notice), skip-level (slides in
// after 15 s of play on a level and wins it for a rewarded video), shop (until the first touch of
// the level), and the win confetti. Play time is counted only while the level is played: not
// under a full-screen ad, not once the level is won (the skip button leaves with the win, so it
// never sits over the level-end screens).
#include "game/flow/singletons.h"
#include "game/ui/ui_effects.h"
#include "platform/engine/event.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"

namespace game {

class UIIngame : public SceneSingleton<UIIngame> {
 public:
  static constexpr float kSkipHiddenX = 142, kSkipShownX = -142, kSkipY = -427;
  static constexpr float kSkipAfterSeconds = 15;

  platform::Handle<UIParticles> Confetti;
  platform::Handle<platform::Image> RestartButton;
  platform::Handle<platform::Image> SkipButton;
  platform::Handle<platform::Image> ShopButton;
  // Shown with the pulsing restart after a loss; hidden at every level start and at a win.
  platform::Handle<platform::GameObject> LossNotice;
  float _skipTimer = 0;
  bool _isSkipShown = false;
  bool _firstTouch = false;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

  // The first press of a level hides the shop button.
  void UserButtonDown(platform::Vector3 obj);
  // From LevelManager::GenerateLevel; a restart keeps the skip timer and a shown skip button.
  void OnLevelStart(bool isRestart);
  // From the level manager's loss notice: the restart button pulses.
  void OnGameLost();
  void OnRestartButton();
  void OnSkipButton();
  // What the "skip_level" video reports: earned wins the level through the picker.
  void OnSkipVideoFinished(bool earned);
  void OnSkinsButton();
  void ShowSkipButton();
  void HideSkipButton();
  // The level on screen has been won (its end screens are up).
  bool isLevelEnded() const { return levelEnded_; }

 private:
  void OnLevelWon();
  void SetLossNotice(bool shown);
  platform::EventToken downToken_;
  bool levelEnded_ = false;
};

// Registers the in-game screen with the type registry. Idempotent.
void RegisterIngameTypes();

}  // namespace game
