/*
 * Drives the ads singleton through its public calls and checks it by its callbacks, the captured
 * log and the state of the mediation adapter. A test initialises the SDK, asks for an ad, steps
 * time and closes the overlay through the adapter as a player would. Together the cases fix the
 * rewarded cool-down, the interstitial pacing, the moment a reward is given, and how impressions
 * reach the attribution log. The singletons are shared by the tests, which therefore rely on the
 * fixture's resets.
 */
#include "sdk/ads/rix_ads.h"

#include "tests/sdk/ads/ads_test_support.h"

namespace {

using ads_test::AdsFixture;
using rix::RixAds;

class RixAdsTest : public AdsFixture {
 protected:
  RixAds& ads() { return RixAds::Instance(); }
};

TEST_F(RixAdsTest, InitStartsTheSdkAndCreatesTheLoadedObjects) {
  InitAds();
  EXPECT_TRUE(
      Logged("Initializing Ads... Mediation Mode: MoPub BannerUnit: banner-1 "
             "InterstitialUnit: inter-1 RewardedUnit: rewarded-1"));
  EXPECT_TRUE(Logged("Ads initialized"));
  EXPECT_TRUE(ads().IsInitComplete());
  EXPECT_TRUE(ads().IsInterstitialAvailable());
  EXPECT_TRUE(ads().IsRewardedLoaded(false));
  const auto& config = platform::AdMediation::Instance().Configuration();
  ASSERT_TRUE(config.has_value());
  // The SDK is configured with one ad unit id, and of the three in the settings it is the
  // banner's.
  EXPECT_EQ(config->adUnitId, "banner-1");
  // Only the networks that are always added, with no ids set.
  ASSERT_EQ(config->mediatedNetworks.size(), 2u);
  EXPECT_EQ(config->mediatedNetworks[1].adapterClass,
            "com.mopub.mobileads.SmaatoAdapterConfiguration");
}

// Empty settings replace the fixture's ids before Init, so the SDK start is skipped and
// initialisation never completes. A rewarded request must still answer its callback with false,
// within the call itself, since no frame runs before the check.
TEST_F(RixAdsTest, NoUnitsSkipsTheSdkAndAdmobCreatesNothing) {
  rix::Settings::Set({});
  ads().Init(RixAds::MediationMode::MoPub);
  Advance(0.5);
  EXPECT_TRUE(Logged("Skipping MoPub since there seems to be no ad units set!"));
  EXPECT_FALSE(ads().IsInitComplete());
  bool result = true;
  ads().ShowRewardedVideo([&](bool r) { result = r; }, "chest");
  EXPECT_FALSE(result);
  EXPECT_TRUE(Logged("No rewarded video ad registered!"));
}

TEST_F(RixAdsTest, BannerRequestedBeforeInitialisationShowsWhenReadyUnlessHidden) {
  // A height of -1 cannot come from a shown banner, so a positive value later proves that the
  // callback ran. The request made here is kept until the SDK is ready.
  float height = -1;
  ads().ShowBanner([&](float h) { height = h; });
  InitAds();
  EXPECT_TRUE(Logged("Showing banner before initialization ..."));
  EXPECT_TRUE(ads().IsBannerShowing());
  EXPECT_GT(height, 0);
  EXPECT_TRUE(platform::AdMediation::Instance().VisibleBannerRect().has_value());
  ads().ShowBanner({});
  EXPECT_TRUE(Logged("Banner is already showing!"));
  ads().HideBanner();
  EXPECT_TRUE(Logged("Hiding banner..."));
  EXPECT_FALSE(platform::AdMediation::Instance().VisibleBannerRect().has_value());
}

// Hiding withdraws the waiting request, so initialisation neither shows the banner nor calls its
// callback.
TEST_F(RixAdsTest, BannerHiddenBeforeInitialisationStaysHidden) {
  bool called = false;
  ads().ShowBanner([&](float) { called = true; });
  ads().HideBanner();
  InitAds();
  EXPECT_FALSE(Logged("Showing banner before initialization ..."));
  EXPECT_FALSE(ads().IsBannerShowing());
  EXPECT_FALSE(called);
}

TEST_F(RixAdsTest, RewardedCoolDownBoundaries) {
  InitAds();
  int calls = 0;
  ads().ShowRewardedVideo([&](bool) { ++calls; }, "skip_level");
  ASSERT_TRUE(platform::AdMediation::Instance().IsOverlayShowing());
  // No time has passed since the video opened: a rewarded ad can be closed at once, at the price
  // of the reward.
  ASSERT_TRUE(platform::AdMediation::Instance().PressClose());
  Advance(0.5);  // reload
  EXPECT_EQ(calls, 1);

  // Advance leaves unixMs alone, so this is still the time of the first request. At 4999 ms the
  // remaining 1 ms is reported as 1 second, rounded up; at exactly 5000 ms the request passes.
  const int64_t first = unixMs;
  unixMs = first + 4999;
  bool second = true;
  ads().ShowRewardedVideo([&](bool r) { second = r; }, "chest");
  EXPECT_FALSE(second);
  EXPECT_TRUE(Logged("Please cool down! 1 seconds Remaining"));
  EXPECT_FALSE(platform::AdMediation::Instance().IsOverlayShowing());

  unixMs = first + 5000;
  ads().ShowRewardedVideo([&](bool) {}, "chest");
  EXPECT_TRUE(platform::AdMediation::Instance().IsOverlayShowing());
  EXPECT_EQ(ads().LastRewardedPlace(), "chest");
}

// A request that finds no video still starts the cool-down. After 1200 ms, 3800 of the 5000 ms are
// left, which the message rounds up to 4 seconds.
TEST_F(RixAdsTest, CoolDownCountsRequestsThatFoundNothingLoaded) {
  InitAds();
  platform::AdMediation::Instance().Reset();  // the SDK forgets the loaded video
  bool r = true;
  ads().ShowRewardedVideo([&](bool v) { r = v; }, "chest");
  EXPECT_FALSE(r);
  EXPECT_TRUE(Logged("Rewarded Video is not loaded yet!"));
  unixMs += 1200;
  ads().ShowRewardedVideo([&](bool v) { r = v; }, "chest");
  EXPECT_TRUE(Logged("Please cool down! 4 seconds Remaining"));
}

TEST_F(RixAdsTest, RewardOnlyWhenTheCountdownEndsThenCloseCompletesOnce) {
  InitAds();
  realtime = 50;
  // Each call is recorded, so a second completion would show as a second element instead of
  // overwriting the first.
  std::vector<bool> results;
  ads().ShowRewardedVideo([&](bool r) { results.push_back(r); }, "game_end_skin");
  auto& m = platform::AdMediation::Instance();
  // The close button of a rewarded ad works from the start, unlike that of an interstitial, which
  // waits for its countdown.
  EXPECT_TRUE(m.IsCloseButtonActive());
  Advance(3.1);  // countdown of 3 s: the reward arrives before the close
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_TRUE(m.PressClose());
  // Gives a second callback caused by the close a chance to appear before the list is compared
  // again.
  Advance(0.1);
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_TRUE(Logged("Received reward: True"));
  EXPECT_FLOAT_EQ(ads().GetAdConditions().LastRewardedShownTime(), 50.f);
}

TEST_F(RixAdsTest, ClosingEarlyForfeitsTheReward) {
  InitAds();
  realtime = 77;
  std::vector<bool> results;
  ads().ShowRewardedVideo([&](bool r) { results.push_back(r); }, "chest");
  Advance(1);
  ASSERT_TRUE(platform::AdMediation::Instance().PressClose());
  // Runs past the point where the 3 s countdown would have ended, so a late reward after the early
  // close would be noticed.
  Advance(3);
  EXPECT_EQ(results, std::vector<bool>{false});
  // An ad closed early does not count as shown: the time stays 0 although realtime is 77.
  EXPECT_FLOAT_EQ(ads().GetAdConditions().LastRewardedShownTime(), 0.f);
}

TEST_F(RixAdsTest, InterstitialPacingAndCompletionAfterClose) {
  InitAds();
  int completed = 0;
  // Only 10 s after the initial last-shown time of 0, so pacing refuses the request. Its callback
  // is not called either, which the later check for 0 completions covers.
  realtime = 10;
  ads().ShowInterstitial([&] { ++completed; });
  EXPECT_TRUE(Logged("Interstitial conditions are not ready yet!"));
  auto& m = platform::AdMediation::Instance();
  EXPECT_FALSE(m.IsOverlayShowing());

  ads().ShowInterstitial([&] { ++completed; }, true);  // pacing ignored
  ASSERT_TRUE(m.IsOverlayShowing());
  EXPECT_FALSE(m.PressClose());  // interstitial close only after its countdown
  Advance(2.1);
  // The countdown has ended, but completion waits for the close.
  EXPECT_EQ(completed, 0);
  realtime = 12;
  ASSERT_TRUE(m.PressClose());
  EXPECT_EQ(completed, 1);
  // The recorded time is that of the close, 12, not that of the opening, 10. The next ad is
  // measured from it: 42 - 12 = 30 s is still blocked, 30.5 s passes, so the interval must be
  // exceeded, not just reached.
  EXPECT_FLOAT_EQ(ads().GetAdConditions().LastInterstitialShownTime(), 12.f);

  Advance(0.5);   // reloaded
  realtime = 42;  // exactly interval after the close: blocked
  ads().ShowInterstitial([&] { ++completed; });
  EXPECT_FALSE(m.IsOverlayShowing());
  EXPECT_TRUE(Logged("Inter Interval: "));
  realtime = 42.5;
  ads().ShowInterstitial([&] { ++completed; });
  EXPECT_TRUE(m.IsOverlayShowing());
}

// The flag skips the pacing but not the check for a loaded ad. The callback stays uncalled here,
// whereas a refused rewarded request answers false.
TEST_F(RixAdsTest, IgnoredConditionsStillNeedALoadedAd) {
  InitAds();
  platform::AdMediation::Instance().Reset();
  bool called = false;
  ads().ShowInterstitial([&] { called = true; }, true);
  EXPECT_TRUE(Logged("Interstitial is not ready to be displayed"));
  EXPECT_FALSE(called);
}

TEST_F(RixAdsTest, ImpressionKindFromFormatOrAdUnitId) {
  InitAds();
  struct Case {
    std::string unit;
    std::string format;
    std::string expectLine;
  };
  // Unit x is not configured, so in the first four rows the format decides. In the last three the
  // format is unknown or absent, and the kind comes from the matching ad unit id.
  const std::vector<Case> cases = {
      {"x", "Fullscreen", "Tracked Interstitial impression event."},
      {"x", "Rewarded video", "Tracked Rewarded impression event."},
      {"x", "Rewarded Video", "Tracked Rewarded impression event."},
      {"x", "Banner", "Tracked Banner impression event."},
      {"rewarded-1", "Native", "Tracked Rewarded impression event."},
      {"inter-1", "", "Tracked Interstitial impression event."},
      {"banner-1", "Odd", "Tracked Banner impression event."},
  };
  for (const auto& c : cases) {
    // Several rows expect the same line, so an earlier row's output must not satisfy a later one.
    lines.clear();
    platform::ImpressionData d;
    d.AdUnitId = c.unit;
    // An empty format in the table leaves the field unset instead of setting it to empty text.
    if (!c.format.empty()) d.AdUnitFormat = c.format;
    d.NetworkName = "Net";
    d.PublisherRevenue = 0.5;
    d.JsonRepresentation = d.ToJson();
    ads().OnImpressionTracked(c.unit, d);
    EXPECT_TRUE(Logged(c.expectLine)) << c.unit << " " << c.format;
  }
  // Neither the format nor the unit id is known, so the record is only logged and nothing is
  // tracked.
  lines.clear();
  platform::ImpressionData unknown;
  unknown.AdUnitFormat = "Native";
  unknown.JsonRepresentation = unknown.ToJson();
  ads().OnImpressionTracked("other", unknown);
  EXPECT_TRUE(Logged("Unknown impression: {\"adunit_format\":\"Native\"}"));
  EXPECT_FALSE(Logged("Tracked "));
}

TEST_F(RixAdsTest, ImpressionWithoutRevenueReportsZeroAndEmptyRecordIsRefused) {
  InitAds();
  platform::ImpressionData d =
      platform::ImpressionData::FromJson(R"({"adunit_id":"inter-1","adunit_format":"Fullscreen"})");
  ads().OnImpressionTracked("inter-1", d);
  platform::ImpressionData empty;
  ads().OnImpressionTracked("inter-1", empty);
  EXPECT_TRUE(Logged("Impression JSON Representation is null or empty!"));

  auto records = ReadJsonLines("attribution.jsonl");
  ASSERT_EQ(records.size(), 2u);  // one revenue report and one event, nothing for the empty one
  // The revenue report is written before the event. In the event, missing revenue becomes 0.0, and
  // a missing network or placement becomes the text NULL, not a JSON null.
  EXPECT_EQ(records[0]["op"], "TrackAdRevenue");
  EXPECT_EQ(records[0]["source"], "mopub");
  EXPECT_EQ(records[0]["payload"]["adunit_id"], "inter-1");
  EXPECT_EQ(records[1]["op"], "TrackEvent");
  EXPECT_EQ(records[1]["token"], "tok-inter");
  EXPECT_EQ(records[1]["revenue"], 0.0);
  EXPECT_EQ(records[1]["currency"], "USD");
  EXPECT_EQ(records[1]["callback_parameters"]["network"], "NULL");
  EXPECT_EQ(records[1]["callback_parameters"]["placement_id"], "NULL");
  EXPECT_EQ(records[1]["callback_parameters"]["version"], "3.0.1");
}

// Here the impression comes from the adapter as a result of showing the ad; the test never calls
// OnImpressionTracked itself.
TEST_F(RixAdsTest, ShownAdsReportTheirImpressionsThroughTheSdk) {
  InitAds();
  ads().ShowInterstitial({}, true);
  Advance(2.1);
  platform::AdMediation::Instance().PressClose();
  EXPECT_TRUE(Logged("Tracked Interstitial impression event."));
  auto records = ReadJsonLines("attribution.jsonl");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["op"], "TrackEvent");
  EXPECT_EQ(records.back()["callback_parameters"]["network"], "LocalNetwork");
  EXPECT_DOUBLE_EQ(records.back()["revenue"].get<double>(), 0.01);
  // The adapter wrote what it was told.
  bool sawShow = false;
  for (const auto& r : ReadJsonLines("ad_mediation.jsonl"))
    if (r.value("op", "") == "ShowInterstitialAd") sawShow = true;
  EXPECT_TRUE(sawShow);
}

}  // namespace
