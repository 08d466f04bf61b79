// The consent check against a real backend and the consent screens driven through their
// handlers: every reply shape, the initial → warning → last path, a second choice, the settings
// panels, stored texts that are not JSON, links through the URL opener, native reports that are
// not JSON.
#include "sdk/consent/gdpr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/engine/application.h"
#include "platform/engine/camera.h"
#include "platform/engine/resources.h"
#include "platform/input/input.h"
#include "platform/render/renderer.h"
#include "platform/services/url_opener.h"
#include "platform/storage/preference_store.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_system.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/config/game_config.h"
#include "sdk/consent/gdpr_ui.h"
#include "sdk/consent/stepback_flow.h"
#include "sdk/core/constants.h"
#include "tests/sdk/net/sdk_backend_env.h"

namespace {

using nlohmann::json;
using rix::GDPR;
using rix::GDPRUI;
using rix::SessionConsentResult;

// The consent state and its screens are shared instances, so the constructor resets the choice and
// registers the types before a test body asks for GDPRUI.
class GdprTest : public sdktest::SdkBackendTest {
 protected:
  GdprTest() {
    // The screens come from their template, as in the game.
    platform::RegisterEngineTypes();
    platform::RegisterUiTypes();
    rix::RegisterConsentTypes();
    platform::Resources::SetRoot(ASSETS_DIR);
    GDPR::Instance().Reset();
    // Opened links are written to a file in this backend's directory, which the tests read back
    // instead of starting a browser.
    platform::UrlOpener::SetRecordPath(backend_.Dir() + "/opened_urls.jsonl");
  }
  void SetConsentReply(json reply) {
    backend::ReplyRule r;
    r.json = std::move(reply);
    server().SetReply("/consent/c", r);
  }
  // Starts the check and runs frames until it settles or `frames` passed.
  void StartCheck(double seconds = 5) {
    // Results are collected in a list rather than one variable, so a callback that comes twice is
    // seen as two entries.
    GDPR::Instance().Start("adid-1", [this](SessionConsentResult r) { results_.push_back(r); });
    // The check can end in two ways: with a result, or with the initial screen waiting for the
    // user. Waiting for either keeps the screen case from running into the time limit.
    RunUntil([this] { return !results_.empty() || ShownInitial(); }, seconds);
    RunFrames(3);
  }
  bool ShownInitial() {
    // Both the UI and its initial screen can be absent, which counts as not shown.
    GDPRUI* ui = GDPRUI::Instance();
    return ui && ui->InitialScreen && ui->InitialScreen->gameObject()->activeSelf();
  }
  std::vector<SessionConsentResult> results_;
};

TEST_F(GdprTest, RepliesThatSettleAtOnce) {
  // `expected` holds whether consent was needed, then the ads consent. The support banner goes
  // with refused ads: among these rows it is expected where the result is {true, false}.
  struct Case {
    const char* name;
    json reply;
    SessionConsentResult expected;
    bool banner;
  } cases[] = {
      {"all false",
       json{{"needs_consent", false}, {"has_consent", false}, {"ads_consent", false}},
       {false, true},
       false},
      {"given, no ads",
       json{{"needs_consent", true}, {"has_consent", true}, {"ads_consent", false}},
       {true, false},
       true},
      {"given with ads",
       json{{"needs_consent", false}, {"has_consent", true}, {"ads_consent", true}},
       {false, true},
       false},
      {"empty object", json::object(), {false, true}, false},
      {"flag of wrong type", json{{"has_consent", "yes"}}, {false, true}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    GDPR::Instance().Reset();
    // The row with refused ads leaves the banner on screen, so it is switched off by hand before
    // the next row checks it.
    if (GDPRUI::Instance()->SupportBanner)
      GDPRUI::Instance()->SupportBanner->gameObject()->SetActive(false);
    results_.clear();
    SetConsentReply(c.reply);
    StartCheck();
    // Checked with ASSERT because the next line reads the first element.
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0], c.expected);
    EXPECT_EQ(GDPRUI::Instance()->SupportBanner->gameObject()->activeSelf(), c.banner);
    EXPECT_FALSE(ShownInitial());
  }
  // Unreachable or failing service: not needed, ads consent.
  GDPR::Instance().Reset();
  results_.clear();
  backend::ReplyRule fail;
  // An error status must not leave the game waiting, so the callback is expected here as well.
  fail.status = 500;
  server().SetReply("/consent/c", fail);
  StartCheck();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0], (SessionConsentResult{false, true}));
}

