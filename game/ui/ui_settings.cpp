/*
 * Connects the settings panel's buttons to their actions and keeps the vibration switch in step
 * with the player data. The setting is stored inverted, as VibrationDisabled, and the panel keeps
 * no copy of it: PlaceKnob reads it at every opening and after every successful toggle. The
 * registration at the end also covers the rate-us panel.
 */
#include "game/ui/ui_settings.h"

#include "game/flow/player_data.h"
#include "game/ui/ui_rate_us.h"
#include "game/ui/ui_rewards.h"
#include "platform/engine/log.h"
#include "platform/services/haptics.h"
#include "platform/services/url_opener.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_system.h"

namespace game {

using platform::Handle;

namespace {
// A button that is not bound in the scene is skipped, so a layout may leave out any of them.
template <class F>
void Bind(platform::Component* owner, const Handle<platform::Button>& button, F fn) {
  if (platform::Button* b = button.Get()) b->onClick.Subscribe(owner, std::move(fn));
}
}  // namespace

void UISettings::Awake() {
  Handle<UISettings> self(this);
  Bind(this, OpenButton, [self] {
    if (auto* s = self.Get()) s->Activate();
  });
  Bind(this, CloseButton, [self] {
    if (auto* s = self.Get()) s->Deactivate();
  });
  Bind(this, VibrationButton, [self] {
    if (auto* s = self.Get()) s->ToggleVibration();
  });
  Bind(this, PrivacyPolicyButton, [self] {
    if (auto* s = self.Get()) s->OnPrivacyPolicyButton();
  });
  Bind(this, RestorePurchaseButton, [self] {
    if (auto* s = self.Get()) s->OnRestorePurchase();
  });
  // The rate-us panel is looked up at the click, not here, so it need not exist yet when this
  // panel wakes.
  Bind(this, RateUsButton, [] {
    if (UIRateUs* rate = UIRateUs::Instance()) rate->Activate();
  });
}

void UISettings::PlaceKnob() {
  PlayerData* data = rewards::Data();
  // Missing player data counts as vibration on, the same as a stored VibrationDisabled of false.
  const bool on = !(data && data->Model.VibrationDisabled);
  if (platform::Button* b = VibrationButton.Get())
    if (auto* back = b->GetComponent<platform::Image>())
      back->setColor(on ? SwitchOnColor : SwitchOffColor);
  if (platform::Image* knob = VibrationKnobImage.Get())
    platform::RectTransform::Of(knob->gameObject())
        ->setAnchoredPosition3D({on ? kKnobOnX : kKnobOffX, 0, 0});
}

void UISettings::Activate() {
  _inputTween.Kill();
  // Done before the base class opens the panel, so the switch already shows the stored state when
  // it appears.
  PlaceKnob();
  UIElement<UISettings>::Activate();
}

void UISettings::Deactivate() {
  _inputTween.Kill();
  UIElement<UISettings>::Deactivate();
}

// The stored flag changes first, and the pulse and the knob then follow from it. Turning off,
// VibrationDisabled goes from false to true, is saved, gives no pulse and puts the knob at -55.
// Without player data nothing changes, so the switch never shows a state that could not be kept.
void UISettings::ToggleVibration() {
  PlayerData* data = rewards::Data();
  if (!data) {
    platform::Debug::LogError("UISettings: no player data to keep the vibration setting in");
    return;
  }
  data->Model.VibrationDisabled = !data->Model.VibrationDisabled;
  data->SaveData();
  // Feedback goes straight to the motor: the game's gate would throttle it.
  if (!data->Model.VibrationDisabled) platform::Haptics::Pulse(platform::HapticType::LightImpact);
  _inputTween.Kill();
  PlaceKnob();
}

void UISettings::OnPrivacyPolicyButton() {
  if (!platform::UrlOpener::OpenURL(PrivacyPolicyUrl))
    platform::Debug::LogError("UISettings: the privacy policy link was refused");
}

void RegisterSettingsTypes() {
  using platform::TypeRegistry;
  platform::RegisterUiTypes();
  // Only fields set by authored data are listed; run-time state such as _inputTween stays out.
  TypeRegistry::RegisterComponent<UISettings>("UISettings", [](auto& f) {
    using S = UISettings;
    f.Field("VibrationKnobImage", &S::VibrationKnobImage);
    f.Field("PrivacyPolicyUrl", &S::PrivacyPolicyUrl);
    f.Field("OpenButton", &S::OpenButton);
    f.Field("CloseButton", &S::CloseButton);
    f.Field("VibrationButton", &S::VibrationButton);
    f.Field("PrivacyPolicyButton", &S::PrivacyPolicyButton);
    f.Field("RestorePurchaseButton", &S::RestorePurchaseButton);
    f.Field("RateUsButton", &S::RateUsButton);
    f.Field("SwitchOnColor", &S::SwitchOnColor);
    f.Field("SwitchOffColor", &S::SwitchOffColor);
  });
  TypeRegistry::RegisterComponent<UIRateUs>("UIRateUs", [](auto& f) {
    f.Field("StarImages", &UIRateUs::StarImages);
    f.Field("FullStarSprite", &UIRateUs::FullStarSprite);
    f.Field("EmptyStarSprite", &UIRateUs::EmptyStarSprite);
    f.Field("RateText", &UIRateUs::RateText);
  });
}

}  // namespace game
