// The SDK settings asset and its override file: every field present under its own name, members
// absent from an override keep the asset's values, bad members fall back with a log line, and the
// payload key never shows up in a log.
#include "sdk/core/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;
using rix::Settings;

// Each test gets its own temporary directory for override files and a sink that records log text.
// Settings are shared by the whole process, so teardown loads the asset again.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Debug::SetSink([this](platform::LogChannel, std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    // Removed before the reload below, so lines logged by that load no longer reach this fixture.
    platform::Debug::SetSink({});
    // The root must be back before Load, because MissingAssetGivesDefaults points it at a
    // directory without the asset.
    platform::Resources::SetRoot(ASSETS_DIR);
    Settings::Load();
  }
  // Writes a file below the temporary directory and returns its path. Parent directories are
  // created first, so a name such as run/settings.json works.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the path is returned.
    std::ofstream(path) << text;
    return path;
  }
  // Returns a copy and clears nothing, so lines add up over a whole test.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  test_support::TempDir tmp_{"rix-settings"};
  const std::string dir_ = tmp_.Path();
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Parses the asset directly, without going through Settings, so tests can compare loaded values
// with the file instead of repeating its contents.
json AssetJson() {
  std::ifstream in(std::string(ASSETS_DIR) + "/settings/RIXSettings.json");
  return json::parse(in);
}

TEST_F(SettingsTest, AssetNamesEveryFieldAndCarriesNoKey) {
  const json asset = AssetJson();
  const char* fields[] = {"KELGameId",
                          "KELGameIdChina",
                          "GameName",
                          "HTTPRequestTimeout",
                          "DisableAutoInit",
                          "DebugMode",
                          "DevelopmentMode",
                          "UsePushNotifications",
                          "GDPRTestMode",
                          "UseCrossPromotion",
                          "UseCloudBuild",
                          "UseChinaBuild",
                          "AndroidKeystorePath",
                          "iosProvisionProfile",
                          "iOSTeamId",
                          "CloudBuildEngineVersion",
                          "LogLevel",
                          "BannerBackgroundColor",
                          "AndroidBannerAdUnitId",
                          "AndroidInterstitialAdUnitId",
                          "AndroidRewardedVideoAdUnitId",
                          "AndroidAdMobBannerAdUnitId",
                          "AndroidAdMobInterstitialAdUnitId",
                          "AndroidAdMobRewardedVideoAdUnitId",
                          "iOSBannerAdUnitId",
                          "iOSInterstitialAdUnitId",
                          "iOSRewardedVideoAdUnitId",
                          "iOSAdMobBannerAdUnitId",
                          "iOSAdMobInterstitialAdUnitId",
                          "iOSAdMobRewardedVideoAdUnitId",
                          "FacebookAppId",
                          "AdjustAppToken",
                          "AdjustEnvironment",
                          "AdjustInterstitialClickEvent",
                          "AdjustInterstitialImpressionEvent",
                          "AdjustRewardedImpressionEvent",
                          "AdjustBannerImpressionEvent",
                          "AdMobAndroidAppId",
                          "ApplovinSDKKey",
                          "TikTokAndroidAppId",
                          "IronAndroidKey",
                          "VungleAndroidAppId",
                          "FyberAndroidAppId",
                          "EngineAdsAndroidGameId",
                          "AdMobIosAppId",
                          "TikTokIosAppId",
                          "IronIosKey",
                          "VungleIosAppId",
                          "FyberIosAppId",
                          "EngineAdsIosGameId",
                          "HttpPaths",
                          "PayloadKeyEnv",
                          "RemoteConfigUrl",
                          "TrackerHost",
                          "TrackerPort"};
  // Streaming the name makes a failure say which field is missing.
  for (const char* f : fields) EXPECT_TRUE(asset.contains(f)) << f;
  for (const char* p : {"GDPRGetConsent", "GDPRSetConsent", "GameConfig", "Analytics",
                        "GeoLocation", "CrossPromo", "Stepback", "LtvRange", "D0Range", "InitGA"})
    EXPECT_TRUE(asset["HttpPaths"].contains(p)) << p;
  EXPECT_FALSE(asset.contains("PayloadKey"));  // the repository holds no key

  ASSERT_TRUE(Settings::Load());
  const Settings& s = Settings::Instance();
  EXPECT_EQ(s.KELGameId, asset["KELGameId"]);
  EXPECT_EQ(s.PayloadKeyEnv, asset["PayloadKeyEnv"]);
  EXPECT_EQ(s.HttpPaths.InitGA, asset["HttpPaths"]["InitGA"]);
  EXPECT_EQ(s.TrackerPort, asset["TrackerPort"]);
  EXPECT_TRUE(s.RootCertFile.empty());  // system roots
  // Other tests lean on this value: they expect Info when an override's LogLevel is bad or
  // misspelt.
  EXPECT_EQ(s.LogLevel, rix::LogLevel::Info);
}