TEST_F(GdprTest, NeedsConsentWaitsForTheScreenPath) {
  // The text object also carries the wording of later screens: warning_title is sent now and
  // checked once the warning screen opens.
  SetConsentReply(json{
      {"needs_consent", true},
      {"has_consent", false},
      {"text", {{"initial_text_title", "Play [REPLACE_GAME_NAME]"}, {"warning_title", "Sure?"}}}});
  StartCheck();
  // The callback is held back until the user has chosen; until then the open screen is the only
  // sign of progress.
  EXPECT_TRUE(results_.empty());
  ASSERT_TRUE(ShownInitial());
  GDPRUI& ui = *GDPRUI::Instance();
  auto& initial = *ui.InitialScreen;
  // The placeholder in the sent title is replaced by the product name before it is shown.
  EXPECT_EQ(initial.TitleText->text, "Play " + platform::Application::productName());
  // The start button stays disabled until both the privacy and the analytics toggle are on; the
  // first one alone is not enough.
  EXPECT_FALSE(initial.StartButton->interactable());
  initial.OnTogglePrivacy();
  EXPECT_FALSE(initial.StartButton->interactable());
  initial.OnToggleAnalytics();
  EXPECT_TRUE(initial.StartButton->interactable());
  initial.OnAcceptButton();  // ads off → warning
  RunFrames(2);
  ASSERT_TRUE(ui.WarningScreen->gameObject()->activeSelf());
  EXPECT_EQ(ui.WarningScreen->TitleText->text, "Sure?");
  ui.WarningScreen->OnAcceptButtonClicked();  // → last screen
  RunFrames(2);
  ASSERT_TRUE(ui.LastScreen->gameObject()->activeSelf());
  ui.LastScreen->OnAcceptButtonClicked();
  ASSERT_EQ(results_.size(), 1u);
  // The refusal is final only after the second confirmation, and the result records consent as
  // needed with ads refused.
  EXPECT_EQ(results_[0], (SessionConsentResult{true, false}));
  EXPECT_TRUE(ui.SupportBanner->gameObject()->activeSelf());
  // The choice is posted in the background, so the test waits for the request to arrive before
  // reading it.
  ASSERT_TRUE(RunUntil([&] { return server().Requests("/consent/s").size() == 1; }));
  EXPECT_EQ(json::parse(server().Requests("/consent/s")[0].text)["ac"], false);
  // A second choice from the settings panel posts again but does not complete again.
  ui.ActivateSettingsPanel();
  RunFrames(2);
  // The panel shown depends on the stored choice: the "off" panel after a refusal and, after the
  // save below, the "on" panel.
  ASSERT_TRUE(ui.SettingsPanelOff->gameObject()->activeSelf());
  ui.SettingsPanelOff->OnToggleAdvertising();
  ui.SettingsPanelOff->OnSaveButtonClicked();
  // The start callback belongs to the check and has already been used, so the new choice shows in
  // SessionConsentResult and not as a second entry here.
  EXPECT_EQ(results_.size(), 1u);
  EXPECT_EQ(*GDPR::Instance().SessionConsentResult, (SessionConsentResult{true, true}));
  ASSERT_TRUE(RunUntil([&] { return server().Requests("/consent/s").size() == 2; }));
  ui.ActivateSettingsPanel();
  EXPECT_TRUE(ui.SettingsPanelOn->gameObject()->activeSelf());
}

