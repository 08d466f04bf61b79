// The stepback step against a real backend: which id is chosen ("sb", the SDK key, the sampling
// memory and the first-session draw), the request on the wire, replies with and without a usable
// error code or with wrong types, and the hand-over to the native waterfall.
#include "sdk/config/stepback_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/services/native_waterfall.h"
#include "platform/services/remote_config.h"
#include "platform/storage/preference_store.h"
#include "sdk/config/game_config.h"
#include "sdk/core/constants.h"
#include "tests/sdk/net/sdk_backend_env.h"

namespace {

using nlohmann::json;
using rix::Stepback;
using rix::StepbackConfig;

// Builds the session facts the choice depends on. With `mark` left out the callback is an empty
// std::function, as in the tests that do not watch for marking.
rix::StepbackSampling Sampling(bool firstSession, int sessions = 1,
                               std::function<void()> mark = {}) {
  rix::StepbackSampling s;
  s.isFirstSession = firstSession;
  s.sessionCount = sessions;
  s.markSamplingUser = std::move(mark);
  return s;
}

backend::ReplyRule JsonRule(json j) {
  backend::ReplyRule r;
  r.json = std::move(j);
  return r;
}

// The step reads and writes three shared objects: the game config, the remote-configuration client
// and the native waterfall. The constructor sets the first two back, so a test names just the
// values it needs.
class StepbackTest : public sdktest::SdkBackendTest {
 protected:
  StepbackTest() {
    rix::RixGameConfig::Instance().Init();
    // A record cached by an earlier test would make the checks for a cached reply pass without a
    // fetch.
    rix::RixGameConfig::Instance().CachedStepbackConfig.reset();
    Service({});
    // The record file goes into this backend's own directory.
    waterfall().SetRecordPath(backend_.Dir() + "/native_waterfall.jsonl");
    token_ = waterfall().LineItemFilled.Subscribe([](const std::string&) {});
  }
  ~StepbackTest() override { platform::RemoteConfig::DefaultInstance().SetDefaults({}); }

