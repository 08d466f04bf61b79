/*
 * Picks a stepback configuration id, fetches that configuration and passes a usable reply to the
 * native waterfall before ads start. Run drives the sequence: ChooseConfigId weighs the
 * remote-configuration value, the SDK keys and the stored sampling mark, a negative id goes
 * straight to initAds, and any other id goes through RixGameConfig to the store, which posts the
 * request. The reply is cached in RixGameConfig, then serialized again for the native side. A
 * skipped, failed or unusable configuration still leads to initAds, so ads do not depend on this
 * step succeeding.
 */
#include "sdk/config/stepback_config.h"

#include <random>
#include <utility>

#include "platform/engine/application.h"
#include "platform/services/native_waterfall.h"
#include "platform/services/remote_config.h"
#include "sdk/config/game_config.h"
#include "sdk/core/constants.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/core/version.h"
#include "sdk/net/request_runner.h"

namespace rix {

// Member, JSON name, in the order the native side and the wire use.
#define RIX_STEPBACK_MEMBERS(X)                                                \
  X(ErrorCode, "error_code")                                                   \
  X(BannerStepback, "banner_stepback")                                         \
  X(InterstitialStepback, "interstitial_stepback")                             \
  X(RewardedStepback, "rewarded_stepback")                                     \
  X(BannerStepbackAfterScan, "banner_stepback_after_scan")                     \
  X(InterstitialStepbackAfterScan, "interstitial_stepback_after_scan")         \
  X(RewardedStepbackAfterScan, "rewarded_stepback_after_scan")                 \
  X(EnableStepback, "enable_stepback")                                         \
  X(SendFirebaseEvents, "send_firebase_events")                                \
  X(ResetTimer, "reset_timer")                                                 \
  X(BannerAdmobStepdown, "banner_admob_stepdown")                              \
  X(InterstitialAdmobStepdown, "interstitial_admob_stepdown")                  \
  X(RewardedAdmobStepdown, "rewarded_admob_stepdown")                          \
  X(BannerAdmobStepup, "banner_admob_stepup")                                  \
  X(InterstitialAdmobStepup, "interstitial_admob_stepup")                      \
  X(RewardedAdmobStepup, "rewarded_admob_stepup")                              \
  X(AdmobMaxPlacementsCount, "admob_max_placements_count")                     \
  X(BannerFirstSkip, "banner_first_skip")                                      \
  X(InterstitialFirstSkip, "interstitial_first_skip")                          \
  X(RewardedFirstSkip, "rewarded_first_skip")                                  \
  X(BannerFirstSkipAdMob, "banner_first_skip_admob")                           \
  X(InterstitialFirstSkipAdMob, "interstitial_first_skip_admob")               \
  X(RewardedFirstSkipAdMob, "rewarded_first_skip_admob")                       \
  X(BannerFirstScanGeneral, "banner_first_scan_general")                       \
  X(InterstitialFirstScanGeneral, "interstitial_first_scan_general")           \
  X(RewardedFirstScanGeneral, "rewarded_first_scan_general")                   \
  X(BannerFirstScanNetwork, "banner_first_scan_network")                       \
  X(InterstitialFirstScanNetwork, "interstitial_first_scan_network")           \
  X(RewardedFirstScanNetwork, "rewarded_first_scan_network")                   \
  X(IsUserLat, "is_user_lat")                                                  \
  X(BannerLatRestrictedNetworks, "banner_lat_restricted_networks")             \
  X(InterstitialLatRestrictedNetworks, "interstitial_lat_restricted_networks") \
  X(RewardedLatRestrictedNetworks, "rewarded_lat_restricted_networks")         \
  X(ExcludeNetworks, "exclude_networks")                                       \
  X(AdTimeout, "ad_timeout")

// The member table drives both directions, so a field added there is written and read under the
// same name. A struct member left out of the table would be neither sent to the native side nor
// filled from a reply.
void to_json(WireJson& j, const StepbackConfig& c) {
  j = WireJson::object();
// Expands once per table row, for example to j["error_code"] = c.ErrorCode; and so emits members
// in table order.
#define RIX_WRITE(member, name) j[name] = c.member;
  RIX_STEPBACK_MEMBERS(RIX_WRITE)
#undef RIX_WRITE
}

void from_json(const nlohmann::json& j, StepbackConfig& c) {
  // Resetting first keeps values from an earlier use of the target out of the result, since the
  // reads below touch only names that are present. An empty object therefore gives ErrorCode -1,
  // which OnGetStepbackComplete treats as unusable.
  c = StepbackConfig{};
#define RIX_READ(member, name) \
  if (auto it = j.find(name); it != j.end()) it->get_to(c.member);
  RIX_STEPBACK_MEMBERS(RIX_READ)
#undef RIX_READ
}

std::string Stepback::ToJson(const StepbackConfig& c) {
  return ToWireText(c);
}

#undef RIX_STEPBACK_MEMBERS

void to_json(WireJson& j, const GetStepbackRequest& r) {
  j = WireJson::object();
  j["idfa"] = r.UserAdvertisingId;
  j["bundle_id"] = r.BundleId;
  j["os"] = r.OperatingSystem;
  j["app_version"] = r.AppVersion;
  j["sdk_version"] = r.SdkVersion;
  j["device_id"] = r.DeviceId;
  j["version"] = r.Version;
  j["config_id"] = r.ConfigId;
}

// Unlike the configuration reader above, a missing name here overwrites the member with the
// fallback given on its line. A body without "os" or "version" thus reads as empty text, not as
// the struct's initial "android" or "v3".
void from_json(const nlohmann::json& j, GetStepbackRequest& r) {
  r.UserAdvertisingId = j.value("idfa", "");
  r.BundleId = j.value("bundle_id", "");
  r.OperatingSystem = j.value("os", "");
  r.AppVersion = j.value("app_version", "");
  r.SdkVersion = j.value("sdk_version", "");
  r.DeviceId = j.value("device_id", "");
  r.Version = j.value("version", "");
  r.ConfigId = j.value("config_id", -1);
}

// OperatingSystem and Version are not set here, so they go out with the struct's initial values.
GetStepbackRequest StepbackConfigStore::MakeRequest(const std::string& idfa, int32_t configId) {
  GetStepbackRequest r;
  r.UserAdvertisingId = idfa;
  r.BundleId = platform::Application::identifier();
  r.AppVersion = platform::Application::version();
  r.SdkVersion = Version::Number;
  r.DeviceId = platform::SystemInfo::deviceUniqueIdentifier();
  r.ConfigId = configId;
  return r;
}

void StepbackConfigStore::GetStepbackConfig(const std::string& idfa, int32_t configId,
                                            std::function<void(const StepbackConfig&)> onSuccess,
                                            std::function<void(const RequestError&)> onError) {
  RequestRunner* runner = RequestRunner::Instance();
  if (!runner) {
    RequestError e;
    e.SDKError = SDKError::RequestError;
    if (onError) onError(e);
    return;
  }
  runner->Post<GetStepbackRequest, StepbackConfig>(
      RequestType::Stepback, MakeRequest(idfa, configId), false,
      [onSuccess, onError](std::optional<StepbackConfig> reply) {
        if (!reply) {
          // Only a background send has no reply; this one is never sent in the background.
          RequestError e;
          e.SDKError = SDKError::Exception;
          if (onError) onError(e);
          return;
        }
        // Stored before the callback because the callback passed by Run ends in initAds, and
        // whatever starts there may already read the cached copy. ErrorCode is not checked at this
        // point, so an unusable reply replaces an earlier usable one.
        RixGameConfig::Instance().CachedStepbackConfig = *reply;
        if (onSuccess) onSuccess(*reply);
      },
      [onError](RequestError e) {
        if (onError) onError(e);
      });
}

namespace {

// "sb" as an integer; nullopt when the service has no value or it does not parse.
std::optional<int32_t> ServiceStepbackId() {
  // The try block covers the parse as well as the lookup: text such as "abc" or "99999999999"
  // makes ParseInt32 throw and counts as no value.
  try {
    const std::string text = platform::RemoteConfig::DefaultInstance()
                                 .GetValue(FirebaseRemoteConfigGlobalConfigKeys::StepbackConfigId)
                                 .StringValue;
    if (text.empty()) return std::nullopt;
    return detail::ParseInt32(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Both bounds are inclusive, giving 100 equally likely results, so comparing a roll with "<"
// against a percentage selects exactly that share.
int32_t DrawRoll() {
  std::random_device seed;
  std::mt19937 generator(seed());
  return std::uniform_int_distribution<int32_t>(0, 99)(generator);
}

}  // namespace

int32_t Stepback::GetStepbackConfigId() {
  const std::optional<int32_t> sb = ServiceStepbackId();
  // A value of -1 defers to the SDK key without the log line, while other negatives are returned
  // as they are. With "sb" at "-5" the result is -5, and Run then skips the fetch even if the SDK
  // key holds a valid id.
  if (sb && *sb != -1) return *sb;
  if (!sb) Log::Debug("No Remote Config sb value found.", "GetStepbackConfigId");
  return RixGameConfig::Instance().GetIntValue(GlobalConfigKeys::StepbackConfigId);
}

bool Stepback::HasStepbackRemoteConfigOverride() {
  const std::optional<int32_t> sb = ServiceStepbackId();
  return sb && *sb != -1;
}

// Precedence is the service override, then the sampling id for a remembered or newly drawn device,
// then the SDK key. An override also suppresses the draw, so no sampling mark is stored while one
// is in force.
int32_t Stepback::ChooseConfigId(const StepbackSampling& sampling) {
  RixGameConfig& config = RixGameConfig::Instance();
  PrefsStorage& prefs = PrefsStorage::Instance();
  int32_t configId = GetStepbackConfigId();
  const bool hasOverride = HasStepbackRemoteConfigOverride();
  // Only the presence of the key counts, not the number stored under it.
  const bool remembered = prefs.HasKey(Constants::WasStepbackSamplingUser);
  if (remembered && !hasOverride) {
    configId = config.GetIntValue(GlobalConfigKeys::StepbackSamplingConfigId);
    Log::Debug(
        "Setting stepback config (because user was stepback sampling user before and "
        "session num is " +
            std::to_string(sampling.sessionCount) + ")) ID from RIXGameConfig to " +
            std::to_string(configId),
        "OnGDPRFlowComplete");
  }
  // The draw is limited to the first session, so a device that loses it is not drawn again in
  // later sessions, although nothing is stored about the loss.
  if (sampling.isFirstSession && !remembered && !hasOverride) {
    const int32_t percentage = config.GetIntValue(GlobalConfigKeys::StepbackSamplingPercentage);
    const int32_t roll = sampling.roll ? sampling.roll() : DrawRoll();
    Log::Debug("Stepback Sampling Percentage " + std::to_string(percentage) +
                   " You rolled: " + std::to_string(roll),
               "OnGDPRFlowComplete");
    // With a percentage of 10, rolls 0 to 9 win and 10 to 99 lose. A percentage that does not
    // parse reads as -1, which no roll is below, so nobody is selected.
    if (roll < percentage) {
      if (sampling.markSamplingUser) sampling.markSamplingUser();
      // This key is what the remembered check above finds in later sessions, keeping the device on
      // the sampling id without another draw.
      prefs.SetInt(Constants::WasStepbackSamplingUser, 1);
      Log::Debug("CONGRATS! You have been selected as a Stepback sampling user",
                 "OnGDPRFlowComplete");
      configId = config.GetIntValue(GlobalConfigKeys::StepbackSamplingConfigId);
      Log::Debug("Setting stepback config ID from RIXGameConfig to " + std::to_string(configId),
                 "OnGDPRFlowComplete");
    }
  }
  return configId;
}

void Stepback::Run(const StepbackSampling& sampling, const std::string& advertisingId,
                   std::function<void()> initAds) {
  const int32_t configId = ChooseConfigId(sampling);
  // An id key that is missing or unparsable reads as -1 and ends here, while 0 is a valid id and
  // is fetched.
  if (configId < 0) {
    Log::Debug("Skipping stepback path", "OnGDPRFlowComplete");
    if (initAds) initAds();
    return;
  }
  // The callbacks capture initAds by value because the reply can arrive after Run has returned and
  // its parameters are gone.
  RixGameConfig::Instance().GetStepbackConfig(
      advertisingId, configId,
      [initAds](const StepbackConfig& c) { OnGetStepbackComplete(c, initAds); },
      [initAds](const RequestError& e) { OnGetStepbackError(e, initAds); });
}

void Stepback::OnGetStepbackComplete(const StepbackConfig& config,
                                     const std::function<void()>& initAds) {
  const std::string json = ToJson(config);
  Log::Debug("Using stepback", "OnGetStepbackComplete");
  Log::Debug(json, "OnGetStepbackComplete");
  if (config.ErrorCode != 0) {
    Log::Debug("SS Error Code: " + std::to_string(config.ErrorCode), "OnGetStepbackComplete");
  } else {
    // The native waterfall must receive the configuration before initAds runs below, so that ads
    // start with it in place. It gets the full re-serialized object, with defaults filled in for
    // names the reply omitted.
    platform::NativeWaterfall::DefaultInstance().init(
        json, RixGameConfig::Instance().GetBoolValue(GlobalConfigKeys::ForceLogLevel));
  }
  if (initAds) initAds();
}

// The native waterfall is not initialized on this path, and CachedStepbackConfig keeps whatever an
// earlier success left there.
void Stepback::OnGetStepbackError(const RequestError& /*error*/,
                                  const std::function<void()>& initAds) {
  Log::Warn("Error fetching stepback", "OnGetStepbackError");
  if (initAds) initAds();
}

}  // namespace rix
