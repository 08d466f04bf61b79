// The settings and rate-us panels in the real game scene: the vibration switch (knob, stored
// setting, and that off really silences the haptics, with one feedback pulse when turned on), the
// privacy link through the URL opener, and the rate-us stars with the store link for five.
#include <fstream>
#include <optional>

#include "game/flow/vibrator_manager.h"
#include "game/ui/ui_rate_us.h"
#include "game/ui/ui_settings.h"
#include "platform/engine/application.h"
#include "platform/services/url_opener.h"
#include "platform/ui/button.h"
#include "tests/support/ui_shop_scene.h"

namespace {

using game::UIRateUs;
using game::UISettings;
using platform::Haptics;

class SettingsPanels : public shoptest::GameScene {
 protected:
  static void SetUpTestSuite() { StageOnce(scratch_); }

  void OpenSettings() {
    UISettings* s = UISettings::Instance();
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(s->IsCanvasActive());
    Tap(s->OpenButton->GetComponent<platform::Image>());
    ASSERT_TRUE(s->IsCanvasActive()) << "the HUD's settings button did not open the panel";
  }
  static platform::Image* ImageOf(const platform::Handle<platform::Button>& b) {
    return b ? b->GetComponent<platform::Image>() : nullptr;
  }
  static float KnobX() {
    return platform::RectTransform::Of(UISettings::Instance()->VibrationKnobImage->gameObject())
        ->anchoredPosition()
        .x;
  }
  // Every link the URL opener took in this run.
  std::vector<std::string> Opened() {
    std::vector<std::string> urls;
    std::ifstream in(platform::UrlOpener::RecordPath());
    for (std::string line; std::getline(in, line);) {
      auto j = platform::Json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("url")) urls.push_back(j["url"].get<std::string>());
    }
    return urls;
  }
  // One strict and, a while later, one throttled request through the game's gate.
  void AskForPulses() {
    game::VibratorManager* v = game::VibratorManager::Instance();
    ASSERT_NE(v, nullptr);
    v->VibrateLight(true);
    Frames(1);
    v->VibrateHeavy(false);
  }

  static gametest::ScratchRoot scratch_;
};

gametest::ScratchRoot SettingsPanels::scratch_("ui-settings");

TEST_F(SettingsPanels, VibrationOffSilencesTheHapticsAndIsStored) {
  Boot(scratch_);
  OpenSettings();
  UISettings* s = UISettings::Instance();
  ASSERT_FALSE(Data()->Model.VibrationDisabled);
  EXPECT_FLOAT_EQ(KnobX(), UISettings::kKnobOnX);
  AskForPulses();
  const int64_t whileOn = Haptics::TotalCount();
  EXPECT_EQ(whileOn, 2);

  Tap(ImageOf(s->VibrationButton));
  EXPECT_FLOAT_EQ(KnobX(), UISettings::kKnobOffX);
  EXPECT_EQ(ImageOf(s->VibrationButton)->color(), s->SwitchOffColor);
  EXPECT_TRUE(Data()->Model.VibrationDisabled);
  EXPECT_TRUE(Stored().VibrationDisabled);
  AskForPulses();
  EXPECT_EQ(Haptics::TotalCount(), whileOn) << "a pulse got through with vibration off";

  // Closed and opened again, the panel shows the stored state.
  Tap(ImageOf(s->CloseButton));
  EXPECT_FALSE(s->IsCanvasActive());
  OpenSettings();
  EXPECT_FLOAT_EQ(KnobX(), UISettings::kKnobOffX);

  // Back on: exactly one light pulse of feedback, and the gate lets pulses through again.
  Tap(ImageOf(s->VibrationButton));
  EXPECT_FLOAT_EQ(KnobX(), UISettings::kKnobOnX);
  EXPECT_FALSE(Stored().VibrationDisabled);
  EXPECT_EQ(Haptics::TotalCount(), whileOn + 1);
  EXPECT_EQ(Haptics::Count(platform::HapticType::LightImpact), 2);
  AskForPulses();
  EXPECT_EQ(Haptics::TotalCount(), whileOn + 3);
}

TEST_F(SettingsPanels, ThePrivacyLinkGoesThroughTheUrlOpener) {
  Boot(scratch_);
  OpenSettings();
  UISettings* s = UISettings::Instance();
  Tap(ImageOf(s->PrivacyPolicyButton));
  EXPECT_EQ(Opened(), std::vector<std::string>{s->PrivacyPolicyUrl});
  // Restore purchase has nothing to restore and opens nothing.
  Tap(ImageOf(s->RestorePurchaseButton));
  EXPECT_EQ(Opened().size(), 1u);
  EXPECT_TRUE(s->IsCanvasActive());
}

struct StarCase {
  const char* name;
  int star;  // 0 to 4
  bool storeLink;
  bool closesAtOnce;
};

class RateUsStars : public SettingsPanels, public ::testing::WithParamInterface<StarCase> {};

TEST_P(RateUsStars, FillUpToThePressedStarAndClose) {
  const StarCase& c = GetParam();
  Boot(scratch_);
  OpenSettings();
  Tap(ImageOf(UISettings::Instance()->RateUsButton));
  UIRateUs* rate = UIRateUs::Instance();
  ASSERT_TRUE(rate->IsCanvasActive());
  EXPECT_EQ(rate->RateText->text, "Enjoying " + platform::Application::productName() + "?");
  ASSERT_EQ(rate->StarImages.size(), 5u);
  Tap(rate->StarImages[static_cast<size_t>(c.star)].Get());
  const float pressed = platform::Time::unscaledTime();
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(rate->StarImages[i]->sprite,
              static_cast<int>(i) <= c.star ? rate->FullStarSprite : rate->EmptyStarSprite)
        << "star " << i;
  EXPECT_EQ(Opened(), c.storeLink ? std::vector<std::string>{UIRateUs::StorePageUrl()}
                                  : std::vector<std::string>{});
  if (c.closesAtOnce) {
    EXPECT_FALSE(rate->IsCanvasActive());
  } else {
    // Open a moment with the stars showing, closed once 0.4 s have passed.
    EXPECT_TRUE(rate->IsCanvasActive());
    Frames(0.25f);
    EXPECT_TRUE(rate->IsCanvasActive());
    EXPECT_TRUE(RunUntil(5, [rate] { return !rate->IsCanvasActive(); }));
    EXPECT_NEAR(platform::Time::unscaledTime() - pressed, UIRateUs::kCloseDelay,
                2 * shoptest::kFrame);
  }
  EXPECT_EQ(UIRateUs::StorePageUrl(), "market://details?id=" + platform::Application::identifier());
}

INSTANTIATE_TEST_SUITE_P(Cases, RateUsStars,
                         ::testing::Values(StarCase{"one_star", 0, false, false},
                                           StarCase{"three_stars", 2, false, false},
                                           StarCase{"four_stars", 3, false, false},
                                           StarCase{"five_stars", 4, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
