/*
 * Decides whether an interstitial may show by comparing the current time with two recorded
 * moments: the last interstitial and the last completed rewarded video. The interval comes from a
 * configured list whose index grows with days, sessions or impressions and then stays on the last
 * entry; when no list can be used, one configured number of seconds serves instead.
 * InterstitialDisplayed and RewardedVideoDisplayed must be called for the pacing to move on.
 */
#include "sdk/ads/ad_conditions.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "sdk/ads/ads_links.h"
#include "sdk/config/game_config.h"
#include "sdk/core/log.h"

namespace rix {

namespace {
// Null for Default and for unknown modes, which sends GetCurrentAdInterval straight to its
// fallback.
const char* ListKey(int32_t mode) {
  switch (static_cast<AdIntervalConfig>(mode)) {
    case AdIntervalConfig::TimeBased:
      return GlobalConfigKeys::AdIntervalDaysConfig;
    case AdIntervalConfig::SessionBased:
      return GlobalConfigKeys::AdIntervalSessionsConfig;
    case AdIntervalConfig::AdsBased:
      return GlobalConfigKeys::AdIntervalAdsConfig;
    case AdIntervalConfig::SessionAdBased:
      return GlobalConfigKeys::AdIntervalSessionAdsConfig;
    default:
      return nullptr;
  }
}

// n < length: max(n, 0); otherwise the last entry.
int64_t CountIndex(int64_t n, int64_t length) {
  // With three entries, -1 and 0 give index 0, 1 gives 1, and 2 or more give 2.
  return n < length ? std::max<int64_t>(n, 0) : length - 1;
}
}  // namespace

bool AdConditions::AreConditionsMet() {
  const double now = AdsClock::RealtimeSeconds();
  auto& config = RixGameConfig::Instance();
  const int32_t interval = GetCurrentAdInterval();
  const int32_t grace =
      config.GetIntValueWithOverride(GlobalConfigKeys::RewardedGraceSeconds,
                                     FirebaseRemoteConfigGlobalConfigKeys::RewardedGraceSeconds);
  Log::Debug("Checking Ad Conditions: Interval: " + Log::ToText(interval) +
                 " Now: " + Log::ToText(now) +
                 " Last Interstitial Time: " + Log::ToText(_lastInterstitialShownTime) +
                 " Last Rewarded Time: " + Log::ToText(_lastRewardedShownTime),
             "AreConditionsMet");
  // A reward at 100 with a grace of 15 blocks up to 115; at 115 this test passes.
  const double graceEnd = static_cast<double>(_lastRewardedShownTime) + grace;
  if (now < graceEnd) {
    Log::Debug("Rewarded Grace: " + Log::ToText(graceEnd - now) + "/" + Log::ToText(grace) +
                   " seconds left",
               "AreConditionsMet");
    return false;
  }
  // An interstitial at 100 with an interval of 30 still blocks at 130; both tests must pass.
  const double intervalEnd = static_cast<double>(_lastInterstitialShownTime) + interval;
  if (now <= intervalEnd) {
    Log::Debug("Inter Interval: " + Log::ToText(intervalEnd - now) + "/" + Log::ToText(interval) +
                   " seconds left",
               "AreConditionsMet");
    return false;
  }
  Log::Debug("Ad conditions pass", "AreConditionsMet");
  return true;
}

int32_t AdConditions::GetCurrentAdInterval() {
  auto& config = RixGameConfig::Instance();
  const int32_t mode =
      config.GetIntValueWithOverride(GlobalConfigKeys::AdIntervalConfigId,
                                     FirebaseRemoteConfigGlobalConfigKeys::AdIntervalConfigId);
  const char* key = ListKey(mode);
  const std::string text = key ? config.GetStringValueWithOverride(key, key) : std::string();
  if (!text.empty()) {
    try {
      // Malformed JSON, a wrong type or an empty list throws; the catch below logs it and the
      // fallback interval is used.
      const std::vector<int32_t> list = nlohmann::json::parse(text).get<std::vector<int32_t>>();
      const int64_t length = static_cast<int64_t>(list.size());
      if (length == 0) throw std::out_of_range("the interval list is empty");
      int64_t index = 0;
      switch (static_cast<AdIntervalConfig>(mode)) {
        case AdIntervalConfig::TimeBased: {
          // Whole days of 86400000 ms: with three entries, 100000000 ms gives day 1 and index 1,
          // and five days give index 2. A start time in the future leaves index 0.
          const int64_t elapsed =
              AdsClock::NowUnixMs() - ads_bridge::FirstTouchTimestamp().value_or(0);
          int64_t days = 0;
          if (elapsed >= 1) {
            days = elapsed / 86400000;
            index = days < length ? days : length - 1;
          }
          Log::Debug("TimeBased: Days since first_open: " + Log::ToText(days),
                     "GetCurrentAdInterval");
          break;
        }
        case AdIntervalConfig::SessionBased: {
          const int64_t n = ads_bridge::AmountSession().value_or(0);
          // The first session uses entry 0: with three entries, counts 0 and 1 give index 0, 2
          // gives 1, and 3 or more give 2.
          index = n < length ? std::max<int64_t>(n - 1, 0) : length - 1;
          Log::Debug("SessionBased: Number of Sessions: " + Log::ToText(n), "GetCurrentAdInterval");
          break;
        }
        case AdIntervalConfig::AdsBased: {
          const int64_t n = ads_bridge::AmountInterstitialImpressions().value_or(0);
          index = CountIndex(n, length);
          Log::Debug("AdsBased: Number of inters: " + Log::ToText(n), "GetCurrentAdInterval");
          break;
        }
        // Only SessionAdBased gets here, since ListKey gave no key for other modes.
        default: {
          const int64_t n = ads_bridge::SessionInterCount();
          index = CountIndex(n, length);
          Log::Debug("SessionAdBased: Number of inters: " + Log::ToText(n), "GetCurrentAdInterval");
          break;
        }
      }
      return list.at(static_cast<size_t>(index));
    } catch (const std::exception& e) {
      Log::Debug(std::string(e.what()), "GetCurrentAdInterval");
    }
  }
  return config.GetIntValueWithOverride(
      GlobalConfigKeys::InterstitialIntervalSeconds,
      FirebaseRemoteConfigGlobalConfigKeys::InterstitialIntervalSeconds);
}

void AdConditions::InterstitialDisplayed() {
  _lastInterstitialShownTime = static_cast<float>(AdsClock::RealtimeSeconds());
}

void AdConditions::RewardedVideoDisplayed(bool completed) {
  // A video that was not completed leaves the earlier time, so it starts no new grace.
  if (completed) _lastRewardedShownTime = static_cast<float>(AdsClock::RealtimeSeconds());
}

}  // namespace rix
