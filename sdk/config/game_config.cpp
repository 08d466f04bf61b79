/*
 * Holds the SDK's configuration as text in two layers, fetched values over built-in defaults, and
 * parses it on each typed read. Init() fills the defaults; Fetch() posts a request whose success
 * handler swaps in the new remote map and applies the settings that take effect at once. Both the
 * success and the error handler end by raising GameConfigFetched, so work that waits for the
 * configuration goes on either way. The override getters put a third layer on top, the platform's
 * remote configuration service, for keys that have a name there.
 */
#include "sdk/config/game_config.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/engine/application.h"
#include "platform/services/remote_config.h"
#include "sdk/core/constants.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/core/settings.h"
#include "sdk/core/version.h"
#include "sdk/net/request_runner.h"

namespace rix {

using nlohmann::json;

// ---- parsing

namespace detail {

namespace {
// The casts matter: std::isspace is undefined for negative char values, which bytes above 127 can
// be. The result is a view into the caller's text and owns nothing.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// std::from_chars ignores the locale, so the decimal separator is a point on every device. It does
// not accept a leading plus sign, which is why that is removed first.
template <class F>
F ParseFloating(std::string_view text) {
  std::string_view s = Trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  F value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be used up, so "1.5s" and "1,5" are format errors. A well-formed but too
  // large "1e999" is consumed to its end, passes this test and is reported as out of range below.
  if (s.empty() || ec == std::errc::invalid_argument || end != s.data() + s.size())
    throw std::invalid_argument("Input string was not in a correct format.");
  if (ec == std::errc::result_out_of_range)
    throw std::out_of_range("Value was either too large or too small.");
  return value;
}
}  // namespace

int32_t ParseInt32(std::string_view text) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so demanding a digit here rejects "--5", which from_chars would
  // otherwise read as a negative magnitude.
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front())))
    throw std::invalid_argument("Input string was not in a correct format.");
  // 64 bits leave room to negate before the range test: "-2147483648" is accepted, while
  // "2147483648" parses and then fails as out of range.
  int64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (end != s.data() + s.size() && ec != std::errc::result_out_of_range)
    throw std::invalid_argument("Input string was not in a correct format.");
  const int64_t value = negative ? -magnitude : magnitude;
  if (ec == std::errc::result_out_of_range || value < INT32_MIN || value > INT32_MAX)
    throw std::out_of_range("Value was either too large or too small for an Int32.");
  return static_cast<int32_t>(value);
}

float ParseFloat(std::string_view text) {
  return ParseFloating<float>(text);
}
double ParseDouble(std::string_view text) {
  return ParseFloating<double>(text);
}

}  // namespace detail

// ---- lookup

void RixGameConfig::Init() {
  _defaults.clear();
  // An empty map rather than none, so a lookup before the first reply goes on to the defaults.
  // Calling Init() again drops values already fetched.
  _remoteData = std::map<std::string, std::string>();
  AddDefaults();
}

// Defaults are texts because they pass through the same parsers as remote values. The "-1" of the
// stepback ids equals what GetIntValue returns for an unreadable value, so both cases look alike
// to a caller.
void RixGameConfig::AddDefaults() {
  using K = GlobalConfigKeys;
  _defaults[K::FirstInterstitialDelaySeconds] = "30";
  _defaults[K::InterstitialIntervalSeconds] = "30";
  _defaults[K::RewardedGraceSeconds] = "5";
  _defaults[K::StepbackConfigId] = "-1";
  _defaults[K::ForceLogLevel] = "0";
  _defaults[K::LogLevel] = "0";
  _defaults[K::UseCrossPromotion] = "0";
  _defaults[K::LTVConversionType] = "1";
  _defaults[K::LTVTrigger] = "0";
  _defaults[K::LTVTriggerDelay] = "2";
  _defaults[K::LTVPredictionFirstNSeconds] = "3600";
  _defaults[K::EnableLTVPrediction] = "0";
  _defaults[K::LineItemSamplingPercentage] = "0";
  _defaults[K::StepbackSamplingPercentage] = "0";
  _defaults[K::StepbackSamplingConfigId] = "-1";
  _defaults[K::StepbackSamplingResetInSessions] = "3";
  _defaults[K::AdIntervalConfigId] = "0";
  _defaults[K::AdIntervalDaysConfig] = "[30]";
  _defaults[K::AdIntervalSessionsConfig] = "[30]";
  _defaults[K::AdIntervalAdsConfig] = "[30]";
  _defaults[K::AdIntervalSessionAdsConfig] = "[30]";
  _defaults[K::HttpServerImplementationProtocol] = "0";
  _defaults[K::EnableDebugPanel] = "0";
}

