// What the facade offers besides the chain, against a real backend: the VIP flag, the stepback
// sampling choice, the store review prompt, the native lifecycle and waterfall entry points, the
// attribution service and its callbacks, the social SDK's pause rule and the ad fill settings.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/engine/object.h"
#include "platform/services/native_waterfall.h"
#include "platform/storage/preference_store.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/config/game_config.h"
#include "sdk/core/constants.h"
#include "sdk/facade/facebook_initializer.h"
#include "tests/sdk/facade/facade_env.h"

namespace {

using facadetest::FacadeTest;
using nlohmann::json;

// Lines of an adapter's record file whose "op" is `op`.
size_t RecordedOps(const std::string& file, const std::string& op) {
  // A file that does not exist yet yields no lines, so the result is 0. Tests rely on this when
  // they expect that an operation was never recorded.
  std::ifstream in(file);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) {
    // Parsing without exceptions turns a broken or half-written line into a discarded value, which
    // is not an object and is therefore not counted. This allows polling while the adapter is
    // still writing.
    json j = json::parse(line, nullptr, false);
    if (j.is_object() && j.value("op", "") == op) ++n;
  }
  return n;
}

// Adds a configuration reply and a full start to the facade fixture. Anything the chain reads on
// its way, such as replies, stored preferences, fills and settings, has to be in place before
// StartAll().
class ServicesTest : public FacadeTest {
 protected:
  // Wraps `data` in the "data" member that the configuration reply uses. The reply is fetched
  // during the start, so a later call would not reach that run.
  void SetConfig(json data) {
    backend::ReplyRule r;
    r.json = json{{"data", std::move(data)}};
    server().SetReply("/config/v1", r);
  }
  // Places the SDK and runs the chain through to ads.
  void StartAll() {
    // An ASSERT in this void helper leaves only the helper: the failure is recorded, but the
    // calling test goes on with its next line.
    Place();
    ASSERT_TRUE(RunChain());
    // Ads and analytics become ready independently, so reaching the ads does not yet mean that the
    // session event has arrived.
    ASSERT_TRUE(WaitForEvent("session_start"));
  }
  // Looks the component up through the object's name instead of the facade's own accessor; null
  // while the host has not been placed.
  rix::Rix* Native() {
    platform::GameObject* host = platform::GameObject::Find("RIX");
    return host ? host->GetComponent<rix::Rix>() : nullptr;
  }
};

// ---- VIP

TEST_F(ServicesTest, VipUserNeverReachesAdsYetRewardedRequestsAreAnswered) {
  // Stored before the start because the chain reads the flag when it comes to the ads. RunChain()
  // then ends on the refusal line, not on "Ads initialized".
  platform::PlayerPrefs::SetInt(rix::Constants::VIPUserKey, 1);
  ASSERT_TRUE(rix::Rix::IsVIPUser());
  StartAll();
  RunFrames(50);
  EXPECT_TRUE(log_.Has("[WARN]RIX/InitAds: Not initializing Ads because user is set VIP"));
  EXPECT_FALSE(log_.Has("Initializing Ads..."));
  EXPECT_FALSE(AdsInitialized());
  EXPECT_FALSE(rix::RixAds::Instance().IsInitComplete());

  auto& ads = rix::RixAds::Instance();
  std::vector<bool> results;
  ads.ShowRewardedVideo([&](bool earned) { results.push_back(earned); }, "skip_level");
  // Checked without running a frame: the answer arrives inside the call, exactly once, as "not
  // earned". The interstitial below differs, since its close callback is not called at all.
  EXPECT_EQ(results, std::vector<bool>{false});
  EXPECT_FALSE(ads.IsRewardedLoaded(true));
  bool interstitialClosed = false;
  ads.ShowInterstitial([&] { interstitialClosed = true; });
  RunFrames(5);
  EXPECT_FALSE(interstitialClosed);
}

