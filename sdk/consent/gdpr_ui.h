#pragma once
// The consent screens on their own overlay canvas: the initial screen, the warning and "did not
// share" screens, the two privacy settings panels (with and without ads consent), the delete
// screen and the support banner. Each screen fills its texts from the stored consent texts
// ("RIX.GDPR") when it is first shown, falling back to its designed texts. The layout, the
// designed texts and which button calls which handler are the screens template's
// ("Prefabs/GDPRScreens"), which GDPRUI places on its canvas unless its screens are set already.
#include <memory>
#include <optional>
#include <string>

#include "platform/engine/object.h"
#include "platform/engine/reflect.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "sdk/consent/gdpr.h"
#include "sdk/core/singleton.h"

namespace rix {

// A two-state switch drawn as an image; clicking its button is wired by the screen.
class UIToggleButton : public RixComponent {
 public:
  platform::Handle<platform::Image> Base;
  std::shared_ptr<platform::Sprite> TurnedOffSprite;
  std::shared_ptr<platform::Sprite> TurnedOnSprite;
  bool State = false;

  void Awake() override { SetAppearance(); }
  void Toggle();
  void SetState(bool state);
  void SetAppearance();
};

// A text element whose own text is a link.
class UILinkText : public RixComponent {
 public:
  platform::Handle<platform::Text> Text;
  void OnLinkClicked();
};

class UIInitialGDPR : public RixComponent {
 public:
  platform::Handle<platform::Text> TitleText, DescText, RowAdvertisingText, RowAnalyticsText,
      RowPrivacyText, AcceptButtonText;
  platform::Handle<UIToggleButton> KELPrivacyToggle, AdsToggle, AgeToggle;
  platform::Handle<platform::Button> StartButton;

  void Start() override;
  void OnDisable() override { ResetChoices(); }
  void OnTogglePrivacy();
  void OnToggleAds();
  void OnToggleAnalytics();  // switches AgeToggle
  void OnAcceptButton();
  void OnPrivacyPolicyButton();
  void OnAdLinkButton();
  void OnAnalyticsButton();

 private:
  void ResetChoices();
  void RefreshStartButton();
};

// Base of the two screens that confirm a refusal: the warning screen and the "did not share"
// screen. Same fields, the same cancel (back to the settings panel); they differ in their texts
// ("warning_*" or "warning_result_*") and in what accepting does.
class UIConsentConfirmGDPR : public RixComponent {
 public:
  bool AdConsentGiven = false, AnalyticConsentGiven = false, IsForFirstConsent = false;
  platform::Handle<platform::Text> TitleText, DescText, BackButtonText, ConfirmText;

  void Start() override;
  virtual void OnAcceptButtonClicked() = 0;
  void OnCancelButtonClicked();

 protected:
  explicit UIConsentConfirmGDPR(bool resultTexts) : resultTexts_(resultTexts) {}

 private:
  bool resultTexts_;
};

class UIWarningGDPR : public UIConsentConfirmGDPR {
 public:
  UIWarningGDPR() : UIConsentConfirmGDPR(false) {}
  void OnAcceptButtonClicked() override;
};

class UIDidNotSharePanelGDPR : public UIConsentConfirmGDPR {
 public:
  UIDidNotSharePanelGDPR() : UIConsentConfirmGDPR(true) {}
  void OnAcceptButtonClicked() override;
};

// A first-consent screen with one switch per purpose. GDPRUI does not place it; a canvas
// template may.
class UIFirstConsentGDPR : public RixComponent {
 public:
  platform::Handle<UIToggleButton> AdvertisingToggle, AnalyticsToggle;

  void OnToggleAdvertising();
  void OnToggleAnalytics();
  // Both on: hides its own object and gives consent; otherwise the warning screen.
  void OnSaveButtonClicked();
  void OnBackButtonClicked();
};

// The learn-more screen, filled from "learn_more_*" when first shown. GDPRUI does not place it.
class UILearnMoreGDPR : public RixComponent {
 public:
  platform::Handle<platform::Text> GameTitle, DescText, Row1Text, Row2Text, Row3Text, Desc2Text,
      AcceptButtonText;

  void Start() override;
  void OnPrivacySettingsButtonClicked();
};

// Privacy settings when ads consent was not given.
class UISettingsPanelGDPR : public RixComponent {
 public:
  platform::Handle<platform::Text> TitleText, DescText, ButtonText;
  platform::Handle<UIToggleButton> AdvertisingToggle;
  platform::Handle<platform::Text> AdvertisingToggleText, AccessOrModifyText, DeleteMyDataText;