TEST_F(GdprTest, TextsThatAreNotJsonKeepTheDesign) {
  // A "text" of the wrong type does not spoil the flags next to it: consent is still asked for,
  // and no texts are stored.
  SetConsentReply(json{{"needs_consent", true}, {"text", "not an object"}});
  StartCheck();
  EXPECT_TRUE(results_.empty());
  EXPECT_FALSE(platform::PlayerPrefs::HasKey(rix::Constants::GDPRPrefKey));
  platform::PlayerPrefs::SetString(rix::Constants::GDPRPrefKey, "{broken");
  // Stored text that does not parse loads as nothing instead of throwing.
  EXPECT_FALSE(rix::gdpr_texts::Load());
  // Link mode with an unreadable "KEL.GdprText": the fallback texts.
  GDPRUI& ui = *GDPRUI::Instance();
  // Giving consent first makes ActivateSettingsPanel show the "on" panel, whose link the test
  // follows.
  GDPR::Instance().GiveConsent(true);
  ui.ActivateSettingsPanel();
  RunFrames(2);
  // Written after the panel opened and before the link is clicked, so the click itself has to cope
  // with the unreadable text.
  platform::PlayerPrefs::SetString("KEL.GdprText", "<<not json>>");
  ui.SettingsPanelOn->OnHyperLinkClicked();
  EXPECT_EQ(ui.SettingsPanelOn->ButtonText->text, "Save my choice");
  ui.SettingsPanelOn->OnSaveButtonClicked();
  // Saving in link mode leads to the warning screen rather than storing a choice at once.
  EXPECT_TRUE(ui.WarningScreen->gameObject()->activeSelf());
}

TEST_F(GdprTest, LinksGoThroughTheOpener) {
  // The opener goes by scheme: file and javascript links are refused with false, and the list
  // below shows that they leave no record either.
  EXPECT_FALSE(platform::UrlOpener::OpenURL("file:///etc/passwd"));
  EXPECT_FALSE(platform::UrlOpener::OpenURL("javascript:alert(1)"));
  EXPECT_TRUE(platform::UrlOpener::OpenURL("market://details?id=x"));
  GDPRUI::Instance();
  GDPRUI::OpenPrivacyPage("/privacy");
  std::ifstream in(platform::UrlOpener::RecordPath());
  std::vector<std::string> urls;
  // The record holds one JSON object per line, in the order the links were opened.
  for (std::string line; std::getline(in, line);) urls.push_back(json::parse(line)["url"]);
  EXPECT_EQ(urls,
            (std::vector<std::string>{"market://details?id=x", GDPRUI::PrivacySite + "/privacy"}));
}

