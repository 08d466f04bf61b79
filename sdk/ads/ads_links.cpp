#include "sdk/ads/ads_links.h"

#include <chrono>
#include <stdexcept>

#include "platform/engine/engine.h"
#include "platform/services/attribution.h"
#include "sdk/core/settings.h"

#if RIX_ADS_WITH_ANALYTICS
#include "sdk/analytics/clock.h"
#include "sdk/analytics/rix_analytics.h"
#endif
#if RIX_ADS_WITH_LTV
#include "sdk/ltv/ltv_prediction.h"
#endif

namespace rix {

namespace {
std::function<int64_t()>& UnixClock() {
  static std::function<int64_t()> clock;
  return clock;
}
std::function<double()>& RealClock() {
  static std::function<double()> clock;
  return clock;
}

#if RIX_ADS_WITH_ANALYTICS
RixAnalytics* Analytics() {
  return RixAnalytics::Instance();
}
#endif
}  // namespace

int64_t AdsClock::NowUnixMs() {
  if (UnixClock()) return UnixClock()();
#if RIX_ADS_WITH_ANALYTICS
  return AnalyticsClock::NowMs();
#else
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
#endif
}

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
  throw std::invalid_argument("Invalid Ad Unit");
}

namespace ads_bridge {

#if RIX_ADS_WITH_ANALYTICS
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
  a->UserAttribution = u;
}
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
int32_t SessionInterCount() {
  auto* a = Analytics();
  return a ? a->SessionInterCount : 0;
}
#else
void OnImpressionRequested(AdUnitType) {}
void LogMissedOpportunity(AdUnitType) {}
void LogImpression(AdUnitType, const std::optional<std::string>&, const std::optional<std::string>&,
                   double, const std::optional<std::string>&) {}
void OnImpression(AdUnitType) {}
void LogGenericEvent(const std::string&) {}
void CopyAttributionRecord() {}
std::optional<int64_t> FirstTouchTimestamp() {
  return std::nullopt;
}
std::optional<int32_t> AmountSession() {
  return std::nullopt;
}
std::optional<int32_t> AmountInterstitialImpressions() {
  return std::nullopt;
}
int32_t SessionInterCount() {
  return 0;
}
#endif

#if RIX_ADS_WITH_LTV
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
#else
void LtvOnImpression(double) {}
bool LtvTriggerIsInterstitialImpression() {
  return false;
}
void StartLtvConversion(const AdsLinks& links) {
  if (links.startLtvConversion) links.startLtvConversion();
}
#endif

}  // namespace ads_bridge
}  // namespace rix
