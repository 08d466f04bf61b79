#pragma once
// The ad waterfall ("stepback") configuration: which configuration id this device uses (the
// remote-configuration key "sb", the SDK key "stepback_config_id", or the sampling id for devices
// drawn into the stepback sample), the fetch from the configuration service, the cached copy, and
// the hand-over to the native waterfall before ads start.
//
// The analytics manager sits above this module, so what the choice needs of it (first session,
// session count, marking the device as a sampling user) comes in through StepbackSampling.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sdk/core/singleton.h"
#include "sdk/core/wire_json.h"
#include "sdk/net/errors.h"

namespace rix {

// One waterfall configuration. Members missing from a received object keep these defaults, so a
// configuration written out again always carries all 35 members, in this order.
struct StepbackConfig {
  int32_t ErrorCode = -1;  // "error_code": 0 means usable
  int32_t BannerStepback = 0;
  int32_t InterstitialStepback = 0;
  int32_t RewardedStepback = 0;
  int32_t BannerStepbackAfterScan = 0;
  int32_t InterstitialStepbackAfterScan = 0;
  int32_t RewardedStepbackAfterScan = 0;
  bool EnableStepback = false;
  bool SendFirebaseEvents = false;
  int32_t ResetTimer = 0;
  std::string BannerAdmobStepdown = "0";
  std::string InterstitialAdmobStepdown = "0";
  std::string RewardedAdmobStepdown = "0";
  std::string BannerAdmobStepup = "0";
  std::string InterstitialAdmobStepup = "0";
  std::string RewardedAdmobStepup = "0";
  int32_t AdmobMaxPlacementsCount = 100;
  std::string BannerFirstSkip = "0";
  std::string InterstitialFirstSkip = "0";
  std::string RewardedFirstSkip = "0";
  std::string BannerFirstSkipAdMob = "0";
  std::string InterstitialFirstSkipAdMob = "0";
  std::string RewardedFirstSkipAdMob = "0";
  std::string BannerFirstScanGeneral = "0";
  std::string InterstitialFirstScanGeneral = "0";
  std::string RewardedFirstScanGeneral = "0";
  std::string BannerFirstScanNetwork = "0";
  std::string InterstitialFirstScanNetwork = "0";
  std::string RewardedFirstScanNetwork = "0";
  bool IsUserLat = false;
  std::vector<std::string> BannerLatRestrictedNetworks;
  std::vector<std::string> InterstitialLatRestrictedNetworks;
  std::vector<std::string> RewardedLatRestrictedNetworks;
  std::vector<std::string> ExcludeNetworks;
  int32_t AdTimeout = 30;

  bool operator==(const StepbackConfig&) const = default;
};
// Missing members keep their defaults; a member of the wrong type (or null) throws.
void to_json(WireJson& j, const StepbackConfig& c);
void from_json(const nlohmann::json& j, StepbackConfig& c);

// Body of the stepback request.
struct GetStepbackRequest {
  std::string UserAdvertisingId;            // "idfa"
  std::string BundleId;                     // "bundle_id"
  std::string OperatingSystem = "android";  // "os"
  std::string AppVersion;                   // "app_version"
  std::string SdkVersion;                   // "sdk_version"
  std::string DeviceId;                     // "device_id"
  std::string Version = "v3";               // "version"
  int32_t ConfigId = -1;                    // "config_id"
};
void to_json(WireJson& j, const GetStepbackRequest& r);
void from_json(const nlohmann::json& j, GetStepbackRequest& r);

// The fetch behind RixGameConfig::GetStepbackConfig, which keeps the last reply.
class StepbackConfigStore : public AutoSingleton<StepbackConfigStore> {
 public:
  // Posts the request with RequestType::Stepback; exactly one callback runs later. Success
  // caches the reply in RixGameConfig::CachedStepbackConfig first.
  void GetStepbackConfig(const std::string& idfa, int32_t configId,
                         std::function<void(const StepbackConfig&)> onSuccess,
                         std::function<void(const RequestError&)> onError);
  static GetStepbackRequest MakeRequest(const std::string& idfa, int32_t configId);

 private:
  friend class AutoSingleton<StepbackConfigStore>;
  StepbackConfigStore() = default;
};

// What the choice needs of the analytics manager.
struct StepbackSampling {
  bool isFirstSession = false;
  int32_t sessionCount = 0;                // of the analytics user record, for the log line
  std::function<void()> markSamplingUser;  // sets the analytics flag for this run
  std::function<int32_t()> roll;           // 0..99; a freshly seeded generator when empty
};

struct Stepback {
  // "sb" when it parses to anything but -1, else "stepback_config_id" (logging "No Remote Config
  // sb value found." when "sb" is missing or not an integer).
  static int32_t GetStepbackConfigId();
  // "sb" parses to anything but -1.
  static bool HasStepbackRemoteConfigOverride();
  // The id after the sampling memory and the first-session draw; may store the sampling key.
  static int32_t ChooseConfigId(const StepbackSampling& sampling);

  // The whole step: choose, then skip ("Skipping stepback path") or fetch and hand over. `initAds`
  // runs exactly once at the end, whatever happens.
  static void Run(const StepbackSampling& sampling, const std::string& advertisingId,
                  std::function<void()> initAds);

  // Logs the configuration, gives it to the native waterfall when its ErrorCode is 0, then
  // initAds.
  static void OnGetStepbackComplete(const StepbackConfig& config,
                                    const std::function<void()>& initAds);
  // "Error fetching stepback", then initAds.
  static void OnGetStepbackError(const RequestError& error, const std::function<void()>& initAds);

  // Compact JSON with every member in order.
  static std::string ToJson(const StepbackConfig& config);
};

}  // namespace rix