TEST_F(GdprTest, NativeReportsThatAreNotJsonAreDropped) {
  rix::RixGameConfig::Instance().Init();  // the defaults choose the HTTP sender
  rix::RixAnalytics* analytics = rix::RixAnalytics::Instance();
  ASSERT_NE(analytics, nullptr);
  // The analytics session starts here and sends events of its own; the wait below lets them arrive
  // before the log is cleared and the reports begin.
  analytics->Init();
  analytics->SamplingUser = true;  // line-item reports count, when they parse
  ASSERT_TRUE(RunUntil([&] { return server().Events().size() >= 2; }));  // the session's events
  log_.Clear();
  // An empty text, a text that is no JSON, a list instead of an object, and an object with a
  // member of the wrong type each go through all four handlers.
  for (const char* text : {"", "not json", "[1,2]", R"({"stepback":"x"})"}) {
    SCOPED_TRACE(text);
    rix::StepbackFlow::OnLineItemFilled(text);
    rix::StepbackFlow::OnLineItemFailed(text);
    rix::StepbackFlow::OnLineItemExpired(text);
    rix::StepbackFlow::OnAdLoad(text);
  }
  // A report that parses goes all the way, so the bad ones had the same road and were dropped.
  rix::StepbackFlow::OnAdLoad(R"({"ad_type":"BANNER","total_duration":12})");
  // Counts the received events of one type; each comparison adds 1 or 0.
  auto arrived = [&](const std::string& type) {
    size_t n = 0;
    for (const auto& e : server().Events()) n += e.eventType == type;
    return n;
  };
  ASSERT_TRUE(RunUntil([&] { return arrived("ad_load") > 0; }));
  // Events travel in the background, so the extra frames give an unwanted one time to arrive
  // before the exact counts.
  RunFrames(20);
  // The four bad texts went through OnAdLoad too, so a count of 1 means that just the valid report
  // became an event.
  EXPECT_EQ(arrived("ad_load"), 1u);
  EXPECT_EQ(arrived("line_item_request"), 0u);
  EXPECT_EQ(arrived("ad_expired"), 0u);
  EXPECT_FALSE(log_.Has("[EXCEPTION]")) << "a dropped report logs nothing";
  EXPECT_FALSE(log_.Has("[ERROR]"));
}