TEST_F(ServicesTest, SetVipUserDropsInterstitialAndBannerOnceAndKeepsRewarded) {
  StartAll();
  auto& ads = rix::RixAds::Instance();
  ASSERT_NE(ads.GetInterstitialAd(), nullptr);
  ASSERT_NE(ads.GetBannerAd(), nullptr);
  ASSERT_NE(ads.GetRewardedAd(), nullptr);
  EXPECT_FALSE(rix::Rix::IsVIPUser());
  rix::Rix::SetVIPUser();
  EXPECT_TRUE(rix::Rix::IsVIPUser());
  // Uses the literal key instead of the constant, so renaming the stored preference, which would
  // lose the flag on existing installs, fails here.
  EXPECT_EQ(platform::PlayerPrefs::GetInt("KEL.VIPUser"), 1);
  EXPECT_EQ(ads.GetInterstitialAd(), nullptr);
  EXPECT_EQ(ads.GetBannerAd(), nullptr);
  EXPECT_NE(ads.GetRewardedAd(), nullptr);
  EXPECT_FALSE(log_.Has("User is already VIP!"));
  // The second call only warns. The count of one also proves that the first call did not warn.
  rix::Rix::SetVIPUser();
  EXPECT_EQ(log_.Count("[WARN]RIX/SetVIPUser: User is already VIP!"), 1u);
  EXPECT_NE(ads.GetRewardedAd(), nullptr);
}

// ---- Stepback sampling

struct SamplingCase {
  // Becomes part of the test's name, so it may hold only letters and digits.
  const char* name;
  // Sent as text, the way the configuration delivers it.
  const char* percentage;
  bool wasSamplingUser;     // "RIX.StepbackSamplingUser" stored before the start
  int expectedConfigId;     // in the stepback request
  bool expectSamplingKey;   // stored afterwards
  const char* expectedLog;  // a line the choice logs
};

