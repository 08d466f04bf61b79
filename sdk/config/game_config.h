#pragma once
// RixGameConfig: the SDK's tunables as text key-value pairs. Every key has a built-in default; the
// publisher's configuration endpoint, fetched once per run, wins over the defaults, and for the
// ad-pacing keys the remote-configuration service ranks above both (override getters).
//
// Getters never throw: a missing key logs a warning and reads as "", a value that does not parse
// logs the exception and reads as the getter's fallback (-1 or false).
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/event.h"
#include "platform/services/remote_config.h"
#include "sdk/config/config_records.h"
#include "sdk/config/stepback_config.h"
#include "sdk/core/log.h"
#include "sdk/core/singleton.h"
#include "sdk/net/errors.h"

namespace rix {

// Keys of the publisher's configuration.
struct GlobalConfigKeys {
  static constexpr const char* FirstInterstitialDelaySeconds = "first_interstitial_delay_seconds";
  static constexpr const char* InterstitialIntervalSeconds = "interstitial_interval_seconds";
  static constexpr const char* RewardedGraceSeconds = "rewarded_grace_seconds";
  static constexpr const char* StepbackConfigId = "stepback_config_id";
  static constexpr const char* ForceLogLevel = "force_log_level";
  static constexpr const char* LogLevel = "log_level";
  static constexpr const char* UseCrossPromotion = "use_cross_promotion";
  static constexpr const char* LTVConversionType = "ltv_conversion_type";
  static constexpr const char* LTVTrigger = "ltv_trigger";
  static constexpr const char* LTVTriggerDelay = "ltv_trigger_delay";
  static constexpr const char* LTVPredictionFirstNSeconds = "ltv_prediction_first_n_seconds";
  static constexpr const char* EnableLTVPrediction = "enable_ltv_prediction";
  static constexpr const char* LineItemSamplingPercentage = "line_item_sampling_percentage";
  static constexpr const char* StepbackSamplingPercentage = "stepback_sampling_percentage";
  static constexpr const char* StepbackSamplingConfigId = "stepback_sampling_config_id";
  static constexpr const char* StepbackSamplingResetInSessions =
      "stepback_sampling_reset_in_sessions";
  static constexpr const char* AdIntervalConfigId = "ad_interval_config_id";
  static constexpr const char* AdIntervalDaysConfig = "ad_interval_days_config";
  static constexpr const char* AdIntervalSessionsConfig = "ad_interval_sessions_config";
  static constexpr const char* AdIntervalAdsConfig = "ad_interval_ads_config";
  static constexpr const char* AdIntervalSessionAdsConfig = "ad_interval_session_ads_config";
  static constexpr const char* HttpServerImplementationProtocol = "server_implementation_protocol";
  // A publisher switch the SDK itself does not read; its default answers "0" without a warning.
  static constexpr const char* EnableDebugPanel = "enable_debug_panel";
};

// Keys of the remote-configuration service that override the SDK keys of the same role.
struct FirebaseRemoteConfigGlobalConfigKeys {
  static constexpr const char* StepbackConfigId = "sb";
  static constexpr const char* FirstInterstitialDelaySeconds =
      "rix_first_interstitial_delay_seconds";
  static constexpr const char* InterstitialIntervalSeconds = "rix_interstitial_interval_seconds";
  static constexpr const char* RewardedGraceSeconds = "rix_rewarded_grace";
  static constexpr const char* AdIntervalConfigId = "ad_interval_config_id";
  static constexpr const char* AdIntervalDaysConfig = "ad_interval_days_config";
  static constexpr const char* AdIntervalSessionsConfig = "ad_interval_sessions_config";
  static constexpr const char* AdIntervalAdsConfig = "ad_interval_ads_config";
  static constexpr const char* AdIntervalSessionAdsConfig = "ad_interval_session_ads_config";
};

// What the configuration needs from the parts built on top of it (analytics user record, cross
// promotion). They install these when they start; until then there is no user record and no
// cross-promotion panel.
struct GameConfigLinks {
  // UserId / advertising id of the analytics user record; nullopt when there is no record.
  std::function<std::optional<std::string>()> userId;
  std::function<std::optional<std::string>()> advertisingId;
  // Whether a cross-promotion panel component exists in the loaded scene.
  std::function<bool()> crossPromotionPanelExists;
  std::function<void(const std::string& advertisingId)> initCrossPromotion;
};

class RixGameConfig : public AutoSingleton<RixGameConfig> {
 public:
  // Raised exactly once per Fetch, after success or failure.
  platform::Event<> GameConfigFetched;
  // The last stepback configuration received, whatever its ErrorCode; replaced by each later
  // success, never cleared (the ad-load events read its skip and scan values).
  std::optional<StepbackConfig> CachedStepbackConfig;

