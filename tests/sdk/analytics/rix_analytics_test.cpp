// The analytics manager against a real backend with an injected clock: sessions, app update,
// level timing around background periods, engagement, ad counters, sampling, the sender choice,
// the stepback sampling memory and unreadable user records.
#include "sdk/analytics/rix_analytics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "analytics_env.h"
#include "platform/engine/object.h"
#include "sdk/core/constants.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/core/string_utils.h"

namespace {

using analyticstest::AnalyticsBackendTest;
using analyticstest::ManualClock;
using rix::RixAnalytics;

class RixAnalyticsTest : public AnalyticsBackendTest {
 protected:
  // The two hooks are static and outlive the test, while a test's lambda may capture its locals by
  // reference. Clearing them here works even when an assertion ended the test early.
  ~RixAnalyticsTest() override {
    RixAnalytics::SetAdLoadedQuery({});
    RixAnalytics::SetStepbackTuningSource({});
  }

  // Instance() makes the manager if there is none, and Init() opens the session, so each Start
  // after a destroyed manager counts as a new session.
  RixAnalytics* Start() {
    RixAnalytics* a = RixAnalytics::Instance();
    a->Init();
    return a;
  }
  // As a new process would: the manager goes and a new one is made from storage.
  RixAnalytics* Restart() {
    // Exists() is asked first because Instance() would make a manager just to destroy it. Pointers
    // taken before a restart are dead afterwards, so the tests take the returned one.
    if (RixAnalytics::Exists())
      platform::Object::DestroyImmediate(RixAnalytics::Instance()->gameObject());
    return Start();
  }
  // Waits until the backend holds `n` events in total and their answers are in (an event whose
  // answer has not arrived stays stored and a restart sends it again).
  void WaitForEvents(size_t n) {
    // Accepts more than `n` events, so a test that must rule out extra ones checks the types
    // itself. The assertion leaves this helper only, and the calling test goes on.
    ASSERT_TRUE(RunUntil([&] {
      return EventCount() >= n &&
             (!RixAnalytics::Exists() || RixAnalytics::Instance()->PendingDeliveries() == 0);
    })) << EventCount()
        << " of " << n;
    RunFrames(5);
  }
  // The order is that of arrival at the backend, which can differ from the order of logging when
  // events travel on separate connections.
  std::vector<std::string> TypesInOrder() {
    std::vector<std::string> types;
    for (const auto& e : server().Events()) types.push_back(e.eventType);
    return types;
  }
  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. With no event
  // it returns null, and with several it returns the first after recording the failure.
  nlohmann::json Only(const std::string& type) {
    auto events = EventsOfType(type);
    EXPECT_EQ(events.size(), 1u) << type;
    return events.empty() ? nlohmann::json() : events.front();
  }
  // The forwarded copy of the events, in the order of the calls. It is empty when the file has not
  // been made.
  std::vector<nlohmann::json> MobileLines() {
    std::vector<nlohmann::json> lines;
    std::ifstream in(platform::MobileAnalytics::Instance().LogFilePath());
    std::string line;
    while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  // Milliseconds, moved by the tests through Advance(), so durations can be compared exactly
  // however long the network takes.
  ManualClock clock_;
};

TEST_F(RixAnalyticsTest, FirstStartThenSecondStart) {
  RixAnalytics* a = Start();
  ASSERT_TRUE(a->IsFirstSession);
  // A first session sends two events, a later one just session_start, which is why the wait after
  // the restart below is for one.
  WaitForEvents(2);
  // Both go out at once on their own connections, so they may arrive in either order.
  std::vector<std::string> types = TypesInOrder();
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"first_open", "session_start"}));
  nlohmann::json open = Only("first_open"), start = Only("session_start");
  EXPECT_EQ(open["event_data"]["first_open_time"], std::to_string(clock_.now));
  EXPECT_EQ(start["event_data"]["session_number"], "1");
  EXPECT_EQ(start["event_data"]["session_id"], std::to_string(a->GetSessionId()));
  EXPECT_EQ(open["user_properties"]["session_id"], start["user_properties"]["session_id"]);
  EXPECT_TRUE(log_.Has("[INFO]RIX/Init: Initializing Analytics. IsFirstSession: True Sessions: 1"));
  EXPECT_TRUE(log_.Has("[INFO]RIX/Init: User ID: " + *a->UserData->UserId));
  // Copied by value, because the restart destroys the manager that owns the user data.
  const std::string userId = *a->UserData->UserId;
  const int64_t firstSession = a->GetSessionId();

  // One hour passes between the sessions, so a first-touch time wrongly renewed at the second
  // start would differ from the stored one checked below.
  clock_.Advance(3'600'000);
  server().Reset();
  a = Restart();
  EXPECT_FALSE(a->IsFirstSession);
  WaitForEvents(1);
  EXPECT_EQ(TypesInOrder(), std::vector<std::string>{"session_start"});
  start = Only("session_start");
  EXPECT_EQ(start["event_data"]["session_number"], "2");
  EXPECT_EQ(start["user_properties"]["session_number"], "2");
  EXPECT_EQ(start["user_id"], userId);
  EXPECT_NE(a->GetSessionId(), firstSession);
  // Logged before the count goes up.
  EXPECT_TRUE(log_.Has("IsFirstSession: False Sessions: 1"));

  // Reads the record as it lies in storage, not through the manager. The session count has gone up
  // to 2, while the user id and the first-touch time, now minus 3,600,000 ms, are still those of
  // the first start.
  nlohmann::json stored =
      nlohmann::json::parse(rix::PrefsStorage::Instance().GetString(rix::Constants::AnalyticsData));
  EXPECT_EQ(stored["amount_session"], 2);
  EXPECT_EQ(stored["user_id"], userId);
  EXPECT_EQ(stored["first_touch_timestamp"], clock_.now - 3'600'000);
  for (const char* key : {"PlayCount", "advertising_id", "amount_inter_impressions",
                          "amount_rewarded_impressions", "amount_banner_impressions", "geo"})
    EXPECT_TRUE(stored.contains(key)) << key;
}

