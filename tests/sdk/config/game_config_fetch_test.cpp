// RixGameConfig's fetch against a real backend: the request record on the wire, what a reply
// changes (and leaves), the forced log level, the cross-promotion gate, the pacing log line with
// service overrides, and one GameConfigFetched per fetch whatever the outcome.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "platform/engine/application.h"
#include "platform/services/remote_config.h"
#include "platform/storage/preference_store.h"
#include "sdk/config/game_config.h"
#include "sdk/core/constants.h"
#include "tests/sdk/net/sdk_backend_env.h"

namespace {

using nlohmann::json;
using rix::RixGameConfig;

// RixGameConfig is one instance shared by the whole process, so the constructor puts it back to
// its defaults and empties its links before the test body runs.
class GameConfigFetchTest : public sdktest::SdkBackendTest {
 protected:
  GameConfigFetchTest() {
    config().Init();
    config().SetLinks({});
    // The handler writes to this fixture through `this`, so the token is kept and unsubscribed in
    // the destructor; otherwise a later fetch would count into a destroyed object.
    token_ = config().GameConfigFetched.Subscribe([this] { ++fetched_; });
    UseServiceValues({});
  }
  ~GameConfigFetchTest() override {
    token_.Unsubscribe();
    // Test bodies install links that capture their locals by reference. Replacing them here keeps
    // a later fetch from calling into a finished test.
    config().SetLinks({});
  }
  static RixGameConfig& config() { return RixGameConfig::Instance(); }

  // Puts `values` into the remote-configuration service and makes them active in the client.
  void UseServiceValues(std::map<std::string, std::string> values) {
    server().SetRemoteConfig(std::move(values));
    auto& service = platform::RemoteConfig::DefaultInstance();
    // Values left in the client's default layer would otherwise show through for keys the backend
    // does not send.
    service.SetDefaults({});
    rix::ConfigureRemoteConfigService();  // the settings point at this backend
    ASSERT_EQ(service.Url(), backend_.Url("/remote-config"));
    bool done = false;
    service.Fetch(std::chrono::seconds(0), [&](bool ok) {
      EXPECT_TRUE(ok);
      done = true;
    });
    // `done` is a local captured by reference, so the helper waits for the callback before it
    // activates the values and returns.
    ASSERT_TRUE(RunUntil([&] { return done; }));
    service.Activate();
  }

  // Wraps the map in "data", the member the config reply is read from. The rule is set before
  // FetchAndWait, since the request goes out inside that call.
  void SetDataReply(json data) {
    backend::ReplyRule r;
    r.json = json{{"data", std::move(data)}};
    server().SetReply("/config/v1", r);
  }

  // Fetches and waits for the event; a second event would show in the frames after.
  void FetchAndWait(const std::string& advertisingId = "38400000-8cf0-11bd-b23e-10b96e40000d") {
    // The count is compared with its value at entry, not with 1, so one test can fetch several
    // times; the failure test does so twice and ends at 2.
    const int before = fetched_;
    config().Fetch(advertisingId);
    ASSERT_TRUE(RunUntil([&] { return fetched_ > before; }));
    RunFrames(5);
    EXPECT_EQ(fetched_, before + 1);
  }

  int fetched_ = 0;
  platform::EventToken token_;
};

TEST_F(GameConfigFetchTest, RequestDecryptsToTheNineMembers) {
  rix::GameConfigLinks links;
  links.userId = [] { return std::optional<std::string>("u-7f3a"); };
  config().SetLinks(links);
  FetchAndWait("adid-123");
  auto records = server().Requests("/config/v1");
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0].decrypted);
  EXPECT_TRUE(records[0].shapeOk) << records[0].shapeError;
  const json body = json::parse(records[0].text);
  // Checking the size first makes an extra member fail; the checks below then account for all nine
  // names.
  ASSERT_EQ(body.size(), 9u) << body.dump();
  EXPECT_EQ(body["advertising_id"], "adid-123");
  EXPECT_EQ(body["app_bundle_id"], platform::Application::identifier());
  EXPECT_EQ(body["os"], "android");
  // The conversion throws if build_number is sent as a JSON number, so this also pins it as text.
  const std::string build = body["build_number"];
  // An empty text would pass the digits check below, because find_first_not_of returns npos for it
  // too.
  EXPECT_FALSE(build.empty());
  EXPECT_EQ(build.find_first_not_of("0123456789"), std::string::npos) << build;
  EXPECT_EQ(body["app_bundle_version"], platform::Application::version());
  EXPECT_EQ(body["sdk_version"], "3.0.1");
  EXPECT_EQ(body["device_id"], platform::SystemInfo::deviceUniqueIdentifier());
  EXPECT_EQ(body["game_id"], "rope-test-game");
  EXPECT_EQ(body["user_id"], "u-7f3a");
}

