#pragma once
// Shared set-up of the analytics tests: captured log lines, a real backend on a free port of
// 127.0.0.1 with the SDK settings pointed at it, a fresh preference store and data folder, an
// engine driven frame by frame, and an analytics clock the test moves by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/services/mobile_analytics.h"
#include "platform/storage/preference_store.h"
#include "sdk/analytics/clock.h"
#include "sdk/config/game_config.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"
#include "tests/sdk/net/sdk_backend_env.h"
#include "tools/backend/test_support.h"

namespace analyticstest {

using sdktest::LogCapture;
using sdktest::QuickStop;
using sdktest::SettingsFor;

// A clock the test moves; starts at a fixed, realistic UTC time.
struct ManualClock {
  int64_t now = 1700000000000;  // 2023-11-14T22:13:20Z
  ManualClock() {
    rix::AnalyticsClock::Set([this] { return now; });
  }
  ~ManualClock() { rix::AnalyticsClock::Reset(); }
  void Advance(int64_t ms) { now += ms; }
};

class AnalyticsBackendTest : public ::testing::Test {
 protected:
  explicit AnalyticsBackendTest(backend::ServerOptions options = {})
      : backend_(QuickStop(std::move(options))) {
    rix::Settings::Set(SettingsFor(backend_));
    platform::ApplicationOptions app;
    app.dataDir = backend_.Dir();
    app.version = "1.0";
    app.internetReachability = platform::NetworkReachability::ReachableViaLocalAreaNetwork;
    platform::Application::Configure(app);
    platform::PlayerPrefs::Open(backend_.Dir() + "/prefs.json");
    platform::PlayerPrefs::DeleteAll();
    platform::MobileAnalytics::Instance().SetLogFile(backend_.Dir() + "/mobile_analytics.jsonl");
    rix::RixGameConfig::Instance().Init();
    rix::Log::SetLogLevel(rix::LogLevel::Debug);
  }
  ~AnalyticsBackendTest() override {
    rix::Log::SetLogLevel(rix::LogLevel::Error);
    platform::Application::Reset();
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& line : log_.Lines()) std::fprintf(stderr, "  log: %s\n", line.c_str());
  }

  backend::Server& server() { return backend_.server(); }

  void SetOnline(bool online) {
    platform::Application::SetInternetReachability(
        online ? platform::NetworkReachability::ReachableViaLocalAreaNetwork
               : platform::NetworkReachability::NotReachable);
  }

  // Frames of `dt` until `done` holds or `seconds` of real time passed.
  bool RunUntil(const std::function<bool()>& done, double seconds = 60, float dt = 0.02f) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      engine_.Frame(dt);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return true;
  }
  void RunFrames(int n, float dt = 0.02f) {
    for (int i = 0; i < n; ++i) {
      engine_.Frame(dt);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }
  // Advances engine time by `seconds` in frames of `dt` (the HTTP client is polled each one).
  void RunFor(float seconds, float dt = 0.1f) {
    for (float t = 0; t < seconds - 1e-4f; t += dt) {
      engine_.Frame(dt);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }

  // Events recorded at the backend, parsed.
  std::vector<nlohmann::json> EventsOfType(const std::string& type) {
    std::vector<nlohmann::json> out;
    for (const auto& e : server().Events())
      if (e.eventType == type) out.push_back(nlohmann::json::parse(e.json));
    return out;
  }
  size_t EventCount() { return server().Events().size(); }
  size_t AnalyticsRequests() { return server().Requests("/analytics/v3").size(); }

  // Makes the configuration endpoint answer `values` and fetches it.
  void FetchConfig(const std::map<std::string, std::string>& values) {
    backend::ReplyRule rule;
    rule.json = nlohmann::json{{"data", values}};
    server().SetReply("/config/v1", rule);
    bool fetched = false;
    auto token =
        rix::RixGameConfig::Instance().GameConfigFetched.Subscribe([&] { fetched = true; });
    rix::RixGameConfig::Instance().Fetch("00000000-0000-0000-0000-000000000000");
    ASSERT_TRUE(RunUntil([&] { return fetched; }));
    token.Unsubscribe();
  }

  backend::TestBackend backend_;
  LogCapture log_;
  platform::Engine engine_;
};

}  // namespace analyticstest