// Replaces all hooks together. A hook may stay empty: the id hooks are called through Ask, and the
// cross promotion hooks are tested before use.
void RixGameConfig::SetLinks(GameConfigLinks links) {
  links_ = std::move(links);
}

// A remote entry wins even when its text is empty. A null in the reply is stored as "", so the
// default of that key is hidden and GetIntValue gives -1. A key found in neither layer logs a
// warning and also gives "".
std::string RixGameConfig::GetValue(std::string_view key) const {
  const std::string k(key);
  if (_remoteData) {
    if (auto it = _remoteData->find(k); it != _remoteData->end()) return it->second;
  }
  if (auto it = _defaults.find(k); it != _defaults.end()) return it->second;
  if (_remoteData)
    Log::Warn("Requested key " + k + " was neither in Remote or defaults", "GetValue");
  else
    Log::Warn("Remote Data was null and requested key " + k + " was not found in defaults",
              "GetValue");
  return {};
}

// Never throws for bad text: empty and malformed values both give -1, which a caller cannot tell
// from a configured "-1". Only the malformed one is logged here.
int32_t RixGameConfig::GetIntValue(std::string_view key) const {
  const std::string text = GetValue(key);
  if (text.empty()) return -1;
  try {
    return detail::ParseInt32(text);
  } catch (const std::exception& e) {
    Log::Exception(e, "GetIntValue");
    return -1;
  }
}

// True only for text that parses to exactly 1. "2" is false, and "true" is no integer, so it is
// logged and read as false.
bool RixGameConfig::GetBoolValue(std::string_view key) const {
  const std::string text = GetValue(key);
  if (text.empty()) return false;
  try {
    return detail::ParseInt32(text) == 1;
  } catch (const std::exception& e) {
    Log::Exception(e, "GetBoolValue");
    return false;
  }
}

// Shares the -1 fallback of GetIntValue, so a setting for which -1 is meaningful cannot be told
// from a failed read.
float RixGameConfig::GetFloatValue(std::string_view key) const {
  const std::string text = GetValue(key);
  if (text.empty()) return -1;
  try {
    return detail::ParseFloat(text);
  } catch (const std::exception& e) {
    Log::Exception(e, "GetFloatValue");
    return -1;
  }
}

double RixGameConfig::GetDoubleValue(std::string_view key) const {
  const std::string text = GetValue(key);
  if (text.empty()) return -1;
  try {
    return detail::ParseDouble(text);
  } catch (const std::exception& e) {
    Log::Exception(e, "GetDoubleValue");
    return -1;
  }
}

// Empty text from the service means it has no value for the key. An exception counts the same, so
// the SDK's own value is used.
bool RixGameConfig::HasOverride(std::string_view serviceKey) const {
  try {
    return !platform::RemoteConfig::DefaultInstance().GetValue(serviceKey).StringValue.empty();
  } catch (const std::exception&) {
    return false;
  }
}

// With "45" in the service and "30" in the SDK layers the result is 45; with "fast" in the service
// the parse error is logged and the result is 30.
int32_t RixGameConfig::GetIntValueWithOverride(std::string_view sdkKey,
                                               std::string_view serviceKey) const {
  if (HasOverride(serviceKey)) {
    try {
      return detail::ParseInt32(
          platform::RemoteConfig::DefaultInstance().GetValue(serviceKey).StringValue);
    } catch (const std::exception& e) {
      // A service value that is no integer cannot pace ads; the SDK's own value stands.
      Log::Exception(e, "GetIntValueWithOverride");
    }
  }
  return GetIntValue(sdkKey);
}

