// The mediation adapter fetches its fills from the local backend before it reports the SDK
// initialised; every failed or unusable answer keeps the fills it had.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/engine/engine.h"
#include "platform/services/ad_mediation.h"
#include "tests/platform/services/service_test_support.h"
#include "tests/support/reply_rules.h"
#include "tools/backend/services.h"

namespace {

using namespace std::chrono_literals;
using platform::AdFills;
using platform::AdMediation;

// Both the fixture and the engine-less test start their backend with these options, so a
// connection left idle is kept for one second.
backend::ServerOptions Quick() {
  backend::ServerOptions o;
  o.keepAliveTimeoutSec = 1;
  return o;
}

// Fills no fetch would produce, to see whether they were kept.
AdFills Marked() {
  // Each marker differs from what the tests serve: the backend answers with fill rate 0.0 and
  // seeds 9 or 5, so reading back 0.25, "KeptNetwork" or 77 means no fetch replaced the fills.
  AdFills f;
  f.interstitial.fillRate = 0.25;
  f.rewarded.networkName = "KeptNetwork";
  f.seed = 77;
  return f;
}

// Points the one shared adapter at a backend of its own and records what it says when it starts.
// The adapter outlives each test, so whatever the constructor sets, the destructor has to put
// back.
class AdMediationFillsTest : public ::testing::Test {
 protected:
  // Reset leaves the fills alone (ResetDropsAFetchOnItsWay reads them after one), so the markers
  // are set explicitly here and the defaults are set explicitly in the destructor.
  AdMediationFillsTest() : backend_(Quick()) {
    AdMediation& m = AdMediation::Instance();
    m.Reset();
    m.SetFills(Marked());
    m.SetFillsUrl(backend_.Url("/ads/fills"));
    m.SetFillsCaFile(backend_.CaFile());
    // The fills are copied inside the event, not after it: that is what proves they were already
    // in place when the SDK reported itself, rather than arriving a little later.
    token_ = m.OnSdkInitializedEvent.Subscribe([this](std::string unit) {
      initializedUnit_ = unit;
      fillsAtInit_ = AdMediation::Instance().Fills();
    });
  }
  // The handler writes into this fixture, so it is unsubscribed before anything else touches the
  // adapter.
  ~AdMediationFillsTest() override {
    token_.Unsubscribe();
    AdMediation& m = AdMediation::Instance();
    m.Reset();
    m.SetFillsUrl("");
    m.SetFillsCaFile("");
    m.SetFills(AdFills{});
    m.SetLogPath("");
  }

  // Starts the SDK and runs frames until it reports itself initialised (10 s at most).
  bool InitializeAndWait() {
    platform::SdkConfiguration c;
    c.adUnitId = "banner-unit";
    AdMediation::Instance().InitializeSdk(c);
    // With an engine running, the fetch must not finish inside the call; the start only completes
    // in a later frame.
    EXPECT_FALSE(AdMediation::Instance().IsSdkInitialized());
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The answer comes over a real connection, so the limit is wall-clock time and not a number of
    // frames. The short sleep gives the server time to answer instead of racing through simulated
    // frames.
    while (!initializedUnit_ && std::chrono::steady_clock::now() < end) {
      engine_.Frame(0.02f);
      std::this_thread::sleep_for(1ms);
    }
    // False means the time ran out. Callers assert on it before they dereference initializedUnit_
    // or fillsAtInit_, which are set by the same event.
    return initializedUnit_.has_value();
  }

  // Declared first and so destroyed last: the log capture, backend and engine are gone before the
  // folder is.
  services_test::DataDir data_;
  services_test::LogCapture log_;
  backend::TestBackend backend_;
  // Its frames drive the adapter. Without an engine InitializeSdk finishes the fetch inside the
  // call, as the engine-less test below shows.
  platform::Engine engine_;
  platform::EventToken token_;
  std::optional<std::string> initializedUnit_;
  std::optional<AdFills> fillsAtInit_;
};

TEST_F(AdMediationFillsTest, FetchedFillsApplyBeforeTheSdkReportsInitialised) {
  // 0.0 and null are the values most easily mistaken for "not given". The zero must replace the
  // marked 0.25, and the null must leave the revenue empty.
  backend_->SetAdFills({{"interstitial", {{"fill_rate", 0.0}, {"latency", 0.2}}},
                        {"rewarded", {{"countdown", 7}, {"revenue", nullptr}}},
                        {"seed", 9}});
  ASSERT_TRUE(InitializeAndWait());
  EXPECT_EQ(*initializedUnit_, "banner-unit");
  ASSERT_TRUE(fillsAtInit_);
  EXPECT_EQ(fillsAtInit_->interstitial.fillRate, 0.0);
  EXPECT_EQ(fillsAtInit_->interstitial.latencySeconds, 0.2);
  EXPECT_EQ(fillsAtInit_->rewarded.countdownSeconds, 7);
  EXPECT_FALSE(fillsAtInit_->rewarded.revenue);
  EXPECT_EQ(fillsAtInit_->rewarded.networkName, "LocalNetwork");  // members absent: defaults
  EXPECT_EQ(fillsAtInit_->seed, 9u);

  // One start makes exactly one request; a second one would mean the fetch was repeated while
  // frames ran.
  auto requests = backend_->Requests("/ads/fills");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].status, 200);

  // The fetched fill rate is the one the ads follow.
  AdMediation& m = AdMediation::Instance();
  // An ad unit needs its plugins loaded first; a request without them is refused and would not
  // show the effect of the fill rate.
  m.LoadInterstitialPluginsForAdUnits({"inter"});
  std::optional<std::string> failed;
  auto t = m.OnInterstitialFailedEvent.Subscribe(
      [&](std::string, std::string error) { failed = error; });
  m.RequestInterstitialAd("inter");
  // 30 frames of 0.02 s are about 0.6 s of game time, well past the fetched latency of 0.2 s,
  // which takes about 10 frames.
  for (int i = 0; i < 30 && !failed; ++i) engine_.Frame(0.02f);
  t.Unsubscribe();
  // An empty optional does not equal the text either, so this also fails when no answer came at
  // all.
  EXPECT_EQ(failed, "NO_FILL");

  // Log lines name their step under "op" or under "event", so both are tried. Other steps are
  // skipped, which leaves the order of these four as the only thing compared.
  std::vector<std::string> steps;
  for (const auto& l : services_test::ReadJsonLines(m.LogPath(), false)) {
    const std::string step = l.contains("op") ? l.value("op", "") : l.value("event", "");
    if (step == "FetchFills" || step == "FillsFetched" || step == "SdkInitialized" ||
        step == "InitializeSdk")
      steps.push_back(step);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"InitializeSdk", "FetchFills", "FillsFetched",
                                             "SdkInitialized"}));
}

