#pragma once
// The SDK settings: a data asset (resource "settings/RIXSettings") that a file given with
// --settings may override member by member. A missing asset leaves every field at its default.
//
// File format: one JSON object whose members carry the field names below. "LogLevel" is 0..3 or a
// level name; "AdjustEnvironment" is 0/1 or "Sandbox"/"Production"; "BannerBackgroundColor" is
// [r, g, b, a], {"r":..,"g":..,"b":..,"a":..} or "#RRGGBB[AA]"; "HttpPaths" is an object of base
// URLs; "AdFills" is an object or null. A member of the wrong type is logged and skipped;
// unknown members are ignored. A relative "RootCertFile" is taken relative to the file that
// names it.
//
// The payload key is a secret: it is never logged, and the repository's asset only names the
// environment variable that holds it ("PayloadKeyEnv").
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/engine/math.h"
#include "sdk/core/log.h"

namespace rix {

enum class AdjustEnvironment : int32_t { Sandbox = 0, Production = 1 };

// Base URL of each publisher service; the request path of the endpoint is appended to it.
struct HttpPathSettings {
  std::string GDPRGetConsent;
  std::string GDPRSetConsent;
  std::string GameConfig;
  std::string Analytics;
  std::string GeoLocation;
  std::string CrossPromo;
  std::string Stepback;
  std::string LtvRange;
  std::string D0Range;
  std::string InitGA;
};

class Settings {
 public:
  static constexpr const char* ResourcePath = "settings/RIXSettings";

  std::string KELGameId;
  std::string KELGameIdChina;
  std::string GameName;
  int32_t HTTPRequestTimeout = 0;
  bool DisableAutoInit = false;
  bool DebugMode = false;
  bool DevelopmentMode = false;
  bool UsePushNotifications = false;
  bool GDPRTestMode = false;
  bool UseCrossPromotion = false;
  bool UseCloudBuild = false;
  bool UseChinaBuild = false;
  std::string AndroidKeystorePath;
  std::string iosProvisionProfile;
  std::string iOSTeamId;
  std::string CloudBuildEngineVersion;
  rix::LogLevel LogLevel = rix::LogLevel::Error;
  platform::Color BannerBackgroundColor{0, 0, 0, 1};

  std::string AndroidBannerAdUnitId;
  std::string AndroidInterstitialAdUnitId;
  std::string AndroidRewardedVideoAdUnitId;
  std::string AndroidAdMobBannerAdUnitId;
  std::string AndroidAdMobInterstitialAdUnitId;
  std::string AndroidAdMobRewardedVideoAdUnitId;
  std::string iOSBannerAdUnitId;
  std::string iOSInterstitialAdUnitId;
  std::string iOSRewardedVideoAdUnitId;
  std::string iOSAdMobBannerAdUnitId;
  std::string iOSAdMobInterstitialAdUnitId;
  std::string iOSAdMobRewardedVideoAdUnitId;

  std::string FacebookAppId;
  std::string AdjustAppToken;
  rix::AdjustEnvironment AdjustEnvironment = rix::AdjustEnvironment::Sandbox;
  std::string AdjustInterstitialClickEvent;
  std::string AdjustInterstitialImpressionEvent;
  std::string AdjustRewardedImpressionEvent;
  std::string AdjustBannerImpressionEvent;

  std::string AdMobAndroidAppId;
  std::string ApplovinSDKKey;
  std::string TikTokAndroidAppId;
  std::string IronAndroidKey;
  std::string VungleAndroidAppId;
  std::string FyberAndroidAppId;
  std::string EngineAdsAndroidGameId;
  std::string AdMobIosAppId;
  std::string TikTokIosAppId;
  std::string IronIosKey;
  std::string VungleIosAppId;
  std::string FyberIosAppId;
  std::string EngineAdsIosGameId;

  HttpPathSettings HttpPaths;
  std::string PayloadKey;     // the 32-character AES key itself (development overrides only)
  std::string PayloadKeyEnv;  // or the name of the environment variable that holds it
  std::string RemoteConfigUrl;
  std::string TrackerHost;
  int32_t TrackerPort = 443;
  std::string RootCertFile;  // PEM roots for HTTPS and gRPC; empty: the system roots

  // The local ad fill source: fills given here (an object, see platform::AdFills::FromJson), and
  // a URL the mediation adapter fetches fills from when it starts (empty: none).
  std::optional<nlohmann::json> AdFills;
  std::string AdFillsUrl;
  // The device limits ad tracking: the advertising identifier then answers empty.
  bool LimitAdTracking = false;

  // The settings in force: on first use the asset, or defaults when it is missing.
  static Settings& Instance();
  // Reads the asset again and lays `overrideFile` (when not empty) over it. False (logged) when the
  // override cannot be read or is not a JSON object; the asset's values then stay in force.
  static bool Load(const std::string& overrideFile = {});
  // Replaces the settings in force (tests, tools).
  static void Set(Settings settings);

  // Members present in `json` replace the current values. `baseDir` resolves relative files.
  void Apply(const nlohmann::json& json, const std::filesystem::path& baseDir = {});
  // The key text: PayloadKey, else the variable PayloadKeyEnv names; "" when neither is set.
  std::string ResolvePayloadKey() const;
  // Why the payload key cannot seal request bodies ("" when it can, or when DebugMode or
  // DevelopmentMode send them unsealed). Never contains the key.
  std::string PayloadKeyProblem() const;
};

}  // namespace rix
