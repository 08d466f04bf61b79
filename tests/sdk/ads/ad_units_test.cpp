/*
 * Drives the interstitial, rewarded and banner ad units against the mediation singleton and checks
 * the results through log lines, callbacks and recorded requests. Interstitial and rewarded units
 * request on construction, a banner on Show(); Advance() then moves time so loads and retries can
 * finish. The last test needs no ads and checks banner height and tablet detection from screen
 * settings.
 */
#include "sdk/ads/ad_units.h"

#include <cmath>

#include "platform/engine/screen.h"
#include "sdk/ads/banner_background.h"
#include "tests/sdk/ads/ads_test_support.h"

namespace {

using ads_test::AdsFixture;

class AdUnitsTest : public AdsFixture {
 protected:
  // The SDK is initialised and updated once before any ad unit exists, because the units request
  // as soon as they are built.
  void SetUp() override {
    AdsFixture::SetUp();
    auto& m = platform::AdMediation::Instance();
    m.InitializeSdk({});
    m.Update();
  }
  // Game times at which the adapter was asked for `op`.
  std::vector<double> OpTimes(const std::string& op) {
    std::vector<double> out;
    for (const auto& r : ReadJsonLines("ad_mediation.jsonl"))
      if (r.value("op", "") == op) out.push_back(r["t"].get<double>());
    return out;
  }
};

TEST_F(AdUnitsTest, NewInterstitialRequestsWithinConstruction) {
  rix::MoPubInterstitialAd ad("inter-1", true);
  EXPECT_TRUE(Logged("Creating interstitial ad for inter-1"));
  EXPECT_TRUE(Logged("Requesting ad inter-1"));
  EXPECT_TRUE(Logged("InterstitialAd - AdUnit: inter-1 - Request"));
  EXPECT_EQ(OpTimes("RequestInterstitialAd").size(), 1u);
}

TEST_F(AdUnitsTest, FailuresBackOffByLnOfTheCountAndSuccessResets) {
  auto fills = platform::AdMediation::Instance().Fills();
  fills.interstitial.failures = 3;
  fills.interstitial.latencySeconds = 0;
  platform::AdMediation::Instance().SetFills(fills);
  rix::MoPubInterstitialAd ad("inter-1", true);
  // The three waits are ln 2, ln 3 and ln 4, about 0.69 + 1.10 + 1.39 = 3.18 seconds, so 6 seconds
  // cover three failures and the fourth, successful request.
  Advance(6);
  EXPECT_TRUE(ad.IsLoaded());
  EXPECT_EQ(ad.RetryCount(), 0);
  auto times = OpTimes("RequestInterstitialAd");
  ASSERT_EQ(times.size(), 4u);
  for (int n = 1; n <= 3; ++n) {
    double wait = times[n] - times[n - 1];
    EXPECT_NEAR(wait, std::log(n + 1.0), 0.03) << n;
  }
  EXPECT_TRUE(Logged("Backing off for 0.6931471805599453s: inter-1"));
  EXPECT_TRUE(Logged("Requesting ad inter-1 after 1.0986122886681098s"));
  EXPECT_TRUE(Logged("Backing off for 1.3862943611198906s: inter-1"));

  // After a success the next load is immediate again.
  lines.clear();
  ad.Show();
  Advance(2.1);
  // By the time PressClose returns, the next request has been logged, with no further Advance()
  // needed.
  ASSERT_TRUE(platform::AdMediation::Instance().PressClose());
  EXPECT_TRUE(Logged("Requesting ad inter-1"));
  EXPECT_FALSE(Logged("Backing off"));
}

TEST_F(AdUnitsTest, LoadedFlagAloneIsNotAvailability) {
  rix::MoPubInterstitialAd ad("inter-1", true);
  Advance(0.5);
  ASSERT_TRUE(ad.IsLoaded());
  // Nothing is called on ad between the two checks, so IsLoaded() must also depend on the
  // mediation's own state.
  platform::AdMediation::Instance().Reset();  // the SDK no longer has it ready
  EXPECT_FALSE(ad.IsLoaded());
}

TEST_F(AdUnitsTest, RewardedRequestGuardsAgainstASecondLoad) {
  rix::MoPubRewardedAd ad("rewarded-1", true);
  EXPECT_TRUE(ad.IsFetching);
  lines.clear();
  // Two separate guards are tried: a load still in flight, then an ad already available. Both
  // calls must return without logging, and the count below confirms a single request.
  ad.Request();  // fetching
  EXPECT_TRUE(lines.empty());
  Advance(0.5);
  ASSERT_TRUE(ad.IsLoaded());
  lines.clear();
  ad.Request();  // available
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(OpTimes("RequestRewardedVideo").size(), 1u);
}

TEST_F(AdUnitsTest, RewardedDebugLineCarriesTheTextInTheTagPosition) {
  rix::MoPubRewardedAd ad("rewarded-1", true);
  EXPECT_TRUE(Logged("RIX/KELRewardedAd - AdUnit: rewarded-1 - Request: KELRewardedAd"));
}

TEST_F(AdUnitsTest, EventsOfOtherUnitsAreIgnored) {
  rix::MoPubRewardedAd ad("rewarded-1", true);
  Advance(0.5);
  bool done = false;
  ad.OnComplete = [&](bool) { done = true; };
  // The event is raised by hand, with no video shown; its argument is the ad unit id, which
  // decides whether OnComplete runs.
  platform::AdMediation::Instance().OnRewardedVideoClosedEvent.Invoke("rewarded-2");
  EXPECT_FALSE(done);
  platform::AdMediation::Instance().OnRewardedVideoClosedEvent.Invoke("rewarded-1");
  EXPECT_TRUE(done);
}

TEST_F(AdUnitsTest, BannerLoadedWhileHiddenRunsTheCallbackButNotTheBackdrop) {
  int showing = 0;
  auto token = rix::BannerAd::OnBannerShowing().Subscribe([&] { ++showing; });
  rix::MoPubBannerAd banner("banner-1");
  EXPECT_TRUE(OpTimes("RequestBanner").empty());  // nothing at construction
  float height = 0;
  banner.OnAdShown = [&](float h) { height = h; };
  banner.Show();
  // Hiding before time advances makes the load finish while hidden: the height callback still
  // runs, but OnBannerShowing stays silent.
  banner.Hide();
  Advance(0.5);
  EXPECT_GT(height, 0);
  EXPECT_EQ(showing, 0);
  float second = 0;
  banner.OnAdShown = [&](float h) { second = h; };
  banner.Show();
  Advance(0.5);
  EXPECT_GT(second, 0);
  EXPECT_EQ(showing, 1);
  EXPECT_EQ(OpTimes("RequestBanner").size(), 2u);
  // The handler holds a reference to the local showing, and the event is reached through a static
  // call, so it must be removed before the test returns.
  token.Unsubscribe();
}

struct ScreenCase {
  int width, height;
  float dpi;
  float inset;
  platform::RuntimePlatform platform;
  bool tablet;
  float expected;
};

// Expected heights are in pixels and scale with dpi / 160: the first row is 54 * 420 / 160 =
// 141.75. The tablet row gives 60 * 1.5 = 90, and a 24 pixel inset raises it to 114. The same
// screen on LinuxPlayer is no tablet and gives 54 * 1.5 = 81; the short last screen gives 32 * 2 =
// 64.
TEST_F(AdUnitsTest, BannerHeightFollowsTheScreen) {
  const std::vector<ScreenCase> cases = {
      {1080, 1920, 420, 0, platform::RuntimePlatform::Android, false, 141.75f},
      {1200, 1920, 240, 0, platform::RuntimePlatform::Android, true, 90.f},
      {1200, 1920, 240, 24, platform::RuntimePlatform::Android, true, 114.f},
      {1200, 1920, 240, 0, platform::RuntimePlatform::LinuxPlayer, false, 81.f},
      {600, 780, 160, 0, platform::RuntimePlatform::Android, false, 54.f},
      {480, 640, 320, 0, platform::RuntimePlatform::Android, false, 64.f},  // 2 * 400 >= 640
  };
  for (const auto& c : cases) {
    // Platform, size, dpi and safe area are global, so each row sets them all again to keep the
    // row before from carrying over.
    platform::ApplicationOptions app;
    app.platform = c.platform;
    platform::Application::Configure(app);
    platform::Screen::SetSize(c.width, c.height);
    platform::Screen::SetDpi(c.dpi);
    // The safe area starts at y = inset and loses that much height, so its far edge stays at the
    // screen height.
    platform::Screen::SetSafeArea(
        platform::Rect{0, c.inset, static_cast<float>(c.width), c.height - c.inset});
    EXPECT_EQ(rix::BannerBackground::IsTablet(), c.tablet) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(rix::BannerBackground::CalculateBannerHeight(), c.expected)
        << c.width << "x" << c.height;
  }
}

}  // namespace
