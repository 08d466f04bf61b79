#pragma once
// AdConditions: interstitial pacing. An interstitial may show once the current interval has passed
// since the last one closed (inclusive: at exactly that moment it is still blocked) and the grace
// after a rewarded video has passed (strict: at exactly that moment the grace is over). Times are
// engine real time (AdsClock::RealtimeSeconds) and start at 0, so each run starts as if both ads
// had just been shown.
#include <cstdint>

namespace rix {

enum class AdIntervalConfig : int32_t {
  Default = 0,
  TimeBased = 1,       // "ad_interval_days_config", whole days since the first touch
  SessionBased = 2,    // "ad_interval_sessions_config", session count minus 1
  AdsBased = 3,        // "ad_interval_ads_config", interstitial impressions ever
  SessionAdBased = 4,  // "ad_interval_session_ads_config", interstitial impressions this session
};

class AdConditions {
 public:
  bool AreConditionsMet();
  // Seconds; the list entry of the configured mode, else "interstitial_interval_seconds".
  int32_t GetCurrentAdInterval();
  void InterstitialDisplayed();
  void RewardedVideoDisplayed(bool completed);

  float LastInterstitialShownTime() const { return _lastInterstitialShownTime; }
  float LastRewardedShownTime() const { return _lastRewardedShownTime; }

 private:
  float _lastInterstitialShownTime = 0;
  float _lastRewardedShownTime = 0;
};

}  // namespace rix
