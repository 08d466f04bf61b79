// The mediation adapter's answers as the native waterfall hears them: a fill is a filled line item
// and an ad load, a network's no-fill a failed line item, an expiry an expired line item; requests
// the SDK refuses never reach the waterfall.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/services/ad_mediation.h"
#include "platform/services/native_waterfall.h"
#include "tests/platform/services/service_test_support.h"

namespace {

using platform::AdFills;
using platform::AdMediation;
using platform::NativeWaterfall;

// One event from the waterfall. The kind comes from the subscription that caught it, not from the
// text, which is parsed into json.
struct Report {
  std::string kind;  // "filled", "failed", "expired", "ad_load"
  nlohmann::json json;
};

// Runs without an engine: time stands still until Advance moves now_ and pumps the adapter, so
// each answer falls due at a known moment. Adapter and waterfall are both shared instances and are
// put back afterwards.
class AdMediationWaterfallTest : public ::testing::Test {
 protected:
  AdMediationWaterfallTest() {
    AdMediation& m = AdMediation::Instance();
    m.Reset();
    m.SetLogPath(data_.Path() + "/ad_mediation.jsonl");
    // The clock reads a member of this fixture, so the destructor must replace it before the
    // fixture is gone.
    m.SetClock([this] { return now_; });
    NativeWaterfall& w = NativeWaterfall::DefaultInstance();
    w.SetRecordPath(data_.Path() + "/native_waterfall.jsonl");
    // Builds one handler per event. The kind is captured by value, as a pointer to a literal, so
    // it stays valid after keep itself has gone out of scope.
    auto keep = [this](const char* kind) {
      return [this, kind](const std::string& text) {
        reports_.push_back({kind, nlohmann::json::parse(text)});
      };
    };
    tokens_ = {w.LineItemFilled.Subscribe(keep("filled")),
               w.LineItemFailed.Subscribe(keep("failed")),
               w.LineItemExpired.Subscribe(keep("expired")), w.AdLoaded.Subscribe(keep("ad_load"))};
  }
  ~AdMediationWaterfallTest() override {
    // The handlers append to reports_, so they are removed before Reset and the other calls that
    // follow.
    for (auto& t : tokens_) t.Unsubscribe();
    AdMediation& m = AdMediation::Instance();
    m.Reset();
    m.SetFills(AdFills{});
    m.SetClock({});
    m.SetLogPath("");
    NativeWaterfall::DefaultInstance().SetRecordPath("");
  }

  // The fills are set before the SDK starts and the plugins are loaded before any request.
  // Advance(0) then raises the pending start without moving time. The ASSERT leaves only this
  // function, not the calling test.
  void Start(const AdFills& fills) {
    AdMediation& m = AdMediation::Instance();
    m.SetFills(fills);
    m.InitializeSdk(platform::SdkConfiguration{"banner-unit", {}, false, {}});
    m.LoadInterstitialPluginsForAdUnits({"inter"});
    m.LoadRewardedVideoPluginsForAdUnits({"rewarded"});
    m.LoadBannerPluginsForAdUnits({"banner"});
    Advance(0);
    ASSERT_TRUE(m.IsSdkInitialized());
  }
  // Moves the adapter's clock and raises what became due.
  void Advance(double seconds) {
    // The clock moves before Update, so the adapter judges what is due by the new time.
    now_ += seconds;
    AdMediation::Instance().Update();
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const auto& r : reports_) kinds.push_back(r.kind);
    return kinds;
  }

  services_test::DataDir data_;
  services_test::LogCapture log_;
  double now_ = 100;
  std::vector<Report> reports_;
  std::vector<platform::EventToken> tokens_;
};

TEST_F(AdMediationWaterfallTest, EachAnswerIsReportedAsTheWaterfallSawIt) {
  // Each value drives one row below: latency 0.25 s gives a reported duration of 250, an expiry of
  // 3 s lets the rewarded ad lapse, and a fill rate of 0 makes the banner fail.
  AdFills fills;
  fills.interstitial.latencySeconds = 0.25;
  fills.interstitial.networkName = "NetA";
  fills.interstitial.placementId = "line-a";
  fills.rewarded.expirySeconds = 3;
  fills.banner.fillRate = 0;
  Start(fills);
  AdMediation& m = AdMediation::Instance();
  // The rows depend on their order. "rewarded expired" requests nothing; it waits 3 s more on the
  // ad the row before it filled, which by then has passed its expiry of 3 s.
  struct Case {
    const char* name;
    std::function<void()> request;
    double wait;
    std::vector<std::string> kinds;
    const char* adType;
  } cases[] = {
      {"interstitial filled",
       [&] { m.RequestInterstitialAd("inter"); },
       0.3,
       {"filled", "ad_load"},
       "INTERSTITIAL"},
      {"rewarded filled",
       [&] { m.RequestRewardedVideo("rewarded", {}, "", "", 0, 0, ""); },
       0.6,
       {"filled", "ad_load"},
       "REWARDED_VIDEO"},
      {"rewarded expired", [] {}, 3, {"expired"}, "REWARDED_VIDEO"},
      {"banner without fill",
       [&] { m.RequestBanner("banner", platform::AdPosition::BottomCenter); },
       0.5,
       {"failed"},
       "BANNER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so Kinds holds only what this request and this wait produced, in order
    // of arrival.
    reports_.clear();
    c.request();
    Advance(c.wait);
    ASSERT_EQ(Kinds(), c.kinds);
    for (const Report& r : reports_) EXPECT_EQ(r.json.value("ad_type", ""), c.adType) << r.json;
  }

  // The first fill's report, member by member; the line item is the fill's placement.
  reports_.clear();
  m.RequestInterstitialAd("inter");
  Advance(0.3);
  ASSERT_EQ(Kinds(), (std::vector<std::string>{"filled", "ad_load"}));
  // A reference into reports_, so nothing may be reported or cleared while it is in use.
  const nlohmann::json& filled = reports_[0].json;
  EXPECT_EQ(filled["network"], "NetA");
  EXPECT_EQ(filled["line"], "line-a");
  // The configured latency of 0.25 s in milliseconds, not the 0.3 s by which the clock was moved.
  EXPECT_EQ(filled["duration"], 250);
  EXPECT_EQ(filled["fill_index"], 0);
  EXPECT_EQ(filled["previous_fill_index"], 0) << "the unit filled once before";
  EXPECT_EQ(reports_[1].json["total_duration"], 250);
}

TEST_F(AdMediationWaterfallTest, RequestsTheSdkRefusesNeverReachTheWaterfall) {
  AdMediation& m = AdMediation::Instance();
  // Refused for two different reasons: first the SDK has not started, later the unit has no
  // plugins loaded. After each, a second passes in which an answer could have come.
  m.RequestInterstitialAd("inter");  // before the SDK started
  Advance(1);
  Start(AdFills{});
  m.RequestInterstitialAd("no-plugins");
  Advance(1);
  EXPECT_TRUE(reports_.empty());
  // The same unit is answered once it is allowed, so the silence before came from the refusals.
  // The index of -1 shows that the refused request did not count as a fill.
  m.RequestInterstitialAd("inter");
  Advance(1);
  ASSERT_EQ(Kinds(), (std::vector<std::string>{"filled", "ad_load"}));
  EXPECT_EQ(reports_[0].json["previous_fill_index"], -1) << "no fill before";
}

}  // namespace
