/*
 * Builds the SDK's settings from a JSON asset, optionally overlaid by a second JSON file, and
 * keeps the result as one process-wide value. Tables pair JSON names with member pointers, and
 * Apply walks them to fill the fields. A member that is absent or of the wrong type leaves the
 * current value alone, which is what lets one document be laid over another. Instance loads the
 * asset on first use, while Load and Set replace the value under the same mutex.
 */
#include "sdk/core/settings.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/engine/log.h"
#include "platform/engine/resources.h"

namespace rix {

namespace {

using nlohmann::json;

// Ties a JSON name to a field of Settings by pointer to member. There is one table per value type,
// so Apply can assign through the pointer without a branch for each setting.
template <class M>
struct Member {
  const char* name;
  M Settings::*field;
};

// WarnUnknownMembers reads the same table, so a row here both loads a text setting and marks its
// name as known.
const Member<std::string> kStrings[] = {
    {"KELGameId", &Settings::KELGameId},
    {"KELGameIdChina", &Settings::KELGameIdChina},
    {"GameName", &Settings::GameName},
    {"AndroidKeystorePath", &Settings::AndroidKeystorePath},
    {"iosProvisionProfile", &Settings::iosProvisionProfile},
    {"iOSTeamId", &Settings::iOSTeamId},
    {"CloudBuildEngineVersion", &Settings::CloudBuildEngineVersion},
    {"AndroidBannerAdUnitId", &Settings::AndroidBannerAdUnitId},
    {"AndroidInterstitialAdUnitId", &Settings::AndroidInterstitialAdUnitId},
    {"AndroidRewardedVideoAdUnitId", &Settings::AndroidRewardedVideoAdUnitId},
    {"AndroidAdMobBannerAdUnitId", &Settings::AndroidAdMobBannerAdUnitId},
    {"AndroidAdMobInterstitialAdUnitId", &Settings::AndroidAdMobInterstitialAdUnitId},
    {"AndroidAdMobRewardedVideoAdUnitId", &Settings::AndroidAdMobRewardedVideoAdUnitId},
    {"iOSBannerAdUnitId", &Settings::iOSBannerAdUnitId},
    {"iOSInterstitialAdUnitId", &Settings::iOSInterstitialAdUnitId},
    {"iOSRewardedVideoAdUnitId", &Settings::iOSRewardedVideoAdUnitId},
    {"iOSAdMobBannerAdUnitId", &Settings::iOSAdMobBannerAdUnitId},
    {"iOSAdMobInterstitialAdUnitId", &Settings::iOSAdMobInterstitialAdUnitId},
    {"iOSAdMobRewardedVideoAdUnitId", &Settings::iOSAdMobRewardedVideoAdUnitId},
    {"FacebookAppId", &Settings::FacebookAppId},
    {"AdjustAppToken", &Settings::AdjustAppToken},
    {"AdjustInterstitialClickEvent", &Settings::AdjustInterstitialClickEvent},
    {"AdjustInterstitialImpressionEvent", &Settings::AdjustInterstitialImpressionEvent},
    {"AdjustRewardedImpressionEvent", &Settings::AdjustRewardedImpressionEvent},
    {"AdjustBannerImpressionEvent", &Settings::AdjustBannerImpressionEvent},
    {"AdMobAndroidAppId", &Settings::AdMobAndroidAppId},
    {"ApplovinSDKKey", &Settings::ApplovinSDKKey},
    {"TikTokAndroidAppId", &Settings::TikTokAndroidAppId},
    {"IronAndroidKey", &Settings::IronAndroidKey},
    {"VungleAndroidAppId", &Settings::VungleAndroidAppId},
    {"FyberAndroidAppId", &Settings::FyberAndroidAppId},
    {"EngineAdsAndroidGameId", &Settings::EngineAdsAndroidGameId},
    {"AdMobIosAppId", &Settings::AdMobIosAppId},
    {"TikTokIosAppId", &Settings::TikTokIosAppId},
    {"IronIosKey", &Settings::IronIosKey},
    {"VungleIosAppId", &Settings::VungleIosAppId},
    {"FyberIosAppId", &Settings::FyberIosAppId},
    {"EngineAdsIosGameId", &Settings::EngineAdsIosGameId},
    {"PayloadKey", &Settings::PayloadKey},
    {"PayloadKeyEnv", &Settings::PayloadKeyEnv},
    {"RemoteConfigUrl", &Settings::RemoteConfigUrl},
    {"TrackerHost", &Settings::TrackerHost},
    {"AdFillsUrl", &Settings::AdFillsUrl},
};

// Only JSON true and false are accepted for these; 1 or "true" is skipped with a warning.
const Member<bool> kBools[] = {
    {"DisableAutoInit", &Settings::DisableAutoInit},
    {"DebugMode", &Settings::DebugMode},
    {"DevelopmentMode", &Settings::DevelopmentMode},
    {"UsePushNotifications", &Settings::UsePushNotifications},
    {"GDPRTestMode", &Settings::GDPRTestMode},
    {"UseCrossPromotion", &Settings::UseCrossPromotion},
    {"UseCloudBuild", &Settings::UseCloudBuild},
    {"UseChinaBuild", &Settings::UseChinaBuild},
    {"LimitAdTracking", &Settings::LimitAdTracking},
};

const Member<int32_t> kInts[] = {
    {"HTTPRequestTimeout", &Settings::HTTPRequestTimeout},
    {"TrackerPort", &Settings::TrackerPort},
};

// These names sit inside the HttpPaths object and their fields belong to HttpPathSettings, hence a
// table of a different type.
const std::pair<const char*, std::string HttpPathSettings::*> kPaths[] = {
    {"GDPRGetConsent", &HttpPathSettings::GDPRGetConsent},
    {"GDPRSetConsent", &HttpPathSettings::GDPRSetConsent},
    {"GameConfig", &HttpPathSettings::GameConfig},
    {"Analytics", &HttpPathSettings::Analytics},
    {"GeoLocation", &HttpPathSettings::GeoLocation},
    {"CrossPromo", &HttpPathSettings::CrossPromo},
    {"Stepback", &HttpPathSettings::Stepback},
    {"LtvRange", &HttpPathSettings::LtvRange},
    {"D0Range", &HttpPathSettings::D0Range},
    {"InitGA", &HttpPathSettings::InitGA},
};

// Settings are read before the log threshold is known (it is one of them), so their problems go
// straight to the engine's channels.
void Warn(const std::string& message) {
  platform::Debug::LogWarning(Log::Format("Settings", "WARN", message));
}
void Error(const std::string& message) {
  platform::Debug::LogError(Log::Format("Settings", "ERROR", message));
}

void Skip(const char* member, const char* expected) {
  // Only the member name goes out: a value could be a secret.
  Warn(std::string("Settings member ") + member + " is not " + expected + "; ignored");
}

// Members read outside the three tables above.
const char* const kOtherMembers[] = {"LogLevel",  "AdjustEnvironment", "BannerBackgroundColor",
                                     "HttpPaths", "AdFills",           "RootCertFile"};

// A misspelt member would otherwise be ignored without a word, and its default used.
void WarnUnknownMembers(const json& j) {
  for (const auto& [name, value] : j.items()) {
    bool known = false;
    for (const auto& m : kStrings) known = known || name == m.name;
    for (const auto& m : kBools) known = known || name == m.name;
    for (const auto& m : kInts) known = known || name == m.name;
    // A member that Apply reads by hand must also be listed in kOtherMembers, or it would be used
    // and still be reported as unknown.
    for (const char* m : kOtherMembers) known = known || name == m;
    if (!known) Warn("Settings member " + name + " is not one the SDK knows; ignored");
  }
  // An HttpPaths that is not an object is passed over here because Apply reports it.
  if (auto paths = j.find("HttpPaths"); paths != j.end() && paths->is_object()) {
    for (const auto& [name, value] : paths->items()) {
      bool known = false;
      for (const auto& [path, field] : kPaths) known = known || name == path;
      if (!known) Warn("Settings member HttpPaths." + name + " is not one the SDK knows; ignored");
    }
  }
}

// Reads 64 bits before narrowing, so 3000000000 is seen as such and refused instead of turning
// negative. A value written as 5.0 is a float to the JSON library and is refused too.
std::optional<int32_t> IntOf(const json& v) {
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int32_t>(n);
  }
  return std::nullopt;
}

// Takes a number or an exact, case-sensitive name: 2 and "Info" mean the same, while 4 and "info"
// give nothing and the caller keeps its level.
std::optional<LogLevel> LogLevelOf(const json& v) {
  if (auto n = IntOf(v); n && *n >= 0 && *n <= 3) return static_cast<LogLevel>(*n);
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s == "Error") return LogLevel::Error;
    if (s == "Warning") return LogLevel::Warning;
    if (s == "Info") return LogLevel::Info;
    if (s == "Debug") return LogLevel::Debug;
  }
  return std::nullopt;
}