// There is no format to check here, so whatever non-empty text the service holds wins, and the
// reader of the value must cope with it.
std::string RixGameConfig::GetStringValueWithOverride(std::string_view sdkKey,
                                                      std::string_view serviceKey) const {
  if (HasOverride(serviceKey)) {
    try {
      return platform::RemoteConfig::DefaultInstance().GetValue(serviceKey).StringValue;
    } catch (const std::exception& e) {
      Log::Exception(e, "GetStringValueWithOverride");
    }
  }
  return GetValue(sdkKey);
}

// ---- fetch

namespace {
// The platform's version code. Without a package manager it is derived from the version text
// "major.minor.patch" as major * 1000000 + minor * 1000 + patch, so later versions compare higher.
std::string BuildNumber() {
  const std::string version = platform::Application::version();
  int64_t parts[3] = {0, 0, 0};
  size_t part = 0, i = 0;
  // Parts that are not there stay 0 and the first other character ends the scan: "1.4.2" gives
  // 1004002, "2.1-beta" gives 2001000, and "v3" gives 0.
  while (i < version.size() && part < 3) {
    if (std::isdigit(static_cast<unsigned char>(version[i]))) {
      int64_t n = 0;
      while (i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])) &&
             n < 1000000)
        n = n * 10 + (version[i++] - '0');
      parts[part++] = n % 1000;
      while (i < version.size() && std::isdigit(static_cast<unsigned char>(version[i]))) ++i;
    } else if (version[i] == '.') {
      ++i;
    } else {
      break;
    }
  }
  return std::to_string(parts[0] * 1000000 + parts[1] * 1000 + parts[2]);
}

// Shields the configuration flow from the hooks: an unset hook and one that throws both give no
// value, and only the throw is logged, under the caller's tag.
std::optional<std::string> Ask(const std::function<std::optional<std::string>()>& f,
                               const char* tag) {
  if (!f) return std::nullopt;
  try {
    return f();
  } catch (const std::exception& e) {
    Log::Exception(e, tag);
    return std::nullopt;
  }
}
}  // namespace

// The user id is asked for at this moment, so a hook installed later affects only later requests.
// Without one the field is sent as an empty string.
ConfigRequest RixGameConfig::MakeConfigRequest(const std::string& advertisingId) const {
  ConfigRequest r;
  r.AdvertisingId = advertisingId;
  r.BundleId = platform::Application::identifier();
  r.Os = "android";
  r.BuildNumber = BuildNumber();
  r.BundleVersion = platform::Application::version();
  r.SdkVersion = Version::Number;
  r.DeviceId = platform::SystemInfo::deviceUniqueIdentifier();
  r.GameId = Settings::Instance().KELGameId;
  r.UserId = Ask(links_.userId, "Fetch").value_or("");
  return r;
}

void RixGameConfig::Fetch(const std::string& advertisingId) {
  ConfigRequest request = MakeConfigRequest(advertisingId);
  // Without a runner the error handler runs inside this call, so GameConfigFetched can fire before
  // Fetch() returns and listeners must subscribe beforehand. The callbacks below capture a plain
  // this, so the object has to outlive the request.
  RequestRunner* runner = RequestRunner::Instance();
  if (!runner) {
    // No engine runs: nothing can be sent, and the chain must still go on.
    OnGetGameConfigError(RequestError{std::nullopt, SDKError::RequestError});
    return;
  }
  runner->Post<ConfigRequest, ConfigResponse>(
      RequestType::GetGameConfig, request, false,
      [this](std::optional<ConfigResponse> response) {
        OnGetGameConfigSuccess(std::move(response));
      },
      [this](RequestError error) { OnGetGameConfigError(error); });
}