// The override is layered over the asset member by member, also inside HttpPaths: GameConfig is
// replaced while its neighbour Analytics keeps the asset's URL.
TEST_F(SettingsTest, OverrideReplacesOnlyTheMembersItNames) {
  const std::string file = Write("run/settings.json", R"({
    "DebugMode": true,
    "KELGameId": "override-game",
    "HttpPaths": {"GameConfig": "https://127.0.0.1:9/config"},
    "RootCertFile": "certs/ca.pem",
    "LogLevel": 3,
    "BannerBackgroundColor": {"r": 0.5, "a": 0.25}
  })");
  ASSERT_TRUE(Settings::Load(file));
  const Settings& s = Settings::Instance();
  const json asset = AssetJson();
  EXPECT_TRUE(s.DebugMode);
  EXPECT_EQ(s.KELGameId, "override-game");
  EXPECT_EQ(s.HttpPaths.GameConfig, "https://127.0.0.1:9/config");
  EXPECT_EQ(s.HttpPaths.Analytics, asset["HttpPaths"]["Analytics"]);  // kept
  EXPECT_EQ(s.RemoteConfigUrl, asset["RemoteConfigUrl"]);
  EXPECT_EQ(s.GameName, asset["GameName"]);
  // A relative certificate path is resolved against the directory of the override file, not the
  // working directory: certs/ca.pem named in run/settings.json becomes run/certs/ca.pem below the
  // temporary directory.
  EXPECT_EQ(std::filesystem::path(s.RootCertFile),
            std::filesystem::absolute(dir_ + "/run/certs/ca.pem"));
  EXPECT_EQ(s.LogLevel, rix::LogLevel::Debug);
  // The override gives only r and a of the colour, and both are applied without g and b being
  // present.
  EXPECT_FLOAT_EQ(s.BannerBackgroundColor.r, 0.5f);
  EXPECT_FLOAT_EQ(s.BannerBackgroundColor.a, 0.25f);
}

TEST_F(SettingsTest, BadMembersKeepTheirValuesWithAWarning) {
  // Mixes the ways a member can be bad: a string where a boolean or number belongs, a level out of
  // range, an unknown environment name, a number as a path, and a colour array with a word in it.
  const std::string file = Write("bad.json", R"({
    "DebugMode": "yes", "TrackerPort": "443", "LogLevel": 9, "AdjustEnvironment": "Live",
    "HttpPaths": {"InitGA": 5}, "BannerBackgroundColor": [1, "red", 0],
    "UseCrossPromotion": false
  })");
  ASSERT_TRUE(Settings::Load(file));
  const Settings& s = Settings::Instance();
  const json asset = AssetJson();
  EXPECT_FALSE(s.DebugMode);
  EXPECT_EQ(s.TrackerPort, asset["TrackerPort"]);
  EXPECT_EQ(s.LogLevel, rix::LogLevel::Info);
  EXPECT_EQ(s.AdjustEnvironment, rix::AdjustEnvironment::Sandbox);
  EXPECT_EQ(s.HttpPaths.InitGA, asset["HttpPaths"]["InitGA"]);
  EXPECT_FALSE(s.UseCrossPromotion);  // a good member next to bad ones still applies
  int warnings = 0;
  for (auto& l : Lines())
    if (l.starts_with("[WARN]RIX/Settings: Settings member ")) ++warnings;
  // One warning per bad member: DebugMode, TrackerPort, LogLevel, AdjustEnvironment,
  // HttpPaths.InitGA and BannerBackgroundColor. The colour counts once although it is an array,
  // and the valid UseCrossPromotion adds none.
  EXPECT_EQ(warnings, 6);
}