std::optional<AdjustEnvironment> EnvironmentOf(const json& v) {
  // Only 0 and 1 reach the cast, so no other number can become an environment.
  if (auto n = IntOf(v); n && (*n == 0 || *n == 1)) return static_cast<AdjustEnvironment>(*n);
  if (v.is_string()) {
    if (v == "Sandbox") return AdjustEnvironment::Sandbox;
    if (v == "Production") return AdjustEnvironment::Production;
  }
  return std::nullopt;
}

// Takes an array of three or four numbers, an object with r, g, b and a, or a text that
// Color::FromHex can read. Numbers are used as written, without scaling or a range check. An array
// of another length gives no colour.
std::optional<platform::Color> ColorOf(const json& v) {
  auto component = [](const json& c) -> std::optional<float> {
    if (c.is_number()) return c.get<float>();
    return std::nullopt;
  };
  if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    // Alpha starts at 1, so the three-number form [1, 0.5, 0] is opaque.
    float f[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < v.size(); ++i) {
      auto c = component(v[i]);
      if (!c) return std::nullopt;
      f[i] = *c;
    }
    return platform::Color(f[0], f[1], f[2], f[3]);
  }
  if (v.is_object()) {
    // Parts missing from the object keep these values: {"r": 1} is opaque red and {} is opaque
    // black. One part that is not a number rejects the whole colour.
    platform::Color c(0, 0, 0, 1);
    std::pair<const char*, float*> parts[] = {{"r", &c.r}, {"g", &c.g}, {"b", &c.b}, {"a", &c.a}};
    for (auto& [name, out] : parts) {
      auto it = v.find(name);
      if (it == v.end()) continue;
      auto f = component(*it);
      if (!f) return std::nullopt;
      *out = *f;
    }
    return c;
  }
  if (v.is_string()) {
    platform::Color c;
    if (platform::Color::FromHex(v.get<std::string>().c_str(), c)) return c;
  }
  return std::nullopt;
}

