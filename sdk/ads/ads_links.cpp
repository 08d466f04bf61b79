/*
 * Gives the ads code one narrow way to reach clocks, ad unit ids, analytics, attribution and LTV.
 * Analytics calls fetch the manager afresh and quietly do nothing, or return none or zero, while
 * there is no manager. The two clocks share process-wide override slots, where an empty slot means
 * the real clock.
 */
#include "sdk/ads/ads_links.h"

#include <chrono>
#include <stdexcept>

#include "platform/engine/engine.h"
#include "platform/services/attribution.h"
#include "sdk/analytics/clock.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/core/settings.h"
#include "sdk/ltv/ltv_prediction.h"

namespace rix {

namespace {
// A function-local static is built on first use, so an override can be set during static
// initialisation of another source file.
std::function<int64_t()>& UnixClock() {
  static std::function<int64_t()> clock;
  return clock;
}
std::function<double()>& RealClock() {
  static std::function<double()> clock;
  return clock;
}

RixAnalytics* Analytics() {
  return RixAnalytics::Instance();
}
}  // namespace

int64_t AdsClock::NowUnixMs() {
  if (UnixClock()) return UnixClock()();
  return AnalyticsClock::NowMs();
}

// The engine is checked first because this may run without one; the clock then stands at 0 instead
// of reading engine time.
double AdsClock::RealtimeSeconds() {
  if (RealClock()) return RealClock()();
  return platform::Engine::CurrentOrNull() ? static_cast<double>(platform::Time::unscaledTime())
                                           : 0.0;
}

void AdsClock::SetUnixMs(std::function<int64_t()> clock) {
  UnixClock() = std::move(clock);
}
void AdsClock::SetRealtime(std::function<double()> clock) {
  RealClock() = std::move(clock);
}
void AdsClock::Reset() {
  UnixClock() = nullptr;
  RealClock() = nullptr;
}

// Mode 0 with Banner gives AndroidBannerAdUnitId; mode 1, or any other non-zero mode, gives
// AndroidAdMobBannerAdUnitId.
std::string DefaultAdUnitId(int32_t mode, AdUnitType type) {
  const Settings& s = Settings::Instance();
  const bool mopub = mode == 0;
  switch (type) {
    case AdUnitType::Banner:
      return mopub ? s.AndroidBannerAdUnitId : s.AndroidAdMobBannerAdUnitId;
    case AdUnitType::Interstitial:
      return mopub ? s.AndroidInterstitialAdUnitId : s.AndroidAdMobInterstitialAdUnitId;
    case AdUnitType::Rewarded:
      return mopub ? s.AndroidRewardedVideoAdUnitId : s.AndroidAdMobRewardedVideoAdUnitId;
  }
  // Reached only when an integer outside the enumerators was cast to AdUnitType; RixAds::Init
  // catches this and carries on with an empty id.
  throw std::invalid_argument("Invalid Ad Unit");
}

namespace ads_bridge {

void OnImpressionRequested(AdUnitType type) {
  if (auto* a = Analytics()) a->OnImpressionRequested(type);
}
void LogMissedOpportunity(AdUnitType type) {
  if (auto* a = Analytics()) a->LogMissedOpportunity(type);
}
void LogImpression(AdUnitType type, const std::optional<std::string>& networkName,
                   const std::optional<std::string>& placementId, double revenue,
                   const std::optional<std::string>& rewardedPlace) {
  if (auto* a = Analytics())
    a->LogImpression(type, networkName, placementId, revenue, rewardedPlace);
}
void OnImpression(AdUnitType type) {
  if (auto* a = Analytics()) a->OnImpression(type);
}
void LogGenericEvent(const std::string& name) {
  if (auto* a = Analytics()) a->LogGenericEvent(name);
}
void CopyAttributionRecord() {
  auto record = platform::Attribution::Instance().GetAttribution();
  if (!record) return;
  auto* a = Analytics();
  if (!a) return;
  UserAttribution u;
  u.AdId = record->adid;
  u.Network = record->network;
  u.AdGroup = record->adgroup;
  u.Campaign = record->campaign;
  u.Creative = record->creative;
  u.ClickLabel = record->clickLabel;
  u.TrackerName = record->trackerName;
  u.TrackerToken = record->trackerToken;
  // The record is replaced as a whole, so a field not filled above goes back to its default rather
  // than keeping an older value.
  a->UserAttribution = u;
}
// None means there is no manager or no user record yet, which keeps that case apart from a stored
// value of 0.
std::optional<int64_t> FirstTouchTimestamp() {
  auto* a = Analytics();
  if (!a || !a->UserData) return std::nullopt;
  return a->UserData->FirstTouchTimestamp;
}
std::optional<int32_t> AmountSession() {
  auto* a = Analytics();
  if (!a || !a->UserData) return std::nullopt;
  return a->UserData->AmountSession;
}
std::optional<int32_t> AmountInterstitialImpressions() {
  auto* a = Analytics();
  if (!a || !a->UserData) return std::nullopt;
  return a->UserData->AmountInterstitialImpressions;
}
// This count sits on the manager itself, so it needs no user record, and a missing manager reads
// as 0.
int32_t SessionInterCount() {
  auto* a = Analytics();
  return a ? a->SessionInterCount : 0;
}

void LtvOnImpression(double revenue) {
  LTVPrediction::Instance().OnImpression(revenue);
}
bool LtvTriggerIsInterstitialImpression() {
  return LTVPrediction::Instance().GetTriggerConfig() == TriggerConfig::InterstitialImpression;
}
void StartLtvConversion(const AdsLinks& links) {
  if (links.startLtvConversion)
    links.startLtvConversion();
  else
    LTVPrediction::Instance().StartConversionRoutine();
}

}  // namespace ads_bridge
}  // namespace rix