TEST_F(SettingsTest, UnknownMembersAreNamedInAWarning) {
  ASSERT_TRUE(Settings::Load());
  EXPECT_TRUE(Lines().empty());  // the asset holds only members it knows

  // LogLevl and Analytcs are misspelt on purpose; GameName is a known member and must still be
  // applied.
  const std::string file = Write("misspelt.json", R"({
    "LogLevl": "Debug", "GameName": "Spelt right", "HttpPaths": {"Analytcs": "https://x"}
  })");
  ASSERT_TRUE(Settings::Load(file));
  const Settings& s = Settings::Instance();
  EXPECT_EQ(s.GameName, "Spelt right");
  EXPECT_EQ(s.LogLevel, rix::LogLevel::Info);
  std::vector<std::string> warnings;
  for (auto& l : Lines())
    if (l.starts_with("[WARN]RIX/Settings: ")) warnings.push_back(l);
  // Exactly two warnings, in this order: the unknown top-level member, then the nested one, named
  // with its dotted path. LogLevl is not taken for LogLevel, which stays Info.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("Settings member LogLevl "), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("Settings member HttpPaths.Analytcs "), std::string::npos)
      << warnings[1];
}

// Load returns false for an override that is missing, is valid JSON but not an object, or is cut
// off in the middle of a value. The asset's values are in place after each kind of failure.
TEST_F(SettingsTest, UnreadableOverrideLeavesTheAsset) {
  EXPECT_FALSE(Settings::Load(dir_ + "/missing.json"));
  EXPECT_EQ(Settings::Instance().KELGameId, AssetJson()["KELGameId"]);
  EXPECT_FALSE(Settings::Load(Write("array.json", "[1, 2]")));
  EXPECT_FALSE(Settings::Load(Write("broken.json", "{\"DebugMode\": tr")));
  EXPECT_EQ(Settings::Instance().KELGameId, AssetJson()["KELGameId"]);
}

TEST_F(SettingsTest, MissingAssetGivesDefaults) {
  // The temporary directory holds no settings asset, so Load finds nothing to read. That still
  // counts as success, and the members keep their built-in defaults, such as Error for the level
  // and 443 for the port.
  platform::Resources::SetRoot(dir_);
  ASSERT_TRUE(Settings::Load());
  const Settings& s = Settings::Instance();
  EXPECT_TRUE(s.KELGameId.empty());
  EXPECT_EQ(s.LogLevel, rix::LogLevel::Error);
  EXPECT_EQ(s.TrackerPort, 443);
  EXPECT_TRUE(s.HttpPaths.GameConfig.empty());
}

TEST_F(SettingsTest, KeyComesFromTheSettingOrItsVariableAndIsNeverLogged) {
  const std::string key = "k7Qm2Vx9Lp4Rt8Wz1Bn6Yc3Hd5Fg0Js2";
  // The key sits next to a TrackerPort of the wrong type, so that loading has something to warn
  // about while the key is in the same file. Level 3 is Debug, the most verbose threshold.
  const std::string file =
      Write("key.json", R"({"PayloadKey": ")" + key + R"(", "TrackerPort": "x", "LogLevel": 3})");
  ASSERT_TRUE(Settings::Load(file));
  EXPECT_EQ(Settings::Instance().ResolvePayloadKey(), key);

  // A separate object with no PayloadKey, so the lookup falls to the environment variable it
  // names. The variable is read at each call: the result follows setenv and unsetenv without a
  // reload, and an unset variable gives an empty string.
  Settings s;
  s.PayloadKeyEnv = "RIX_SETTINGS_TEST_KEY";
  ::setenv("RIX_SETTINGS_TEST_KEY", key.c_str(), 1);
  EXPECT_EQ(s.ResolvePayloadKey(), key);
  ::unsetenv("RIX_SETTINGS_TEST_KEY");
  EXPECT_EQ(s.ResolvePayloadKey(), "");
  s.PayloadKey = "direct";
  EXPECT_EQ(s.ResolvePayloadKey(), "direct");  // the setting wins over the variable

  // Without a logged line the loop below would pass without checking anything; the bad TrackerPort
  // above supplies at least one.
  ASSERT_FALSE(Lines().empty());
  for (const auto& l : Lines()) EXPECT_EQ(l.find(key), std::string::npos) << l;
}

}  // namespace