  void Start() override;
  void OnEnable() override;
  void OnToggleAdvertising();
  void OnSaveButtonClicked();
  void OnLinkClicked();
  void OnAccessModifyClicked();
  void OnDeleteMyDataClicked();
};

// Privacy settings when ads consent was given; a link in the description switches to link mode.
class UISettingsPanelGDPROn : public RixComponent, public platform::IPointerHandler {
 public:
  platform::Handle<platform::Text> TitleText, DescText, ButtonText;

  // A tap on any link of the description.
  void OnPointerClick(const platform::PointerEventData& e);
  void OnPointerClicked(const platform::PointerEventData& e) override { OnPointerClick(e); }
  void OnEnable() override;
  void OnDisable() override { _isHyperLinkClicked = false; }
  void OnHyperLinkClicked();
  void OnSaveButtonClicked();
  bool IsHyperLinkClicked() const { return _isHyperLinkClicked; }

 private:
  bool _isHyperLinkClicked = false;
};

class UIDeleteGDPR : public RixComponent, public platform::IPointerHandler {
 public:
  platform::Handle<platform::Text> TitleText, DescText, BackButtonText;
  bool AdsConsent = false, AnalyticsConsent = false;  // not used

  void Start() override;
  // A tap on a link of the description opens its target; one starting with "/" is a page of
  // the privacy site.
  void OnPointerClick(const platform::PointerEventData& e);
  void OnPointerClicked(const platform::PointerEventData& e) override { OnPointerClick(e); }
  void OnClose();
};

class UISupportBannerGDPR : public RixComponent {
 public:
  platform::Handle<platform::Text> Text;

  void Start() override;
  void OnPrivacyButtonClicked();
  void OnCloseButtonClicked();
};

class GDPRUI : public AutoComponentSingleton<GDPRUI> {
 public:
  platform::Handle<UIInitialGDPR> InitialScreen;
  platform::Handle<UIWarningGDPR> WarningScreen;
  platform::Handle<UISupportBannerGDPR> SupportBanner;
  platform::Handle<UIDidNotSharePanelGDPR> LastScreen;
  platform::Handle<UISettingsPanelGDPR> SettingsPanelOff;
  platform::Handle<UISettingsPanelGDPROn> SettingsPanelOn;
  platform::Handle<UIDeleteGDPR> DeletePanel;

  // The screens placed on the canvas when the fields above are not set.
  platform::TemplateRef Screens{"Prefabs/GDPRScreens"};

  // Base of the publisher's privacy pages ("/privacy", "/consent", "/terms", "/request").
  static std::string PrivacySite;
  static void OpenPrivacyPage(const std::string& path);

  void Awake() override;
  // Binds the canvas to the scene's main camera, which changes with the scene.
  void OnEnable() override;

  void ActivateInitialScreen();
  void ActivateFirstConsentScreen();
  void ActivateWarningScreen(bool adOption, bool analyticOption, bool isForFirstConsent);
  void ActivateLastScreen(bool adConsent, bool analyticsConsent);
  void ActivateSettingsPanel();
  void ActivateDeleteScreen();
  void ActivateSupportBanner();
  void DeactivateAllScreens();
  // These only hide the screens.
  void ActivateLearnMoreScreen() { DeactivateAllScreens(); }
  void ActivateConsentScreen() { DeactivateAllScreens(); }
  void ActivatePartnersPanel(bool /*toAnalytics*/) { DeactivateAllScreens(); }
  void ActivateAccessModifyScreen(bool /*adsConsent*/, bool /*analyticsConsent*/) {
    DeactivateAllScreens();
  }
  void ActivatePopup(const std::string&, const std::string&) {}
  void ShowPopup(const std::string&, const std::string&) {}

  platform::Canvas* canvas() const { return _canvas.Get(); }

 private:
  void PlaceScreens();
  platform::Handle<platform::Canvas> _canvas;
};

// The consent screens' component types, their fields and the handlers templates may name.
void RegisterConsentTypes();

namespace gdpr_texts {
// The stored consent texts; none when the key is absent or does not hold such a record.
std::optional<GDPRLocalization> Load();
// Every "[REPLACE_GAME_NAME]" replaced by the product name.
std::string WithGameName(std::string text);
}  // namespace gdpr_texts

}  // namespace rix
