/*
 * Fills the consent screens with the stored texts, reacts to their buttons and switches between
 * them. GDPRUI holds the screens and hides its full set before showing another one; the support
 * banner is handled apart. Agreeing goes to GDPR::GiveConsent, while refusing on the initial
 * screen leads through the warning screen and then the last screen before anything is recorded.
 * The settings panel shown depends on GDPR's SessionConsentResult. Text loading is forgiving: with
 * no usable stored texts, a screen mostly keeps the wording its elements already have.
 * RegisterConsentTypes binds fields and actions to string names.
 */
#include "sdk/consent/gdpr_ui.h"

#include <functional>
#include <stdexcept>

#include "platform/engine/application.h"
#include "platform/engine/camera.h"
#include "platform/services/url_opener.h"
#include "platform/storage/preference_store.h"
#include "platform/ui/rect_transform.h"
#include "sdk/core/constants.h"
#include "sdk/core/log.h"
#include "sdk/core/string_utils.h"

namespace rix {

using platform::Button;
using platform::Color;
using platform::GameObject;
using platform::Handle;
using platform::Image;
using platform::RectTransform;
using platform::Text;
using platform::Transform;
using platform::Vector2;

// Has no trailing slash: OpenPrivacyPage simply appends the path, and its callers pass paths that
// begin with one.
std::string GDPRUI::PrivacySite = "https://privacy.rixgames.com";

void GDPRUI::OpenPrivacyPage(const std::string& path) {
  platform::UrlOpener::OpenURL(PrivacySite + path);
}

namespace gdpr_texts {

// Returns nothing when the key is absent, the stored string is not a JSON object, or a member is
// not text. Callers therefore handle one "no texts" case and need not tell these apart.
std::optional<GDPRLocalization> Load() {
  if (!platform::PlayerPrefs::HasKey(Constants::GDPRPrefKey)) return std::nullopt;
  // With exceptions turned off, malformed JSON gives a discarded value, which the object check
  // below rejects.
  const nlohmann::json j = nlohmann::json::parse(
      platform::PlayerPrefs::GetString(Constants::GDPRPrefKey), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    return j.get<GDPRLocalization>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Replaces each placeholder in its own copy of the text. The search resumes behind the inserted
// name, so a name that itself contained the placeholder could not loop forever. With the name
// "Ab", "Hi [REPLACE_GAME_NAME]!" matches at 3, becomes "Hi Ab!" and the search goes on from 5.
std::string WithGameName(std::string text) {
  static const std::string token = "[REPLACE_GAME_NAME]";
  const std::string name = platform::Application::productName();
  for (size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + name.size()))
    text.replace(at, token.size(), name);
  return text;
}

}  // namespace gdpr_texts

namespace {

GDPRUI* Ui() {
  return GDPRUI::Instance();
}

// The link of `text` under a tap, hit-tested through the camera the consent canvas is bound to.
int LinkUnder(const Handle<Text>& text, const platform::PointerEventData& e) {
  // -1 means no link. Link indexes start at 0, so callers must compare with 0 and not test for a
  // nonzero value.
  if (!text) return -1;
  const platform::Camera* camera = nullptr;
  if (GDPRUI* ui = Ui(); ui && ui->canvas()) camera = ui->canvas()->worldCamera.Get();
  // Used when there is no GDPRUI, it has no canvas, or the canvas has no camera bound.
  if (!camera) camera = platform::Camera::main();
  return text->FindIntersectingLink(e.position, camera);
}

// New text = the field when it is non-empty, else the element's current text.
void Fill(Handle<Text>& element, const std::string& field) {
  // Throwing ends the caller's whole run of Fill calls. In UIInitialGDPR::Start a missing
  // RowAnalyticsText leaves the title, description and advertising row filled, while the privacy
  // row and accept button keep their old wording.
  if (!element) throw std::runtime_error("consent screen text element is missing");
  element->text = StringUtils::GetValueOrOriginal(field, element->text);
}

void FillTitleWithGameName(Handle<Text>& element, const std::string& field) {
  if (!element) throw std::runtime_error("consent screen title is missing");
  // The fallback is substituted too, because the element's own wording may contain the
  // placeholder.
  element->text = StringUtils::GetValueOrOriginal(gdpr_texts::WithGameName(field),
                                                  gdpr_texts::WithGameName(element->text));
}

// Skips a missing element where the two helpers above throw. It is called from catch blocks, where
// another exception would escape from Start.
void SubstituteGameName(Handle<Text>& element) {
  if (element) element->text = gdpr_texts::WithGameName(element->text);
}

}  // namespace

// ---- UIToggleButton

void UIToggleButton::Toggle() {
  State = !State;
  SetAppearance();
}

// Sets a known state whatever the current one is, and redraws; screens use it to reset their
// toggles.
void UIToggleButton::SetState(bool state) {
  State = state;
  SetAppearance();
}

void UIToggleButton::SetAppearance() {
  // The sprite only mirrors State. Without Base the state still changes, and State is what the
  // screens read when saving.
  if (Base) Base->sprite = State ? TurnedOnSprite : TurnedOffSprite;
}

void UILinkText::OnLinkClicked() {
  // The visible text doubles as the address, so changing the label changes what is opened.
  if (Text) platform::UrlOpener::OpenURL(Text->text);
}

// ---- initial screen

void UIInitialGDPR::ResetChoices() {
  // All choices begin as off, so consent takes a deliberate tap. The start button is locked to
  // match, since RefreshStartButton would give the same answer for these states.
  if (KELPrivacyToggle) KELPrivacyToggle->SetState(false);
  if (AdsToggle) AdsToggle->SetState(false);
  if (AgeToggle) AgeToggle->SetState(false);
  if (StartButton) StartButton->setInteractable(false);
}

// Needs both the privacy and the age toggle; a missing toggle counts as off. The ads toggle is
// left out on purpose of the condition: privacy on, age on and ads off still enables the button,
// and OnAcceptButton then deals with the refusal.
void UIInitialGDPR::RefreshStartButton() {
  if (!StartButton) return;
  StartButton->setInteractable(KELPrivacyToggle && KELPrivacyToggle->State && AgeToggle &&
                               AgeToggle->State);
}

void UIInitialGDPR::Start() {
  // Done before the texts load, so a failure there cannot leave the toggles or the button in a
  // stale state.
  ResetChoices();
  try {
    const std::optional<GDPRLocalization> texts = gdpr_texts::Load();
    if (!texts) {
      // The built-in wording stays, but its title may still hold the placeholder.
      SubstituteGameName(TitleText);
      return;
    }
    FillTitleWithGameName(TitleText, texts->initial_text_title);
    Fill(DescText, texts->initial_text_desc);
    Fill(RowAdvertisingText, texts->initial_text_ads_consent);
    Fill(RowAnalyticsText, texts->initial_text_analytics);
    Fill(RowPrivacyText, texts->initial_text_privacy_policy);
    Fill(AcceptButtonText, texts->initial_text_accept_button);
  } catch (const std::exception& e) {
    Log::Exception(e, "Start");
    // If the title was filled before the exception, its placeholders are already gone and this
    // normally changes nothing.
    SubstituteGameName(TitleText);
  }
}

void UIInitialGDPR::OnTogglePrivacy() {
  if (KELPrivacyToggle) KELPrivacyToggle->Toggle();
  RefreshStartButton();
}

void UIInitialGDPR::OnToggleAds() {
  if (AdsToggle) AdsToggle->Toggle();
  RefreshStartButton();
}

void UIInitialGDPR::OnToggleAnalytics() {
  // The analytics action flips AgeToggle. That toggle unlocks the start button and is also passed
  // to the warning screen as the analytics option.
  if (AgeToggle) AgeToggle->Toggle();
  RefreshStartButton();
}

void UIInitialGDPR::OnAcceptButton() {
  // Only the ads toggle decides here. When it is off nothing is recorded yet: the warning screen
  // opens and the completion handler stays pending.
  if (AdsToggle && AdsToggle->State) {
    GDPR::Instance().GiveConsent(true);
    if (GDPRUI* ui = Ui()) ui->DeactivateAllScreens();
  } else if (GDPRUI* ui = Ui()) {
    ui->ActivateWarningScreen(false, AgeToggle && AgeToggle->State, false);
  }
}

void UIInitialGDPR::OnPrivacyPolicyButton() {
  GDPRUI::OpenPrivacyPage("/privacy");
}
void UIInitialGDPR::OnAdLinkButton() {
  GDPRUI::OpenPrivacyPage("/consent");
}
void UIInitialGDPR::OnAnalyticsButton() {
  GDPRUI::OpenPrivacyPage("/terms");
}

// ---- warning and last screens

void UIConsentConfirmGDPR::Start() {
  // resultTexts_ selects one of two sets for the same four elements: the warning_result texts when
  // true, the plain warning texts otherwise. With no stored texts the elements keep their wording.
  try {
    const std::optional<GDPRLocalization> t = gdpr_texts::Load();
    if (!t) return;
    const bool result = resultTexts_;
    Fill(TitleText, result ? t->warning_result_title : t->warning_title);
    Fill(DescText, result ? t->warning_result_desc : t->warning_desc);
    Fill(BackButtonText, result ? t->warning_result_accept_button : t->warning_accept_button);
    Fill(ConfirmText, result ? t->warning_result_confirm : t->warning_confirm);
  } catch (const std::exception& e) {
    Log::Exception(e, "Start");
  }
}

void UIConsentConfirmGDPR::OnCancelButtonClicked() {
  // Going back records no choice. ActivateSettingsPanel picks the panel from the session result,
  // so before a first choice it shows the off panel.
  if (GDPRUI* ui = Ui()) ui->ActivateSettingsPanel();
}

void UIWarningGDPR::OnAcceptButtonClicked() {
  // AdConsentGiven was set by ActivateWarningScreen. When true, as after advertising on and
  // analytics off in UIFirstConsentGDPR, the consent is given here. When false, the refusal needs
  // one more confirmation on the last screen.
  if (AdConsentGiven) {
    // Hidden first because GiveConsent runs a pending completion handler before it returns, and
    // that handler may start the next step.
    if (GDPRUI* ui = Ui()) ui->DeactivateAllScreens();
    GDPR::Instance().GiveConsent(AdConsentGiven);
  } else if (GDPRUI* ui = Ui()) {
    ui->ActivateLastScreen(false, true);
  }
}

void UIDidNotSharePanelGDPR::OnAcceptButtonClicked() {
  // Final step of a refusal. The warning screen opens this one with adConsent false, so the
  // session result becomes {true, false} and a pending handler receives it.
  GDPR::Instance().GiveConsent(AdConsentGiven);
  if (GDPRUI* ui = Ui()) {
    ui->DeactivateAllScreens();
    // DeactivateAllScreens does not touch the banner, so it stays until one of its own buttons
    // hides it.
    ui->ActivateSupportBanner();
  }
}

// ---- first consent and learn more (placed by templates, not by GDPRUI)

void UIFirstConsentGDPR::OnToggleAdvertising() {
  if (AdvertisingToggle) AdvertisingToggle->Toggle();
}

void UIFirstConsentGDPR::OnToggleAnalytics() {
  if (AnalyticsToggle) AnalyticsToggle->Toggle();
}

void UIFirstConsentGDPR::OnSaveButtonClicked() {
  // A missing toggle counts as off and so leads to the warning screen.
  const bool advertising = AdvertisingToggle && AdvertisingToggle->State;
  const bool analytics = AnalyticsToggle && AnalyticsToggle->State;
  if (advertising && analytics) {
    // This screen is not among those DeactivateAllScreens hides, so it has to hide itself.
    gameObject()->SetActive(false);
    GDPR::Instance().GiveConsent(true);
  } else if (GDPRUI* ui = Ui()) {
    // Passes the actual choices on. Advertising on with analytics off arrives as (true, false,
    // true), and accepting the warning then gives ads consent.
    ui->ActivateWarningScreen(advertising, analytics, true);
  }
}

void UIFirstConsentGDPR::OnBackButtonClicked() {
  if (GDPRUI* ui = Ui()) ui->DeactivateAllScreens();
}

void UILearnMoreGDPR::Start() {
  // Follows the initial screen: only the title gets the game name, so only the title is repaired
  // when texts are missing or a Fill throws.
  try {
    const std::optional<GDPRLocalization> t = gdpr_texts::Load();
    if (!t) {
      SubstituteGameName(GameTitle);
      return;
    }
    FillTitleWithGameName(GameTitle, t->learn_more_title);
    Fill(DescText, t->learn_more_desc);
    Fill(Row1Text, t->learn_more_row_1);
    Fill(Row2Text, t->learn_more_row_2);
    Fill(Row3Text, t->learn_more_row_3);
    Fill(AcceptButtonText, t->learn_more_accept_button);
  } catch (const std::exception& e) {
    Log::Exception(e, "Start");
    SubstituteGameName(GameTitle);
  }
}

void UILearnMoreGDPR::OnPrivacySettingsButtonClicked() {
  // Only navigates; the choice is made on the initial screen.
  if (GDPRUI* ui = Ui()) ui->ActivateInitialScreen();
}

// ---- settings panels

void UISettingsPanelGDPR::Start() {
  try {
    const std::optional<GDPRLocalization> t = gdpr_texts::Load();
    if (!t) return;
    Fill(TitleText, t->privacy_title);
    // This panel is for a session without ads consent, hence the "off" description;
    // UISettingsPanelGDPROn uses privacy_desc.
    Fill(DescText, t->privacy_desc_off);
    Fill(ButtonText, t->privacy_desc_button);
    Fill(AdvertisingToggleText, t->privacy_row_1);
    Fill(AccessOrModifyText, t->am_title);
    // The delete screen uses the same text as its title, so the label and the screen it opens
    // agree.
    Fill(DeleteMyDataText, t->delete_title);
  } catch (const std::exception& e) {
    Log::Exception(e, "Start");
  }
}

void UISettingsPanelGDPR::OnEnable() {
  // Clears the toggle on enabling, so a tap left unsaved from an earlier visit is not taken for
  // consent when the panel returns.
  if (AdvertisingToggle) AdvertisingToggle->SetState(false);
}

void UISettingsPanelGDPR::OnToggleAdvertising() {
  if (AdvertisingToggle) AdvertisingToggle->Toggle();
}

void UISettingsPanelGDPR::OnSaveButtonClicked() {
  if (AdvertisingToggle && AdvertisingToggle->State) {
    // Hides the panel before GiveConsent, which may run the completion handler directly.
    if (GDPRUI* ui = Ui()) ui->DeactivateAllScreens();
    GDPR::Instance().GiveConsent(true);
  } else if (GDPRUI* ui = Ui()) {
    // The panel has no analytics toggle, so that option is passed as true; advertising is off in
    // this branch.
    ui->ActivateWarningScreen(false, true, true);
  }
}

void UISettingsPanelGDPR::OnLinkClicked() {
  GDPRUI::OpenPrivacyPage("/consent");
}
void UISettingsPanelGDPR::OnAccessModifyClicked() {
  GDPRUI::OpenPrivacyPage("/request");
}
void UISettingsPanelGDPR::OnDeleteMyDataClicked() {
  if (GDPRUI* ui = Ui()) ui->ActivateDeleteScreen();
}

void UISettingsPanelGDPROn::OnEnable() {
  // Filled on enabling rather than in Start because OnHyperLinkClicked rewrites the description
  // and button. When stored texts exist, enabling the panel again brings back the first-phase
  // wording.
  try {
    const std::optional<GDPRLocalization> t = gdpr_texts::Load();
    if (!t) return;
    Fill(TitleText, t->privacy_title);
    Fill(DescText, t->privacy_desc);
    Fill(ButtonText, t->privacy_button_first_phase);
  } catch (const std::exception& e) {
    Log::Exception(e, "OnEnable");
  }
}

void UISettingsPanelGDPROn::OnPointerClick(const platform::PointerEventData& e) {
  // Index 0 is a valid link. Which link was hit does not matter: each one starts the second phase.
  if (LinkUnder(DescText, e) >= 0) OnHyperLinkClicked();
}

// Second phase of withdrawing consent: the panel explains the effect and the button becomes a save
// button. Nothing is recorded here; the flag makes OnSaveButtonClicked open the warning screen.
void UISettingsPanelGDPROn::OnHyperLinkClicked() {
  _isHyperLinkClicked = true;
  // Used when no text is stored under the key below and also after an exception. It appends to the
  // description, keeping what is shown, and checks each element on its own, so one missing element
  // does not stop the other from changing.
  auto fallback = [this] {
    if (DescText)
      DescText->text +=
          "\n\n\nYou will stop sharing information for Advertising purposes. Please "
          "click on 'Save my choice.'";
    if (ButtonText) ButtonText->text = "Save my choice";
  };
  try {
    if (!platform::PlayerPrefs::HasKey("KEL.GdprText")) {
      fallback();
      return;
    }
    // Unlike gdpr_texts::Load, this parse throws on malformed JSON; the catch below turns that
    // into the fallback wording.
    const GDPRLocalization t =
        nlohmann::json::parse(platform::PlayerPrefs::GetString("KEL.GdprText"))
            .get<GDPRLocalization>();
    // Both elements are checked before either is written, so the panel never mixes a new
    // description with an old button label on this path.
    if (!DescText || !ButtonText)
      throw std::runtime_error("settings panel text element is missing");
    DescText->text = t.privacy_desc + "\n\n\n" + t.privacy_desc_2;
    ButtonText->text = t.privacy_button_second_phase;
  } catch (const std::exception& e) {
    Log::Exception(e, "OnHyperLinkClicked");
    fallback();
  }
}

void UISettingsPanelGDPROn::OnSaveButtonClicked() {
  GDPRUI* ui = Ui();
  if (!ui) return;
  // Without a tap on the link, consent is unchanged and saving just closes the panel. After a tap
  // the user is withdrawing, so the warning screen opens with advertising off.
  if (_isHyperLinkClicked)
    ui->ActivateWarningScreen(false, true, true);
  else
    ui->DeactivateAllScreens();
}

// ---- delete screen and support banner

void UIDeleteGDPR::Start() {
  // A missing element stops the remaining fills; the exception is logged and does not leave Start.
  try {
    const std::optional<GDPRLocalization> t = gdpr_texts::Load();
    if (!t) return;
    Fill(TitleText, t->delete_title);
    Fill(DescText, t->delete_desc);
    Fill(BackButtonText, t->am_back_btn);
  } catch (const std::exception& e) {
    Log::Exception(e, "Start");
  }
}

// Opens the tapped link by the form of its target. "/request" is a path on the privacy site and is
// appended to PrivacySite; any other non-empty target is opened as it stands; an empty one is
// ignored.
void UIDeleteGDPR::OnPointerClick(const platform::PointerEventData& e) {
  const int link = LinkUnder(DescText, e);
  if (link < 0) return;
  // DescText needs no check here: LinkUnder returns -1 for a missing element, and that case has
  // already returned.
  const std::string target = DescText->LinkTarget(link);
  if (target.starts_with('/'))
    GDPRUI::OpenPrivacyPage(target);
  else if (!target.empty())
    platform::UrlOpener::OpenURL(target);
}

void UIDeleteGDPR::OnClose() {
  // Returns to whichever settings panel matches the session result, not to a remembered screen.
  if (GDPRUI* ui = Ui()) ui->ActivateSettingsPanel();
}

// Tells two cases apart: with no stored texts the element keeps its own wording, while stored
// texts with an empty banner_desc give the fixed English sentence. A missing element is skipped
// quietly.
void UISupportBannerGDPR::Start() {
  const std::optional<GDPRLocalization> t = gdpr_texts::Load();
  if (!t || !Text) return;
  Text->text = t->banner_desc.empty() ? "Support us by allowing data sharing" : t->banner_desc;
}

void UISupportBannerGDPR::OnPrivacyButtonClicked() {
  // The banner must hide itself, because the switch to the settings panel leaves it alone.
  gameObject()->SetActive(false);
  if (GDPRUI* ui = Ui()) ui->ActivateSettingsPanel();
}

void UISupportBannerGDPR::OnCloseButtonClicked() {
  gameObject()->SetActive(false);
}

// ---- GDPRUI

namespace {
// Ignores a screen that was not found, so the Activate methods remain callable after PlaceScreens
// failed; they then simply show nothing.
template <class T>
void Show(Handle<T>& screen, bool on) {
  if (screen) screen->gameObject()->SetActive(on);
}
}  // namespace

void GDPRUI::Awake() {
  AutoComponentSingleton<GDPRUI>::Awake();
  // A canvas already on the object is reused with its own sorting order; the order below applies
  // only to one created here.
  platform::Canvas* c = GetComponent<platform::Canvas>();
  if (!c) {
    c = gameObject()->AddComponent<platform::Canvas>();
    c->sortingOrder = 1000;  // above the game's own screens
  }
  if (!GetComponent<platform::GraphicRaycaster>())
    gameObject()->AddComponent<platform::GraphicRaycaster>();
  _canvas = Handle<platform::Canvas>(c);
  // InitialScreen stands for the whole set. If it is already bound, the other screens are not
  // looked up and must be bound as well.
  if (!InitialScreen) PlaceScreens();
}

void GDPRUI::PlaceScreens() {
  // One instance holds all the screens and is parented under this object. An empty reference and a
  // failed instantiation both give null and end in the same logged error.
  GameObject* placed = Screens.empty() ? nullptr : Screens.Instantiate(nullptr, transform());
  if (!placed) {
    Log::Error("the consent screens did not load from \"" + Screens.path() + "\"", "GDPRUI");
    return;
  }
  InitialScreen = placed->GetComponentInChildren<UIInitialGDPR>(true);
  WarningScreen = placed->GetComponentInChildren<UIWarningGDPR>(true);
  LastScreen = placed->GetComponentInChildren<UIDidNotSharePanelGDPR>(true);
  SettingsPanelOff = placed->GetComponentInChildren<UISettingsPanelGDPR>(true);
  SettingsPanelOn = placed->GetComponentInChildren<UISettingsPanelGDPROn>(true);
  DeletePanel = placed->GetComponentInChildren<UIDeleteGDPR>(true);
  SupportBanner = placed->GetComponentInChildren<UISupportBannerGDPR>(true);
}

void GDPRUI::OnEnable() {
  // Bound on enabling so the canvas picks up the main camera of that moment. LinkUnder hit-tests
  // through this same camera, so the two must agree for taps on links to land.
  if (_canvas) _canvas->worldCamera = platform::Camera::main();
}

// Called first by each method that switches screens, which keeps at most one of these six visible.
// A screen added to the set must be listed here too, or it would stay visible behind the next one.
// SupportBanner is left out so that it can outlive a switch.
void GDPRUI::DeactivateAllScreens() {
  Show(InitialScreen, false);
  Show(WarningScreen, false);
  Show(LastScreen, false);
  Show(SettingsPanelOn, false);
  Show(SettingsPanelOff, false);
  Show(DeletePanel, false);
}

void GDPRUI::ActivateInitialScreen() {
  DeactivateAllScreens();
  Show(InitialScreen, true);
}

void GDPRUI::ActivateFirstConsentScreen() {
  // The first step is InitialScreen; UIFirstConsentGDPR plays no part in it.
  ActivateInitialScreen();
}

void GDPRUI::ActivateWarningScreen(bool adOption, bool analyticOption, bool isForFirstConsent) {
  DeactivateAllScreens();
  // The choices are written before the screen is shown, replacing those of an earlier visit.
  // OnAcceptButtonClicked later reads AdConsentGiven to decide whether to give consent or ask
  // again.
  if (WarningScreen) {
    WarningScreen->AdConsentGiven = adOption;
    WarningScreen->AnalyticConsentGiven = analyticOption;
    WarningScreen->IsForFirstConsent = isForFirstConsent;
  }
  Show(WarningScreen, true);
}

void GDPRUI::ActivateLastScreen(bool adConsent, bool analyticsConsent) {
  DeactivateAllScreens();
  // Sets the value that this screen's accept button passes to GiveConsent, so it has to be in
  // place before the screen can be tapped.
  if (LastScreen) {
    LastScreen->AdConsentGiven = adConsent;
    LastScreen->AnalyticConsentGiven = analyticsConsent;
  }
  Show(LastScreen, true);
}

void GDPRUI::ActivateSettingsPanel() {
  DeactivateAllScreens();
  const auto& result = GDPR::Instance().SessionConsentResult;
  // No result yet counts as no consent. The check looks at AdsConsent alone: a result of {false,
  // true}, as after a failed check, opens the on panel, while {true, false} opens the off panel.
  if (result && result->AdsConsent)
    Show(SettingsPanelOn, true);
  else
    Show(SettingsPanelOff, true);
}

void GDPRUI::ActivateDeleteScreen() {
  DeactivateAllScreens();
  Show(DeletePanel, true);
}

void GDPRUI::ActivateSupportBanner() {
  // Shown without hiding anything, since the banner is independent of the current screen.
  Show(SupportBanner, true);
}

// Binds string names to members and handlers. The strings do not follow the C++ names: renaming a
// member leaves its string valid, but changing a string breaks whatever data refers to it. A new
// field or button handler must be added here to be reachable by name.
void RegisterConsentTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterComponent<UIToggleButton>("UIToggleButton", [](auto& f) {
    f.Field("Base", &UIToggleButton::Base);
    f.Field("TurnedOffSprite", &UIToggleButton::TurnedOffSprite);
    f.Field("TurnedOnSprite", &UIToggleButton::TurnedOnSprite);
    f.Field("State", &UIToggleButton::State);
    f.Action("Toggle", &UIToggleButton::Toggle);
  });
  TypeRegistry::RegisterComponent<UILinkText>("UILinkText", [](auto& f) {
    f.Field("Text", &UILinkText::Text);
    f.Action("OnLinkClicked", &UILinkText::OnLinkClicked);
  });
  TypeRegistry::RegisterComponent<UIInitialGDPR>("UIInitialGDPR", [](auto& f) {
    f.Field("TitleText", &UIInitialGDPR::TitleText);
    f.Field("DescText", &UIInitialGDPR::DescText);
    f.Field("RowAdvertisingText", &UIInitialGDPR::RowAdvertisingText);
    f.Field("RowAnalyticsText", &UIInitialGDPR::RowAnalyticsText);
    f.Field("RowPrivacyText", &UIInitialGDPR::RowPrivacyText);
    f.Field("AcceptButtonText", &UIInitialGDPR::AcceptButtonText);
    f.Field("KELPrivacyToggle", &UIInitialGDPR::KELPrivacyToggle);
    f.Field("AdsToggle", &UIInitialGDPR::AdsToggle);
    f.Field("AgeToggle", &UIInitialGDPR::AgeToggle);
    f.Field("StartButton", &UIInitialGDPR::StartButton);
    f.Action("OnTogglePrivacy", &UIInitialGDPR::OnTogglePrivacy);
    f.Action("OnToggleAds", &UIInitialGDPR::OnToggleAds);
    f.Action("OnToggleAnalytics", &UIInitialGDPR::OnToggleAnalytics);
    f.Action("OnAcceptButton", &UIInitialGDPR::OnAcceptButton);
    f.Action("OnPrivacyPolicyButton", &UIInitialGDPR::OnPrivacyPolicyButton);
    f.Action("OnAdLinkButton", &UIInitialGDPR::OnAdLinkButton);
    f.Action("OnAnalyticsButton", &UIInitialGDPR::OnAnalyticsButton);
  });
  // Shared by both confirmation dialogs, since their fields and actions are declared in
  // UIConsentConfirmGDPR. Being generic, it is instantiated once for each registered type.
  auto confirm = [](auto& f) {
    using C = UIConsentConfirmGDPR;
    f.Field("AdConsentGiven", &C::AdConsentGiven);
    f.Field("AnalyticConsentGiven", &C::AnalyticConsentGiven);
    f.Field("IsForFirstConsent", &C::IsForFirstConsent);
    f.Field("TitleText", &C::TitleText);
    f.Field("DescText", &C::DescText);
    f.Field("BackButtonText", &C::BackButtonText);
    f.Field("ConfirmText", &C::ConfirmText);
    // Named through the base class, so the method has to be virtual for each dialog's own accept
    // handler to run.
    f.Action("OnAcceptButtonClicked", &C::OnAcceptButtonClicked);
    f.Action("OnCancelButtonClicked", &C::OnCancelButtonClicked);
  };
  TypeRegistry::RegisterComponent<UIWarningGDPR>("UIWarningGDPR", confirm);
  TypeRegistry::RegisterComponent<UIDidNotSharePanelGDPR>("UIDidNotSharePanelGDPR", confirm);
  TypeRegistry::RegisterComponent<UIFirstConsentGDPR>("UIFirstConsentGDPR", [](auto& f) {
    f.Field("AdvertisingToggle", &UIFirstConsentGDPR::AdvertisingToggle);
    f.Field("AnalyticsToggle", &UIFirstConsentGDPR::AnalyticsToggle);
    f.Action("OnToggleAdvertising", &UIFirstConsentGDPR::OnToggleAdvertising);
    f.Action("OnToggleAnalytics", &UIFirstConsentGDPR::OnToggleAnalytics);
    f.Action("OnSaveButtonClicked", &UIFirstConsentGDPR::OnSaveButtonClicked);
    f.Action("OnBackButtonClicked", &UIFirstConsentGDPR::OnBackButtonClicked);
  });
  TypeRegistry::RegisterComponent<UILearnMoreGDPR>("UILearnMoreGDPR", [](auto& f) {
    f.Field("GameTitle", &UILearnMoreGDPR::GameTitle);
    f.Field("DescText", &UILearnMoreGDPR::DescText);
    f.Field("Row1Text", &UILearnMoreGDPR::Row1Text);
    f.Field("Row2Text", &UILearnMoreGDPR::Row2Text);
    f.Field("Row3Text", &UILearnMoreGDPR::Row3Text);
    f.Field("Desc2Text", &UILearnMoreGDPR::Desc2Text);
    f.Field("AcceptButtonText", &UILearnMoreGDPR::AcceptButtonText);
    f.Action("OnPrivacySettingsButtonClicked", &UILearnMoreGDPR::OnPrivacySettingsButtonClicked);
  });
  TypeRegistry::RegisterComponent<UISettingsPanelGDPR>("UISettingsPanelGDPR", [](auto& f) {
    f.Field("TitleText", &UISettingsPanelGDPR::TitleText);
    f.Field("DescText", &UISettingsPanelGDPR::DescText);
    f.Field("ButtonText", &UISettingsPanelGDPR::ButtonText);
    f.Field("AdvertisingToggle", &UISettingsPanelGDPR::AdvertisingToggle);
    f.Field("AdvertisingToggleText", &UISettingsPanelGDPR::AdvertisingToggleText);
    f.Field("AccessOrModifyText", &UISettingsPanelGDPR::AccessOrModifyText);
    f.Field("DeleteMyDataText", &UISettingsPanelGDPR::DeleteMyDataText);
    f.Action("OnToggleAdvertising", &UISettingsPanelGDPR::OnToggleAdvertising);
    f.Action("OnSaveButtonClicked", &UISettingsPanelGDPR::OnSaveButtonClicked);
    f.Action("OnLinkClicked", &UISettingsPanelGDPR::OnLinkClicked);
    f.Action("OnAccessModifyClicked", &UISettingsPanelGDPR::OnAccessModifyClicked);
    f.Action("OnDeleteMyDataClicked", &UISettingsPanelGDPR::OnDeleteMyDataClicked);
  });
  TypeRegistry::RegisterComponent<UISettingsPanelGDPROn>("UISettingsPanelGDPROn", [](auto& f) {
    f.Field("TitleText", &UISettingsPanelGDPROn::TitleText);
    f.Field("DescText", &UISettingsPanelGDPROn::DescText);
    f.Field("ButtonText", &UISettingsPanelGDPROn::ButtonText);
    // Registered as an action besides being called from OnPointerClick, so the second phase can
    // also be started by name.
    f.Action("OnHyperLinkClicked", &UISettingsPanelGDPROn::OnHyperLinkClicked);
    f.Action("OnSaveButtonClicked", &UISettingsPanelGDPROn::OnSaveButtonClicked);
  });
  TypeRegistry::RegisterComponent<UIDeleteGDPR>("UIDeleteGDPR", [](auto& f) {
    f.Field("TitleText", &UIDeleteGDPR::TitleText);
    f.Field("DescText", &UIDeleteGDPR::DescText);
    f.Field("BackButtonText", &UIDeleteGDPR::BackButtonText);
    f.Action("OnClose", &UIDeleteGDPR::OnClose);
  });
  TypeRegistry::RegisterComponent<UISupportBannerGDPR>("UISupportBannerGDPR", [](auto& f) {
    f.Field("Text", &UISupportBannerGDPR::Text);
    f.Action("OnPrivacyButtonClicked", &UISupportBannerGDPR::OnPrivacyButtonClicked);
    f.Action("OnCloseButtonClicked", &UISupportBannerGDPR::OnCloseButtonClicked);
  });
  TypeRegistry::RegisterComponent<GDPRUI>("GDPRUI", [](auto& f) {
    f.Field("InitialScreen", &GDPRUI::InitialScreen);
    f.Field("WarningScreen", &GDPRUI::WarningScreen);
    f.Field("SupportBanner", &GDPRUI::SupportBanner);
    f.Field("LastScreen", &GDPRUI::LastScreen);
    f.Field("SettingsPanelOff", &GDPRUI::SettingsPanelOff);
    f.Field("SettingsPanelOn", &GDPRUI::SettingsPanelOn);
    f.Field("DeletePanel", &GDPRUI::DeletePanel);
    // Source for PlaceScreens, needed only when InitialScreen above is not bound. The canvas is
    // not registered because Awake finds or creates it.
    f.Field("Screens", &GDPRUI::Screens);
  });
}

}  // namespace rix
