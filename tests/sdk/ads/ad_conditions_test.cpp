/*
 * Pins down when an interstitial may be shown, by moving the fixture's realtime and asking
 * AreConditionsMet(). Two timers are probed: the interval since launch or the last interstitial,
 * and the grace period after a completed rewarded video. Their ends differ: the interval still
 * blocks at its exact last second, while the grace is already over. The last test leaves the
 * timers aside and checks how remote settings and user counters choose the interval length.
 */
#include "sdk/ads/ad_conditions.h"

#include "sdk/analytics/rix_analytics.h"
#include "tests/sdk/ads/ads_test_support.h"

namespace {

using ads_test::AdsFixture;
using rix::AdConditions;

class AdConditionsTest : public AdsFixture {};

TEST_F(AdConditionsTest, LaunchBlocksForTheWholeIntervalInclusive) {
  AdConditions c;  // defaults: interval 30, grace 5
  for (double t : {0.0, 5.0, 29.99, 30.0}) {
    realtime = t;
    EXPECT_FALSE(c.AreConditionsMet()) << t;
  }
  EXPECT_TRUE(Logged("Inter Interval: "));
  realtime = 30.001;
  EXPECT_TRUE(c.AreConditionsMet());
  EXPECT_TRUE(Logged("Ad conditions pass"));
}

TEST_F(AdConditionsTest, RewardedGraceIsStrictAndOnlyAfterAReward) {
  AdConditions c;
  // Time 100 is well past the 30 second launch interval, so the grace alone can block below.
  realtime = 100;
  c.RewardedVideoDisplayed(false);  // closed early: no grace
  EXPECT_TRUE(c.AreConditionsMet());
  c.RewardedVideoDisplayed(true);
  realtime = 104.99;
  EXPECT_FALSE(c.AreConditionsMet());
  EXPECT_TRUE(Logged("Rewarded Grace: "));
  realtime = 105;  // exactly at the end the grace is over
  EXPECT_TRUE(c.AreConditionsMet());
}

TEST_F(AdConditionsTest, IntervalCountsFromTheLastInterstitial) {
  AdConditions c;
  realtime = 200;
  // From here the interval runs to 200 + 30 = 230, again inclusive.
  c.InterstitialDisplayed();
  realtime = 230;
  EXPECT_FALSE(c.AreConditionsMet());
  realtime = 230.01;
  EXPECT_TRUE(c.AreConditionsMet());
}

TEST_F(AdConditionsTest, RemoteGraceAndIntervalApply) {
  // Remote values are in place before the object is built. At 61.9 the 10 second interval has long
  // passed, so the refusal comes from the grace, which ends at 50 + 12 = 62.
  SetRemote({{"rewarded_grace_seconds", "12"}, {"interstitial_interval_seconds", "10"}});
  AdConditions c;
  realtime = 50;
  c.RewardedVideoDisplayed(true);
  realtime = 61.9;
  EXPECT_FALSE(c.AreConditionsMet());
  realtime = 62;
  EXPECT_TRUE(c.AreConditionsMet());
}

struct ModeCase {
  std::string name;
  std::map<std::string, std::string> remote;
  int32_t sessions;
  int32_t interImpressions;
  int32_t sessionInters;
  int64_t firstTouchOffsetMs;  // first touch = now + offset
  int32_t expected;
};

// The config id picks a counter and its list, and the counter picks the entry, held within the
// list's bounds. Sessions count from one: with [60,45,30], session 2 gives 45, session 9 the last
// entry, 30, and session 0 the first, 60. Ad counts start from zero: one impression with
// [10,20,30] gives 20. A first touch in the future gives the first entry.
TEST_F(AdConditionsTest, IntervalModesPickTheirListEntryOrFallBack) {
  const int64_t day = 86'400'000;
  // "session ads 0" has 9 lifetime impressions yet expects 10, which shows that mode 4 goes by
  // SessionInterCount. Rows with an empty, malformed or non-integer list, and ids 0 and 7, expect
  // 42 from interstitial_interval_seconds.
  const std::vector<ModeCase> cases = {
      {"sessions 1",
       {{"ad_interval_config_id", "2"}, {"ad_interval_sessions_config", "[60,45,30]"}},
       1,
       0,
       0,
       0,
       60},
      {"sessions 2",
       {{"ad_interval_config_id", "2"}, {"ad_interval_sessions_config", "[60,45,30]"}},
       2,
       0,
       0,
       0,
       45},
      {"sessions 3",
       {{"ad_interval_config_id", "2"}, {"ad_interval_sessions_config", "[60,45,30]"}},
       3,
       0,
       0,
       0,
       30},
      {"sessions 9",
       {{"ad_interval_config_id", "2"}, {"ad_interval_sessions_config", "[60,45,30]"}},
       9,
       0,
       0,
       0,
       30},
      {"sessions 0",
       {{"ad_interval_config_id", "2"}, {"ad_interval_sessions_config", "[60,45,30]"}},
       0,
       0,
       0,
       0,
       60},
      {"days 3",
       {{"ad_interval_config_id", "1"}, {"ad_interval_days_config", "[30,20]"}},
       1,
       0,
       0,
       -3 * day,
       20},
      {"days 0.5",
       {{"ad_interval_config_id", "1"}, {"ad_interval_days_config", "[30,20]"}},
       1,
       0,
       0,
       -day / 2,
       30},
      {"first touch ahead",
       {{"ad_interval_config_id", "1"}, {"ad_interval_days_config", "[30,20]"}},
       1,
       0,
       0,
       5 * day,
       30},
      {"ads 1",
       {{"ad_interval_config_id", "3"}, {"ad_interval_ads_config", "[10,20,30]"}},
       1,
       1,
       0,
       0,
       20},
      {"ads 7",
       {{"ad_interval_config_id", "3"}, {"ad_interval_ads_config", "[10,20,30]"}},
       1,
       7,
       0,
       0,
       30},
      {"session ads 0",
       {{"ad_interval_config_id", "4"}, {"ad_interval_session_ads_config", "[10,20]"}},
       1,
       9,
       0,
       0,
       10},
      {"session ads 5",
       {{"ad_interval_config_id", "4"}, {"ad_interval_session_ads_config", "[10,20]"}},
       1,
       0,
       5,
       0,
       20},
      {"empty list",
       {{"ad_interval_config_id", "3"},
        {"ad_interval_ads_config", "[]"},
        {"interstitial_interval_seconds", "42"}},
       1,
       0,
       0,
       0,
       42},
      {"not json",
       {{"ad_interval_config_id", "3"},
        {"ad_interval_ads_config", "[1,"},
        {"interstitial_interval_seconds", "42"}},
       1,
       0,
       0,
       0,
       42},
      {"not integers",
       {{"ad_interval_config_id", "2"},
        {"ad_interval_sessions_config", "[\"a\"]"},
        {"interstitial_interval_seconds", "42"}},
       1,
       0,
       0,
       0,
       42},
      {"empty text",
       {{"ad_interval_config_id", "2"},
        {"ad_interval_sessions_config", ""},
        {"interstitial_interval_seconds", "42"}},
       1,
       0,
       0,
       0,
       42},
      {"mode 0",
       {{"ad_interval_config_id", "0"}, {"interstitial_interval_seconds", "42"}},
       3,
       3,
       3,
       0,
       42},
      {"mode 7",
       {{"ad_interval_config_id", "7"}, {"interstitial_interval_seconds", "42"}},
       3,
       3,
       3,
       0,
       42},
  };
  rix::RixAnalytics* analytics = rix::RixAnalytics::Instance();
  ASSERT_NE(analytics, nullptr);
  for (const auto& c : cases) {
    SetRemote(c.remote);
    // A fresh UserData per row keeps the previous row's counters out; SessionInterCount lives on
    // the analytics object itself and is set separately.
    rix::UserData user;
    user.AmountSession = c.sessions;
    user.AmountInterstitialImpressions = c.interImpressions;
    // A negative offset lies in the past: -3 * day is three days ago, matching the logged "Days
    // since first_open: 3".
    user.FirstTouchTimestamp = unixMs + c.firstTouchOffsetMs;
    analytics->UserData = user;
    analytics->SessionInterCount = c.sessionInters;
    AdConditions conditions;
    EXPECT_EQ(conditions.GetCurrentAdInterval(), c.expected) << c.name;
  }
  // These lines come from different rows, so they are checked after the loop: 2 sessions from
  // "sessions 2", 7 inters from "ads 7", 5 from "session ads 5".
  EXPECT_TRUE(Logged("GetCurrentAdInterval"));
  EXPECT_TRUE(Logged("TimeBased: Days since first_open: 3"));
  EXPECT_TRUE(Logged("SessionBased: Number of Sessions: 2"));
  EXPECT_TRUE(Logged("AdsBased: Number of inters: 7"));
  EXPECT_TRUE(Logged("SessionAdBased: Number of inters: 5"));
}

}  // namespace