TEST_F(GameConfigFetchTest, WithoutAnAnalyticsRecordTheUserIdIsEmpty) {
  FetchAndWait();
  auto records = server().Requests("/config/v1");
  ASSERT_EQ(records.size(), 1u);
  // An absent member would read as null, which does not equal "", so the member has to be sent
  // even when there is no id.
  EXPECT_EQ(json::parse(records[0].text)["user_id"], "");
}

TEST_F(GameConfigFetchTest, ReplyWithoutAKeyLeavesItsDefault) {
  // The values are texts, as in the string map the config keeps; the integer getter turns "45"
  // into 45.
  SetDataReply({{"interstitial_interval_seconds", "45"}, {"line_item_sampling_percentage", "10"}});
  FetchAndWait();
  EXPECT_EQ(config().GetIntValue("rewarded_grace_seconds"), 5);
  EXPECT_EQ(config().GetIntValue("interstitial_interval_seconds"), 45);
  EXPECT_EQ(config().GetIntValue("line_item_sampling_percentage"), 10);
}

TEST_F(GameConfigFetchTest, ForcedLogLevelAppliesAtOnceIsStoredAndLaterRemoved) {
  // Starting from Error makes the change to Debug visible, whatever level an earlier test left
  // behind.
  rix::Log::SetLogLevel(rix::LogLevel::Error);
  SetDataReply({{"force_log_level", "1"}, {"log_level", "3"}});
  FetchAndWait();
  EXPECT_EQ(rix::Log::GetLogLevel(), rix::LogLevel::Debug);
  platform::PlayerPrefs::Open(backend_.Dir() + "/prefs.json");  // what reached the disk
  ASSERT_TRUE(platform::PlayerPrefs::HasKey(rix::Constants::ConfigLogLevel));
  EXPECT_EQ(platform::PlayerPrefs::GetInt(rix::Constants::ConfigLogLevel), 3);

  // The next run's configuration switches the force off.
  config().Init();
  // log_level is still 3 here, so it is the switch at 0, not a changed level, that removes the
  // stored key.
  SetDataReply({{"force_log_level", "0"}, {"log_level", "3"}});
  FetchAndWait();
  platform::PlayerPrefs::Open(backend_.Dir() + "/prefs.json");
  EXPECT_FALSE(platform::PlayerPrefs::HasKey(rix::Constants::ConfigLogLevel));
}

TEST_F(GameConfigFetchTest, FailedFetchStillRaisesTheEventOnceAndKeepsDefaults) {
  backend::ReplyRule down;
  down.status = 503;
  down.body = "maintenance";
  server().SetReply("/config/v1", down);
  FetchAndWait();
  // No value arrived, so the built-in 30 answers. The second half repeats this with a reply that
  // comes back but cannot be decoded.
  EXPECT_EQ(config().GetIntValue("interstitial_interval_seconds"), 30);
  backend::ReplyRule garbage;
  garbage.mode = backend::ReplyMode::NotBase64;
  server().SetReply("/config/v1", garbage);
  FetchAndWait();
  EXPECT_EQ(fetched_, 2);
  EXPECT_EQ(config().GetIntValue("interstitial_interval_seconds"), 30);
}