// Lets GoogleTest print a failing case by its name instead of its bytes.
void PrintTo(const SamplingCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes SetConfig() and StartAll() from ServicesTest and adds the case as a parameter.
class SamplingTest : public ServicesTest, public ::testing::WithParamInterface<SamplingCase> {};

TEST_P(SamplingTest, ChoosesTheStepbackConfiguration) {
  const SamplingCase& c = GetParam();
  // 5 is the regular id and 9 the sampling id, so the number in the stepback request tells which
  // branch was taken.
  SetConfig(json{{"stepback_config_id", "5"},
                 {"stepback_sampling_percentage", c.percentage},
                 {"stepback_sampling_config_id", "9"}});
  // Written only when the case asks for it: the check below is on the key's presence, so storing a
  // 0 would spoil it.
  if (c.wasSamplingUser) platform::PlayerPrefs::SetInt(rix::Constants::WasStepbackSamplingUser, 1);
  StartAll();
  ASSERT_TRUE(RunUntil([&] { return !Requests("/config/s/v3").empty(); }));
  EXPECT_EQ(FirstBody("/config/s/v3")["config_id"], c.expectedConfigId);
  EXPECT_EQ(platform::PlayerPrefs::HasKey(rix::Constants::WasStepbackSamplingUser),
            c.expectSamplingKey);
  EXPECT_TRUE(log_.Has(c.expectedLog)) << c.expectedLog;
  EXPECT_LT(FirstId("/consent/c"), FirstId("/config/s/v3"));
}

// The percentages 100 and 0 make the random roll irrelevant. With 100 the device is always chosen,
// so id 9 is requested and the key stored; with 0 it never is, so id 5 is requested and no key
// appears. The third case also has 0 but requests 9, because the stored key from an earlier run
// decides before the percentage counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, SamplingTest,
    ::testing::Values(SamplingCase{"AllSampled", "100", false, 9, true,
                                   "CONGRATS! You have been selected as a Stepback sampling user"},
                      SamplingCase{"NoneSampled", "0", false, 5, false,
                                   "Stepback Sampling Percentage 0 You rolled: "},
                      SamplingCase{
                          "SampledBefore", "0", true, 9, true,
                          "Setting stepback config (because user was stepback sampling user before "
                          "and session num is 1)) ID from RIXGameConfig to 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three ids compete here: 5 from the configuration, 9 for sampling and 7 from the remote override.
// The override wins even for a device sampled before, and the two absent log lines show that
// neither sampling path was entered.
TEST_F(ServicesTest, SampledBeforeWithOverrideNeverUsesTheSamplingId) {
  SetConfig(json{{"stepback_config_id", "5"}, {"stepback_sampling_config_id", "9"}});
  platform::PlayerPrefs::SetInt(rix::Constants::WasStepbackSamplingUser, 1);
  platform::RemoteConfig::DefaultInstance().SetDefaults({{"sb", "7"}});
  StartAll();
  ASSERT_TRUE(RunUntil([&] { return !Requests("/config/s/v3").empty(); }));
  EXPECT_EQ(FirstBody("/config/s/v3")["config_id"], 7);
  EXPECT_FALSE(log_.Has("because user was stepback sampling user before"));
  EXPECT_FALSE(log_.Has("Stepback Sampling Percentage"));
}

// The stepback operations under the facade and the game configuration, without the chain.
TEST_F(ServicesTest, StepbackOperationsAnswerThroughTheFacadeAndTheGameConfig) {
  // Keeps the chain from running, so the stepback request examined below is the one this test
  // makes itself.
  settings_.DisableAutoInit = true;
  Place();
  ASSERT_NE(rix(), nullptr);
  auto& service = platform::RemoteConfig::DefaultInstance();
  struct Case {
    const char* sb;
    int32_t id;
    bool override;
  } cases[] = {{"7", 7, true}, {"0", 0, true}, {"-1", -1, false}, {"soon", -1, false}};
  // "0" is a valid override, while "-1" is the same value as having none. Text that is not a
  // number also gives -1, so a caller cannot tell these two apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sb);
    service.SetDefaults({{"sb", c.sb}});
    EXPECT_EQ(rix::Rix::GetStepbackConfigId(), c.id);
    EXPECT_EQ(rix::Rix::HasStepbackRemoteConfigOverride(), c.override);
  }

  // The fetch caches its reply on the game configuration before the success callback runs.
  backend::ReplyRule reply;
  // These members stand at the top level, without the "data" wrapper that the /config/v1 reply
  // has.
  reply.json = json{{"error_code", 3}, {"rewarded_first_skip", "2"}};
  server().SetReply("/config/s/v3", reply);
  auto& config = rix::RixGameConfig::Instance();
  // The game configuration is shared by the whole process; emptying the cache first ensures that
  // the value found later comes from this fetch.
  config.CachedStepbackConfig.reset();
  std::optional<rix::StepbackConfig> received;
  // The error callback does nothing, so a failed request shows up as the wait below running out.
  config.GetStepbackConfig(
      "adid-9", 4, [&](const rix::StepbackConfig& c) { received = c; },
      [](const rix::RequestError&) {});
  ASSERT_TRUE(RunUntil([&] { return received.has_value(); }));
  ASSERT_TRUE(config.CachedStepbackConfig);
  EXPECT_EQ(config.CachedStepbackConfig->RewardedFirstSkip, "2");
  EXPECT_EQ(FirstBody("/config/s/v3")["config_id"], 4);

  // Both continuations end by starting ads; a configuration with an error code is withheld.
  rix()->OnGetStepbackComplete(*received);
  EXPECT_TRUE(log_.Has("SS Error Code: 3"));
  ASSERT_TRUE(RunUntil([&] { return AdsInitialized(); }));
  // Ads are already running by now, so only the warning is checked for this path.
  rix()->OnGetStepbackError(rix::RequestError{});
  EXPECT_TRUE(log_.Has("[WARN]RIX/OnGetStepbackError: Error fetching stepback"));
}

// ---- Store review

TEST_F(ServicesTest, RateUsPromptsOnceUnlessForcedAndAlwaysSendsTheImpression) {
  StartAll();
  // The ticket is fetched in the background after the start; asking for a review earlier would
  // take the branch without one.
  ASSERT_TRUE(RunUntil([&] { return rix()->HasReviewInfo(); }));
  const std::string record = platform::StoreReview::Instance().LogPath();

  rix()->ShowRateUs(false);
  EXPECT_TRUE(platform::PlayerPrefs::HasKey("RIX.RateUsShown"));
  // Waits for the panel to close, not merely for the launch, so that the first prompt is over
  // before the next call.
  ASSERT_TRUE(RunUntil([&] { return RecordedOps(record, "PanelClosed") == 1; }));
  // After a prompt the next ticket is fetched.
  ASSERT_TRUE(RunUntil([&] { return rix()->HasReviewInfo(); }));
  // The stored key now suppresses an unforced prompt although a ticket is ready, so the launch
  // count stays at one.
  rix()->ShowRateUs(false);
  RunFrames(20);
  EXPECT_EQ(RecordedOps(record, "LaunchReviewFlow"), 1u);

  rix()->ShowRateUs(true);
  ASSERT_TRUE(RunUntil([&] { return RecordedOps(record, "PanelClosed") == 2; }));
  EXPECT_EQ(RecordedOps(record, "LaunchReviewFlow"), 2u);
  // Three calls but two impressions: the suppressed one in the middle sends none. The frames that
  // follow would reveal a late third event.
  ASSERT_TRUE(RunUntil([&] { return Events("rate_us_impression").size() == 2; }));
  RunFrames(20);
  EXPECT_EQ(Events("rate_us_impression").size(), 2u);
  EXPECT_FALSE(log_.Has("StartReview - No Review Info"));
}

TEST_F(ServicesTest, RateUsWithoutATicketStillSendsTheImpression) {
  // Set before the start, because that is when the ticket is requested.
  platform::StoreReview::Instance().SetAvailable(false);
  StartAll();
  ASSERT_TRUE(RunUntil([&] { return log_.Has("GetReviewInfoAndroid"); }));
  EXPECT_TRUE(log_.Has("[ERROR]RIX/GetReviewInfoAndroid: PlayStoreNotFound"));
  EXPECT_FALSE(rix()->HasReviewInfo());
  // Forced, so the missing ticket is the only thing that can stop the prompt. The impression is
  // still sent.
  rix()->ShowRateUs(true);
  EXPECT_TRUE(log_.Has("[WARN]RIX/StartReview: StartReview - No Review Info"));
  ASSERT_TRUE(WaitForEvent("rate_us_impression"));
  EXPECT_EQ(RecordedOps(platform::StoreReview::Instance().LogPath(), "LaunchReviewFlow"), 0u);
}

TEST_F(ServicesTest, ALaunchThatFailsIsLoggedAndNotRetried) {
  StartAll();
  ASSERT_TRUE(RunUntil([&] { return rix()->HasReviewInfo(); }));
  // The store forgets the ticket (a new store session): launching it is an invalid request.
  platform::StoreReview::Instance().Reset();
  // Configured again after the reset, with the same value the fixture uses.
  platform::StoreReview::Instance().SetAutoCloseSeconds(0.05);
  rix()->ShowRateUs(true);
  // HasReviewInfo() was true before the reset, so the facade still holds its ticket and learns
  // only from the launch that the store rejects it.
  ASSERT_TRUE(RunUntil([&] { return log_.Has("StartReview - InvalidRequest"); }));
  EXPECT_TRUE(log_.Has("[INFO]RIX/StartReview: StartReview - InvalidRequest"));
  RunFrames(20);
  EXPECT_FALSE(rix()->HasReviewInfo()) << "no new ticket after a failed prompt";
}

// ---- Native entry points

// The adapter's waterfall reports reach the facade's host as a phone's native layer sends them,
// so a running game reports its line items, loads and expiries.
TEST_F(ServicesTest, TheAdaptersWaterfallReportsLeaveTheGameAsEvents) {
  // At 100 percent each device belongs to the sample; outside it, line item events would not be
  // sent.
  SetConfig(json{{"line_item_sampling_percentage", "100"}});
  platform::AdFills fills;
  // Short enough for the loaded interstitial to expire while the test is waiting for the
  // "ad_expired" event.
  fills.interstitial.expirySeconds = 0.5;
  platform::AdMediation::Instance().SetFills(fills);
  StartAll();
  for (const char* type : {"line_item_request", "ad_load", "ad_expired"})
    ASSERT_TRUE(WaitForEvent(type, 30)) << type;
  const json line = json::parse(Events("line_item_request").front().json);
  // The status travels as text, not as a number.
  EXPECT_EQ(line["event_data"]["status"], "1");
  EXPECT_EQ(line["event_data"]["network"], fills.interstitial.networkName);
  const json expired = json::parse(Events("ad_expired").front().json);
  EXPECT_EQ(expired["event_data"]["type"], "interstitial");
  EXPECT_EQ(expired["event_data"]["line_item_name"], fills.interstitial.placementId);
}

TEST_F(ServicesTest, LifecycleReportsReachAnalyticsOnlyOnceItRuns) {
  settings_.DisableAutoInit = true;
  Place();
  rix::Rix* native = Native();
  ASSERT_NE(native, nullptr);
  // This first round comes before Init(): the reports are logged, but with analytics not yet
  // running no background time is measured.
  native->TriggerOnPause();
  native->ApplicationWillEnterForeground();
  native->ApplicationWillTerminate();
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/TriggerOnPause: applicationWillResignActive"));
  EXPECT_TRUE(log_.Has("applicationWillEnterForeground"));
  EXPECT_TRUE(log_.Has("applicationWillTerminate"));
  EXPECT_FALSE(log_.Has("Time spent in background"));

  native->Init();
  ASSERT_TRUE(RunChain());
  ASSERT_TRUE(WaitForEvent("session_start"));
  // Proves that the early pause was dropped and not kept for sending once analytics started.
  EXPECT_TRUE(Events("engagement").empty());
  native->TriggerOnPause();
  ASSERT_TRUE(WaitForEvent("engagement"));
  native->ApplicationWillEnterForeground();
  EXPECT_TRUE(log_.Has("Time spent in background"));
  native->ApplicationWillTerminate();
  // One line from each round, before and after the start.
  EXPECT_EQ(log_.Count("applicationWillTerminate"), 2u);
}

TEST_F(ServicesTest, WaterfallReportsFollowTheSamplingFlagAndSurviveAnyText) {
  // At 0 percent the device stays outside the sample, which the assertion on SamplingUser confirms
  // before any report is sent.
  SetConfig(json{{"line_item_sampling_percentage", "0"}});
  StartAll();
  auto* analytics = rix::RixAnalytics::Instance();
  ASSERT_FALSE(analytics->SamplingUser);
  const std::string fill = json{
      {"ad_type", "INTERSTITIAL"},
      {"stepback", 1},
      {"fill_index", 2},
      {"network", "n"},
      {"line", "l"},
      {"duration", 40}}.dump();
  rix()->OnLineItemFilled(fill);
  rix()->OnLineItemFailed(fill);
  // Covers text that is not JSON, empty text, valid JSON that is not an object, a member of the
  // wrong type, null and a cut-off object. None of them may throw or produce an event.
  for (const char* text : {"not json", "", "[1, 2]", "{\"ad_type\": 7}", "null", "{"}) {
    rix()->OnLineItemFilled(text);
    rix()->OnLineItemFailed(text);
    rix()->OnLineItemExpired(text);
    rix()->OnAdLoad(text);
  }
  // The running adapter reports its own loads too; these are the events of network "n".
  auto fromN = [&](const std::string& type) {
    // Adds each comparison as 0 or 1. Reports without a network count as "", so they never match
    // "n".
    size_t n = 0;
    for (const auto& e : Events(type))
      n += json::parse(e.json)["event_data"].value("network", "") == "n";
    return n;
  };
  // Absence can only be shown after giving the events time to arrive.
  RunFrames(40);
  EXPECT_TRUE(Events("line_item_request").empty()) << "a device outside the sample reports none";
  EXPECT_EQ(fromN("ad_expired"), 0u);
  EXPECT_EQ(fromN("ad_load"), 0u);

  // Changes the flag directly, so the same `fill` text that was ignored above is now reported
  // without a new start.
  analytics->SamplingUser = true;
  rix()->OnLineItemFilled(fill);
  // The native waterfall's own reports arrive the same way.
  platform::NativeWaterfall::DefaultInstance().LineItemFailed.Invoke(fill);
  rix()->OnLineItemExpired(json{{"ad_type", "REWARDED_VIDEO"}, {"network", "n"}}.dump());
  rix()->OnAdLoad(json{{"ad_type", "BANNER"}, {"network", "n"}, {"total_duration", 12}}.dump());
  // Two events: one from the direct filled call and one from the failed report raised through the
  // native waterfall. The two sent while the flag was off must not appear.
  ASSERT_TRUE(RunUntil([&] { return fromN("line_item_request") == 2; }));
  ASSERT_TRUE(RunUntil([&] { return fromN("ad_expired") == 1 && fromN("ad_load") == 1; }));
}

// ---- Attribution

TEST_F(ServicesTest, AttributionStartsWithTheAppTokenAndReportsThroughTheCallbacks) {
  settings_.AdjustAppToken = "abcdef123456";
  settings_.AdjustEnvironment = rix::AdjustEnvironment::Production;
  StartAll();
  auto& service = platform::Attribution::Instance();
  ASSERT_TRUE(service.IsStarted());
  const auto& config = *service.Config();
  EXPECT_EQ(config.appToken, "abcdef123456");
  EXPECT_EQ(config.environment, platform::AttributionEnvironment::Production);
  EXPECT_FALSE(config.allowSuppressLogLevel);
  EXPECT_TRUE(config.launchDeferredDeeplink);
  EXPECT_FALSE(config.eventBufferingEnabled);
  EXPECT_FALSE(config.sendInBackground);
  // Follows the SDK's own level, which the fixture sets to Debug; the next test shows that Info
  // gives Error instead.
  EXPECT_EQ(config.logLevel, platform::AttributionLogLevel::Debug);
  EXPECT_TRUE(log_.Has("[INFO]RIX/StartAttribution: Adjust init success!"));
  ASSERT_TRUE(RunUntil([&] { return log_.Has("Adjust Attribution Changed!"); }));
  EXPECT_TRUE(log_.Has("Session Successfully Tracked - "));
  ASSERT_TRUE(rix::RixAnalytics::Instance()->UserAttribution);
  EXPECT_EQ(rix::RixAnalytics::Instance()->UserAttribution->Network, "Organic");

  service.TrackEvent({"abc123", {}, std::nullopt, ""});
  // An empty event token makes the service report a failure, so both event callbacks are
  // exercised.
  service.TrackEvent({"", {}, std::nullopt, ""});
  ASSERT_TRUE(RunUntil([&] {
    return log_.Has("Event Successfully Tracked - ") && log_.Has("Event Track Failed - ");
  }));
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/Adjust: Event Track Failed - "));
}

TEST_F(ServicesTest, AttributionIsSkippedWithoutTokenAndBadTokensFailTheSession) {
  Place();
  ASSERT_TRUE(RunChain());
  EXPECT_FALSE(platform::Attribution::Instance().IsStarted());
  EXPECT_FALSE(log_.Has("Adjust init success!"));

  log_.Clear();
  // Gives the second attempt a clean service, and Clear() above removes the first run's lines, so
  // the checks below see this attempt only.
  platform::Attribution::Instance().Reset();
  settings_.AdjustAppToken = "short";
  settings_.AdjustEnvironment = rix::AdjustEnvironment::Sandbox;
  rix::Settings::Set(settings_);
  rix::Log::SetLogLevel(rix::LogLevel::Info);
  // Calls the step on its own, outside the chain; it reads the settings and the log level stored
  // just before.
  rix::Rix::StartAttribution();
  EXPECT_EQ(platform::Attribution::Instance().Config()->environment,
            platform::AttributionEnvironment::Sandbox);
  EXPECT_EQ(platform::Attribution::Instance().Config()->logLevel,
            platform::AttributionLogLevel::Error);
  // Raised again only after the checks above, as the level passed to the service was taken when it
  // started.
  rix::Log::SetLogLevel(rix::LogLevel::Debug);
  ASSERT_TRUE(RunUntil([&] { return log_.Has("Session Track Failed - "); }));
}

TEST(AttributionCallbacks, LogTheMessageOrNullResponse) {
  sdktest::LogCapture log;
  // The failure lines are logged at debug level, so a higher threshold would hide them from the
  // capture.
  rix::Log::SetLogLevel(rix::LogLevel::Debug);
  platform::AttributionEventSuccess es;
  es.message = "event ok";
  platform::AttributionEventFailure ef;
  ef.message = "event bad";
  platform::AttributionSessionSuccess ss;
  ss.message = "session ok";
  platform::AttributionSessionFailure sf;
  sf.message = "session bad";
  rix::Rix::EventSuccessCallback(es);
  // std::nullopt stands for a callback without a response, and has to be logged as NULL RESPONSE
  // instead of being read.
  rix::Rix::EventSuccessCallback(std::nullopt);
  rix::Rix::EventFailureCallback(ef);
  rix::Rix::EventFailureCallback(std::nullopt);
  rix::Rix::SessionSuccessCallback(ss);
  rix::Rix::SessionSuccessCallback(std::nullopt);
  rix::Rix::SessionFailureCallback(sf);
  rix::Rix::SessionFailureCallback(std::nullopt);
  rix::Rix::AttributionChangedCallback({});  // no analytics manager without an engine: no crash
  // The level is shared by the whole process; lines already captured stay in `log` and can still
  // be counted.
  rix::Log::SetLogLevel(rix::LogLevel::Error);
  for (const char* line :
       {"Event Successfully Tracked - event ok", "Event Successfully Tracked - NULL RESPONSE",
        "[DEBUG]RIX/Adjust: Event Track Failed - event bad",
        "[DEBUG]RIX/Adjust: Event Track Failed - NULL RESPONSE",
        "Session Successfully Tracked - session ok", "Session Successfully Tracked - NULL RESPONSE",
        "Session Track Failed - session bad", "Session Track Failed - NULL RESPONSE",
        "Adjust Attribution Changed!"})
    EXPECT_EQ(log.Count(line), 1u) << line;
}

// ---- Social SDK

TEST_F(ServicesTest, SocialSdkActivatesOnEveryReturnAfterASuccessfulStart) {
  StartAll();
  ASSERT_TRUE(RunUntil([&] { return log_.Has("Facebook init success!"); }));
  auto* social = rix::FacebookInitializer::Instance();
  ASSERT_TRUE(social->DidInit());
  EXPECT_FALSE(platform::SocialSdk::Instance().LimitEventUsage());
  const std::string record = platform::SocialSdk::Instance().LogPath();
  // The successful start itself records one activation, the base for the counts that follow.
  EXPECT_EQ(RecordedOps(record, "ActivateApp"), 1u);
  engine_.SetPaused(true);
  EXPECT_EQ(RecordedOps(record, "ActivateApp"), 1u) << "going away reports nothing";
  engine_.SetPaused(false);
  EXPECT_EQ(RecordedOps(record, "ActivateApp"), 2u);

  // The SDK lost its start (a new session of it): coming back starts it again.
  platform::SocialSdk::Instance().Reset();
  platform::SocialSdk::Instance().Configure("1234567890");
  engine_.SetPaused(true);
  engine_.SetPaused(false);
  ASSERT_TRUE(RunUntil([&] { return log_.Count("Facebook init success!") == 2; }));
  // One from the first start, one from the plain return and one from the restart. The return that
  // found the service not started adds nothing beyond that restart's own activation.
  EXPECT_EQ(RecordedOps(record, "ActivateApp"), 3u);
}

TEST_F(ServicesTest, SocialSdkWithoutAppIdFailsAndStaysQuiet) {
  // Replaces the id that the fixture configured, and has to do so before the start.
  platform::SocialSdk::Instance().Configure("");
  StartAll();
  ASSERT_TRUE(RunUntil([&] { return log_.Has("Failed to initialize FacebookSDK."); }));
  EXPECT_TRUE(log_.Has("[ERROR]RIX/InitCallback: Failed to initialize FacebookSDK."));
  EXPECT_FALSE(rix::FacebookInitializer::Instance()->DidInit());
  engine_.SetPaused(true);
  engine_.SetPaused(false);
  RunFrames(10);
  // One attempt in total: after a failed first start, coming back neither tries again nor
  // activates. The previous test restarts only because its first start had succeeded.
  EXPECT_EQ(RecordedOps(platform::SocialSdk::Instance().LogPath(), "Init"), 1u);
  EXPECT_EQ(RecordedOps(platform::SocialSdk::Instance().LogPath(), "ActivateApp"), 0u);
}

// ---- Ad fills from the settings

TEST_F(ServicesTest, AdFillsFromTheSettingsAndFromTheBackend) {
  settings_.AdFills = json{{"interstitial", {{"fill_rate", 0.25}}}, {"seed", 7}};
  // Placing the SDK is enough: the fills are handed to the mediation service before the chain
  // reaches the ads.
  Place();
  EXPECT_DOUBLE_EQ(platform::AdMediation::Instance().Fills().interstitial.fillRate, 0.25);
  EXPECT_EQ(platform::AdMediation::Instance().Fills().seed, 7u);
  EXPECT_TRUE(platform::AdMediation::Instance().FillsUrl().empty());
}

TEST_F(ServicesTest, AdFillsUrlIsFetchedBeforeAdsReportReady) {
  server().SetAdFills(json{{"rewarded", {{"latency", 0.125}}}});
  settings_.AdFillsUrl = backend_.Url("/ads/fills");
  StartAll();
  EXPECT_EQ(platform::AdMediation::Instance().FillsUrl(), backend_.Url("/ads/fills"));
  // The address is fetched once per start, and after consent, so the fills cannot arrive before
  // the consent request has been made.
  ASSERT_EQ(Requests("/ads/fills").size(), 1u);
  EXPECT_LT(FirstId("/consent/c"), FirstId("/ads/fills")) << "fetched when ads start";
  // The member "latency" in the served JSON is read as seconds; 0.125 has an exact binary form, so
  // nothing is lost on the way.
  EXPECT_DOUBLE_EQ(platform::AdMediation::Instance().Fills().rewarded.latencySeconds, 0.125);
}

}  // namespace