  static platform::NativeWaterfall& waterfall() {
    return platform::NativeWaterfall::DefaultInstance();
  }
  // Values of the remote-configuration service, through the real client's default layer.
  static void Service(std::map<std::string, std::string> values) {
    platform::RemoteConfig::DefaultInstance().SetDefaults(std::move(values));
  }
  // Feeds SDK values in directly, without a /config/v1 request. A reply replaces the previous map,
  // so every call has to list all the keys its test relies on.
  static void Sdk(std::map<std::string, std::string> data) {
    rix::ConfigResponse r;
    r.Data = std::move(data);
    rix::RixGameConfig::Instance().OnGetGameConfigSuccess(r);
  }
  int InitCount() const { return initAds_; }
  // Runs the step and waits until ads would start.
  void RunStep(const rix::StepbackSampling& sampling = Sampling(false)) {
    Stepback::Run(sampling, "adid-42", [this] { ++initAds_; });
    ASSERT_TRUE(RunUntil([this] { return initAds_ > 0; }));
    // The extra frames give a second start callback time to show up, so the check for exactly 1
    // means something.
    RunFrames(3);
    EXPECT_EQ(initAds_, 1);
  }
  int initAds_ = 0;
  platform::EventToken token_;
};

TEST_F(StepbackTest, SbValuesChooseTheId) {
  Sdk({{"stepback_config_id", "7"}});
  // "0" is a real override and is used as the id, while "-1" means no override but is not logged
  // as missing. No value, an empty text and a word all fall back to 7 with the log line.
  struct Case {
    const char* sb;  // nullptr: no value
    int expected;
    bool override_;
    bool logsMissing;
  } cases[] = {{"12", 12, true, false},   {"0", 0, true, false},     {"-1", 7, false, false},
               {nullptr, 7, false, true}, {"seven", 7, false, true}, {"", 7, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sb ? c.sb : "(none)");
    if (c.sb)
      Service({{"sb", c.sb}});
    else
      Service({});
    // Every row looks for the same log text, so lines from the row before have to go first.
    log_.Clear();
    EXPECT_EQ(Stepback::GetStepbackConfigId(), c.expected);
    EXPECT_EQ(Stepback::HasStepbackRemoteConfigOverride(), c.override_);
    EXPECT_EQ(log_.Has("No Remote Config sb value found."), c.logsMissing);
  }
}

// Without any reply the configured id is -1, so the step ends early, yet RunStep still requires
// ads to start. Passing a first session shows that the default values do not mark the device
// either.
TEST_F(StepbackTest, DefaultsSkipWithoutRequest) {
  RunStep(Sampling(true));
  EXPECT_TRUE(log_.Has("Skipping stepback path"));
  EXPECT_TRUE(server().Requests("/config/s/v3").empty());
  EXPECT_FALSE(platform::PlayerPrefs::HasKey(rix::Constants::WasStepbackSamplingUser));
}

TEST_F(StepbackTest, SamplingPercentages) {
  // The two ends of the range make a random draw testable: the result is certain at 0 and at 100.
  for (int percentage : {0, 100}) {
    SCOPED_TRACE(percentage);
    platform::PlayerPrefs::DeleteAll();
    Sdk({{"stepback_config_id", "7"},
         {"stepback_sampling_percentage", std::to_string(percentage)},
         {"stepback_sampling_config_id", "9"}});
    bool marked = false;
    rix::StepbackSampling s = Sampling(true, 1, [&] { marked = true; });
    // A fresh draw every time; 100 always wins (the draw is at most 99), 0 never does.
    for (int i = 0; i < 20; ++i) {
      // A won draw is written to the preferences, so it is wiped before every round to make the
      // next call draw again.
      platform::PlayerPrefs::DeleteAll();
      EXPECT_EQ(Stepback::ChooseConfigId(s), percentage == 100 ? 9 : 7);
    }
    // The callback and the stored key go together: both appear when the draw is won, and neither
    // does at 0 percent.
    EXPECT_EQ(marked, percentage == 100);
    EXPECT_EQ(platform::PlayerPrefs::HasKey(rix::Constants::WasStepbackSamplingUser),
              percentage == 100);
  }
}

TEST_F(StepbackTest, MemoryAndOverrideRules) {
  Sdk({{"stepback_config_id", "7"},
       {"stepback_sampling_percentage", "100"},
       {"stepback_sampling_config_id", "9"}});
  // A later session that remembers the draw uses the sampling id; no new draw.
  platform::PlayerPrefs::SetInt(rix::Constants::WasStepbackSamplingUser, 1);
  bool marked = false;
  // The session number is 2, so the sampling id has to come from the stored key, not from a draw.
  rix::StepbackSampling later = Sampling(false, 2, [&] { marked = true; });
  EXPECT_EQ(Stepback::ChooseConfigId(later), 9);
  EXPECT_TRUE(log_.Has("session num is 2)) ID from RIXGameConfig to 9"));
  // The mark callback belongs to the draw itself; remembering an earlier one does not call it
  // again.
  EXPECT_FALSE(marked);
  // "sb" = 0 wins over memory and draw alike.
  Service({{"sb", "0"}});
  EXPECT_EQ(Stepback::ChooseConfigId(later), 0);
  platform::PlayerPrefs::DeleteAll();
  EXPECT_EQ(Stepback::ChooseConfigId(Sampling(true)), 0);
  // With an "sb" override the draw is skipped altogether, even at 100 percent in a first session,
  // so nothing is remembered.
  EXPECT_FALSE(platform::PlayerPrefs::HasKey(rix::Constants::WasStepbackSamplingUser));
  // A drawn device whose sampling id is -1 skips the step.
  Service({});
  Sdk({{"stepback_config_id", "7"},
       {"stepback_sampling_percentage", "100"},
       {"stepback_sampling_config_id", "-1"}});
  // The drawn id -1 replaces the configured 7 instead of falling back to it, so no request goes
  // out.
  RunStep(Sampling(true));
  EXPECT_TRUE(log_.Has("Skipping stepback path"));
  EXPECT_TRUE(server().Requests("/config/s/v3").empty());
}

TEST_F(StepbackTest, FetchCachesAndHandsOverWithDefaults) {
  // The two log keys matter for the hand-over: level 3 is forced on, and the waterfall is then
  // expected to be started with logging enabled.
  Sdk({{"stepback_config_id", "7"}, {"force_log_level", "1"}, {"log_level", "3"}});
  backend::ReplyRule r;
  r.json = json{{"error_code", 0}, {"banner_stepback", 3}, {"exclude_networks", {"tiktok"}}};
  server().SetReply("/config/s/v3", r);
  RunStep();
  auto records = server().Requests("/config/s/v3");
  ASSERT_EQ(records.size(), 1u);
  const json body = json::parse(records[0].text);
  // The setting is the text "7", but the request carries it as a number.
  EXPECT_EQ(body["config_id"], 7);
  EXPECT_EQ(body["idfa"], "adid-42");
  EXPECT_EQ(body["version"], "v3");
  EXPECT_EQ(body["os"], "android");
  EXPECT_EQ(body["sdk_version"], "3.0.1");
  auto& cached = rix::RixGameConfig::Instance().CachedStepbackConfig;
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->BannerStepback, 3);
  ASSERT_TRUE(waterfall().IsInitialized());
  EXPECT_TRUE(waterfall().LoggingEnabled());
  const json handed = waterfall().Config();
  // The reply had three members, but all 35 are handed over, the rest with the record's defaults,
  // such as 30 for ad_timeout and empty lists.
  EXPECT_EQ(handed.size(), 35u);
  EXPECT_EQ(handed["ad_timeout"], 30);
  EXPECT_EQ(handed["admob_max_placements_count"], 100);
  EXPECT_EQ(handed["banner_lat_restricted_networks"], json::array());
  EXPECT_EQ(handed["exclude_networks"], json::array({"tiktok"}));
  // Member order is the record's order.
  const std::string text = waterfall().ConfigText();
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test. It
  // uses the raw text because a parsed json object sorts its members by name.
  EXPECT_EQ(text.rfind("{\"error_code\":0,\"banner_stepback\":3,", 0), 0u) << text;
  EXPECT_LT(text.find("\"exclude_networks\""), text.find("\"ad_timeout\""));
  EXPECT_TRUE(log_.Has("Using stepback"));
}