std::mutex& InstanceMutex() {
  static std::mutex m;
  return m;
}

// Empty until the first Instance, Set or Load. Being a function-local static, it is built on first
// use, whichever file asks first. Callers hold InstanceMutex.
std::optional<Settings>& Current() {
  static std::optional<Settings> current;
  return current;
}

// Always yields settings: a missing asset is a warning, an unreadable one an error, and both give
// the defaults. Instance calls this while holding InstanceMutex, so nothing in here may ask for
// Settings::Instance, which would wait on that same mutex.
Settings FromAsset() {
  Settings s;
  if (!platform::Resources::Exists(Settings::ResourcePath)) {
    Warn(std::string("No settings asset at ") + Settings::ResourcePath + "; using defaults");
    return s;
  }
  std::optional<json> doc = platform::Resources::LoadJson(Settings::ResourcePath);
  if (!doc || !doc->is_object()) {
    Error(std::string("Settings asset ") + Settings::ResourcePath +
          " is not a JSON object; using defaults");
    return s;
  }
  std::filesystem::path file = platform::Resources::FilePath(Settings::ResourcePath);
  // The asset's own folder becomes the base for a relative RootCertFile.
  s.Apply(*doc, file.parent_path());
  return s;
}

}  // namespace

// The first call loads the asset under the lock, so two threads cannot both load it. Set assigns
// into the same object, so a reference kept from here shows the later values.
Settings& Settings::Instance() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  auto& current = Current();
  if (!current) current = FromAsset();
  return *current;
}

void Settings::Set(Settings settings) {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  Current() = std::move(settings);
}

// Starts again from the asset, not from the current settings, so values set earlier are dropped.
// When the override file cannot be used, the asset's settings are installed all the same and only
// the result is false. A missing asset alone does not make it false.
bool Settings::Load(const std::string& overrideFile) {
  Settings s = FromAsset();
  bool ok = true;
  if (!overrideFile.empty()) {
    std::ifstream in(overrideFile, std::ios::binary);
    json doc;
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      // With exceptions off, bad syntax yields a discarded value, which the is_object check below
      // turns down like any other non-object.
      doc = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    }
    if (!in) {
      Error("Cannot read settings file " + overrideFile);
      ok = false;
    } else if (!doc.is_object()) {
      Error("Settings file " + overrideFile + " is not a JSON object");
      ok = false;
    } else {
      // Making the path absolute first matters for a bare name such as "dev.json": its own parent
      // path is empty, which would leave a relative RootCertFile without a base.
      s.Apply(doc, std::filesystem::absolute(overrideFile).parent_path());
    }
  }
  Set(std::move(s));
  return ok;
}

