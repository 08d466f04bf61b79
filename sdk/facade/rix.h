#pragma once
// Rix: the SDK's single entry point. Created from the template "Prefabs/RIX" before the first
// scene, it wires the SDK modules to each other and runs the start-up chain, each step started by
// the previous one's completion:
//   network gate → advertising id → game configuration → "GA" call → analytics, LTV, attribution,
//   social SDK → consent check → stepback configuration → ads (skipped for VIP users).
// It also offers the VIP flag, the store review prompt, the ad unit lookup and the entry points
// the platform-native layer calls on the host object "RIX" (lifecycle and ad-waterfall reports).
//
// Main thread only. Nothing thrown by a step or a callback leaves it: it is logged.
#include <memory>
#include <optional>
#include <string>

#include "platform/services/attribution.h"
#include "platform/services/store_review.h"
#include "sdk/ads/rix_ads.h"
#include "sdk/config/stepback_config.h"
#include "sdk/consent/gdpr.h"
#include "sdk/core/ad_unit_type.h"
#include "sdk/core/singleton.h"

namespace rix {

class Rix : public AutoComponentSingleton<Rix> {
 public:
  // The name the host object always bears; the native layer finds the facade by it.
  static constexpr const char* HostObjectName = "RIX";

  // Creation: singleton registration and host name, log threshold, game configuration defaults,
  // the modules' seams, the chain (unless DisableAutoInit) and the review pre-fetch.
  void Awake() override;

  // Starts the chain when DisableAutoInit is set; otherwise logs an error and does nothing.
  void Init();

  // Store review prompt; unless `force`, only the first call ever prompts.
  void ShowRateUs(bool force);

  static void SetVIPUser();
  static bool IsVIPUser();

  // Ad unit id for the mode and unit. Throws std::invalid_argument("Invalid Ad Unit") for a unit
  // outside Banner..Rewarded.
  static std::string GetAdUnitId(RixAds::MediationMode mode, AdUnitType unit);
  static RixAds::MediationMode GetMediationMode() { return RixAds::MediationMode::MoPub; }

  // ---- Entry points of the platform-native layer
  void TriggerOnPause();
  void ApplicationWillTerminate();
  void ApplicationWillEnterForeground();
  void OnLineItemFilled(const std::string& json);
  void OnLineItemFailed(const std::string& json);
  void OnLineItemExpired(const std::string& data);
  void OnAdLoad(const std::string& json);

  // ---- Steps of the chain (each called by the previous one's completion)
  void StartChain();
  void RequestAdvertisingId();
  void OnAdvertisingIdentifier(const std::string& advertisingId);
  void GameConfigFetched();
  void OnGACompleted();
  void OnGDPRFlowComplete(SessionConsentResult result);
  void InitAds(RixAds::MediationMode mode);

  // ---- Stepback operations of the chain (sdk/config/stepback_config.h does the work)
  // "sb" when it parses to anything but -1, else the SDK key "stepback_config_id".
  static int32_t GetStepbackConfigId();
  static bool HasStepbackRemoteConfigOverride();
  // The fetch's continuations; both end in InitAds(MoPub).
  void OnGetStepbackComplete(const StepbackConfig& config);
  void OnGetStepbackError(const RequestError& error);

  // Attribution service start (nothing when Settings.AdjustAppToken is empty) and its callbacks.
  static void StartAttribution();
  static void AttributionChangedCallback(const platform::AttributionRecord& record);
  static void EventSuccessCallback(const std::optional<platform::AttributionEventSuccess>& data);
  static void EventFailureCallback(const std::optional<platform::AttributionEventFailure>& data);
  static void SessionSuccessCallback(
      const std::optional<platform::AttributionSessionSuccess>& data);
  static void SessionFailureCallback(
      const std::optional<platform::AttributionSessionFailure>& data);

  // Read-outs for the host application and tests.
  bool HasReviewInfo() const { return _reviewInfo.has_value(); }

  // "00000000-0000-0000-0000-000000000000" and a random version-4 GUID in the same form.
  static std::string EmptyGuid();
  static std::string NewGuid();

 private:
  friend struct RixRoutines;
  void StartReviewPrefetch();

  std::unique_ptr<platform::ReviewManager> _reviewManager;
  std::optional<platform::ReviewInfo> _reviewInfo;
  // The chain's identifier, for the steps that find no analytics user record to read it from.
  std::string advertisingId_;
};

// The facade when one has been created; never creates it.
Rix* ExistingRix();

}  // namespace rix
