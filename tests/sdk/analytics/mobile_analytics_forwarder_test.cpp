// Forwarding to the mobile analytics service (its JSON-lines file in the data folder) with typed
// parameters, and the push token reported through the analytics manager.
#include "sdk/analytics/mobile_analytics_forwarder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analytics_env.h"
#include "platform/services/mobile_analytics.h"
#include "platform/services/push_messaging.h"
#include "sdk/analytics/rix_analytics.h"

namespace {

using analyticstest::AnalyticsBackendTest;
using nlohmann::json;

// The checks read back what the forwarder wrote to the service's log file, so they cover the
// parameter types as well as the calls. Several tests compare the number of lines exactly, which
// needs the file to hold nothing at the start of each test.
class ForwarderTest : public AnalyticsBackendTest {
 protected:
  // Opens the file anew on each call, so it returns whatever has been written by then. A file that
  // does not exist yet fails to open and gives an empty list, which the tests use to show that
  // nothing was forwarded. A line that is not valid JSON makes parse throw and so fails the test.
  std::vector<json> Lines() {
    std::vector<json> lines;
    std::ifstream in(platform::MobileAnalytics::Instance().LogFilePath());
    std::string line;
    while (std::getline(in, line)) lines.push_back(json::parse(line));
    return lines;
  }
  // With no lines the result is a null JSON value, so the comparisons in the test fail normally
  // instead of calling back() on an empty vector.
  json Last() {
    auto lines = Lines();
    return lines.empty() ? json() : lines.back();
  }
  // The type text matters next to the value: nlohmann compares an integer 3 and a floating 3.0 as
  // equal, so only "long" against "double" tells the two apart.
  static json P(const char* name, const char* type, json value) {
    return {{"name", name}, {"type", type}, {"value", std::move(value)}};
  }

