#pragma once
// The three-chest reward panel: after an earned "game_end_skin" video three chests drop in, the
// player taps one, and it opens on a newly unlocked colour theme, equipped at once. About 4.6 s
// after the tap the panel closes and the next level starts. Every chest holds the reward.
#include "game/ui/ui_effects.h"
#include "game/ui/ui_element.h"
#include "platform/engine/tween.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"

namespace game {

class UIChest : public UIElement<UIChest> {
 public:
  platform::Handle<UIParticles> SunParticle;
  platform::Handle<UIParticles> CorrectBoxParticle;
  platform::Handle<platform::Image> RewardImage;
  platform::Handle<platform::Image> RewardImageParent;
  platform::Handle<platform::Canvas> Chest1, Chest2, Chest3;
  platform::Handle<platform::Text> TitleText;
  platform::Handle<platform::Text> OpenChestDescText;
  bool CanOpenChest = false;
  platform::Tween _noThanksTween;
  platform::Sequence _sadFaceAnim;
  platform::Sequence _freeCouponAnim;

  void Awake() override;
  void Activate() override;
  void Deactivate() override;
  // 0, 1, 2 for Chest1..3 (anything else is Chest1). Only the first tap after activation counts.
  void OnChestClicked(int id);
  void OnNoThanks();
  void OnWatchRewarded();
  // What the "chest" video reports: earned re-allows one tap.
  void OnRewardedVideoFinished(bool earned);
  int GetRandomChestItem() const;

 private:
  void RewardAnim(platform::Canvas* chest);
  platform::Canvas* ChestById(int id) const;
  platform::Tween reveal_;
  bool open_ = false;
};

// Registers the chest screen with the type registry. Idempotent.
void RegisterChestTypes();

}  // namespace game