// The first-consent and learn-more screens, as a canvas template would place them.
TEST_F(GdprTest, FirstConsentScreenSavesBothChoicesOrWarns) {
  GDPRUI* ui = GDPRUI::Instance();
  ASSERT_NE(ui, nullptr);
  struct Case {
    const char* name;
    bool advertising, analytics;
    bool consentGiven;  // else the warning screen, with the choices stored on it
  } cases[] = {{"both on", true, true, true},
               {"advertising only", true, false, false},
               {"analytics only", false, true, false},
               {"none", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GDPR::Instance().Reset();
    // The warning screen may still be open from the row before, which would hide a failure to open
    // it in this one.
    ui->DeactivateAllScreens();
    // The screen is built by hand for every row and destroyed at the end, so its toggles start
    // fresh.
    auto* go = platform::GameObject::Create("FirstConsent");
    auto* screen = go->AddComponent<rix::UIFirstConsentGDPR>();
    screen->AdvertisingToggle = platform::Handle<rix::UIToggleButton>(
        platform::GameObject::Create("Ads")->AddComponent<rix::UIToggleButton>());
    screen->AnalyticsToggle = platform::Handle<rix::UIToggleButton>(
        platform::GameObject::Create("Analytics")->AddComponent<rix::UIToggleButton>());
    // A new toggle is off and the handler flips it, so one call switches it on and no call leaves
    // it off.
    if (c.advertising) screen->OnToggleAdvertising();
    if (c.analytics) screen->OnToggleAnalytics();
    screen->OnSaveButtonClicked();
    if (c.consentGiven) {
      EXPECT_FALSE(go->activeSelf()) << "the screen hides its own object";
      ASSERT_TRUE(GDPR::Instance().SessionConsentResult);
      EXPECT_EQ(*GDPR::Instance().SessionConsentResult, (SessionConsentResult{true, true}));
    } else {
      // Unless both are on, saving stores no result; the choices travel to the warning screen
      // instead, which keeps them until the user decides.
      EXPECT_FALSE(GDPR::Instance().SessionConsentResult);
      ASSERT_TRUE(ui->WarningScreen->gameObject()->activeSelf());
      EXPECT_EQ(ui->WarningScreen->AdConsentGiven, c.advertising);
      EXPECT_EQ(ui->WarningScreen->AnalyticConsentGiven, c.analytics);
      // The warning screen also serves other paths, so it carries a flag saying that it was opened
      // from here.
      EXPECT_TRUE(ui->WarningScreen->IsForFirstConsent);
      screen->OnBackButtonClicked();
      EXPECT_FALSE(ui->WarningScreen->gameObject()->activeSelf());
    }
    platform::Object::DestroyImmediate(go);
  }
}

TEST_F(GdprTest, LearnMoreScreenFillsItsTextsAndLeadsBackToTheInitialScreen) {
  // The description, the third row and the second description are left out on purpose, so the test
  // sees both filled and untouched fields.
  platform::PlayerPrefs::SetString(rix::Constants::GDPRPrefKey,
                                   json{{"learn_more_title", "About [REPLACE_GAME_NAME]"},
                                        {"learn_more_row_1", "one"},
                                        {"learn_more_row_2", "two"},
                                        {"learn_more_accept_button", "OK"}}
                                       .dump());
  auto* go = platform::GameObject::Create("LearnMore");
  auto* screen = go->AddComponent<rix::UILearnMoreGDPR>();
  // Makes a text component that already holds its designed wording, so a field the screen leaves
  // alone can be recognised afterwards.
  auto text = [](const char* name, const char* designed) {
    auto* t = platform::GameObject::Create(name)->AddComponent<platform::Text>();
    t->text = designed;
    return platform::Handle<platform::Text>(t);
  };
  screen->GameTitle = text("Title", "designed title");
  screen->DescText = text("Desc", "designed desc");
  screen->Row1Text = text("Row1", "r1");
  screen->Row2Text = text("Row2", "r2");
  screen->Row3Text = text("Row3", "r3");
  screen->Desc2Text = text("Desc2", "d2");
  screen->AcceptButtonText = text("Accept", "Accept");
  RunFrames(2);  // Start fills the texts
  EXPECT_EQ(screen->GameTitle->text, "About " + platform::Application::productName());
  EXPECT_EQ(screen->DescText->text, "designed desc") << "an empty field keeps the design";
  EXPECT_EQ(screen->Row1Text->text, "one");
  EXPECT_EQ(screen->Row2Text->text, "two");
  EXPECT_EQ(screen->Row3Text->text, "r3");
  EXPECT_EQ(screen->Desc2Text->text, "d2");
  EXPECT_EQ(screen->AcceptButtonText->text, "OK");

  // With everything hidden first, the initial screen can be visible afterwards only because the
  // button opened it.
  GDPRUI::Instance()->DeactivateAllScreens();
  screen->OnPrivacySettingsButtonClicked();
  EXPECT_TRUE(ShownInitial());
}

// Links in the descriptions, drawn by a real renderer and tapped where their labels are.
class GdprLinkTest : public GdprTest {
 protected:
  void SetUp() override {
    platform::Input::Reset();
    platform::RendererOptions o;
    // Draws without a window at a fixed 540 by 960, which gives the screen points used by the taps
    // a known space.
    o.headless = true;
    o.width = 540;
    o.height = 960;
    std::string error;
    renderer_ = platform::Renderer::Create(o, &error);
    ASSERT_TRUE(renderer_) << error;
    renderer_->Attach(engine_);
    auto* cam = platform::GameObject::Create("Main Camera");
    // The canvas looks for its camera by this tag, so the camera is made before a test first asks
    // for GDPRUI.
    cam->setTag("MainCamera");
    camera_ = cam->AddComponent<platform::Camera>();
  }
  void TearDown() override {
    // Pointer state is shared as well; a press left over here could reach the next test's screens.
    platform::Input::Reset();
    GdprTest::TearDown();
  }
  // A screen point on the label of link `link` of `text` as last drawn, or on none of its links.
  std::optional<platform::Vector2> PointOn(const platform::Text& text, int link) {
    platform::Rect r = const_cast<platform::Text&>(text).rectTransform()->screenRect();
    for (float y = r.y + 1; y < r.y + r.height; y += 2)
      for (float x = r.x + 1; x < r.x + r.width; x += 2)
        if (text.FindIntersectingLink({x, y}, camera_) == link) return platform::Vector2{x, y};
    return std::nullopt;
  }
  void Tap(platform::Vector2 at) {
    // Press and release are fed in separate frames, so the UI handles the press before it sees the
    // release.
    platform::Input::Feed({platform::PointerAction::Down, at, platform::PointerSource::Touch});
    RunFrames(1);
    platform::Input::Feed({platform::PointerAction::Up, at, platform::PointerSource::Touch});
    RunFrames(1);
  }
  std::vector<std::string> OpenedUrls() {
    // If nothing was opened the file may not exist; the stream then gives no lines and the list is
    // empty, which the refused-link case relies on.
    std::ifstream in(platform::UrlOpener::RecordPath());
    std::vector<std::string> urls;
    for (std::string line; std::getline(in, line);) urls.push_back(json::parse(line)["url"]);
    return urls;
  }
  std::unique_ptr<platform::Renderer> renderer_;
  // Not owned: the camera belongs to its game object, so the pointer has to be replaced when that
  // object is destroyed.
  platform::Camera* camera_ = nullptr;
};

TEST_F(GdprLinkTest, TheCanvasIsBoundToTheMainCameraWhenEnabled) {
  GDPRUI* ui = GDPRUI::Instance();
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->canvas()->worldCamera.Get(), camera_);
  // A new scene's camera is picked up the next time the canvas is enabled.
  platform::Object::DestroyImmediate(camera_->gameObject());
  auto* next = platform::GameObject::Create("Next Camera");
  next->setTag("MainCamera");
  camera_ = next->AddComponent<platform::Camera>();
  // Switching the canvas off and on is what makes it look for the camera again; until then it
  // would keep the destroyed one.
  ui->setEnabled(false);
  ui->setEnabled(true);
  EXPECT_EQ(ui->canvas()->worldCamera.Get(), camera_);
}

