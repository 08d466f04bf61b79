/*
 * Builds a fresh ads environment for each test and dismantles it afterwards. SetUp installs known
 * ad unit ids, log sink, clocks and ad timings and resets the ads singletons; a test then calls
 * InitAds, moves time with Advance or by assigning the clock members, and reads results from the
 * captured lines and the JSON logs. The sink and clock callbacks capture the fixture, so TearDown
 * must detach them before its members are destroyed.
 */
#pragma once
// Shared fixture of the ads tests: a running engine, a data folder of the test's own, the logger
// captured at Debug, both ads clocks and the mediation adapter's clock under the test's control.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/services/ad_mediation.h"
#include "platform/services/attribution.h"
#include "sdk/ads/ads_links.h"
#include "sdk/ads/rix_ads.h"
#include "sdk/config/game_config.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"
#include "tests/support/temp_dir.h"

namespace ads_test {

class AdsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("ads-test");
    dir_ = tmp_->path();
    platform::ApplicationOptions app;
    app.dataDir = dir_.string();
    platform::Application::Configure(app);
    engine_ = std::make_unique<platform::Engine>();

    platform::Debug::SetSink(
        [this](platform::LogChannel, std::string_view line) { lines.emplace_back(line); });
    rix::Log::SetLogLevel(rix::LogLevel::Debug);

    rix::Settings s;
    s.AndroidBannerAdUnitId = "banner-1";
    s.AndroidInterstitialAdUnitId = "inter-1";
    s.AndroidRewardedVideoAdUnitId = "rewarded-1";
    s.AdjustInterstitialImpressionEvent = "tok-inter";
    s.AdjustRewardedImpressionEvent = "tok-rewarded";
    s.AdjustBannerImpressionEvent = "tok-banner";
    rix::Settings::Set(s);

    rix::RixGameConfig::Instance().Init();
    // The callbacks read the members at each call, so a test changes the time by plain assignment.
    rix::AdsClock::SetRealtime([this] { return realtime; });
    rix::AdsClock::SetUnixMs([this] { return unixMs; });

    auto& m = platform::AdMediation::Instance();
    m.Reset();
    m.SetClock([this] { return mediationTime; });
    m.SetLogPath((dir_ / "ad_mediation.jsonl").string());
    platform::AdFills fills;
    // Each latency of 0.2 s fits into the 0.5 s that InitAds advances, so the first loads are
    // finished when it returns. A test passes the countdowns of 2 s and 3 s by advancing 2.1 s or
    // 3.1 s.
    fills.interstitial.latencySeconds = 0.2;
    fills.interstitial.countdownSeconds = 2;
    fills.rewarded.latencySeconds = 0.2;
    fills.rewarded.countdownSeconds = 3;
    fills.banner.latencySeconds = 0.2;
    m.SetFills(fills);
    auto& a = platform::Attribution::Instance();
    a.Reset();
    a.SetLogPath((dir_ / "attribution.jsonl").string());
    rix::RixAds::Instance().ResetForTests();
  }

  void TearDown() override {
    rix::RixAds::Instance().ResetForTests();
    platform::AdMediation::Instance().Reset();
    platform::AdMediation::Instance().SetClock({});
    rix::AdsClock::Reset();
    platform::Debug::SetSink({});
    engine_.reset();
    tmp_.reset();
  }

  // Moves the mediation clock and the game clock on by `seconds` in frames of `dt`.
  void Advance(double seconds, float dt = 0.01f) {
    // Adding 0.5 rounds to the nearest whole frame, so 0.5 s at 0.01 s gives 50 frames whatever
    // the float error of dt.
    int frames = static_cast<int>(seconds / dt + 0.5);
    for (int i = 0; i < frames; ++i) {
      // The clock moves before the frame, so the frame already sees the new time. The members
      // realtime and unixMs stay put here; tests set them separately.
      mediationTime += dt;
      engine_->Frame(dt);
    }
  }

  // Lines pile up over the whole test, so a match may stem from an earlier step unless the test
  // clears them.
  bool Logged(const std::string& part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  int CountLogged(const std::string& part) const {
    int n = 0;
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }

  // A missing file gives an empty list, while a line that is not JSON throws and fails the test.
  std::vector<nlohmann::json> ReadJsonLines(const std::string& name) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / name);
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // Remote game configuration values, as a fetch would install them.
  void SetRemote(std::map<std::string, std::string> values) {
    rix::ConfigResponse r;
    r.Data = std::move(values);
    rix::RixGameConfig::Instance().OnGetGameConfigSuccess(r);
  }

  // Init plus the SDK start-up and the first loads.
  void InitAds() {
    rix::RixAds::Instance().Init(rix::RixAds::MediationMode::MoPub);
    Advance(0.5);
  }

  std::vector<std::string> lines;
  double realtime = 0;
  int64_t unixMs = 1'700'000'000'000;
  double mediationTime = 0;
  std::optional<test_support::TempDir> tmp_;
  std::filesystem::path dir_;
  std::unique_ptr<platform::Engine> engine_;
};

}  // namespace ads_test
