// The attribution adapter's answers: session and event reports for good and bad tokens, no
// response where nothing was sent, the organic attribution record after a start, and the record.
#include "platform/services/attribution.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <vector>

#include "platform/engine/engine.h"
#include "tests/platform/services/service_test_support.h"

namespace {

using platform::Attribution;
using platform::AttributionConfig;
using platform::AttributionEvent;
using platform::AttributionEventFailure;
using platform::AttributionEventSuccess;
using platform::AttributionSessionFailure;
using platform::AttributionSessionSuccess;

// "2024-04-05T12:34:56.789Z"
bool IsIsoUtc(const std::string& s) {
  // Each 'd' stands for a digit and every other character for itself. Only the shape is checked: a
  // month of 99 would pass.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (s.size() != shape.size()) return false;
  // The cast is needed because isdigit is undefined for negative values, which a plain char can
  // hold.
  for (size_t i = 0; i < s.size(); ++i)
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
      return false;
  return true;
}

// What the listeners were given, in order of arrival.
struct Heard {
  // The values are optional because a listener can be called with nothing: an event tracked before
  // the start fails without a response. Tests check that a value is present before they read it.
  std::vector<std::optional<AttributionSessionSuccess>> sessionOk;
  std::vector<std::optional<AttributionSessionFailure>> sessionFailed;
  std::vector<std::optional<AttributionEventSuccess>> eventOk;
  std::vector<std::optional<AttributionEventFailure>> eventFailed;
  std::vector<platform::AttributionRecord> records;
  // One list across all listeners, because the separate ones cannot show that the session report
  // came before the attribution record.
  std::vector<std::string> order;
};

class AttributionTest : public ::testing::Test {
 protected:
  // Reset comes first because it drops the listeners; the other way round nothing would be heard.
  AttributionTest() {
    Attribution::Instance().Reset();
    Listen();
  }
  // The listeners refer to this fixture, and Reset removes them from the adapter that outlives it.
  ~AttributionTest() override { Attribution::Instance().Reset(); }

  // Forgets what was heard and (again) installs the listeners, which Reset drops.
  void Listen() {
    heard_ = {};
    Attribution& a = Attribution::Instance();
    // Each listener stores its value and adds a label to the shared order, so a test can first
    // compare the sequence and then index into the matching list.
    a.SetSessionSuccessListener([this](const auto& v) {
      heard_.sessionOk.push_back(v);
      heard_.order.push_back("session ok");
    });
    a.SetSessionFailureListener([this](const auto& v) {
      heard_.sessionFailed.push_back(v);
      heard_.order.push_back("session failed");
    });
    a.SetEventSuccessListener([this](const auto& v) {
      heard_.eventOk.push_back(v);
      heard_.order.push_back("event ok");
    });
    a.SetEventFailureListener([this](const auto& v) {
      heard_.eventFailed.push_back(v);
      heard_.order.push_back("event failed");
    });
    a.SetAttributionChangedListener([this](const platform::AttributionRecord& r) {
      heard_.records.push_back(r);
      heard_.order.push_back("attribution");
    });
  }

  static AttributionConfig Config(std::string token) {
    AttributionConfig c;
    c.appToken = std::move(token);
    return c;
  }