TEST_F(StepbackTest, ReplyWithoutErrorCodeIsCachedButWithheld) {
  Sdk({{"stepback_config_id", "4"}});
  // Puts a recognisable configuration in place first. Had the step started the waterfall again,
  // the marker would have been replaced.
  waterfall().init(R"({"marker":1})", false);
  backend::ReplyRule r;
  r.json = json{{"rewarded_first_skip", "2"}};
  server().SetReply("/config/s/v3", r);
  RunStep();
  // An absent error_code reads as -1, not 0, so the record is kept in the cache but does not count
  // as a success.
  EXPECT_TRUE(log_.Has("SS Error Code: -1"));
  ASSERT_TRUE(rix::RixGameConfig::Instance().CachedStepbackConfig);
  EXPECT_EQ(rix::RixGameConfig::Instance().CachedStepbackConfig->RewardedFirstSkip, "2");
  EXPECT_EQ(waterfall().Config(), json({{"marker", 1}}));  // native init not called
}

TEST_F(StepbackTest, BadRepliesEndInErrorAndAdsStillStart) {
  Sdk({{"stepback_config_id", "4"}});
  struct Case {
    const char* name;
    backend::ReplyRule rule;
  };
  backend::ReplyRule notBase64, failing;
  notBase64.mode = backend::ReplyMode::NotBase64;
  failing.status = 500;
  failing.body = "boom";
  // Four ways to fail: two bodies that decode but do not fit the record, one that cannot be
  // decoded, and a failing status. All must end alike, with an error line, an empty cache and ads
  // started.
  Case cases[] = {
      {"wrong types", JsonRule(json{{"error_code", "0"}, {"ad_timeout", "thirty"}})},
      {"list of numbers", JsonRule(json{{"error_code", 0}, {"exclude_networks", {1, 2}}})},
      {"not base64", notBase64},
      {"status 500", failing},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // RunStep counts from zero, and the log and the cache are also cleared so that each row proves
    // its own outcome.
    initAds_ = 0;
    log_.Clear();
    rix::RixGameConfig::Instance().CachedStepbackConfig.reset();
    server().SetReply("/config/s/v3", c.rule);
    RunStep();
    EXPECT_TRUE(log_.Has("Error fetching stepback"));
    // One member of the wrong type rejects the whole reply; no half-filled record is cached.
    EXPECT_FALSE(rix::RixGameConfig::Instance().CachedStepbackConfig);
  }
}

TEST(StepbackConfigRecord, RoundTripKeepsEveryMember) {
  StepbackConfig c;
  c.ErrorCode = 0;
  c.IsUserLat = true;
  c.InterstitialLatRestrictedNetworks = {"a", "b"};
  c.AdTimeout = 12;
  const json j = json::parse(rix::ToWireText(c));
  // Members left at their defaults are written too, so the count is the full 35 although four were
  // set.
  EXPECT_EQ(j.size(), 35u);
  EXPECT_EQ(j.get<StepbackConfig>(), c);
  // Absent members keep their defaults, but a null list is an error, so leaving a member out and
  // sending null are not the same.
  EXPECT_EQ(json::object().get<StepbackConfig>(), StepbackConfig{});
  EXPECT_THROW(json({{"exclude_networks", nullptr}}).get<StepbackConfig>(), json::exception);
}

}  // namespace