TEST_F(GdprLinkTest, ALinkInTheSettingsDescriptionEntersLinkModeAndTheRestOfTheCardDoesNot) {
  GDPRUI& ui = *GDPRUI::Instance();
  GDPR::Instance().GiveConsent(true);
  ui.ActivateSettingsPanel();
  RunFrames(2);
  auto& panel = *ui.SettingsPanelOn;
  ASSERT_TRUE(panel.gameObject()->activeSelf());
  // The plain words are tapped first, while link mode is still off; after the link was tapped the
  // check would prove nothing.
  std::optional<platform::Vector2> off = PointOn(*panel.DescText, -1);
  ASSERT_TRUE(off);
  Tap(*off);
  EXPECT_FALSE(panel.IsHyperLinkClicked()) << "a tap on the words around the link";
  std::optional<platform::Vector2> on = PointOn(*panel.DescText, 0);
  ASSERT_TRUE(on) << "the designed description carries a link";
  Tap(*on);
  EXPECT_TRUE(panel.IsHyperLinkClicked());
  EXPECT_EQ(panel.ButtonText->text, "Save my choice");
  ui.DeactivateAllScreens();
  EXPECT_FALSE(panel.IsHyperLinkClicked()) << "hiding the panel leaves link mode";
}

TEST_F(GdprLinkTest, ALinkInTheDeleteDescriptionOpensItsTarget) {
  GDPRUI& ui = *GDPRUI::Instance();
  // The order matters: the first row relies on the template's wording, and the later rows
  // overwrite the text of the same panel.
  struct Case {
    const char* desc;  // stored "delete_desc"; empty keeps the designed text
    std::string opened;
  } cases[] = {
      {"", GDPRUI::PrivacySite + "/request"},
      {"Write to <link=\"https://example.org/erase\">us</link>.", "https://example.org/erase"},
      {"Not <link=\"file:///etc/passwd\">this</link>.", ""},  // refused by the opener
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    // The record is appended to across rows, so it is removed to leave just the link this row
    // opens.
    std::remove(platform::UrlOpener::RecordPath().c_str());
    if (*c.desc) {
      ui.DeletePanel->DescText->text = c.desc;
    }
    ui.ActivateDeleteScreen();
    // The new wording has to be laid out and drawn before a point on its link can be found.
    RunFrames(2);
    std::optional<platform::Vector2> on = PointOn(*ui.DeletePanel->DescText, 0);
    // The file link is still a link on screen and can be hit; it is refused when it is opened, not
    // when it is drawn.
    ASSERT_TRUE(on);
    Tap(*on);
    EXPECT_EQ(OpenedUrls(),
              c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
  }
}

TEST_F(GdprLinkTest, EveryButtonOfTheScreensTemplateCallsAHandlerOfItsScreen) {
  GDPRUI& ui = *GDPRUI::Instance();
  size_t calls = 0;
  for (platform::Button* b : ui.GetComponentsInChildren<platform::Button>(true)) {
    SCOPED_TRACE(b->name());
    EXPECT_FALSE(b->calls.empty()) << "a button that does nothing";
    for (const platform::ButtonCall& c : b->calls) {
      ASSERT_TRUE(c.target);
      // typeid on the dereferenced target gives its actual class, so the handler is looked up on
      // the screen itself and not on a base type.
      const platform::TypeInfo* type = platform::TypeRegistry::Find(typeid(*c.target.Get()));
      ASSERT_NE(type, nullptr);
      // The template names handlers as plain text, which the compiler cannot check, so a renamed
      // handler shows up here.
      EXPECT_NE(type->FindAction(c.method), nullptr) << type->name << "." << c.method;
      ++calls;
    }
  }
  // Guards against passing with no work done: without any buttons the loop would check nothing.
  EXPECT_GT(calls, 0u);
}

TEST_F(GdprLinkTest, TheRefusalPathIsWalkedByTappingTheTemplatesButtons) {
  GDPRUI& ui = *GDPRUI::Instance();
  // Finds a button by its object name and taps the centre of its rectangle, so the press goes
  // through real hit testing. It returns after the first match; reaching the end reports the
  // unknown name.
  auto tap = [&](platform::Component* screen, const std::string& name) {
    for (platform::Button* b : screen->GetComponentsInChildren<platform::Button>(true))
      if (b->name() == name) {
        const platform::Rect r = b->GetComponent<platform::RectTransform>()->screenRect();
        Tap({r.x + r.width / 2, r.y + r.height / 2});
        return;
      }
    ADD_FAILURE() << "no button " << name;
  };
  SetConsentReply(json{{"needs_consent", true}, {"has_consent", false}});
  StartCheck();
  ASSERT_TRUE(ShownInitial());
  auto* initial = ui.InitialScreen.Get();
  // The button is still disabled at this point, so a tap in the right place must not lead
  // anywhere.
  tap(initial, "StartButton");
  EXPECT_FALSE(ui.WarningScreen->gameObject()->activeSelf()) << "accepting needs both toggles";
  // These two taps are what enable the start button. The advertising toggle is left alone, so
  // accepting leads into the refusal path.
  tap(initial, "PrivacyToggle");
  tap(initial, "AgeToggle");
  EXPECT_TRUE(initial->StartButton->interactable());
  tap(initial, "StartButton");  // ads off: the warning
  ASSERT_TRUE(ui.WarningScreen->gameObject()->activeSelf());
  tap(ui.WarningScreen.Get(), "ConfirmButton");
  ASSERT_TRUE(ui.LastScreen->gameObject()->activeSelf());
  tap(ui.LastScreen.Get(), "ConfirmButton");
  // The callback comes once, after the last confirmation, with the same result as when the
  // handlers are called directly.
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0], (SessionConsentResult{true, false}));
  ASSERT_TRUE(ui.SupportBanner->gameObject()->activeSelf());
  tap(ui.SupportBanner.Get(), "CloseButton");
  EXPECT_FALSE(ui.SupportBanner->gameObject()->activeSelf());
}

}  // namespace
