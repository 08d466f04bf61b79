#pragma once
// An engine, captured log lines and a real backend on a free port of 127.0.0.1, with the SDK
// settings pointed at it (URLs, key, CA). Shared by the runner and configuration tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/storage/preference_store.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"
#include "tests/support/log_capture.h"
#include "tools/backend/test_support.h"

namespace sdktest {

using test_support::LogCapture;

inline rix::Settings SettingsFor(const backend::TestBackend& b) {
  rix::Settings s;
  s.KELGameId = "rope-test-game";
  auto& p = s.HttpPaths;
  p.GDPRGetConsent = b.Url("/consent");
  p.GDPRSetConsent = b.Url("/consent");
  p.GameConfig = b.Url("/config");
  p.Analytics = b.Url("/analytics");
  p.GeoLocation = b.Url("/geo");
  p.CrossPromo = b.Url("/crosspromo");
  p.Stepback = b.Url("/config");
  p.LtvRange = b.Url("/ltv");
  p.D0Range = b.Url("/ltv");
  p.InitGA = b.Url("/ga");
  s.PayloadKey = b.PayloadKey();
  s.RemoteConfigUrl = b.Url("/remote-config");
  s.RootCertFile = b.CaFile();
  return s;
}

// Idle keep-alive connections hold up the server's stop; one second is plenty in tests.
inline backend::ServerOptions QuickStop(backend::ServerOptions o) {
  o.keepAliveTimeoutSec = 1;
  return o;
}

class SdkBackendTest : public ::testing::Test {
 protected:
  explicit SdkBackendTest(backend::ServerOptions options = {})
      : backend_(QuickStop(std::move(options))) {
    rix::Settings::Set(SettingsFor(backend_));
    platform::PlayerPrefs::Open(backend_.Dir() + "/prefs.json");
    platform::PlayerPrefs::DeleteAll();
    rix::Log::SetLogLevel(rix::LogLevel::Debug);
  }
  ~SdkBackendTest() override { rix::Log::SetLogLevel(rix::LogLevel::Error); }

  // A failed test shows what the SDK logged.
  void TearDown() override {
    if (!HasFailure()) return;
    for (const auto& line : log_.Lines()) std::fprintf(stderr, "  log: %s\n", line.c_str());
  }

  backend::Server& server() { return backend_.server(); }

  // Runs frames of 20 ms until `done` holds or `seconds` of real time passed.
  bool RunUntil(const std::function<bool()>& done, double seconds = 60) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      engine_.Frame(0.02f);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void RunFrames(int n) {
    for (int i = 0; i < n; ++i) {
      engine_.Frame(0.02f);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  backend::TestBackend backend_;
  LogCapture log_;
  platform::Engine engine_;
};

}  // namespace sdktest
