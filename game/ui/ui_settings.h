#pragma once
// The settings panel: the vibration switch (its knob at x 55 when on, -55 when off), the link to
// the publisher's privacy policy, restore purchase (nothing to restore in this game) and the way
// to the rate-us panel. Opened by the HUD's settings button.
#include <string>

#include "game/ui/ui_element.h"
#include "platform/engine/tween.h"
#include "platform/ui/button.h"
#include "platform/ui/graphic.h"

namespace game {

class UISettings : public UIElement<UISettings> {
 public:
  static constexpr float kKnobOnX = 55, kKnobOffX = -55;

  platform::Handle<platform::Image> VibrationKnobImage;
  platform::Tween _inputTween;
  // The publisher's page, the one the consent screens link to as well.
  std::string PrivacyPolicyUrl = "https://privacy.rixgames.com/privacy";
  // Button bindings of the scene; OpenButton is the HUD's.
  platform::Handle<platform::Button> OpenButton;
  platform::Handle<platform::Button> CloseButton;
  platform::Handle<platform::Button> VibrationButton;
  platform::Handle<platform::Button> PrivacyPolicyButton;
  platform::Handle<platform::Button> RestorePurchaseButton;
  platform::Handle<platform::Button> RateUsButton;
  // The switch's own image takes these, so on and off read apart at a glance.
  platform::Color SwitchOnColor{0.18f, 0.8f, 0.44f, 1};
  platform::Color SwitchOffColor{0.72f, 0.76f, 0.8f, 1};

  void Awake() override;
  void Activate() override;
  void Deactivate() override;
  // Flips and saves the setting; turning it on gives one light pulse as feedback.
  void ToggleVibration();
  void OnPrivacyPolicyButton();
  void OnRestorePurchase() {}

 private:
  void PlaceKnob();
};

// Registers UISettings and UIRateUs (and the platform UI types first). Idempotent.
void RegisterSettingsTypes();

}  // namespace game