void RixGameConfig::OnGetGameConfigSuccess(std::optional<ConfigResponse> response) {
  constexpr const char* kTag = "OnGetGameConfigSuccess";
  try {
    // This comes first because the getters below read _remoteData. The new map replaces the old
    // one completely, so keys missing from this reply fall back to their defaults; a reply without
    // data leaves no map at all.
    if (response)
      _remoteData = std::move(response->Data);
    else
      _remoteData.reset();

    PrefsStorage& prefs = PrefsStorage::Instance();
    // The forced level is also stored in the preferences. Once a reply no longer forces it, the
    // stored level is deleted so that it does not outlast the remote setting.
    if (GetBoolValue(GlobalConfigKeys::ForceLogLevel)) {
      const int32_t level = GetIntValue(GlobalConfigKeys::LogLevel);
      Log::SetLogLevel(static_cast<rix::LogLevel>(level), true);
      prefs.SetInt(Constants::ConfigLogLevel, level);
    } else if (prefs.HasKey(Constants::ConfigLogLevel)) {
      prefs.Delete(Constants::ConfigLogLevel);
    }

    // Both the local setting and the remote flag must be on, and the remote flag defaults to "0".
    // The hooks are tested before they are called, since calling an empty std::function throws.
    if (Settings::Instance().UseCrossPromotion &&
        GetBoolValue(GlobalConfigKeys::UseCrossPromotion) && links_.crossPromotionPanelExists &&
        links_.crossPromotionPanelExists() && links_.initCrossPromotion) {
      links_.initCrossPromotion(Ask(links_.advertisingId, kTag).value_or(""));
    }

    using K = GlobalConfigKeys;
    using F = FirebaseRemoteConfigGlobalConfigKeys;
    // Logs the values after overrides, the ones these getters return, not the raw reply.
    Log::Debug(
        "AdConditions: rix_interstitial_interval_seconds: " +
            std::to_string(GetIntValueWithOverride(K::InterstitialIntervalSeconds,
                                                   F::InterstitialIntervalSeconds)) +
            " rix_rewarded_grace: " +
            std::to_string(
                GetIntValueWithOverride(K::RewardedGraceSeconds, F::RewardedGraceSeconds)) +
            " ad_interval_config_id: " +
            std::to_string(GetIntValueWithOverride(K::AdIntervalConfigId, F::AdIntervalConfigId)) +
            " ad_interval_days_config: " +
            GetStringValueWithOverride(K::AdIntervalDaysConfig, F::AdIntervalDaysConfig) +
            " ad_interval_sessions_config: " +
            GetStringValueWithOverride(K::AdIntervalSessionsConfig, F::AdIntervalSessionsConfig) +
            " ad_interval_ads_config: " +
            GetStringValueWithOverride(K::AdIntervalAdsConfig, F::AdIntervalAdsConfig) +
            " ad_interval_session_ads_config: " +
            GetStringValueWithOverride(K::AdIntervalSessionAdsConfig,
                                       F::AdIntervalSessionAdsConfig),
        kTag);
  } catch (const std::exception& e) {
    Log::Exception(e, kTag);
  }
  // Outside the try block on purpose of order: an exception above is logged and the listeners,
  // among them the analytics sampling roll, are still notified.
  GameConfigFetched.Invoke();
}

// Leaves _remoteData untouched, so values from an earlier successful fetch stay in use, or the
// defaults if there was none.
void RixGameConfig::OnGetGameConfigError(const RequestError& /*error*/) {
  GameConfigFetched.Invoke();
}

// Only passes the request on; the result goes to the callbacks and is not kept in this object.
void RixGameConfig::GetStepbackConfig(const std::string& idfa, int32_t configId,
                                      std::function<void(const StepbackConfig&)> onSuccess,
                                      std::function<void(const RequestError&)> onError) {
  StepbackConfigStore::Instance().GetStepbackConfig(idfa, configId, std::move(onSuccess),
                                                    std::move(onError));
}

// Reads the settings at the time of the call, so they must be filled in before it.
void ConfigureRemoteConfigService(platform::RemoteConfig& service) {
  const Settings& s = Settings::Instance();
  service.SetUrl(s.RemoteConfigUrl);
  service.SetCaFile(s.RootCertFile);
}

}  // namespace rix
