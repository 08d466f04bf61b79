#include "sdk/consent/gdpr_ui.h"

#include <functional>
#include <stdexcept>

#include "platform/engine/application.h"
#include "platform/engine/camera.h"
#include "platform/services/url_opener.h"
#include "platform/storage/preference_store.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_build.h"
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

std::string GDPRUI::PrivacySite = "https://privacy.rixgames.com";

void GDPRUI::OpenPrivacyPage(const std::string& path) {
  platform::UrlOpener::OpenURL(PrivacySite + path);
}

namespace gdpr_texts {

std::optional<GDPRLocalization> Load() {
  if (!platform::PlayerPrefs::HasKey(Constants::GDPRPrefKey)) return std::nullopt;
  const nlohmann::json j = nlohmann::json::parse(
      platform::PlayerPrefs::GetString(Constants::GDPRPrefKey), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    return j.get<GDPRLocalization>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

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

using platform::ui::Hex;
using platform::ui::Node;
using platform::ui::Stretch;

GDPRUI* Ui() {
  return GDPRUI::Instance();
}

// The link of `text` under a tap, hit-tested through the camera the consent canvas is bound to.
int LinkUnder(const Handle<Text>& text, const platform::PointerEventData& e) {
  if (!text) return -1;
  const platform::Camera* camera = nullptr;
  if (GDPRUI* ui = Ui(); ui && ui->canvas()) camera = ui->canvas()->worldCamera.Get();
  if (!camera) camera = platform::Camera::main();
  return text->FindIntersectingLink(e.position, camera);
}

// New text = the field when it is non-empty, else the element's current text.
void Fill(Handle<Text>& element, const std::string& field) {
  if (!element) throw std::runtime_error("consent screen text element is missing");
  element->text = StringUtils::GetValueOrOriginal(field, element->text);
}

void FillTitleWithGameName(Handle<Text>& element, const std::string& field) {
  if (!element) throw std::runtime_error("consent screen title is missing");
  element->text = StringUtils::GetValueOrOriginal(gdpr_texts::WithGameName(field),
                                                  gdpr_texts::WithGameName(element->text));
}

void SubstituteGameName(Handle<Text>& element) {
  if (element) element->text = gdpr_texts::WithGameName(element->text);
}

// ---- building the designed screens

const Color kPanel = Hex("#1E2433");
const Color kCard = Hex("#FFFFFF");
const Color kInk = Hex("#1E2433");
const Color kAccent = Hex("#2E86DE");
const Color kLink = Hex("#2E86DE");
const Color kMuted = Hex("#8A93A6");

Text* AddText(Transform* parent, const std::string& name, const std::string& text, Vector2 pos,
              Vector2 size, float fontSize, Color color = kInk, bool bold = false) {
  Text* t = platform::ui::AddText(parent, name, pos, size, fontSize, color, bold);
  t->text = text;
  return t;
}

Button* AddButton(Transform* parent, const std::string& name, const std::string& label, Vector2 pos,
                  Vector2 size, Color fill, Text** labelOut, platform::Component* owner,
                  std::function<void()> onClick, Color ink = Color{1, 1, 1, 1}) {
  Button* b = platform::ui::AddButton(parent, name, pos, size, fill, 24);
  Text* t = AddText(b->transform(), "Text", label, {0, 0}, size, 40, ink, true);
  if (labelOut) *labelOut = t;
  b->onClick.Subscribe(owner, std::move(onClick));
  return b;
}

std::shared_ptr<platform::Sprite> ToggleSprite(Color c) {
  auto s = std::make_shared<platform::Sprite>();
  s->shape = platform::ImageShape::RoundedRect;
  s->cornerRadius = 30;
  s->color = c;
  return s;
}

UIToggleButton* AddToggle(Transform* parent, const std::string& name, Vector2 pos,
                          platform::Component* owner, std::function<void()> onClick) {
  GameObject* go = Node(parent, name, pos, {120, 64});
  Image* image = go->AddComponent<Image>();
  Button* b = go->AddComponent<Button>();
  b->targetGraphic = Handle<platform::Graphic>(image);
  b->onClick.Subscribe(owner, std::move(onClick));
  UIToggleButton* toggle = go->AddComponent<UIToggleButton>();
  toggle->Base = Handle<Image>(image);
  toggle->TurnedOffSprite = ToggleSprite(kMuted);
  toggle->TurnedOnSprite = ToggleSprite(Hex("#27AE60"));
  toggle->SetAppearance();
  // The check mark: a small knob that moves with the state is drawn by the sprite colour alone.
  return toggle;
}

// A full-screen dimmed panel with a white card; returns the card.
Transform* AddScreen(Transform* canvas, const std::string& name, GameObject** screenOut,
                     Vector2 cardSize = {940, 1500}) {
  GameObject* screen = Stretch(canvas, name);
  Image* dim = screen->AddComponent<Image>();
  dim->setColor(Color{kPanel.r, kPanel.g, kPanel.b, 0.92f});  // blocks the game below
  GameObject* card = Node(screen->transform(), "Card", {0, 0}, cardSize);
  Image* bg = card->AddComponent<Image>();
  bg->shape = platform::ImageShape::RoundedRect;
  bg->cornerRadius = 40;
  bg->setColor(kCard);
  *screenOut = screen;
  return card->transform();
}

template <class T>
Handle<Text> H(T* t) {
  return Handle<Text>(t);
}

}  // namespace

// ---- UIToggleButton

void UIToggleButton::Toggle() {
  State = !State;
  SetAppearance();
}

void UIToggleButton::SetState(bool state) {
  State = state;
  SetAppearance();
}

void UIToggleButton::SetAppearance() {
  if (Base) Base->sprite = State ? TurnedOnSprite : TurnedOffSprite;
}

void UILinkText::OnLinkClicked() {
  if (Text) platform::UrlOpener::OpenURL(Text->text);
}

// ---- initial screen

void UIInitialGDPR::ResetChoices() {
  if (KELPrivacyToggle) KELPrivacyToggle->SetState(false);
  if (AdsToggle) AdsToggle->SetState(false);
  if (AgeToggle) AgeToggle->SetState(false);
  if (StartButton) StartButton->setInteractable(false);
}

void UIInitialGDPR::RefreshStartButton() {
  if (!StartButton) return;
  StartButton->setInteractable(KELPrivacyToggle && KELPrivacyToggle->State && AgeToggle &&
                               AgeToggle->State);
}

void UIInitialGDPR::Start() {
  ResetChoices();
  try {
    const std::optional<GDPRLocalization> texts = gdpr_texts::Load();
    if (!texts) {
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
  if (AgeToggle) AgeToggle->Toggle();
  RefreshStartButton();
}

void UIInitialGDPR::OnAcceptButton() {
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
  if (GDPRUI* ui = Ui()) ui->ActivateSettingsPanel();
}

void UIWarningGDPR::OnAcceptButtonClicked() {
  if (AdConsentGiven) {
    if (GDPRUI* ui = Ui()) ui->DeactivateAllScreens();
    GDPR::Instance().GiveConsent(AdConsentGiven);
  } else if (GDPRUI* ui = Ui()) {
    ui->ActivateLastScreen(false, true);
  }
}

void UIDidNotSharePanelGDPR::OnAcceptButtonClicked() {
  GDPR::Instance().GiveConsent(AdConsentGiven);
  if (GDPRUI* ui = Ui()) {
    ui->DeactivateAllScreens();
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
  const bool advertising = AdvertisingToggle && AdvertisingToggle->State;
  const bool analytics = AnalyticsToggle && AnalyticsToggle->State;
  if (advertising && analytics) {
    gameObject()->SetActive(false);
    GDPR::Instance().GiveConsent(true);
  } else if (GDPRUI* ui = Ui()) {
    ui->ActivateWarningScreen(advertising, analytics, true);
  }
}

void UIFirstConsentGDPR::OnBackButtonClicked() {
  if (GDPRUI* ui = Ui()) ui->DeactivateAllScreens();
}

void UILearnMoreGDPR::Start() {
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
  if (GDPRUI* ui = Ui()) ui->ActivateInitialScreen();
}

// ---- settings panels

void UISettingsPanelGDPR::Start() {
  try {
    const std::optional<GDPRLocalization> t = gdpr_texts::Load();
    if (!t) return;
    Fill(TitleText, t->privacy_title);
    Fill(DescText, t->privacy_desc_off);
    Fill(ButtonText, t->privacy_desc_button);
    Fill(AdvertisingToggleText, t->privacy_row_1);
    Fill(AccessOrModifyText, t->am_title);
    Fill(DeleteMyDataText, t->delete_title);
  } catch (const std::exception& e) {
    Log::Exception(e, "Start");
  }
}

void UISettingsPanelGDPR::OnEnable() {
  if (AdvertisingToggle) AdvertisingToggle->SetState(false);
}

void UISettingsPanelGDPR::OnToggleAdvertising() {
  if (AdvertisingToggle) AdvertisingToggle->Toggle();
}

void UISettingsPanelGDPR::OnSaveButtonClicked() {
  if (AdvertisingToggle && AdvertisingToggle->State) {
    if (GDPRUI* ui = Ui()) ui->DeactivateAllScreens();
    GDPR::Instance().GiveConsent(true);
  } else if (GDPRUI* ui = Ui()) {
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
  if (LinkUnder(DescText, e) >= 0) OnHyperLinkClicked();
}

void UISettingsPanelGDPROn::OnHyperLinkClicked() {
  _isHyperLinkClicked = true;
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
    const GDPRLocalization t =
        nlohmann::json::parse(platform::PlayerPrefs::GetString("KEL.GdprText"))
            .get<GDPRLocalization>();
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
  if (_isHyperLinkClicked)
    ui->ActivateWarningScreen(false, true, true);
  else
    ui->DeactivateAllScreens();
}

// ---- delete screen and support banner

void UIDeleteGDPR::Start() {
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

void UIDeleteGDPR::OnPointerClick(const platform::PointerEventData& e) {
  const int link = LinkUnder(DescText, e);
  if (link < 0) return;
  const std::string target = DescText->LinkTarget(link);
  if (target.starts_with('/'))
    GDPRUI::OpenPrivacyPage(target);
  else if (!target.empty())
    platform::UrlOpener::OpenURL(target);
}

void UIDeleteGDPR::OnClose() {
  if (GDPRUI* ui = Ui()) ui->ActivateSettingsPanel();
}

void UISupportBannerGDPR::Start() {
  const std::optional<GDPRLocalization> t = gdpr_texts::Load();
  if (!t || !Text) return;
  Text->text = t->banner_desc.empty() ? "Support us by allowing data sharing" : t->banner_desc;
}

void UISupportBannerGDPR::OnPrivacyButtonClicked() {
  gameObject()->SetActive(false);
  if (GDPRUI* ui = Ui()) ui->ActivateSettingsPanel();
}

void UISupportBannerGDPR::OnCloseButtonClicked() {
  gameObject()->SetActive(false);
}

// ---- GDPRUI

namespace {
template <class T>
void Show(Handle<T>& screen, bool on) {
  if (screen) screen->gameObject()->SetActive(on);
}
}  // namespace

void GDPRUI::Awake() {
  AutoComponentSingleton<GDPRUI>::Awake();
  platform::Canvas* c = GetComponent<platform::Canvas>();
  if (!c) {
    c = gameObject()->AddComponent<platform::Canvas>();
    c->sortingOrder = 1000;  // above the game's own screens
  }
  if (!GetComponent<platform::GraphicRaycaster>())
    gameObject()->AddComponent<platform::GraphicRaycaster>();
  _canvas = Handle<platform::Canvas>(c);
  if (!InitialScreen) BuildScreens();
}

void GDPRUI::OnEnable() {
  if (_canvas) _canvas->worldCamera = platform::Camera::main();
}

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
  ActivateInitialScreen();
}

void GDPRUI::ActivateWarningScreen(bool adOption, bool analyticOption, bool isForFirstConsent) {
  DeactivateAllScreens();
  if (WarningScreen) {
    WarningScreen->AdConsentGiven = adOption;
    WarningScreen->AnalyticConsentGiven = analyticOption;
    WarningScreen->IsForFirstConsent = isForFirstConsent;
  }
  Show(WarningScreen, true);
}

void GDPRUI::ActivateLastScreen(bool adConsent, bool analyticsConsent) {
  DeactivateAllScreens();
  if (LastScreen) {
    LastScreen->AdConsentGiven = adConsent;
    LastScreen->AnalyticConsentGiven = analyticsConsent;
  }
  Show(LastScreen, true);
}

void GDPRUI::ActivateSettingsPanel() {
  DeactivateAllScreens();
  const auto& result = GDPR::Instance().SessionConsentResult;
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
  Show(SupportBanner, true);
}

void GDPRUI::BuildScreens() {
  Transform* root = transform();
  GameObject* go = nullptr;

  {  // initial screen
    Transform* card = AddScreen(root, "InitialScreen", &go);
    auto* s = go->AddComponent<UIInitialGDPR>();
    s->TitleText = H(AddText(card, "Title", "Welcome to [REPLACE_GAME_NAME]", {0, 640}, {860, 120},
                             60, kInk, true));
    s->DescText = H(AddText(card, "Desc",
                            "We and our partners use data to show you ads and to improve the game. "
                            "Please confirm the points below to continue.",
                            {0, 420}, {840, 300}, 38));
    const float rows[3] = {160, -20, -200};
    s->RowPrivacyText = H(
        AddText(card, "RowPrivacy", "I accept the Privacy Policy", {-90, rows[0]}, {600, 120}, 38));
    s->RowAdvertisingText = H(AddText(card, "RowAds", "Show me ads that fit my interests",
                                      {-90, rows[1]}, {600, 120}, 38));
    s->RowAnalyticsText =
        H(AddText(card, "RowAge", "I am 16 years or older", {-90, rows[2]}, {600, 120}, 38));
    s->KELPrivacyToggle = Handle<UIToggleButton>(
        AddToggle(card, "PrivacyToggle", {340, rows[0]}, s, [s] { s->OnTogglePrivacy(); }));
    s->AdsToggle = Handle<UIToggleButton>(
        AddToggle(card, "AdsToggle", {340, rows[1]}, s, [s] { s->OnToggleAds(); }));
    s->AgeToggle = Handle<UIToggleButton>(
        AddToggle(card, "AgeToggle", {340, rows[2]}, s, [s] { s->OnToggleAnalytics(); }));
    AddButton(
        card, "PrivacyLink", "Privacy Policy", {-280, -360}, {260, 70}, kCard, nullptr, s,
        [s] { s->OnPrivacyPolicyButton(); }, kLink);
    AddButton(
        card, "AdsLink", "Our partners", {0, -360}, {260, 70}, kCard, nullptr, s,
        [s] { s->OnAdLinkButton(); }, kLink);
    AddButton(
        card, "TermsLink", "Terms", {280, -360}, {260, 70}, kCard, nullptr, s,
        [s] { s->OnAnalyticsButton(); }, kLink);
    Text* accept = nullptr;
    s->StartButton = Handle<Button>(AddButton(card, "StartButton", "Accept", {0, -580}, {600, 130},
                                              kAccent, &accept, s, [s] { s->OnAcceptButton(); }));
    s->AcceptButtonText = H(accept);
    InitialScreen = Handle<UIInitialGDPR>(s);
    go->SetActive(false);
  }

  auto buildWarning = [&](auto* s, const char* name, const char* title, const char* desc,
                          const char* back, const char* confirm) {
    Transform* card = AddScreen(root, name, &go, {940, 1100});
    s = go->template AddComponent<std::remove_pointer_t<decltype(s)>>();
    s->TitleText = H(AddText(card, "Title", title, {0, 420}, {860, 120}, 56, kInk, true));
    s->DescText = H(AddText(card, "Desc", desc, {0, 120}, {840, 420}, 38));
    Text* backText = nullptr;
    Text* confirmText = nullptr;
    AddButton(card, "BackButton", back, {0, -250}, {600, 120}, kAccent, &backText, s,
              [s] { s->OnCancelButtonClicked(); });
    AddButton(
        card, "ConfirmButton", confirm, {0, -420}, {600, 100}, kCard, &confirmText, s,
        [s] { s->OnAcceptButtonClicked(); }, kMuted);
    s->BackButtonText = H(backText);
    s->ConfirmText = H(confirmText);
    go->SetActive(false);
    return s;
  };
  WarningScreen = Handle<UIWarningGDPR>(
      buildWarning(static_cast<UIWarningGDPR*>(nullptr), "WarningScreen", "Are you sure?",
                   "Without your consent the ads you see will be less relevant to you.",
                   "Back to settings", "Continue"));
  LastScreen = Handle<UIDidNotSharePanelGDPR>(buildWarning(
      static_cast<UIDidNotSharePanelGDPR*>(nullptr), "LastScreen", "You did not share your data",
      "You can change your choice at any time in the privacy settings.", "Back to settings",
      "Confirm"));

  {  // settings, no ads consent
    Transform* card = AddScreen(root, "SettingsPanelOff", &go, {940, 1300});
    auto* s = go->AddComponent<UISettingsPanelGDPR>();
    s->TitleText =
        H(AddText(card, "Title", "Privacy settings", {0, 520}, {860, 120}, 56, kInk, true));
    s->DescText = H(AddText(card, "Desc", "You are not sharing data for advertising purposes.",
                            {0, 330}, {840, 240}, 38));
    s->AdvertisingToggleText =
        H(AddText(card, "AdsRow", "Personalised advertising", {-90, 140}, {600, 110}, 38));
    s->AdvertisingToggle = Handle<UIToggleButton>(
        AddToggle(card, "AdsToggle", {340, 140}, s, [s] { s->OnToggleAdvertising(); }));
    AddButton(
        card, "PartnersLink", "Our partners", {0, 10}, {400, 70}, kCard, nullptr, s,
        [s] { s->OnLinkClicked(); }, kLink);
    Text* am = nullptr;
    Text* del = nullptr;
    Text* save = nullptr;
    AddButton(
        card, "AccessModify", "Access or modify my data", {0, -110}, {700, 80}, kCard, &am, s,
        [s] { s->OnAccessModifyClicked(); }, kLink);
    AddButton(
        card, "DeleteMyData", "Delete my data", {0, -220}, {700, 80}, kCard, &del, s,
        [s] { s->OnDeleteMyDataClicked(); }, kLink);
    AddButton(card, "SaveButton", "Save my choice", {0, -470}, {600, 130}, kAccent, &save, s,
              [s] { s->OnSaveButtonClicked(); });
    s->AccessOrModifyText = H(am);
    s->DeleteMyDataText = H(del);
    s->ButtonText = H(save);
    SettingsPanelOff = Handle<UISettingsPanelGDPR>(s);
    go->SetActive(false);
  }

  {  // settings, ads consent
    Transform* card = AddScreen(root, "SettingsPanelOn", &go, {940, 1200});
    auto* s = go->AddComponent<UISettingsPanelGDPROn>();
    s->TitleText =
        H(AddText(card, "Title", "Privacy settings", {0, 470}, {860, 120}, 56, kInk, true));
    s->DescText = H(AddText(card, "Desc",
                            "You are sharing data for advertising purposes.\n\n"
                            "<link=\"withdraw\">Stop sharing my data</link>",
                            {0, 120}, {840, 540}, 38));
    Text* save = nullptr;
    AddButton(card, "SaveButton", "Close", {0, -420}, {600, 130}, kAccent, &save, s,
              [s] { s->OnSaveButtonClicked(); });
    s->ButtonText = H(save);
    SettingsPanelOn = Handle<UISettingsPanelGDPROn>(s);
    go->SetActive(false);
  }

  {  // delete screen
    Transform* card = AddScreen(root, "DeletePanel", &go, {940, 1000});
    auto* s = go->AddComponent<UIDeleteGDPR>();
    s->TitleText =
        H(AddText(card, "Title", "Delete my data", {0, 380}, {860, 120}, 56, kInk, true));
    s->DescText = H(AddText(card, "Desc",
                            "To have your data deleted, send us a request through our "
                            "<link=\"/request\">privacy page</link>.",
                            {0, 100}, {840, 380}, 38));
    Text* back = nullptr;
    AddButton(card, "BackButton", "Back", {0, -340}, {600, 130}, kAccent, &back, s,
              [s] { s->OnClose(); });
    s->BackButtonText = H(back);
    DeletePanel = Handle<UIDeleteGDPR>(s);
    go->SetActive(false);
  }

  {  // support banner: a strip at the bottom, above nothing else
    GameObject* banner = Node(root, "SupportBanner", {0, 160}, {1000, 150});
    RectTransform* rt = RectTransform::Of(banner);
    rt->setAnchorMin({0.5f, 0});
    rt->setAnchorMax({0.5f, 0});
    Image* bg = banner->AddComponent<Image>();
    bg->shape = platform::ImageShape::RoundedRect;
    bg->cornerRadius = 30;
    bg->setColor(kPanel);
    auto* s = banner->AddComponent<UISupportBannerGDPR>();
    s->Text = H(AddText(banner->transform(), "Text", "Support us by allowing data sharing",
                        {-130, 0}, {640, 130}, 34, Color{1, 1, 1, 1}));
    AddButton(banner->transform(), "PrivacyButton", "Settings", {305, 0}, {200, 90}, kAccent,
              nullptr, s, [s] { s->OnPrivacyButtonClicked(); });
    AddButton(banner->transform(), "CloseButton", "X", {450, 0}, {70, 70}, kPanel, nullptr, s,
              [s] { s->OnCloseButtonClicked(); });
    SupportBanner = Handle<UISupportBannerGDPR>(s);
    banner->SetActive(false);
  }
}

}  // namespace rix
