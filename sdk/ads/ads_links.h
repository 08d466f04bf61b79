#pragma once
// What the ads layer needs from the rest of the SDK, behind one seam: the clocks (replaceable so
// pacing tests need no waiting), the ad unit lookup and the consent result of the facade, and the
// analytics, LTV and attribution calls.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sdk/core/ad_unit_type.h"

namespace rix {

struct AdsClock {
  // UTC milliseconds on the analytics clock, so ad pacing and events share one time.
  static int64_t NowUnixMs();
  // Engine real time: unscaled seconds since start (0 without a running engine).
  static double RealtimeSeconds();
  static void SetUnixMs(std::function<int64_t()> clock);
  static void SetRealtime(std::function<double()> clock);
  // Both back to their defaults.
  static void Reset();
};

// The session's consent result as the ads need it.
struct AdsConsent {
  bool ConsentNeeded = false;
  bool AdsConsentGiven = false;
};

struct AdsLinks {
  // Ad unit id for (mediation mode, unit type); default: the settings' ids (mode 0: the Android
  // ids, any other mode: the AdMob ids). May throw for an invalid unit type.
  std::function<std::string(int32_t mode, AdUnitType type)> getAdUnitId;
  // The consent check's result; none until it ran (counts as "not needed").
  std::function<std::optional<AdsConsent>()> sessionConsent;
  // Starts the LTV conversion routine on the facade's host; default: the LTV manager's own.
  std::function<void()> startLtvConversion;
};

// The default lookup.
std::string DefaultAdUnitId(int32_t mode, AdUnitType type);

namespace ads_bridge {
void OnImpressionRequested(AdUnitType type);
void LogMissedOpportunity(AdUnitType type);
void LogImpression(AdUnitType type, const std::optional<std::string>& networkName,
                   const std::optional<std::string>& placementId, double revenue,
                   const std::optional<std::string>& rewardedPlace);
void OnImpression(AdUnitType type);
void LogGenericEvent(const std::string& name);
// Copies the attribution service's record, when it holds one, into the analytics manager.
void CopyAttributionRecord();
// The analytics user record's figures; none without a record.
std::optional<int64_t> FirstTouchTimestamp();
std::optional<int32_t> AmountSession();
std::optional<int32_t> AmountInterstitialImpressions();
int32_t SessionInterCount();
void LtvOnImpression(double revenue);
bool LtvTriggerIsInterstitialImpression();
void StartLtvConversion(const AdsLinks& links);
}  // namespace ads_bridge

}  // namespace rix