// Lays j over this object, so calling it with a second document layers that one on top. With an
// empty baseDir a relative certificate path is kept as written.
void Settings::Apply(const json& j, const std::filesystem::path& baseDir) {
  if (!j.is_object()) return;
  WarnUnknownMembers(j);
  for (const auto& m : kStrings) {
    auto it = j.find(m.name);
    if (it == j.end()) continue;
    // A null blanks the text, so an override file can clear a value from the asset, whereas
    // leaving the member out keeps it.
    if (it->is_string())
      this->*m.field = it->get<std::string>();
    else if (it->is_null())
      (this->*m.field).clear();
    else
      Skip(m.name, "text");
  }
  for (const auto& m : kBools) {
    auto it = j.find(m.name);
    if (it == j.end()) continue;
    if (it->is_boolean())
      this->*m.field = it->get<bool>();
    else
      Skip(m.name, "a boolean");
  }
  for (const auto& m : kInts) {
    auto it = j.find(m.name);
    if (it == j.end()) continue;
    if (auto n = IntOf(*it))
      this->*m.field = *n;
    else
      Skip(m.name, "a 32-bit integer");
  }
  if (auto it = j.find("LogLevel"); it != j.end()) {
    if (auto l = LogLevelOf(*it))
      LogLevel = *l;
    else
      Skip("LogLevel", "a log level");
  }
  if (auto it = j.find("AdjustEnvironment"); it != j.end()) {
    if (auto e = EnvironmentOf(*it))
      AdjustEnvironment = *e;
    else
      Skip("AdjustEnvironment", "an attribution environment");
  }
  if (auto it = j.find("BannerBackgroundColor"); it != j.end()) {
    if (auto c = ColorOf(*it))
      BannerBackgroundColor = *c;
    else
      Skip("BannerBackgroundColor", "a colour");
  }
  if (auto it = j.find("HttpPaths"); it != j.end()) {
    if (!it->is_object()) {
      Skip("HttpPaths", "an object");
    } else {
      // Paths are merged one by one: an override that names only Analytics leaves the other paths
      // as they were.
      for (const auto& [name, field] : kPaths) {
        auto p = it->find(name);
        if (p == it->end()) continue;
        if (p->is_string())
          HttpPaths.*field = p->get<std::string>();
        else
          Skip(name, "text");
      }
    }
  }
  if (auto it = j.find("AdFills"); it != j.end()) {
    // Unlike HttpPaths, this object is replaced whole, so an override must repeat the entries it
    // wants to keep.
    if (it->is_object())
      AdFills = *it;
    else if (it->is_null())
      AdFills.reset();
    else
      Skip("AdFills", "an object");
  }
  if (auto it = j.find("RootCertFile"); it != j.end()) {
    if (it->is_string()) {
      std::filesystem::path p = it->get<std::string>();
      // With a settings file in /data/cfg, "certs/root.pem" becomes /data/cfg/certs/root.pem, and
      // an absolute path stays as it is. An empty text is left empty because joining it would name
      // the folder itself.
      if (!p.empty() && p.is_relative() && !baseDir.empty()) p = baseDir / p;
      RootCertFile = p.string();
    } else if (it->is_null()) {
      RootCertFile.clear();
    } else {
      Skip("RootCertFile", "text");
    }
  }
}

// A key written in the settings wins over the variable named by PayloadKeyEnv. The environment is
// read on each call. An unset variable and a missing configuration both come back as an empty
// text.
std::string Settings::ResolvePayloadKey() const {
  if (!PayloadKey.empty()) return PayloadKey;
  if (PayloadKeyEnv.empty()) return {};
  const char* v = std::getenv(PayloadKeyEnv.c_str());
  return v ? std::string(v) : std::string();
}

// Returns the reason the key is refused, or an empty text when there is no complaint. Debug and
// development modes skip the check, so an empty result there says nothing about the key.
std::string Settings::PayloadKeyProblem() const {
  if (DebugMode || DevelopmentMode) return {};
  if (PayloadKey.empty()) {
    if (PayloadKeyEnv.empty()) return "no payload key is set (PayloadKey or PayloadKeyEnv)";
    // Looked up separately from ResolvePayloadKey so that an unset or empty variable is reported
    // by its name and not as a key of 0 bytes.
    const char* v = std::getenv(PayloadKeyEnv.c_str());
    if (!v || !*v)
      return "the variable " + PayloadKeyEnv + " that holds the payload key is not set";
  }
  const size_t length = ResolvePayloadKey().size();
  // Counts the bytes as given, without decoding: a 32-byte key written as hex text is refused as
  // 64 bytes long. The message carries the length and never the key.
  if (length != 32)
    return "the payload key is " + std::to_string(length) + " bytes long instead of 32";
  return {};
}

}  // namespace rix