  // Empty remote map and the defaults. The facade calls it once at creation.
  void Init();
  void AddDefaults();
  void SetLinks(GameConfigLinks links);

  // Posts the configuration request; the handlers below take the reply.
  void Fetch(const std::string& advertisingId);
  // The request body as Fetch builds it.
  ConfigRequest MakeConfigRequest(const std::string& advertisingId) const;

  // Remote value, else default, else "" with a warning.
  std::string GetValue(std::string_view key) const;
  std::string GetStringValue(std::string_view key) const { return GetValue(key); }
  int32_t GetIntValue(std::string_view key) const;
  bool GetBoolValue(std::string_view key) const;
  float GetFloatValue(std::string_view key) const;
  double GetDoubleValue(std::string_view key) const;
  // The value parsed as JSON into T; nullopt for empty text or (logged) a parse error.
  template <class T>
  std::optional<T> GetJsonObject(std::string_view key) const;

  // True when the remote-configuration service holds a non-empty text for `serviceKey`.
  bool HasOverride(std::string_view serviceKey) const;
  int32_t GetIntValueWithOverride(std::string_view sdkKey, std::string_view serviceKey) const;
  std::string GetStringValueWithOverride(std::string_view sdkKey,
                                         std::string_view serviceKey) const;

  // Fetches stepback configuration `configId` (StepbackConfigStore); success caches the reply in
  // CachedStepbackConfig first. Exactly one callback runs later.
  void GetStepbackConfig(const std::string& idfa, int32_t configId,
                         std::function<void(const StepbackConfig&)> onSuccess,
                         std::function<void(const RequestError&)> onError);

  void OnGetGameConfigSuccess(std::optional<ConfigResponse> response);
  void OnGetGameConfigError(const RequestError& error);

  const std::map<std::string, std::string>& Defaults() const { return _defaults; }
  const std::optional<std::map<std::string, std::string>>& RemoteData() const {
    return _remoteData;
  }

 private:
  friend class AutoSingleton<RixGameConfig>;
  RixGameConfig() = default;

  std::map<std::string, std::string> _defaults;
  std::optional<std::map<std::string, std::string>> _remoteData;
  GameConfigLinks links_;
};

// Points the remote-configuration client at the settings' RemoteConfigUrl and RootCertFile. The
// start-up code calls it once the settings are loaded, before the first fetch.
void ConfigureRemoteConfigService(
    platform::RemoteConfig& service = platform::RemoteConfig::DefaultInstance());

namespace detail {
// Decimal 32-bit integer, surrounding white space and one sign allowed. Throws
// std::invalid_argument or std::out_of_range.
int32_t ParseInt32(std::string_view text);
float ParseFloat(std::string_view text);
double ParseDouble(std::string_view text);
}  // namespace detail

template <class T>
std::optional<T> RixGameConfig::GetJsonObject(std::string_view key) const {
  const std::string text = GetValue(key);
  if (text.empty()) return std::nullopt;
  try {
    return nlohmann::json::parse(text).get<T>();
  } catch (const std::exception& e) {
    Log::Exception(e, "GetJsonObject");
    return std::nullopt;
  }
}

}  // namespace rix
