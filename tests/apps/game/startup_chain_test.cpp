// The game executable with the SDK inside, against a real backend: a fresh data folder, one run
// that must walk the whole start-up chain, and a second run on the same folder that is the
// user's second session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/game_process.h"
#include "tools/backend/test_support.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct GameRun {
  int status = -1;
  std::string output;
  double secondsToAds = -1;  // process start to the "Ads initialized" line
};

// Runs the game until it has logged "Ads initialized" and `ready` holds (or `limit` passed), then
// ends it with SIGTERM as a user closing the app would. Headless frames do not wait for the
// network, so a fixed run length would race the start-up chain's replies.
GameRun RunGameUntilAds(const std::vector<std::string>& args, const std::function<bool()>& ready,
                        std::chrono::seconds limit = std::chrono::seconds(120)) {
  GameRun run;
  const auto start = Clock::now();
  auto done = [&](const std::string& output) {
    if (run.secondsToAds < 0 && output.find("Ads initialized") != std::string::npos)
      run.secondsToAds = std::chrono::duration<double>(Clock::now() - start).count();
    return run.secondsToAds >= 0 && ready();
  };
  testsupport::GameProcessRun process = testsupport::RunGameProcess(GAME_EXE, args, done, limit);
  run.status = process.status;
  run.output = std::move(process.output);
  return run;
}

class StartupChain : public ::testing::Test {
 protected:
  StartupChain() : backend_(Options()) {
    backend::ReplyRule config;
    config.json = json{{"data", {{"stepback_config_id", "5"}}}};
    backend_->SetReply("/config/v1", config);
    ::setenv("STARTUP_TEST_PAYLOAD_KEY", backend_.PayloadKey().c_str(), 1);
    json settings = backend_.GameSettings("STARTUP_TEST_PAYLOAD_KEY");
    settings.update({
        {"KELGameId", "startup-chain-test"},
        {"LogLevel", "Info"},
        {"DisableAutoInit", false},
        {"AndroidBannerAdUnitId", "e2e-banner"},
        {"AndroidInterstitialAdUnitId", "e2e-interstitial"},
        {"AndroidRewardedVideoAdUnitId", "e2e-rewarded"},
    });
    settingsFile_ = backend_.Dir() + "/settings.json";
    std::ofstream(settingsFile_) << settings.dump(2);
    dataDir_ = backend_.Dir() + "/data";
  }
  ~StartupChain() override { ::unsetenv("STARTUP_TEST_PAYLOAD_KEY"); }

  static backend::ServerOptions Options() {
    backend::ServerOptions o;
    o.keepAliveTimeoutSec = 1;
    return o;
  }
  GameRun Game(const std::function<bool()>& ready = [] { return true; }) {
    return RunGameUntilAds({"--headless", "--data-dir", dataDir_, "--settings", settingsFile_},
                           ready);
  }
  int64_t FirstId(const std::string& path, int64_t after) {
    auto r = backend_->Requests(path, after);
    return r.empty() ? -1 : r.front().id;
  }
  // Events of `type` recorded after the event id `after`, with the time order of arrival.
  std::vector<backend::EventRecord> Events(const std::string& type, int64_t after) {
    std::vector<backend::EventRecord> out;
    for (auto& e : backend_->Events())
      if (e.id > after && e.eventType == type) out.push_back(e);
    return out;
  }
  // The request that carried the first event of `type`.
  int64_t RequestOfEvent(const std::string& type, int64_t after) {
    for (auto& r : backend_->Requests("/analytics/v3", after)) {
      json j = json::parse(r.text, nullptr, false);
      if (j.is_object() && j.value("event_type", "") == type) return r.id;
    }
    return -1;
  }

  backend::TestBackend backend_;
  std::string settingsFile_;
  std::string dataDir_;
};

TEST_F(StartupChain, FirstRunWalksTheChainAndTheSecondIsTheSecondSession) {
  GameRun first = Game();
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("[INFO]RIX/OnGACompleted: Initializing RIX SDK v3.0.1"),
            std::string::npos)
      << first.output;
  ASSERT_NE(first.output.find("Ads initialized"), std::string::npos) << first.output;

  const int64_t config = FirstId("/config/v1", 0), ga = FirstId("/ga/v1", 0),
                firstOpen = RequestOfEvent("first_open", 0),
                sessionStart = RequestOfEvent("session_start", 0),
                consent = FirstId("/consent/c", 0), stepback = FirstId("/config/s/v3", 0),
                fills = FirstId("/ads/fills", 0);
  std::printf(
      "[ figures  ] chain order (request ids): config %lld, GA %lld, first_open %lld, "
      "session_start %lld, consent %lld, stepback %lld, ad fills %lld\n",
      static_cast<long long>(config), static_cast<long long>(ga), static_cast<long long>(firstOpen),
      static_cast<long long>(sessionStart), static_cast<long long>(consent),
      static_cast<long long>(stepback), static_cast<long long>(fills));
  std::printf("[ figures  ] process start to \"Ads initialized\": %.3f s\n", first.secondsToAds);
  ASSERT_GT(config, 0);
  // The chain's own steps are strictly ordered. The analytics events leave once they are on disk
  // (a journal write on another thread), so consent, stepback and the fills may overtake them;
  // they still come after the analytics start that follows "GA".
  EXPECT_LT(config, ga);
  EXPECT_LT(ga, firstOpen);
  EXPECT_LT(ga, sessionStart);
  EXPECT_LT(ga, consent);
  EXPECT_LT(consent, stepback);
  EXPECT_LT(stepback, fills);
  EXPECT_EQ(backend_->Requests("/config/v1").size(), 1u);
  EXPECT_EQ(backend_->Requests("/ga/v1").size(), 1u);
  auto opens = Events("first_open", 0);
  ASSERT_EQ(opens.size(), 1u);
  auto sessions = Events("session_start", 0);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_LE(json::parse(opens[0].json)["event_timestamp"].get<int64_t>(),
            json::parse(sessions[0].json)["event_timestamp"].get<int64_t>())
      << "first_open is made first";
  EXPECT_EQ(json::parse(sessions[0].json)["event_data"]["session_number"], "1");
  EXPECT_TRUE(std::filesystem::exists(dataDir_ + "/advertising_id"));

  int64_t lastEvent = 0, lastRequest = 0;
  for (auto& e : backend_->Events()) lastEvent = std::max(lastEvent, e.id);
  for (auto& r : backend_->Requests()) lastRequest = std::max(lastRequest, r.id);

  // The first run's engagement event, if it did not leave before that run ended, is in the
  // offline buffer: this run stays up until it arrived.
  GameRun second = Game([&] { return !Events("engagement", 0).empty(); });
  ASSERT_EQ(second.status, 0) << second.output;
  ASSERT_NE(second.output.find("Ads initialized"), std::string::npos) << second.output;
  sessions = Events("session_start", lastEvent);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(json::parse(sessions[0].json)["event_data"]["session_number"], "2");
  EXPECT_TRUE(Events("first_open", lastEvent).empty());
  // Quitting reports the app going away through the facade's host: its engagement event is
  // delivered at once or, from the offline buffer, by the next run.
  EXPECT_GE(Events("engagement", 0).size(), 1u);
  // The same identifier both times.
  auto gaBodies = backend_->Requests("/ga/v1", lastRequest);
  ASSERT_EQ(gaBodies.size(), 1u);
  EXPECT_EQ(json::parse(gaBodies[0].text)["a"],
            json::parse(backend_->Requests("/ga/v1").front().text)["a"]);
}

}  // namespace