  services_test::DataDir data_;
  services_test::LogCapture log_;
  platform::Engine engine_;
  Heard heard_;
};

TEST_F(AttributionTest, GoodAppTokenTracksTheSessionThenTheOrganicRecord) {
  Attribution& a = Attribution::Instance();
  a.Start(Config("abc123def456"));
  // With an engine nothing may be reported before Start returns, and the attribution record does
  // not exist yet either.
  EXPECT_TRUE(heard_.order.empty()) << "reported inside Start";
  EXPECT_FALSE(a.GetAttribution());
  // Two frames are enough for both reports, the session first and then the record.
  engine_.RunFrames(2, 0.02f);
  ASSERT_EQ(heard_.order, (std::vector<std::string>{"session ok", "attribution"}));
  ASSERT_TRUE(heard_.sessionOk[0]);
  const AttributionSessionSuccess& s = *heard_.sessionOk[0];
  EXPECT_FALSE(s.message.empty());
  EXPECT_TRUE(IsIsoUtc(s.timestamp)) << s.timestamp;
  EXPECT_EQ(s.adid.size(), 32u);
  // The same identifier appears in the session report, in the adapter itself and in the
  // attribution record.
  EXPECT_EQ(s.adid, a.Adid());
  ASSERT_TRUE(a.GetAttribution());
  EXPECT_EQ(a.GetAttribution()->network, "Organic");
  EXPECT_EQ(a.GetAttribution()->trackerName, "Organic");
  EXPECT_EQ(heard_.records[0].adid, s.adid);

  // A second start is recorded and reports nothing.
  a.Start(Config("abc123def456"));
  engine_.RunFrames(2, 0.02f);
  // Still the two reports from the first start.
  EXPECT_EQ(heard_.order.size(), 2u);

  auto lines = services_test::ReadJsonLines(a.LogPath());
  auto starts = services_test::Ops(lines, "Start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1]["already_started"], true);
  auto changed = services_test::Ops(lines, "AttributionChanged");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["network"], "Organic");
}

TEST_F(AttributionTest, BadAppTokenFailsTheSessionWithAMessage) {
  // The accepted token has 12 letters and digits. These are empty, too short at 6, too long at 13,
  // or of the right length with a dash or a trailing space in them, so both length and characters
  // are tested.
  const char* tokens[] = {"", "abc123", "abc123def4567", "abc123-ef456", "abc123def45 "};
  for (const char* token : tokens) {
    SCOPED_TRACE(token);
    // A second start on a started adapter reports nothing, so each token needs a Reset. That drops
    // the listeners, hence the Listen after it.
    Attribution::Instance().Reset();
    Listen();
    Attribution::Instance().Start(Config(token));
    engine_.RunFrames(2, 0.02f);
    ASSERT_EQ(heard_.order, (std::vector<std::string>{"session failed"}));
    ASSERT_TRUE(heard_.sessionFailed[0]);
    const AttributionSessionFailure& f = *heard_.sessionFailed[0];
    EXPECT_NE(f.message.find("app token"), std::string::npos) << f.message;
    EXPECT_TRUE(IsIsoUtc(f.timestamp));
    EXPECT_FALSE(f.willRetry);
    // The order above holds no "attribution" and no record is kept: a failed session produces
    // none.
    EXPECT_FALSE(Attribution::Instance().GetAttribution());
  }
}

TEST_F(AttributionTest, EventsAreReportedByTheirToken) {
  Attribution& a = Attribution::Instance();
  // Before the start nothing is sent, so there is no response to hand over.
  a.TrackEvent({"abc123", {}, std::nullopt, ""});
  engine_.RunFrames(2, 0.02f);
  ASSERT_EQ(heard_.order, (std::vector<std::string>{"event failed"}));
  // The listener is called, but with an empty value, which is how "nothing was sent" differs from
  // a rejected event.
  EXPECT_FALSE(heard_.eventFailed[0]);

  a.Start(Config("abc123def456"));
  engine_.RunFrames(2, 0.02f);
  // Clears the reports of the start without a Reset, so the adapter stays started for the cases
  // below.
  Listen();
  // An event token has exactly 6 letters or digits, in either case. The bad ones are empty, one
  // short, one long, or of the right length with a dash.
  struct Case {
    const char* token;
    bool ok;
  } cases[] = {{"abc123", true}, {"ZZ99zz", true},   {"", false},
               {"abc12", false}, {"abc1234", false}, {"abc-12", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // Forgets only what was heard; the listeners stay installed and write into the same object.
    heard_ = {};
    a.TrackEvent({c.token, {{"level", "3"}}, 0.25, "USD"});
    EXPECT_TRUE(heard_.order.empty()) << "reported inside TrackEvent";
    engine_.RunFrames(2, 0.02f);
    ASSERT_EQ(heard_.order.size(), 1u);
    if (c.ok) {
      ASSERT_EQ(heard_.eventOk.size(), 1u);
      ASSERT_TRUE(heard_.eventOk[0]);
      EXPECT_EQ(heard_.eventOk[0]->eventToken, c.token);
      EXPECT_EQ(heard_.eventOk[0]->adid, a.Adid());
      EXPECT_FALSE(heard_.eventOk[0]->message.empty());
      EXPECT_TRUE(IsIsoUtc(heard_.eventOk[0]->timestamp));
    } else {
      ASSERT_EQ(heard_.eventFailed.size(), 1u);
      ASSERT_TRUE(heard_.eventFailed[0]);
      EXPECT_EQ(heard_.eventFailed[0]->eventToken, c.token);
      // The first character of an empty token is the terminating zero, so "" expects "missing" and
      // every other bad token "malformed".
      EXPECT_NE(heard_.eventFailed[0]->message.find(*c.token ? "malformed" : "missing"),
                std::string::npos);
    }
  }
  auto lines = services_test::ReadJsonLines(a.LogPath());
  // The file holds what the adapter was told; the answers went to the listeners.
  for (const auto& l : lines)
    EXPECT_TRUE(l["op"] == "Start" || l["op"] == "TrackEvent" || l["op"] == "AttributionChanged")
        << l;
  auto tracked = services_test::Ops(lines, "TrackEvent");
  // One event from before the start and six from the table, rejected ones included. Index 1 is
  // therefore the first table row, with its revenue and its parameter.
  ASSERT_EQ(tracked.size(), 7u);
  EXPECT_EQ(tracked[1]["revenue"], 0.25);
  EXPECT_EQ(tracked[1]["callback_parameters"]["level"], "3");
}

TEST_F(AttributionTest, ResetDropsReportsOnTheirWayAndListenersThatThrowAreLogged) {
  Attribution& a = Attribution::Instance();
  a.Start(Config("abc123def456"));
  // Both reports are still waiting for a frame when Reset comes.
  a.Reset();
  engine_.RunFrames(2, 0.02f);
  EXPECT_TRUE(heard_.order.empty());
  // The silence alone could come from the listeners being dropped; the absent record shows that
  // the waiting work was dropped as well.
  EXPECT_FALSE(a.GetAttribution());

  // Reset removed the fixture's listeners, so this one stands alone. It throws on the session
  // report, which comes before the attribution record.
  a.SetSessionSuccessListener([](const auto&) { throw std::runtime_error("listener broke"); });
  bool changed = false;
  a.SetAttributionChangedListener([&](const auto&) { changed = true; });
  // After a Reset the adapter can be started again and reports as it did the first time.
  a.Start(Config("abc123def456"));
  engine_.RunFrames(2, 0.02f);
  // The adapter catches what a listener throws and logs its message; the frame goes on.
  EXPECT_TRUE(log_.Contains("listener broke"));
  EXPECT_TRUE(changed);  // the record still arrives
}

TEST(AttributionNoEngineTest, ReportsAtOnceWithoutAnEngine) {
  services_test::DataDir data;
  Attribution& a = Attribution::Instance();
  a.Reset();
  std::optional<AttributionSessionSuccess> heard;
  a.SetSessionSuccessListener([&](const auto& v) { heard = v; });
  AttributionConfig c;
  c.appToken = "abc123def456";
  // With no frames to wait for, the session report and the record both arrive before Start
  // returns.
  a.Start(c);
  EXPECT_TRUE(heard);
  EXPECT_TRUE(a.GetAttribution());
  // The listener refers to a local of this test, so it has to be dropped before the test ends.
  a.Reset();
}

}  // namespace
