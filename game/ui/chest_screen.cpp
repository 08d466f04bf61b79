/*
 * Runs a bonus screen on which the player opens one of three chests and receives a theme, then
 * moves the game on to the next level. Activate resets the screen and allows one opening; a click
 * uses that up, plays the opening and after a short delay starts RewardAnim, which unlocks the
 * theme and plays the reveal. The end of the reveal and the decline path both go through
 * Deactivate, the only place here that advances the level. Delayed work holds a handle to the
 * screen and does nothing once the screen is gone.
 */
#include "game/ui/chest_screen.h"

#include "game/flow/level_manager.h"
#include "game/flow/sdk_calls.h"
#include "game/ui/ui_graphics.h"
#include "game/ui/ui_rewards.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"
#include "platform/ui/rect_transform.h"

namespace game {

using platform::Ease;
using platform::Handle;
using platform::RectTransform;
using platform::Tweens;
using platform::Vector3;

namespace {
platform::Image* ChestImage(platform::Canvas* chest) {
  return chest ? chest->GetComponentInChildren<platform::Image>(true) : nullptr;
}
}  // namespace

int UIChest::GetRandomChestItem() const {
  return rewards::GetRandomChestItem();
}

void UIChest::Awake() {
  Handle<UIChest> self(this);
  int id = 0;
  for (platform::Canvas* c : {Chest1.Get(), Chest2.Get(), Chest3.Get()}) {
    if (c)
      ui::OnClick(this, c->gameObject(), [self, id] {
        if (auto* s = self.Get()) s->OnChestClicked(id);
      });
    // Counts missing chests too, so an id still matches the chest that ChestById returns.
    ++id;
  }
}

platform::Canvas* UIChest::ChestById(int id) const {
  if (id == 1) return Chest2.Get();
  if (id == 2) return Chest3.Get();
  // An id other than 1 or 2 falls back to the first chest.
  return Chest1.Get();
}

void UIChest::Activate() {
  // Marks this showing as unfinished; Deactivate reads it to advance the level just once per
  // showing.
  open_ = true;
  CanOpenChest = true;
  if (UIParticles* sun = SunParticle.Get()) sun->Emit(1);
  for (platform::Canvas* c : {Chest1.Get(), Chest2.Get(), Chest3.Get()}) {
    if (!c) continue;
    c->setEnabled(true);
    if (auto* label = c->GetComponentInChildren<platform::Text>(true)) label->setEnabled(false);
    if (auto* anim = c->GetComponent<UIAnimator>()) anim->Play("ChestEntry");
  }
  if (OpenChestDescText) OpenChestDescText->gameObject()->SetActive(true);
  if (RewardImage) RewardImage->gameObject()->SetActive(false);
  UIElement<UIChest>::Activate();
}

void UIChest::OnChestClicked(int id) {
  platform::Canvas* chest = ChestById(id);
  if (!CanOpenChest) return;
  // Cleared at once, so further clicks during the delay and the reveal are ignored until Activate
  // or an earned video sets it again.
  CanOpenChest = false;
  if (UIParticles* burst = CorrectBoxParticle.Get()) {
    if (platform::Image* img = ChestImage(chest)) {
      Vector3 p = RectTransform::Of(img->gameObject())->anchoredPosition3D();
      if (chest) {
        Vector3 c = RectTransform::Of(chest->gameObject())->anchoredPosition3D();
        // Puts the burst over the chest's image by adding the two anchored positions: a chest at
        // (-200, 0) with its image at (0, 30) gives (-200, 30). Depth comes from the image alone.
        p = {p.x + c.x, p.y + c.y, p.z};
      }
      RectTransform::Of(burst->gameObject())->setAnchoredPosition3D(p);
    }
    burst->Play();
  }
  if (chest)
    if (auto* anim = chest->GetComponent<UIAnimator>()) anim->Play("Open");
  Handle<UIChest> self(this);
  Handle<platform::Canvas> chosen(chest);
  reveal_.Kill();
  reveal_ = Tweens::DelayedCall(
      0.3f,
      [self, chosen] {
        if (auto* s = self.Get()) s->RewardAnim(chosen.Get());
      },
      true);
}

void UIChest::RewardAnim(platform::Canvas* chest) {
  _noThanksTween.Kill();
  // The theme is drawn here, whichever chest was clicked. It is unlocked before the animation
  // starts, so closing the screen midway does not take it away.
  int id = GetRandomChestItem();
  std::shared_ptr<platform::Sprite> icon = rewards::ThemeIcon(id);
  rewards::UnlockTheme(id);
  if (TitleText) TitleText->text = "NEW SKIN UNLOCKED!";
  if (OpenChestDescText) OpenChestDescText->gameObject()->SetActive(false);
  Handle<UIChest> self(this);
  auto close = [self] {
    if (auto* s = self.Get(); s && s->open_) s->Deactivate();
  };
  platform::Image* image = RewardImage.Get();
  platform::Image* holder = RewardImageParent.Get();
  if (!image || !holder) {
    // Same length as the full reveal below, 0.3 + 0.5 + 0.5 + 3 = 4.3 s, so the screen stays up
    // equally long without its images.
    _freeCouponAnim = Tweens::NewSequence().AppendInterval(4.3f).AppendCallback(close);
    return;
  }
  Vector3 at{0, 0, 0};
  if (chest) at = RectTransform::Of(chest->gameObject())->anchoredPosition3D();
  if (icon) image->sprite = icon;
  platform::Transform* ht = holder->transform();
  ht->setLocalScale({0, 0, 0});
  image->gameObject()->SetActive(true);
  image->setEnabled(true);
  image->setColor({1, 1, 1, 0});
  RectTransform* hr = RectTransform::Of(holder->gameObject());
  // The reward starts in the chest's column at y 190, rises to 390 while fading in, and later
  // grows to 1.2 as it moves to (0, 0, 0). Without a chest the column is x 0.
  hr->setAnchoredPosition3D({at.x, 190, at.z});
  ht->setLocalScale({1, 1, 1});
  if (auto* hc = holder->GetComponent<platform::Canvas>()) hc->setEnabled(true);
  Handle<platform::Image> img(image);
  Handle<RectTransform> hrh(hr);
  // Builds one move of the holder; going through the handle lets the setter skip a holder
  // destroyed while the tween runs.
  auto move = [hrh](Vector3 to, float d) {
    return Tweens::To<Vector3>([hrh] { return hrh ? hrh->anchoredPosition3D() : Vector3{}; },
                               [hrh](Vector3 p) {
                                 if (auto* r = hrh.Get()) r->setAnchoredPosition3D(p);
                               },
                               to, d)
        .SetTarget(hrh.Get());
  };
  _freeCouponAnim =
      Tweens::NewSequence()
          .Append(Tweens::To<float>([img] { return img ? img->alpha() : 0.f; },
                                    [img](float a) {
                                      if (auto* i = img.Get()) i->setAlpha(a);
                                    },
                                    1.f, 0.3f)
                      .SetTarget(image))
          .Join(move({at.x, 390, at.z}, 0.3f))
          .AppendInterval(0.5f)
          .AppendCallback([self] {
            // The chests stay visible until the reward has risen and rested for half a second,
            // then vanish just before it moves to the middle.
            if (auto* s = self.Get())
              for (platform::Canvas* c : {s->Chest1.Get(), s->Chest2.Get(), s->Chest3.Get()})
                if (c) c->setEnabled(false);
          })
          .Append(Tweens::Scale(ht, 1.2f, 0.5f).SetEase(Ease::OutBack))
          .Join(move({0, 0, 0}, 0.5f).SetEase(Ease::OutBack))
          .AppendInterval(3.f)
          .AppendCallback(close);
}

void UIChest::Deactivate() {
  const bool wasOpen = open_;
  // Cleared before the level advances, so a nested or repeated Deactivate does not advance it
  // again.
  open_ = false;
  if (UIParticles* burst = CorrectBoxParticle.Get()) burst->Clear();
  for (platform::Canvas* c : {Chest1.Get(), Chest2.Get(), Chest3.Get()})
    if (c) c->setEnabled(false);
  if (RewardImage) RewardImage->gameObject()->SetActive(false);
  if (RewardImageParent)
    if (auto* hc = RewardImageParent->GetComponent<platform::Canvas>()) hc->setEnabled(false);
  _noThanksTween.Kill();
  // Pending tweens have to go, or a late reveal would run on a closed screen. When the reveal's
  // own last callback leads here, the kills below also end the sequence it came from.
  reveal_.Kill();
  _sadFaceAnim.Kill();
  _freeCouponAnim.Kill();
  if (UIParticles* sun = SunParticle.Get()) sun->Clear();
  if (wasOpen) {
    if (LevelManager* levels = rewards::Levels())
      levels->ActivateNextLevel();
    else
      platform::Debug::LogError("UIChest: no level manager to advance");
  }
  UIElement<UIChest>::Deactivate();
}

void UIChest::OnNoThanks() {
  Deactivate();
}

void UIChest::OnWatchRewarded() {
  if (!sdk::RixAdsIsRewardedLoaded(true)) return;
  Handle<UIChest> self(this);
  sdk::RixAdsShowRewardedVideo(
      [self](bool earned) {
        if (auto* s = self.Get()) s->OnRewardedVideoFinished(earned);
      },
      "chest");
}

void UIChest::OnRewardedVideoFinished(bool earned) {
  // A video that was not earned changes nothing; an earned one allows another opening and brings
  // the description text back.
  if (!earned) return;
  _noThanksTween.Kill();
  CanOpenChest = true;
  if (OpenChestDescText) OpenChestDescText->gameObject()->SetActive(true);
  if (RewardImage) RewardImage->gameObject()->SetActive(false);
  if (TitleText) TitleText->text = "KEY FOUND!";
}

void RegisterChestTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterComponent<UIChest>("UIChest", [](auto& f) {
    f.Field("SunParticle", &UIChest::SunParticle);
    f.Field("CorrectBoxParticle", &UIChest::CorrectBoxParticle);
    f.Field("RewardImage", &UIChest::RewardImage);
    f.Field("RewardImageParent", &UIChest::RewardImageParent);
    f.Field("Chest1", &UIChest::Chest1);
    f.Field("Chest2", &UIChest::Chest2);
    f.Field("Chest3", &UIChest::Chest3);
    f.Field("TitleText", &UIChest::TitleText);
    f.Field("OpenChestDescText", &UIChest::OpenChestDescText);
  });
}

}  // namespace game