  // Called directly, without the manager, so no Init is needed before its methods write.
  rix::MobileAnalyticsForwarder forwarder_;
};

// Runs a table of calls and compares the newest line after each one. The parameters are JSON
// arrays, so their order is checked too.
TEST_F(ForwarderTest, TypedParametersPerCall) {
  struct Case {
    const char* what;
    // The lambdas capture the local objects by reference. That holds because the table is run
    // inside the same function, while those objects still exist.
    std::function<void()> call;
    const char* name;
    json params;
  };
  rix::StepbackAdLoad load;
  // The ad type inside the load is not what gets forwarded: the expected "rewarded" comes from the
  // AdUnitType argument. The line item event below has no such argument and passes its own text on
  // unchanged.
  load.AdType = "REWARDED_VIDEO";
  load.Stepback = 1;
  load.FillIndex = 2;
  load.PreviousFillIndex = 1;
  load.IsLat = true;
  load.Network = "unity";
  load.LineItemName = "li";
  load.CurrentFloor = "0.4";
  load.Duration = 950;
  // The fields not set here are expected in the output all the same, as 0 or as empty text, so an
  // unset field must not drop its parameter.
  rix::StepbackFillEvent fill;
  fill.AdType = "REWARDED_VIDEO";
  fill.Network = "unity";
  fill.Duration = 77;
  // One extra per supported type. 1 << 40 does not fit in 32 bits, so a narrowing would show, and
  // 2.5 and 0.125 are exact in binary, so widening the float cannot change the compared value. The
  // expected order is the order given here, not a sorted one.
  const rix::ExtraParams extra{{"i", int32_t{3}}, {"l", int64_t{1} << 40},
                               {"f", 2.5f},       {"d", 0.125},
                               {"b", true},       {"s", "x"}};
  auto& f = forwarder_;
  // Similar inputs have different forms in the output. A missing duration or rewarded place leaves
  // its parameter out, while a missing network is sent as empty text. A bool is "True" as an
  // extra, a long 0 for "valid", and "1" or "0" as text for "is_lat", "sampled" and "status".
  const Case cases[] = {
      {"level without a time",
       [&] { f.LogLevelEvent(4, 9, rix::LevelStatus::Start, std::nullopt, {}); }, "level_event",
       json::array({P("progress", "long", 4), P("level", "long", 9), P("status", "long", 2)})},
      {"level with 12.5 and extras",
       [&] { f.LogLevelEvent(4, rix::OptionalText("L9"), rix::LevelStatus::Success, 12.5, extra); },
       "level_event",
       json::array({P("progress", "long", 4), P("level", "string", "L9"), P("status", "long", 1),
                    P("duration", "double", 12.5), P("i", "long", 3),
                    P("l", "long", int64_t{1} << 40), P("f", "double", 2.5),
                    P("d", "double", 0.125), P("b", "string", "True"), P("s", "string", "x")})},
      {"market int id", [&] { f.LogMarketEvent("skin", 3, 0.99); }, "market",
       json::array({P("type", "string", "skin"), P("id", "long", 3), P("cost", "double", 0.99)})},
      {"market text id", [&] { f.LogMarketEvent("skin", rix::OptionalText("red"), 0.99); },
       "market",
       json::array(
           {P("type", "string", "skin"), P("id", "string", "red"), P("cost", "double", 0.99)})},
      {"iap", [&] { f.LogInAppPurchase("no_ads", "EUR", 2.5, false); }, "iap",
       json::array({P("product", "string", "no_ads"), P("currency", "string", "EUR"),
                    P("price", "double", 2.5), P("valid", "long", 0)})},
      {"generic", [&] { f.LogGenericEvent("market_click"); }, "market_click", json::array()},
      {"generic with params",
       [&] {
         f.LogGenericEventWithParams("chest", {{"n", 2}});
       },
       "chest", json::array({P("n", "long", 2)})},
      {"banner impression, no engagement time",
       [&] { f.LogAdImpression(rix::AdUnitType::Banner, std::nullopt, "bp", 0.5, std::nullopt); },
       "banner_impression",
       json::array({P("network", "string", ""), P("revenue", "double", 0.5),
                    P("placement_id", "string", "bp")})},
      {"rewarded impression with a place",
       [&] { f.LogAdImpression(rix::AdUnitType::Rewarded, "unity", "rp", 0.5, "chest"); },
       "rewarded_impression",
       json::array({P("network", "string", "unity"), P("revenue", "double", 0.5),
                    P("placement_id", "string", "rp"), P("rewarded_place", "string", "chest")})},
      {"ad request", [&] { f.LogAdRequest(rix::AdUnitType::Interstitial); }, "ad_request",
       json::array({P("type", "string", "interstitial")})},
      {"missed", [&] { f.LogMissedOpportunity(rix::AdUnitType::Rewarded); }, "missed_opportunity",
       json::array({P("type", "string", "rewarded")})},
      {"ad load", [&] { f.LogAdStatistics(rix::AdUnitType::Rewarded, load, true); }, "ad_load",
       json::array({P("type", "string", "rewarded"), P("load_time", "long", 950),
                    P("stepback", "long", 1), P("previous_fill_index", "long", 1),
                    P("fill_index", "long", 2), P("is_lat", "string", "1"),
                    P("network", "string", "unity"), P("line_item_name", "string", "li"),
                    P("current_floor", "string", "0.4"), P("previous_floor", "string", ""),
                    P("sampled", "string", "1")})},
      {"line item, ad type as received", [&] { f.LogLineItemEvent(fill, false); },
       "line_item_request",
       json::array({P("ad_type", "string", "REWARDED_VIDEO"), P("stepback", "long", 0),
                    P("previous_fill_index", "long", 0), P("fill_index", "long", 0),
                    P("is_lat", "string", "0"), P("network", "string", "unity"),
                    P("line_item_name", "string", ""), P("current_floor", "string", ""),
                    P("previous_floor", "string", ""), P("duration", "long", 77),
                    P("status", "string", "0")})},
      {"cross promo impression", [&] { f.LogCrossPromoImpression("g", "G", "c"); },
       "cross_promo_impression",
       json::array({P("game_id", "string", "g"), P("game_name", "string", "G"),
                    P("creative", "string", "c")})},
      {"cross promo click", [&] { f.LogCrossPromoClick("g", "G", "c"); }, "cross_promo_click",
       json::array({P("game_id", "string", "g"), P("game_name", "string", "G"),
                    P("creative", "string", "c")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.call();
    // Read straight after the call with no frames run in between, so the forwarder has to have
    // written its line by the time it returns.
    json line = Last();
    EXPECT_EQ(line["name"], c.name);
    EXPECT_EQ(line["params"], c.params);
    EXPECT_TRUE(line["time_ms"].is_number_integer());
  }
  // Last() sees just the newest line, so this count is what catches a call that writes two lines
  // or none.
  EXPECT_EQ(Lines().size(), std::size(cases));
}

// The manager sends to the backend and to the forwarder. An expired ad reaches the backend alone,
// while a market click is also written to the file.
TEST_F(ForwarderTest, ManagerForwardsAllButExpiredAds) {
  rix::RixAnalytics* a = rix::RixAnalytics::Instance();
  a->Init();
  a->LogAdExpiredEvent(rix::AdExpiredEvent::Parse(R"({"ad_type":"BANNER","line":"x"})"));
  a->LogMarketClick();
  // Waiting for the event at the backend proves it was really logged, so its absence from the file
  // below means it was not forwarded.
  ASSERT_TRUE(RunUntil([&] { return !EventsOfType("ad_expired").empty(); }));
  std::vector<std::string> names;
  for (const auto& l : Lines()) names.push_back(l["name"]);
  // The whole list is compared, so this also shows that Init adds no line of its own for the
  // session.
  EXPECT_EQ(names, std::vector<std::string>{"market_click"});
}

TEST_F(ForwarderTest, PushTokenIsReportedThroughTheManager) {
  // The changed copy is set before the manager is first asked for, because the push service is
  // started while the manager is being made.
  rix::Settings s = rix::Settings::Instance();
  s.UsePushNotifications = true;
  rix::Settings::Set(s);
  rix::RixAnalytics* a = rix::RixAnalytics::Instance();  // its forwarder starts the service
  const std::string token = platform::PushMessaging::Instance().Token();
  EXPECT_GE(token.size(), 16u);
  EXPECT_TRUE(std::filesystem::exists(backend_.Dir() + "/push_token.txt"));
  RunFrames(3);  // delivered before Init: dropped, like every call before Init
  EXPECT_TRUE(Lines().empty());

  a->Init();
  // Starting again keeps the token but reports it once more. This time the manager is initialized,
  // so one event reaches the backend and one line the file.
  platform::PushMessaging::Instance().Start();
  EXPECT_EQ(platform::PushMessaging::Instance().Token(), token);  // stable
  ASSERT_TRUE(RunUntil([&] { return EventsOfType("fcm_token_received").size() == 1; }));
  // An assertion that stops the test, since the next check indexes the first line.
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0]["name"], "fcm_token_received");
  platform::PushMessaging::Instance().Deliver({"sender", "m1", "{}"});  // ignored
  // Gives a wrongly forwarded message time to appear before the count is compared again.
  RunFrames(3);
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(ForwarderTest, NoPushWithoutTheSetting) {
  // Counted before the manager exists and compared with itself later, not with zero: the push
  // service is a single instance for the process and may have other subscribers.
  const size_t before = platform::PushMessaging::Instance().TokenReceived().SubscriberCount();
  rix::RixAnalytics::Instance()->Init();
  EXPECT_EQ(platform::PushMessaging::Instance().TokenReceived().SubscriberCount(), before);
  EXPECT_FALSE(std::filesystem::exists(backend_.Dir() + "/push_token.txt"));
}

// Compares the exact text, so the key order, the absence of spaces and the escaped quote inside
// "x\"y" are all part of the format. The two raw strings are joined into one line, with no line
// break at its end.
TEST(MobileAnalyticsTest, LineFormat) {
  EXPECT_EQ(platform::MobileAnalytics::FormatLine(5, "ev",
                                                  {platform::AnalyticsParameter::Text("a", "x\"y"),
                                                   platform::AnalyticsParameter::Long("b", -2),
                                                   platform::AnalyticsParameter::Double("c", 0.5)}),
            R"({"time_ms":5,"name":"ev","params":[{"name":"a","type":"string","value":"x\"y"},)"
            R"({"name":"b","type":"long","value":-2},{"name":"c","type":"double","value":0.5}]})");
}

}  // namespace