TEST_F(GameConfigFetchTest, PacingLineReadsThroughServiceOverrides) {
  // Three override cases: a text under its own service name, one under the same name as the SDK
  // key, and an empty text, which counts as no override.
  UseServiceValues({{"rix_rewarded_grace", "12"},
                    {"ad_interval_days_config", "[10,20]"},
                    {"rix_interstitial_interval_seconds", ""}});
  FetchAndWait();  // the backend's default reply: interval 45, pacing arrays [30,25,20]
  EXPECT_EQ(config().GetIntValueWithOverride("rewarded_grace_seconds", "rix_rewarded_grace"), 12);
  // The interval prints 45 from the reply because its service value is empty, grace prints the
  // service's 12, days prints the service's [10,20], and the other arrays keep the reply's
  // [30,25,20].
  EXPECT_TRUE(log_.Has(
      "[DEBUG]RIX/OnGetGameConfigSuccess: AdConditions: rix_interstitial_interval_seconds: 45 "
      "rix_rewarded_grace: 12 ad_interval_config_id: 0 ad_interval_days_config: [10,20] "
      "ad_interval_sessions_config: [30,25,20] ad_interval_ads_config: [30,25,20] "
      "ad_interval_session_ads_config: [30,25,20]"));
}

// One row of the gate table: three inputs and whether the start hook is expected to run. `remote`
// is the text sent as use_cross_promotion.
struct GateCase {
  const char* name;
  bool settingOn;
  const char* remote;
  bool panel;
  bool started;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name
// instead of the struct's raw bytes.
void PrintTo(const GateCase& c, std::ostream* os) {
  *os << c.name;
}

class CrossPromotionGateTest : public GameConfigFetchTest,
                               public ::testing::WithParamInterface<GateCase> {};

TEST_P(CrossPromotionGateTest, StartsOnlyWithSettingRemoteSwitchAndPanel) {
  const GateCase& c = GetParam();
  // The settings object is shared, so every row writes its own value before the fetch that reads
  // it.
  rix::Settings::Instance().UseCrossPromotion = c.settingOn;
  std::vector<std::string> started;
  rix::GameConfigLinks links;
  // This id differs from the one FetchAndWait passes to Fetch, so "ad-77" in `started` shows that
  // the hook is given the link's id.
  links.advertisingId = [] { return std::optional<std::string>("ad-77"); };
  links.crossPromotionPanelExists = [&] { return c.panel; };
  links.initCrossPromotion = [&](const std::string& id) { started.push_back(id); };
  config().SetLinks(links);
  SetDataReply({{"use_cross_promotion", c.remote}});
  FetchAndWait();
  if (c.started) {
    // Comparing the whole list also catches a second start within the same fetch.
    EXPECT_EQ(started, std::vector<std::string>{"ad-77"});
  } else {
    EXPECT_TRUE(started.empty());
  }
}

// After AllOn each row breaks a single condition. RemoteTwo sends "2", which is non-zero but still
// off, because the flag getter accepts 1 alone as true.
INSTANTIATE_TEST_SUITE_P(Gate, CrossPromotionGateTest,
                         ::testing::Values(GateCase{"AllOn", true, "1", true, true},
                                           GateCase{"SettingOff", false, "1", true, false},
                                           GateCase{"RemoteOff", true, "0", true, false},
                                           GateCase{"RemoteTwo", true, "2", true, false},
                                           GateCase{"NoPanel", true, "1", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameConfigFetchTest, ThrowingHookIsLoggedAndTheEventStillComes) {
  rix::Settings::Instance().UseCrossPromotion = true;
  rix::GameConfigLinks links;
  links.crossPromotionPanelExists = [] { return true; };
  // The exception has to be caught inside the fetch: if it escaped, FetchAndWait would not see its
  // event.
  links.initCrossPromotion = [](const std::string&) { throw std::runtime_error("promo exploded"); };
  config().SetLinks(links);
  SetDataReply({{"use_cross_promotion", "1"}});
  FetchAndWait();
  EXPECT_TRUE(log_.Has("promo exploded"));
}

}  // namespace