// The version kept in storage is compared with the running one at start. Init then stores the new
// version, so the restart finds no difference and sends nothing.
TEST_F(RixAnalyticsTest, AppUpdateIsSentOnce) {
  rix::PrefsStorage::Instance().SetString(rix::Constants::AppVersion, "1.0");
  platform::ApplicationOptions o;
  o.version = "1.1";
  platform::Application::Configure(o);
  Start();
  // Three events: first_open, session_start and app_update.
  WaitForEvents(3);
  nlohmann::json update = Only("app_update");
  EXPECT_EQ(update["event_data"], (nlohmann::json{{"from", "1.0"}, {"to", "1.1"}}));
  EXPECT_EQ(rix::PrefsStorage::Instance().GetString(rix::Constants::AppVersion), "1.1");
  server().Reset();
  Restart();
  WaitForEvents(1);
  // Extra frames let a repeated app_update arrive before its absence is checked.
  RunFrames(10);
  EXPECT_TRUE(EventsOfType("app_update").empty());
}

// The time between a level's start and end is reduced by the most recent background period, not by
// the sum of them. In the second level the earlier 10 s therefore still count as play time.
TEST_F(RixAnalyticsTest, LevelDurationLeavesOutTheLastBackgroundPeriod) {
  RixAnalytics* a = Start();
  // Started, 30 s in the background, won 90 s after the start: 60 s.
  a->LogLevelEvent(1, rix::LevelStatus::Start);
  clock_.Advance(20'000);
  a->HandleApplicationOnBackground(true);
  clock_.Advance(30'000);
  a->HandleApplicationOnBackground(false);
  EXPECT_TRUE(log_.Has("Time spent in background: 30 seconds"));
  clock_.Advance(40'000);
  a->LogLevelEvent(1, rix::LevelStatus::Success);

  // Background periods of 10 s and 20 s: only the 20 s are left out (45 - 20 = 25).
  a->LogLevelEvent(2, rix::LevelStatus::Start);
  clock_.Advance(5'000);
  a->HandleApplicationOnBackground(true);
  clock_.Advance(10'000);
  a->HandleApplicationOnBackground(false);
  clock_.Advance(5'000);
  a->HandleApplicationOnBackground(true);
  clock_.Advance(20'000);
  a->HandleApplicationOnBackground(false);
  clock_.Advance(5'000);
  a->LogLevelEvent(2, rix::LevelStatus::Fail);

  ASSERT_TRUE(RunUntil([&] { return EventsOfType("level_event").size() == 4; }));
  // Keyed by level because the arrival order is not fixed. Status "2" marks a start, so what
  // remains is one end event for each level.
  std::map<std::string, nlohmann::json> ended;
  for (const auto& e : EventsOfType("level_event"))
    if (e["event_data"]["status"] != "2") ended[e["event_data"]["level"]] = e["event_data"];
  EXPECT_EQ(ended["1"]["duration"], "60");
  EXPECT_EQ(ended["1"]["play_count"], "1");
  EXPECT_EQ(ended["2"]["duration"], "25");
  EXPECT_EQ(ended["2"]["progress"], "2");
  EXPECT_EQ(ended["2"]["play_count"], "2");
  // The play count goes up by one per play, not once for the start and again for the end: two
  // levels give 2.
  EXPECT_EQ(a->UserData->PlayCount, 2);
  for (const auto& e : EventsOfType("level_event"))
    if (e["event_data"]["status"] == "2") {
      EXPECT_EQ(e["event_data"]["duration"], "0");
    }

  // Forwarded with the play count as progress and the duration as a double.
  std::vector<nlohmann::json> forwarded;
  for (const auto& l : MobileLines())
    if (l["name"] == "level_event") forwarded.push_back(l);
  // The file keeps the call order, so index 1 is the end of level 1. Its parameters are progress,
  // level, status and duration, which puts the duration at index 3.
  ASSERT_EQ(forwarded.size(), 4u);
  EXPECT_EQ(forwarded[1]["params"][0],
            (nlohmann::json{{"name", "progress"}, {"type", "long"}, {"value", 1}}));
  EXPECT_EQ(forwarded[1]["params"][3],
            (nlohmann::json{{"name", "duration"}, {"type", "double"}, {"value", 60.0}}));
}

TEST_F(RixAnalyticsTest, EngagementFiveMinutesAfterStart) {
  RixAnalytics* a = Start();
  // 5 * 60,000 ms gives the 300,000 expected as engagement time when the app goes to the
  // background.
  clock_.Advance(5 * 60'000);
  a->OnApplicationPause(true);  // the engine's pause hook
  ASSERT_TRUE(RunUntil([&] { return EventsOfType("engagement").size() == 1; }));
  nlohmann::json e = Only("engagement");
  EXPECT_EQ(e["event_data"],
            (nlohmann::json{{"engagement_time_msec", "300000"}, {"origin", "bg"}}));
  EXPECT_TRUE(log_.Has("Saving 0 events into offline buffer"));
  clock_.Advance(7'000);
  a->OnApplicationPause(false);
  EXPECT_EQ(a->LastTimeSpentInBackground(), 7'000);
  // The engagement count begins anew on the return to the foreground: 5 ms later it is 5, without
  // the 300,000 already reported or the 7,000 spent in the background.
  EXPECT_EQ(a->CalculateEngagementTime(clock_.now + 5), 5);
  EXPECT_TRUE(log_.Has("Loaded 0 failed events from previous session"));
}

TEST_F(RixAnalyticsTest, AdCountersAndImpressions) {
  RixAnalytics* a = Start();
  // Captured by reference, so changing it later changes what the manager is told about loaded ads.
  bool rewardedLoaded = false;
  RixAnalytics::SetAdLoadedQuery(
      [&](rix::AdUnitType t) { return t == rix::AdUnitType::Rewarded && rewardedLoaded; });
  // A request while no ad of that type is loaded counts as missed: two for rewarded, one for
  // interstitial. The banner request must not raise either count.
  a->OnImpressionRequested(rix::AdUnitType::Rewarded);
  a->OnImpressionRequested(rix::AdUnitType::Rewarded);
  a->OnImpressionRequested(rix::AdUnitType::Interstitial);
  a->OnImpressionRequested(rix::AdUnitType::Banner);
  EXPECT_EQ(a->SessionMissedRewardedCount, 2);
  EXPECT_EQ(a->SessionMissedInterCount, 1);
  rewardedLoaded = true;
  // With an ad loaded the same request is no miss, so the count stays at 2 until OnAdLoad sets it
  // back to 0.
  a->OnImpressionRequested(rix::AdUnitType::Rewarded);
  EXPECT_EQ(a->SessionMissedRewardedCount, 2);
  a->OnAdLoad(rix::AdUnitType::Rewarded);
  EXPECT_EQ(a->SessionMissedRewardedCount, 0);

  a->OnImpression(rix::AdUnitType::Banner);
  a->OnImpression(rix::AdUnitType::Interstitial);
  a->OnImpression(rix::AdUnitType::Interstitial);
  EXPECT_EQ(a->SessionInterCount, 2);
  EXPECT_EQ(a->UserData->AmountInterstitialImpressions, 2);
  // Impressions are written to storage as they are counted, with no pause or restart needed, so
  // the totals are already there.
  nlohmann::json stored =
      nlohmann::json::parse(rix::PrefsStorage::Instance().GetString(rix::Constants::AnalyticsData));
  EXPECT_EQ(stored["amount_inter_impressions"], 2);
  EXPECT_EQ(stored["amount_banner_impressions"], 1);

  // An interstitial load reports the session counters, then clears the missed count.
  rix::StepbackAdLoad load;
  // This text selects the interstitial counters. The event takes the missed count of 1 before it
  // is cleared, so it reports "1" although the counter reads 0 right after the call.
  load.AdType = "INTERSTITIAL";
  load.Duration = 800;
  a->LogAdStatistics(load);
  EXPECT_EQ(a->SessionMissedInterCount, 0);
  // No pause has happened since the start, so the engagement time of the impressions is the full
  // 12,345 ms.
  clock_.Advance(12'345);
  a->LogImpression(rix::AdUnitType::Banner, std::nullopt, "bp", 0.001, std::nullopt);
  a->LogImpression(rix::AdUnitType::Rewarded, "unity", "rp", 0.03, "skip_level");
  // The place is kept for rewarded ads alone, so this one must not appear in the interstitial
  // event.
  a->LogImpression(rix::AdUnitType::Interstitial, "admob", "ip", 0.02, "ignored");
  ASSERT_TRUE(RunUntil([&] {
    return EventsOfType("rewarded_impression").size() == 1 && EventsOfType("ad_load").size() == 1 &&
           EventsOfType("banner_impression").size() == 1 &&
           EventsOfType("interstitial_impression").size() == 1;
  }));
  nlohmann::json adLoad = Only("ad_load")["event_data"];
  EXPECT_EQ(adLoad["impression_count"], "2");
  EXPECT_EQ(adLoad["missed_count"], "1");
  EXPECT_FALSE(adLoad.contains("first_skip"));
  EXPECT_EQ(Only("banner_impression")["event_data"]["engagement_time_msec"], "12345");
  EXPECT_EQ(Only("banner_impression")["event_data"]["network"], "");
  EXPECT_EQ(Only("rewarded_impression")["event_data"]["rewarded_place"], "skip_level");
  EXPECT_FALSE(Only("interstitial_impression")["event_data"].contains("rewarded_place"));
}

TEST_F(RixAnalyticsTest, LineItemEventsOnlyForSamplingUsers) {
  RixAnalytics* a = Start();
  rix::StepbackFillEvent fill;
  fill.AdType = "BANNER";
  // The user is chosen by a random roll. At 0 percent no roll selects and at 100 each one does, so
  // the outcome is fixed without controlling the roll.
  FetchConfig({{"line_item_sampling_percentage", "0"}});
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/GameConfigFetched: Sampling Percentage 0 You rolled: "));
  EXPECT_FALSE(a->SamplingUser);
  // Passes status true and the later call false, so the "0" checked at the end shows that the
  // single event is from the second call.
  a->LogLineItemEvent(fill, true);
  FetchConfig({{"line_item_sampling_percentage", "100"}});
  EXPECT_TRUE(log_.Has("CONGRATS! You have been selected as a sampling user"));
  EXPECT_TRUE(a->SamplingUser);
  a->LogLineItemEvent(fill, false);
  FetchConfig({{"line_item_sampling_percentage", "0"}});
  EXPECT_TRUE(a->SamplingUser);  // a later roll never clears it
  ASSERT_TRUE(RunUntil([&] { return !EventsOfType("line_item_request").empty(); }));
  RunFrames(10);
  ASSERT_EQ(EventsOfType("line_item_request").size(), 1u);
  EXPECT_EQ(Only("line_item_request")["event_data"]["status"], "0");
}

// Asks for the manager but never calls Init. Events and counters must be dropped, not held back,
// and the forwarder must stay silent as well.
TEST_F(RixAnalyticsTest, NothingBeforeInit) {
  RixAnalytics* a = RixAnalytics::Instance();
  a->LogLevelEvent(1, rix::LevelStatus::Start);
  a->LogGenericEvent("early");
  a->LogImpression(rix::AdUnitType::Banner, "n", "p", 1, std::nullopt);
  a->OnImpression(rix::AdUnitType::Banner);
  a->OnImpressionRequested(rix::AdUnitType::Interstitial);
  a->HandleApplicationOnBackground(true);
  a->SetAdvertisingIdentifier(std::string("ad-id-1"));  // this one works before Init
  // Nothing is expected, so there is no condition to wait for. The test lets time pass and then
  // checks that no request was made.
  RunFor(1);
  EXPECT_EQ(AnalyticsRequests(), 0u);
  EXPECT_EQ(a->SessionBannerCount, 0);
  EXPECT_EQ(a->SessionMissedInterCount, 0);
  EXPECT_EQ(a->UserData->AdvertisingIdentifier, "ad-id-1");
  EXPECT_TRUE(MobileLines().empty());
}

TEST_F(RixAnalyticsTest, SenderChoice) {
  struct Case {
    const char* value;
    bool sends;
  };
  for (const Case& c : {Case{"2", false}, Case{"abc", false}, Case{"0", true}}) {
    SCOPED_TRACE(c.value);
    server().Reset();
    // The value is fetched before the manager is made again, so the new manager chooses its sender
    // with it in place.
    FetchConfig({{"server_implementation_protocol", c.value}});
    RixAnalytics* a = Restart();
    a->LogGenericEvent("probe");
    // A delivery takes a round trip that a loaded machine can stretch past a fixed second.
    if (c.sends)
      RunUntil([&] { return !EventsOfType("probe").empty(); });
    else
      RunFor(1);
    // The result of the wait above is not checked there: if it times out, this comparison reports
    // it.
    EXPECT_EQ(EventsOfType("probe").size(), c.sends ? 1u : 0u);
    if (!c.sends) {
      // Counts requests of all kinds to the analytics backend, so the session events must not go
      // out either.
      EXPECT_EQ(AnalyticsRequests(), 0u);
    }
  }
}

TEST_F(RixAnalyticsTest, StepbackSamplingMemory) {
  // Stored before the start, as if an earlier run had chosen this user. The flag holds while the
  // session number is below the limit: 1 and 2 keep it, and 3 removes both the flag and its key.
  rix::PrefsStorage::Instance().SetInt(rix::Constants::WasStepbackSamplingUser, 1);
  RixAnalytics* a = Start();  // session 1 of the default 3
  EXPECT_TRUE(a->StepbackSamplingUser);
  a = Restart();  // session 2
  EXPECT_TRUE(a->StepbackSamplingUser);
  EXPECT_TRUE(rix::PrefsStorage::Instance().HasKey(rix::Constants::WasStepbackSamplingUser));
  a = Restart();  // session 3: the memory ends
  EXPECT_FALSE(a->StepbackSamplingUser);
  EXPECT_FALSE(rix::PrefsStorage::Instance().HasKey(rix::Constants::WasStepbackSamplingUser));
  // And it is on disk: a reload of the store does not bring it back.
  platform::PlayerPrefs::Open(backend_.Dir() + "/prefs.json");
  EXPECT_FALSE(platform::PlayerPrefs::HasKey(rix::Constants::WasStepbackSamplingUser));

  // The ad-load event reports the flag as "sampled".
  a->StepbackSamplingUser = true;
  rix::StepbackAdLoad load;
  a->LogAdStatistics(load);
  ASSERT_TRUE(RunUntil([&] { return EventsOfType("ad_load").size() == 1; }));
  EXPECT_EQ(Only("ad_load")["event_data"]["sampled"], "1");
}

// Whatever is wrong with the stored record, the manager must start with a new user and store that
// one, so the loss happens once and not at each start.
TEST_F(RixAnalyticsTest, UnreadableUserRecordIsReplacedByANewOne) {
  // Valid JSON with a user id of 4,194,304 characters, and an array where PlayCount should be a
  // number. It fails by type, after a very long field that could be read.
  const std::string huge = "{\"user_id\":\"" + std::string(4 << 20, 'u') + "\",\"PlayCount\":[]}";
  // Among these are text cut off in the middle, a word where a number belongs, an array in place
  // of an object, and a well-formed record that lacks the user id.
  const char* cases[] = {"{\"user_id\":\"abc\",\"amount_sess",
                         "{\"amount_session\":\"two\"}",
                         "[1,2,3]",
                         "",
                         "null",
                         "{\"PlayCount\":3}"};
  std::vector<std::string> all(std::begin(cases), std::end(cases));
  all.push_back(huge);
  for (const std::string& bad : all) {
    // Shortened so that a failure in the last case does not print megabytes.
    SCOPED_TRACE(bad.substr(0, 40));
    server().Reset();
    log_.Clear();
    if (RixAnalytics::Exists())
      platform::Object::DestroyImmediate(RixAnalytics::Instance()->gameObject());
    // Stored after the old manager is gone and before the next is made, so the bad record is what
    // Start() reads.
    rix::PrefsStorage::Instance().SetString(rix::Constants::AnalyticsData, bad);
    RixAnalytics* a = Start();
    ASSERT_TRUE(a->UserData.has_value());
    const std::string userId = rix::TextOrEmpty(a->UserData->UserId);
    EXPECT_EQ(userId.size(), 36u) << userId;
    EXPECT_TRUE(a->IsFirstSession);
    // One logged exception per bad record: the failure is caught and reported once, and the start
    // goes on.
    EXPECT_EQ(log_.Count("[EXCEPTION]"), 1u);
    EXPECT_TRUE(log_.Has("[WARN]RIX/LoadUserData: The stored user record is unreadable"));
    a->LogLevelEvent(1, rix::LevelStatus::Start);
    // first_open, session_start and the level event, all under the new user id.
    WaitForEvents(3);
    EXPECT_EQ(Only("level_event")["user_id"], userId);
    EXPECT_EQ(Only("first_open")["user_id"], userId);
    EXPECT_EQ(Only("session_start")["event_data"]["session_number"], "1");
    // The new record is what is stored, so the next session finds it.
    auto stored = nlohmann::json::parse(
        rix::PrefsStorage::Instance().GetString(rix::Constants::AnalyticsData));
    EXPECT_EQ(stored["user_id"], userId);
    RixAnalytics* next = Restart();
    EXPECT_FALSE(next->IsFirstSession);
    EXPECT_EQ(rix::TextOrEmpty(next->UserData->UserId), userId);
    // The backend is not reset after the three events above, so the session start of the restarted
    // manager is the fourth.
    WaitForEvents(4);  // its session start, before the next case's reset
  }
}

// The first level of a session is often started before Init(): its start is not recorded, and its
// end must not report the time since 1970.
TEST_F(RixAnalyticsTest, LevelEndWithoutARecordedStartReportsNoDuration) {
  RixAnalytics* a = Start();
  clock_.Advance(42'000);
  // No start was logged, so there is nothing to measure from. The 42 s since Init must not be used
  // in its place, yet the play is still counted.
  a->LogLevelEvent(1, rix::LevelStatus::Success);
  ASSERT_TRUE(RunUntil([&] { return EventsOfType("level_event").size() == 1; }));
  EXPECT_EQ(Only("level_event")["event_data"]["duration"], "0");
  EXPECT_EQ(Only("level_event")["event_data"]["play_count"], "1");
}

// Checks that ids keep rising within a millisecond, across a full one and over a clock that steps
// back.
TEST(SnowflakeTest, LayoutAndSequence) {
  int64_t now = 1700000000123;
  int calls = 0;
  // Reads `now` by reference, so time stands still until the test changes the variable.
  rix::SnowflakeIdGenerator g(5, [&] {
    ++calls;
    return now;
  });
  const int64_t first = g.CreateId();
  EXPECT_EQ(rix::SnowflakeIdGenerator::TimestampOf(first), now);
  EXPECT_EQ(rix::SnowflakeIdGenerator::GeneratorIdOf(first), 5);
  EXPECT_EQ(rix::SnowflakeIdGenerator::SequenceOf(first), 0);
  // The milliseconds since 1420070400000 start at bit 22, the generator id at bit 12, and the
  // sequence fills the low 12 bits. Here that is 279929600123 << 22, with 5 << 12 = 20480 and
  // sequence 0.
  EXPECT_EQ(first, ((now - 1420070400000) << 22) | (5 << 12));
  int64_t last = first;
  // Starts at 1 because the first id is already made. The 4095 further ids bring the sequence to
  // 4095, the largest value 12 bits can hold.
  for (int i = 1; i < 4096; ++i) {
    const int64_t id = g.CreateId();
    EXPECT_GT(id, last);
    last = id;
  }
  EXPECT_EQ(rix::SnowflakeIdGenerator::SequenceOf(last), 4095);
  // The 4097th id of a millisecond waits for the next millisecond.
  int spins = 0;
  // Reads 1 to 4099 of this clock give `now`, and from the 4100th on it gives `now + 1`. At one
  // read per id the first 4096 fit in one millisecond, and the next call has to read on until time
  // moves.
  rix::SnowflakeIdGenerator h(0, [&] { return ++spins < 4100 ? now : now + 1; });
  for (int i = 0; i < 4096; ++i) h.CreateId();
  const int64_t next = h.CreateId();
  EXPECT_EQ(rix::SnowflakeIdGenerator::TimestampOf(next), now + 1);
  // The sequence starts from 0 again in the new millisecond.
  EXPECT_EQ(rix::SnowflakeIdGenerator::SequenceOf(next), 0);
  // A clock that goes back does not make ids go back.
  now -= 10;
  // The last id of `g` already has sequence 4095 and its clock now stands 10 ms earlier without
  // moving. A greater id is possible only with a timestamp above the last one used, whatever the
  // clock says.
  EXPECT_GT(g.CreateId(), last);
}

}  // namespace
