// The start-up chain against a real backend: placement before the first scene, the order of the
// publisher calls, Init with and without auto-initialisation, the network gate polled on engine
// time, every kind of advertising identifier answer and a failing configuration endpoint.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "platform/engine/object.h"
#include "sdk/ads/banner_background.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/consent/gdpr_ui.h"
#include "sdk/facade/facebook_initializer.h"
#include "sdk/facade/sdk_types.h"
#include "tests/sdk/facade/facade_env.h"
#include "tests/sdk/facade/guid_text.h"

namespace {

using facadetest::FacadeTest;
using nlohmann::json;

using facadetest::IsGuidText;

// Starts the SDK against the test backend and judges the run from two records: the requests the
// backend stored, whose ids give their arrival order, and the captured log. A test first sets
// `settings_`, the reply rules and the platform state, because Place() stores the settings and
// loads the scene from which the chain starts. RunChain() then waits until ads are initialised or
// refused. Counts are often read again after extra frames, so that a second start would show. The
// parameterised test at the end repeats the start with three identifier answers and follows the
// value into two requests.
class ChainTest : public FacadeTest {};

TEST_F(ChainTest, PlacesTheSdkObjectsBeforeTheFirstSceneInOrder) {
  Place();
  std::vector<std::string> roots;
  for (auto& go : engine_.objects())
    if (!go->transform()->parent()) roots.push_back(go->name());
  // Gives the position among the root objects, or roots.size() for a name that was not placed.
  // That value would still pass as "later than" a found one, hence the bounds around the order
  // checks.
  auto at = [&](const std::string& name) {
    return std::find(roots.begin(), roots.end(), name) - roots.begin();
  };
  ASSERT_LT(at("RIX"), static_cast<long>(roots.size()));
  EXPECT_LT(at("RIX"), at("GDPRCanvas"));
  EXPECT_LT(at("GDPRCanvas"), at("BannerBackground"));
  EXPECT_LT(at("BannerBackground"), at("Adjust"));
  // Adjust has the highest of the four positions, so this bound also proves that the names before
  // it were found.
  ASSERT_LT(at("Adjust"), static_cast<long>(roots.size()));

  platform::GameObject* host = platform::GameObject::Find("RIX");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->GetComponent<rix::Rix>(), rix());
  EXPECT_EQ(host->GetComponent<rix::FacebookInitializer>(), rix::FacebookInitializer::Instance());
  EXPECT_EQ(platform::GameObject::Find("GDPRCanvas")->GetComponent<rix::GDPRUI>(),
            rix::GDPRUI::Instance());
  EXPECT_TRUE(rix::GDPRUI::Instance()->InitialScreen) << "the canvas builds its screens";
  EXPECT_NE(rix::BannerBackground::Instance(), nullptr);
  EXPECT_NE(platform::GameObject::Find("Adjust")->GetComponent<rix::AttributionHost>(), nullptr);

  // Every one of them survives the next scene.
  engine_.LoadScene(0);
  engine_.Frame(0.02f);
  for (const char* name : {"RIX", "GDPRCanvas", "BannerBackground", "Adjust"})
    EXPECT_NE(platform::GameObject::Find(name), nullptr) << name;
  EXPECT_TRUE(rix::Rix::Exists());
}

