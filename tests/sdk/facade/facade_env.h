#pragma once
// The facade tests' world: an engine, a real backend, the SDK settings pointed at it, a data
// folder of the test's own, every platform adapter reset, and the SDK placed the way the app
// places it (the first scene load runs the before-scene hook).
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/engine/application.h"
#include "platform/services/ad_mediation.h"
#include "platform/services/advertising_id.h"
#include "platform/services/attribution.h"
#include "platform/services/remote_config.h"
#include "platform/services/social_sdk.h"
#include "platform/services/store_review.h"
#include "sdk/ads/rix_ads.h"
#include "sdk/consent/gdpr.h"
#include "sdk/facade/auto_initialize.h"
#include "sdk/facade/rix.h"
#include "tests/sdk/net/sdk_backend_env.h"

namespace facadetest {

inline void ResetServices() {
  platform::Attribution::Instance().Reset();
  platform::SocialSdk::Instance().Reset();
  platform::AdvertisingId::Instance().Reset();
  platform::StoreReview::Instance().Reset();
  auto& mediation = platform::AdMediation::Instance();
  mediation.Reset();
  mediation.SetFills(platform::AdFills{});
  mediation.SetFillsUrl("");
  mediation.SetFillsCaFile("");
  platform::RemoteConfig::DefaultInstance().SetDefaults({});
  rix::GDPR::Instance().Reset();
  rix::RixAds::Instance().ResetForTests();
}

class FacadeTest : public sdktest::SdkBackendTest {
 protected:
  FacadeTest() {
    platform::ApplicationOptions app;
    app.dataDir = backend_.Dir() + "/data";
    platform::Application::Configure(app);
    platform::Application::SetInternetReachability(
        platform::NetworkReachability::ReachableViaLocalAreaNetwork);
    ResetServices();
    platform::SocialSdk::Instance().Configure("1234567890");
    platform::StoreReview::Instance().SetAutoCloseSeconds(0.05);
    rix::InstallSdk(engine_);
    engine_.RegisterScene(0, "Loader", [] {});
    settings_ = sdktest::SettingsFor(backend_);
    settings_.AndroidBannerAdUnitId = "unit-banner";
    settings_.AndroidInterstitialAdUnitId = "unit-interstitial";
    settings_.AndroidRewardedVideoAdUnitId = "unit-rewarded";
    settings_.LogLevel = rix::LogLevel::Debug;
  }
  ~FacadeTest() override {
    platform::Application::SetInternetReachability(std::nullopt);
    ResetServices();
  }

  // Places the SDK with `settings_`.
  void Place() {
    rix::Settings::Set(settings_);
    engine_.LoadScene(0);
  }
  rix::Rix* rix() { return rix::ExistingRix(); }
  bool AdsInitialized() const { return log_.Has("Ads initialized"); }
  // The whole chain, through ads (or the VIP stop).
  // Deadlines are for a hang only: under the sanitizers beside a full suite the chain has taken
  // over 20 s.
  bool RunChain(double seconds = 120) {
    return RunUntil([this] { return AdsInitialized() || log_.Has("Not initializing Ads because"); },
                    seconds);
  }

  std::vector<backend::RequestRecord> Requests(const std::string& path = {}) {
    return server().Requests(path);
  }
  // Arrival id of the first request to `path`; -1 when none.
  int64_t FirstId(const std::string& path) {
    auto r = Requests(path);
    return r.empty() ? -1 : r.front().id;
  }
  nlohmann::json FirstBody(const std::string& path) {
    auto r = Requests(path);
    if (r.empty() || r.front().text.empty()) return nullptr;
    return nlohmann::json::parse(r.front().text);
  }
  // Events of `type` that reached the backend.
  std::vector<backend::EventRecord> Events(const std::string& type) {
    std::vector<backend::EventRecord> out;
    for (auto& e : server().Events())
      if (e.eventType == type) out.push_back(e);
    return out;
  }
  bool WaitForEvent(const std::string& type, double seconds = 60) {
    return RunUntil([&] { return !Events(type).empty(); }, seconds);
  }

  rix::Settings settings_;
};

}  // namespace facadetest
