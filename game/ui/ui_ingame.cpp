/*
 * Drives the HUD of a running level. Awake binds the win event and the buttons once, while the
 * touch event is bound and released with each enable and disable. OnLevelStart resets the flags
 * that the first touch, the win and the skip timer set, and Update reads levelEnded_ and
 * _isSkipShown to decide whether play time still counts. An earned skip video wins the level
 * through the picker found in the scene.
 */
#include "game/ui/ui_ingame.h"

#include "game/flow/input_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/sdk_calls.h"
#include "game/mechanics/picker.h"
#include "game/ui/ui_graphics.h"
#include "game/ui/ui_rewards.h"
#include "game/ui/ui_shop.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"
#include "platform/engine/tween.h"

namespace game {

using platform::GameObject;
using platform::Handle;

void UIIngame::Awake() {
  // The callbacks hold a handle, so one that fires after this object is gone does nothing.
  Handle<UIIngame> self(this);
  PickerController::WinEffectsRequested.Subscribe(this, [self] {
    if (UIIngame* s = self.Get()) s->OnLevelWon();
  });
  if (RestartButton)
    ui::OnClick(this, RestartButton->gameObject(), [self] {
      if (auto* s = self.Get()) s->OnRestartButton();
    });
  if (SkipButton)
    ui::OnClick(this, SkipButton->gameObject(), [self] {
      if (auto* s = self.Get()) s->OnSkipButton();
    });
  if (ShopButton)
    ui::OnClick(this, ShopButton->gameObject(), [self] {
      if (auto* s = self.Get()) s->OnSkinsButton();
    });
}

void UIIngame::OnEnable() {
  // The token is kept so that OnDisable can end the subscription; otherwise a second enable would
  // subscribe twice.
  downToken_ = InputController::UserButtonDown.Subscribe(
      this, [this](platform::Vector3 p) { UserButtonDown(p); });
}

void UIIngame::OnDisable() {
  downToken_.Unsubscribe();
}

void UIIngame::Update() {
  // Other code switches only the restart image; its icon follows.
  if (platform::Image* r = RestartButton.Get())
    for (platform::Graphic* g : r->gameObject()->GetComponentsInChildren<platform::Graphic>(true))
      if (g != r && g->enabled() != r->enabled()) g->setEnabled(r->enabled());
  if (_isSkipShown || levelEnded_) return;
  // An ad on screen is not play.
  if (sdk::RixAdsIsFullScreenAdShowing()) return;
  // Frame times are summed, and a restart keeps the sum: 10 s played before it leaves about 5 s to
  // wait after it.
  _skipTimer += platform::Time::deltaTime();
  if (_skipTimer > kSkipAfterSeconds) ShowSkipButton();
}

void UIIngame::UserButtonDown(platform::Vector3 /*obj*/) {
  if (_firstTouch) return;
  ui::SetButton(ShopButton.Get(), false);
  _firstTouch = true;
}

void UIIngame::OnLevelWon() {
  // Set so that Update stops counting and cannot slide the skip button back in over the end
  // screens.
  levelEnded_ = true;
  if (UIParticles* c = Confetti.Get()) c->Play();
  HideSkipButton();
  SetLossNotice(false);
}

// Kills a running pop and restores full scale first, so a notice hidden halfway through is neither
// left small nor scaled further. Showing then springs from 0.6 to 1 in 0.35 s.
void UIIngame::SetLossNotice(bool shown) {
  GameObject* notice = LossNotice.Get();
  if (!notice) return;
  platform::Tweens::KillTarget(notice->transform());
  notice->transform()->setLocalScale({1, 1, 1});
  notice->SetActive(shown);
  if (!shown) return;
  notice->transform()->setLocalScale({0.6f, 0.6f, 1});
  platform::Tweens::Scale(notice->transform(), 1.f, 0.35f)
      .SetEase(platform::Ease::OutBack)
      .SetTarget(notice->transform());
}

void UIIngame::OnLevelStart(bool isRestart) {
  levelEnded_ = false;
  SetLossNotice(false);
  ui::SetButton(RestartButton.Get(), false);
  _firstTouch = false;
  ui::SetButton(ShopButton.Get(), true);
  if (isRestart) return;
  // Position, timer and flag are reset together: with _isSkipShown still set, Update would not
  // count on the new level.
  HideSkipButton();
  _skipTimer = 0;
  _isSkipShown = false;
}

void UIIngame::OnGameLost() {
  SetLossNotice(true);
  // Killing by id keeps a repeated loss from stacking two endless pulses, and the scale reset
  // below undoes a pulse cut off midway.
  platform::Tweens::Kill("RestartButton");
  platform::Image* button = RestartButton.Get();
  if (!button) return;
  platform::Transform* t = button->transform();
  t->setLocalScale({1, 1, 1});
  platform::Tweens::NewSequence()
      .Append(platform::Tweens::Scale(t, 1.2f, 0.4f).SetEase(platform::Ease::OutCubic))
      .Append(platform::Tweens::Scale(t, 1.f, 0.4f).SetEase(platform::Ease::InCubic))
      .SetLoops(-1)
      .SetId("RestartButton");
  ui::SetButton(button, true);
}

// The pulse loops without end, so it is stopped and the scale restored here before the level
// manager takes over.
void UIIngame::OnRestartButton() {
  platform::Tweens::Kill("RestartButton");
  if (platform::Image* b = RestartButton.Get()) b->transform()->setLocalScale({1, 1, 1});
  if (LevelManager* levels = rewards::Levels()) levels->OnRestartButtonDown();
}

void UIIngame::OnSkipButton() {
  Handle<UIIngame> self(this);
  sdk::RixAdsShowRewardedVideo(
      [self](bool earned) {
        if (auto* s = self.Get()) s->OnSkipVideoFinished(earned);
      },
      "skip_level");
}

// Without the reward nothing changes and the skip button stays for another try. A picker that is
// already completed is not won a second time; the buttons are still hidden.
void UIIngame::OnSkipVideoFinished(bool earned) {
  if (!earned) return;
  ui::SetButton(ShopButton.Get(), false);
  platform::Engine* engine = platform::Engine::CurrentOrNull();
  PickerController* picker = engine ? engine->FindObjectOfType<PickerController>() : nullptr;
  if (picker && !picker->isCompleted)
    picker->OnGameWin();
  else if (!picker)
    platform::Debug::LogError("UIIngame: the level has no picker to win with");
  HideSkipButton();
}

void UIIngame::OnSkinsButton() {
  if (UIShop* shop = UIShop::Instance()) shop->Activate();
}

void UIIngame::ShowSkipButton() {
  // Set even when there is no button, so that Update stops counting in that case too.
  _isSkipShown = true;
  platform::Image* skip = SkipButton.Get();
  if (!skip) return;
  platform::RectTransform* rt = platform::RectTransform::Of(skip->gameObject());
  // The slide is targeted at this same rect transform, which lets HideSkipButton find and stop it.
  platform::Tweens::KillTarget(rt);
  Handle<platform::RectTransform> h(rt);
  platform::Tweens::To<platform::Vector3>(
      [h] { return h ? h->anchoredPosition3D() : platform::Vector3{}; },
      [h](platform::Vector3 p) {
        if (auto* r = h.Get()) r->setAnchoredPosition3D(p);
      },
      platform::Vector3{kSkipShownX, kSkipY, 0}, 0.3f)
      .SetTarget(rt);
}

// Kills the slide first, or it would carry the button back into view, then jumps to the hidden
// position without a tween. _isSkipShown stays as it is, so after a used skip the count does not
// start again on that level.
void UIIngame::HideSkipButton() {
  platform::Image* skip = SkipButton.Get();
  if (!skip) return;
  platform::RectTransform* rt = platform::RectTransform::Of(skip->gameObject());
  platform::Tweens::KillTarget(rt);
  rt->setAnchoredPosition3D({kSkipHiddenX, kSkipY, 0});
}

void RegisterIngameTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterComponent<UIIngame>("UIIngame", [](auto& f) {
    f.Field("Confetti", &UIIngame::Confetti);
    f.Field("RestartButton", &UIIngame::RestartButton);
    f.Field("SkipButton", &UIIngame::SkipButton);
    f.Field("ShopButton", &UIIngame::ShopButton);
    f.Field("LossNotice", &UIIngame::LossNotice);
  });
}

}  // namespace game