TEST_F(ChainTest, RunsOnceInOrderThroughToAds) {
  // The id is served as the text "5", while the stepback request checked below has to carry it as
  // the number 5.
  backend::ReplyRule config;
  config.json = json{{"data", {{"stepback_config_id", "5"}}}};
  server().SetReply("/config/v1", config);
  Place();
  ASSERT_TRUE(RunChain());
  // The two go out together on parallel connections, so either may arrive first.
  ASSERT_TRUE(RunUntil(
      [&] { return !Events("first_open").empty() && !Events("session_start").empty(); }, 60));

  const int64_t configId = FirstId("/config/v1"), ga = FirstId("/ga/v1"),
                consent = FirstId("/consent/c"), stepback = FirstId("/config/s/v3");
  // FirstId() answers -1 for a path never requested. With the first id above zero, the rising
  // chain below also proves that the other three requests were made.
  ASSERT_GT(configId, 0);
  EXPECT_LT(configId, ga);
  EXPECT_LT(ga, consent);
  EXPECT_LT(consent, stepback);
  for (const char* type : {"first_open", "session_start"}) {
    auto events = Events(type);
    ASSERT_EQ(events.size(), 1u) << type;
  }
  for (auto& r : Requests("/analytics/v3")) EXPECT_GT(r.id, ga) << "analytics starts after GA";
  EXPECT_EQ(FirstBody("/config/s/v3")["config_id"], 5);

  // The "GA" body carries the device, the app, the time and the identifier the chain obtained.
  const std::string adid = platform::AdvertisingId::Instance().CurrentId();
  json body = FirstBody("/ga/v1");
  EXPECT_EQ(body["a"], adid);
  EXPECT_EQ(body["os"], "android");
  EXPECT_EQ(body["bundle_id"], platform::Application::identifier());
  EXPECT_EQ(body["idfv"], platform::SystemInfo::deviceUniqueIdentifier());
  ASSERT_TRUE(body["fot"].is_string());
  const std::string fot = body["fot"];
  // Thirteen digits are milliseconds since 1970, such as 1712345678901; a value in seconds would
  // have ten.
  EXPECT_EQ(fot.size(), 13u) << fot;
  EXPECT_TRUE(std::all_of(fot.begin(), fot.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      << fot;
  EXPECT_EQ(FirstBody("/config/v1")["advertising_id"], adid);
  EXPECT_EQ(FirstBody("/consent/c")["idfa"], adid);

  EXPECT_TRUE(log_.Has("[INFO]RIX/OnGACompleted: Initializing RIX SDK v3.0.1"));
  EXPECT_TRUE(log_.Has("Requesting Advertising ID..."));
  EXPECT_TRUE(log_.Has("Advertising ID Callback " + adid + " LAT: False"));
  EXPECT_TRUE(log_.Has("GDPR Completed. Needs Consent: False Ads Consent: True"));
  EXPECT_TRUE(log_.Has("Facebook init success!"));
  // Request ids cannot show when ads became ready, so the log positions tie the SDK start, the
  // consent result and the ads together.
  EXPECT_LT(log_.IndexOf("Initializing RIX SDK"), log_.IndexOf("GDPR Completed"));
  EXPECT_LT(log_.IndexOf("GDPR Completed"), log_.IndexOf("Ads initialized"));
  EXPECT_TRUE(rix::RixAds::Instance().IsInitComplete());
  EXPECT_TRUE(rix::RixAnalytics::Instance()->IsInitialized());
  ASSERT_TRUE(rix::RixAnalytics::Instance()->UserData);
  EXPECT_EQ(rix::RixAnalytics::Instance()->UserData->AdvertisingIdentifier, adid);

  // With auto-initialisation on, Init only complains.
  rix()->Init();
  EXPECT_TRUE(log_.Has("[ERROR]RIX/Init: RIX.Init cant be called if DisableAutoInit is false."));
  // Gives a wrongly started second chain time to send something before the counts are taken.
  RunFrames(60);
  EXPECT_EQ(Requests("/config/v1").size(), 1u);
  EXPECT_EQ(Requests("/ga/v1").size(), 1u);
  EXPECT_EQ(Requests("/consent/c").size(), 1u);
  EXPECT_EQ(Requests("/config/s/v3").size(), 1u);
  EXPECT_EQ(log_.Count("Ads initialized"), 1u);
}

// With DisableAutoInit set, placing the SDK logs no identifier request and sends nothing for 30
// frames; only Init() starts the chain. A further Init() is not refused: the identifier and the
// configuration are requested again, so both counts go from one to two.
TEST_F(ChainTest, ManualStartWaitsForInitAndEachInitStartsAgain) {
  settings_.DisableAutoInit = true;
  Place();
  RunFrames(30);
  EXPECT_TRUE(Requests().empty());
  EXPECT_FALSE(log_.Has("Requesting Advertising ID..."));
  rix()->Init();
  ASSERT_TRUE(RunUntil([&] { return Requests("/ga/v1").size() == 1; }));
  EXPECT_FALSE(log_.Has("cant be called"));
  rix()->Init();
  ASSERT_TRUE(RunUntil([&] { return Requests("/config/v1").size() == 2; }));
  EXPECT_EQ(log_.Count("Requesting Advertising ID..."), 2u);
}

TEST_F(ChainTest, WithoutNetworkPollsOncePerSecondThenGoesOnOnce) {
  platform::Application::SetInternetReachability(platform::NetworkReachability::NotReachable);
  Place();
  // The first check runs inside Place(), so one poll is logged before any frame of this test.
  EXPECT_EQ(log_.Count("Checking internet connection..."), 1u);
  EXPECT_EQ(log_.Count("[WARN]RIX/CheckInternetConnection: Not connected..."), 1u);
  // Ten seconds of engine time in quarter-second frames, with the time scale at zero: the poll
  // runs on real time.
  platform::Time::setTimeScale(0);
  for (int second = 1; second <= 10; ++second) {
    // Four frames of 0.25 s make one second of engine time.
    for (int i = 0; i < 4; ++i) engine_.Frame(0.25f);
    const size_t polls = log_.Count("Not connected...");
    // The poll from Place() plus one per second gives second + 1; one fewer is accepted for a poll
    // that falls just past the frame boundary. After 3 s that means 3 or 4 polls, so polling on
    // each frame, about 13, would fail.
    EXPECT_GE(polls, static_cast<size_t>(second)) << "after " << second << " s";
    EXPECT_LE(polls, static_cast<size_t>(second) + 1) << "after " << second << " s";
  }
  platform::Time::setTimeScale(1);
  EXPECT_TRUE(Requests().empty());
  EXPECT_FALSE(log_.Has("Requesting Advertising ID..."));

  // Taken before the network returns, so the later comparison shows that polling has stopped.
  const size_t polls = log_.Count("Not connected...");
  // Mobile data instead of the fixture's local network: the gate has to open for this kind of
  // connection too.
  platform::Application::SetInternetReachability(
      platform::NetworkReachability::ReachableViaCarrierDataNetwork);
  ASSERT_TRUE(RunChain());
  // More than a second could pass here only with long frames, but any repeated start from a
  // leftover poll still shows in the counts below.
  RunFrames(100);
  EXPECT_EQ(log_.Count("Connected to the internet!"), 1u);
  EXPECT_EQ(log_.Count("Not connected..."), polls);
  EXPECT_EQ(log_.Count("Requesting Advertising ID..."), 1u);
  EXPECT_EQ(Requests("/config/v1").size(), 1u);
  EXPECT_EQ(Requests("/ga/v1").size(), 1u);
  EXPECT_EQ(log_.Count("Ads initialized"), 1u);
}

TEST_F(ChainTest, FailingConfigurationStillLeadsToGaAnalyticsAndConsent) {
  backend::ReplyRule fail;
  fail.status = 500;
  // The body is not JSON either, so neither the status nor the content gives the chain a
  // configuration to use.
  fail.body = "down";
  server().SetReply("/config/v1", fail);
  Place();
  ASSERT_TRUE(RunChain());
  ASSERT_TRUE(WaitForEvent("first_open"));
  // Exactly one request: the chain moves on after the failure instead of asking again.
  ASSERT_EQ(Requests("/config/v1").size(), 1u);
  EXPECT_EQ(Requests("/config/v1").front().status, 500);
  EXPECT_LT(FirstId("/config/v1"), FirstId("/ga/v1"));
  EXPECT_LT(FirstId("/ga/v1"), FirstId("/consent/c"));
  EXPECT_TRUE(log_.Has("Initializing RIX SDK v3.0.1"));
  // Defaults stay: no stepback id, so the path is skipped.
  EXPECT_TRUE(log_.Has("Skipping stepback path"));
  EXPECT_TRUE(Requests("/config/s/v3").empty());
}

// The consent request and the SDK start line have to appear although the GA call gets no proper
// answer, so nothing after that call may depend on its reply.
TEST_F(ChainTest, FailingGaCallIsIgnored) {
  backend::ReplyRule drop;
  drop.mode = backend::ReplyMode::Drop;
  server().SetReply("/ga/v1", drop);
  Place();
  ASSERT_TRUE(RunChain());
  EXPECT_LT(FirstId("/ga/v1"), FirstId("/consent/c"));
  EXPECT_TRUE(log_.Has("Initializing RIX SDK v3.0.1"));
}

// What the platform answers for the advertising identifier, and what reaches the configuration
// request.
struct AdIdCase {
  // Also becomes the suffix of the test's name, so it may hold only letters and digits, and must
  // differ between cases.
  const char* name;
  bool supported;
  bool limitTracking;  // through the SDK settings
};

// GoogleTest finds this overload through the argument's namespace; without it a failing case would
// be printed as raw bytes.
void PrintTo(const AdIdCase& c, std::ostream* os) {
  *os << c.name;
}

class AdvertisingIdTest : public FacadeTest, public ::testing::WithParamInterface<AdIdCase> {};

TEST_P(AdvertisingIdTest, ReachesTheConfigurationRequest) {
  const AdIdCase& c = GetParam();
  // Has to precede Place(), since the identifier is requested during the start.
  platform::AdvertisingId::Instance().SetSupported(c.supported);
  settings_.LimitAdTracking = c.limitTracking;
  Place();
  ASSERT_TRUE(RunUntil([&] { return !Requests("/config/v1").empty(); }));
  const std::string sent = FirstBody("/config/v1")["advertising_id"];
  EXPECT_TRUE(IsGuidText(sent)) << sent;
  // An unsupported service never calls back, so the chain supplies a GUID of its own, which must
  // not be the empty one.
  if (!c.supported) {
    EXPECT_NE(sent, rix::Rix::EmptyGuid());
    EXPECT_FALSE(log_.Has("Advertising ID Callback"));
  } else if (c.limitTracking) {
    // The callback brings no identifier, seen as two spaces in the log line below, and the request
    // carries the empty GUID in its place.
    EXPECT_EQ(sent, "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(log_.Has("Advertising ID Callback  LAT: True"));
  } else {
    EXPECT_EQ(sent, platform::AdvertisingId::Instance().CurrentId());
    EXPECT_TRUE(log_.Has("Advertising ID Callback " + sent + " LAT: False"));
  }
  ASSERT_TRUE(RunUntil([&] { return !Requests("/ga/v1").empty(); }));
  EXPECT_EQ(FirstBody("/ga/v1")["a"], sent) << "the GA call reads it from the user record";
}

// The generator names each run after its case, for example
// Answers/AdvertisingIdTest.ReachesTheConfigurationRequest/Served.
INSTANTIATE_TEST_SUITE_P(Answers, AdvertisingIdTest,
                         ::testing::Values(AdIdCase{"Served", true, false},
                                           AdIdCase{"Unsupported", false, false},
                                           AdIdCase{"LimitedTracking", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
