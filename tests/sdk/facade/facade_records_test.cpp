// The facade's pieces that need no backend: the ad unit table, the "GA" records, the iOS bridge's
// answers and the identifier texts.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/engine/application.h"
#include "sdk/core/settings.h"
#include "sdk/facade/ga_request.h"
#include "sdk/facade/ios_externs.h"
#include "sdk/facade/rix.h"
#include "tests/sdk/facade/guid_text.h"

namespace {

using Mode = rix::RixAds::MediationMode;
using rix::AdUnitType;

using facadetest::IsGuidText;

// Calls the facade's static helpers, its wire records and the settings parser directly, and
// compares plain values without placing the SDK or running a chain. Settings and application
// options are shared by the whole process, so a test that changes them puts them back at its end.
// The record tests go through JSON text in both directions, because the names and types on the
// wire matter as much as the values in memory.
TEST(AdUnitLookup, TableOfModesAndUnits) {
  rix::Settings s;
  s.AndroidBannerAdUnitId = "mp-b";
  s.AndroidInterstitialAdUnitId = "mp-i";
  s.AndroidRewardedVideoAdUnitId = "mp-r";
  s.AndroidAdMobBannerAdUnitId = "am-b";
  s.AndroidAdMobInterstitialAdUnitId = "am-i";
  s.AndroidAdMobRewardedVideoAdUnitId = "am-r";
  // No row below expects this value: it is there to show that the Android units are the ones read.
  s.iOSRewardedVideoAdUnitId = "ios-r";
  rix::Settings::Set(s);
  struct Case {
    Mode mode;
    int unit;
    const char* expected;
  } cases[] = {
      {Mode::MoPub, 0, "mp-b"},          {Mode::MoPub, 1, "mp-i"}, {Mode::MoPub, 2, "mp-r"},
      {Mode::Admob, 0, "am-b"},          {Mode::Admob, 1, "am-i"}, {Mode::Admob, 2, "am-r"},
      {static_cast<Mode>(5), 2, "am-r"},  // any mode but MoPub reads the AdMob units
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + "/" + std::to_string(c.unit));
    EXPECT_EQ(rix::Rix::GetAdUnitId(c.mode, static_cast<AdUnitType>(c.unit)), c.expected);
  }
  // Units 0 to 2 are valid; these lie just above, just below and far above that range, in both
  // modes.
  for (auto [mode, unit] : {std::pair{Mode::MoPub, 3}, {Mode::Admob, -1}, {Mode::MoPub, 100}}) {
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared as well.
    try {
      rix::Rix::GetAdUnitId(mode, static_cast<AdUnitType>(unit));
      ADD_FAILURE() << "unit " << unit << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid Ad Unit");
    }
  }
  // Holds although the AdMob units are filled in too, so their presence does not switch the mode.
  EXPECT_EQ(rix::Rix::GetMediationMode(), Mode::MoPub);
  rix::Settings::Set({});
}

TEST(GaRecords, WireNamesAndValues) {
  platform::ApplicationOptions app;
  app.identifier = "com.example.rope";
  platform::Application::Configure(app);
  // Read before the record is made, so it is a lower limit for the record's own time.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  rix::GARequest r = rix::GARequest::Make("ad-1");
  nlohmann::json j = nlohmann::json::parse(rix::ToWireText(r));
  EXPECT_EQ(j.size(), 5u);
  EXPECT_EQ(j["a"], "ad-1");
  EXPECT_EQ(j["os"], "android");
  EXPECT_EQ(j["bundle_id"], "com.example.rope");
  EXPECT_EQ(j["idfv"], platform::SystemInfo::deviceUniqueIdentifier());
  ASSERT_TRUE(j["fot"].is_string());
  const long long fot = std::stoll(j["fot"].get<std::string>());
  EXPECT_GE(fot, before);
  // One minute of slack for a slow machine. A value in seconds would already fail the lower limit,
  // being a thousand times smaller.
  EXPECT_LT(fot, before + 60'000);
  EXPECT_EQ(j.get<rix::GARequest>().Fot, r.Fot);
  platform::Application::Reset();

  EXPECT_EQ(nlohmann::json::parse(R"({"t":"1712345678901"})").get<rix::GAResponse>().Timestamp,
            "1712345678901");
  // A missing member reads as empty text, whereas one of the wrong type throws, as the next check
  // shows.
  EXPECT_EQ(nlohmann::json::object().get<rix::GAResponse>().Timestamp, "");
  EXPECT_THROW(nlohmann::json::parse(R"({"t":5})").get<rix::GAResponse>(), std::exception);
  EXPECT_EQ(rix::ToWireText(rix::GAResponse{"9"}), R"({"t":"9"})");
}

TEST(ServiceSettings, FillsUrlAndTrackingMembers) {
  rix::Settings s;
  EXPECT_FALSE(s.AdFills);
  EXPECT_EQ(s.AdFillsUrl, "");
  EXPECT_FALSE(s.LimitAdTracking);
  s.Apply(nlohmann::json::parse(
      R"({"AdFills": {"banner": {"fill_rate": 0}}, "AdFillsUrl": "https://h/ads/fills",
          "LimitAdTracking": true})"));
  ASSERT_TRUE(s.AdFills);
  EXPECT_EQ((*s.AdFills)["banner"]["fill_rate"], 0);
  EXPECT_EQ(s.AdFillsUrl, "https://h/ads/fills");
  EXPECT_TRUE(s.LimitAdTracking);
  // Wrong types are skipped and keep what was there; null clears the fills.
  s.Apply(nlohmann::json::parse(R"({"AdFills": [1], "AdFillsUrl": 3, "LimitAdTracking": "yes"})"));
  EXPECT_TRUE(s.AdFills);
  EXPECT_EQ(s.AdFillsUrl, "https://h/ads/fills");
  EXPECT_TRUE(s.LimitAdTracking);
  // Null is the one non-object value that has an effect here: the array above left the fills in
  // place.
  s.Apply(nlohmann::json::parse(R"({"AdFills": null})"));
  EXPECT_FALSE(s.AdFills);
}

TEST(IosExterns, AnswerAsOnAndroid) {
  rix::iOSExterns::InitStepback(true, true, "{}");
  EXPECT_EQ(rix::iOSExterns::GetFreeDiskspace(), 0);
  EXPECT_EQ(rix::iOSExterns::GetTotalDiskspace(), 0);
  EXPECT_FALSE(rix::iOSExterns::HasUserAllowedPushNotifications());
  EXPECT_EQ(rix::iOSExterns::GetBuildNumber(), "0");
}

TEST(Guids, StandardTextForm) {
  EXPECT_EQ(rix::Rix::EmptyGuid(), "00000000-0000-0000-0000-000000000000");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string g = rix::Rix::NewGuid();
    ASSERT_TRUE(IsGuidText(g)) << g;
    // In the 8-4-4-4-12 form, index 14 (8+1+4+1) opens the third group and holds the version;
    // index 19 opens the fourth and holds the variant.
    EXPECT_EQ(g[14], '4') << "version 4: " << g;
    EXPECT_NE(std::string("89ab").find(g[19]), std::string::npos) << "RFC 4122 variant: " << g;
    seen.insert(g);
  }
  // The set drops duplicates, so a repeated GUID would leave fewer than 200.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