// One kind of unusable answer: how the backend is told to reply, and a piece of the text the
// adapter must log for it. The name becomes part of the test's name, so it may hold only letters
// and digits.
struct BadAnswer {
  const char* name;
  backend::ReplyRule rule;
  const char* logged;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadAnswer. Without it a failing case would be printed as raw bytes.
void PrintTo(const BadAnswer& a, std::ostream* os) {
  *os << a.name;
}

using test_support::Rule;

// Takes the whole setup from the fixture above and adds only the parameter, so InitializeAndWait
// and the marked fills work the same here.
class AdMediationBadFillsTest : public AdMediationFillsTest,
                                public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(AdMediationBadFillsTest, KeepsTheFillsItHad) {
  // The backend holds usable fills that differ from the markers. If the reply rule did not take
  // effect, the fill rate would become 0.0 and the check for 0.25 would fail.
  backend_->SetAdFills({{"interstitial", {{"fill_rate", 0.0}}}});
  backend_->SetReply("/ads/fills", GetParam().rule);
  // A failed fetch must not block the start: the SDK still reports itself initialised, with the
  // fills it had.
  ASSERT_TRUE(InitializeAndWait());
  ASSERT_TRUE(fillsAtInit_);
  EXPECT_EQ(fillsAtInit_->interstitial.fillRate, 0.25);
  EXPECT_EQ(fillsAtInit_->rewarded.networkName, "KeptNetwork");
  EXPECT_EQ(fillsAtInit_->seed, 77u);
  EXPECT_TRUE(log_.Contains("current fills kept"));
  EXPECT_TRUE(log_.Contains(GetParam().logged));
  // Shows that the backend was really asked, so the fills were kept because of the answer and not
  // because no fetch took place.
  EXPECT_GE(backend_->Requests("/ads/fills").size(), 1u);
}

// The cases fail at different stages: no usable connection, an error status, a body that does not
// parse, and a body that parses but is an array. The last argument names them, as in
// Answers/AdMediationBadFillsTest.KeepsTheFillsItHad/ServerError.
INSTANTIATE_TEST_SUITE_P(
    Answers, AdMediationBadFillsTest,
    ::testing::Values(BadAnswer{"NotJson", Rule(200, std::nullopt, backend::ReplyMode::NotBase64),
                                "answer is not JSON"},
                      BadAnswer{"NotAnObject", Rule(200, std::string("[1, 2, 3]")),
                                "answer is not a JSON object"},
                      BadAnswer{"Empty", Rule(200, std::nullopt, backend::ReplyMode::Empty),
                                "answer is not JSON"},
                      BadAnswer{"ServerError", Rule(503, std::string("down")), "503"},
                      BadAnswer{"Dropped", Rule(200, std::nullopt, backend::ReplyMode::Drop),
                                "not used"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdMediationFillsTest, UntrustedCertificateKeepsTheFills) {
  AdMediation::Instance().SetFillsCaFile("");  // the system roots do not know the test CA
  // Seed 5 would appear in the fills if the answer were accepted in spite of the certificate; 77
  // shows it was not.
  backend_->SetAdFills({{"seed", 5}});
  ASSERT_TRUE(InitializeAndWait());
  EXPECT_EQ(fillsAtInit_->seed, 77u);
  EXPECT_TRUE(log_.Contains("current fills kept"));
}

TEST_F(AdMediationFillsTest, ResetDropsAFetchOnItsWay) {
  backend::ReplyRule slow;
  // The reply is held back for 300 ms, so the Reset right after InitializeSdk finds the fetch
  // still open.
  slow.delayMs = 300;
  backend_->SetReply("/ads/fills", slow);
  platform::SdkConfiguration c;
  c.adUnitId = "banner-unit";
  AdMediation::Instance().InitializeSdk(c);
  EXPECT_TRUE(AdMediation::Instance().FillsFetchInFlight());
  AdMediation::Instance().Reset();
  EXPECT_FALSE(AdMediation::Instance().FillsFetchInFlight());
  // Runs frames for 600 ms, twice the delay, so that the late answer has had time to arrive and be
  // ignored.
  const auto end = std::chrono::steady_clock::now() + 600ms;
  while (std::chrono::steady_clock::now() < end) {
    engine_.Frame(0.02f);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(initializedUnit_);
  EXPECT_FALSE(AdMediation::Instance().IsSdkInitialized());
  // A backend answer would have replaced the marked seed; Reset itself does not touch the fills.
  EXPECT_EQ(AdMediation::Instance().Fills().seed, 77u);
}

TEST(AdMediationFillsNoEngineTest, WithoutAnEngineTheFetchCompletesInsideTheCall) {
  services_test::DataDir data;
  backend::TestBackend server(Quick());
  server->SetAdFills({{"seed", 5}});
  AdMediation& m = AdMediation::Instance();
  m.Reset();
  m.SetFills(Marked());
  m.SetFillsUrl(server.Url("/ads/fills"));
  m.SetFillsCaFile(server.CaFile());
  platform::SdkConfiguration c;
  c.adUnitId = "unit";
  // With no frames to wait for, the call returns only when the fetch is done: nothing is in flight
  // and seed 5 has already replaced the marked 77.
  m.InitializeSdk(c);
  EXPECT_FALSE(m.FillsFetchInFlight());
  EXPECT_EQ(m.Fills().seed, 5u);
  m.Update();  // the caller pumps the adapter itself here
  EXPECT_TRUE(m.IsSdkInitialized());
  // There is no fixture here to clean up, so the shared adapter is put back by hand for the tests
  // that follow.
  m.Reset();
  m.SetFillsUrl("");
  m.SetFillsCaFile("");
  m.SetFills(AdFills{});
}

// The backend's starting fills are the adapter's own defaults, member for member.
TEST(AdMediationFillsDefaultsTest, BackendDefaultsAreTheAdapterDefaults) {
  // Compares two separate sources of defaults, the backend's JSON and the adapter's member
  // initialisers. A default changed on one side only fails here.
  const AdFills fromBackend = AdFills::FromJson(backend::DefaultAdFills());
  const AdFills mine;
  auto same = [](const platform::AdFill& a, const platform::AdFill& b) {
    EXPECT_EQ(a.latencySeconds, b.latencySeconds);
    EXPECT_EQ(a.fillRate, b.fillRate);
    EXPECT_EQ(a.revenue, b.revenue);
    EXPECT_EQ(a.failures, b.failures);
    EXPECT_EQ(a.expirySeconds, b.expirySeconds);
    EXPECT_EQ(a.countdownSeconds, b.countdownSeconds);
    EXPECT_EQ(a.networkName, b.networkName);
    EXPECT_EQ(a.placementId, b.placementId);
  };
  same(fromBackend.interstitial, mine.interstitial);
  same(fromBackend.rewarded, mine.rewarded);
  same(fromBackend.banner, mine.banner);
  EXPECT_EQ(fromBackend.seed, mine.seed);
  // And every member is spelled so the adapter reads it: changing each one moves the result.
  nlohmann::json changed = backend::DefaultAdFills();
  // Top-level values that are not objects, such as the seed, are skipped. In each format a text
  // gets an "x" and anything else is raised by 1; get<double> throws on null, so the backend's
  // defaults must spell out a number there.
  for (auto& [format, fill] : changed.items()) {
    if (!fill.is_object()) continue;
    for (auto& [key, value] : fill.items()) {
      if (value.is_string())
        value = value.get<std::string>() + "x";
      else
        value = value.get<double>() + 1;
    }
  }
  changed["seed"] = 2;
  const AdFills moved = AdFills::FromJson(changed);
  // Each field that `same` compares is checked once, spread over the three formats. A key the
  // adapter does not read would leave its default in place, and the two sides would be equal.
  EXPECT_NE(moved.interstitial.latencySeconds, mine.interstitial.latencySeconds);
  EXPECT_NE(moved.rewarded.fillRate, mine.rewarded.fillRate);
  EXPECT_NE(moved.banner.revenue, mine.banner.revenue);
  EXPECT_NE(moved.banner.failures, mine.banner.failures);
  EXPECT_NE(moved.interstitial.expirySeconds, mine.interstitial.expirySeconds);
  EXPECT_NE(moved.rewarded.countdownSeconds, mine.rewarded.countdownSeconds);
  EXPECT_NE(moved.banner.networkName, mine.banner.networkName);
  EXPECT_NE(moved.interstitial.placementId, mine.interstitial.placementId);
  EXPECT_EQ(moved.seed, 2u);
}

}  // namespace
