// A recorded input replays the same whatever the network does: its times count from the game
// scene's first frame, so a backend that answers at once, one that answers every request late and
// no backend at all must all see level 1 won by its recorded solution.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/game_process.h"
#include "tools/backend/test_support.h"

namespace {

using nlohmann::json;

enum class Network { Healthy, SlowReplies, NoBackend };

std::string NameOf(const testing::TestParamInfo<Network>& info) {
  switch (info.param) {
    case Network::Healthy:
      return "Healthy";
    case Network::SlowReplies:
      return "SlowReplies";
    case Network::NoBackend:
      return "NoBackend";
  }
  return "Unknown";
}

class ReplayAgainstNetwork : public ::testing::TestWithParam<Network> {
 protected:
  ReplayAgainstNetwork() {
    ::setenv("REPLAY_TEST_PAYLOAD_KEY", backend_.PayloadKey().c_str(), 1);
    json settings = backend_.GameSettings("REPLAY_TEST_PAYLOAD_KEY");
    settings.update({{"KELGameId", "replay-network-test"}, {"DisableAutoInit", false}});
    if (GetParam() == Network::SlowReplies) {
      // Every service answers, but each reply takes longer than the level's whole solution.
      backend::ReplyRule late;
      late.delayMs = 3000;
      for (const char* path : {"/consent/c", "/consent/s", "/config/v1", "/analytics/v3", "/geo",
                               "/crosspromo", "/config/s/v3", "/ltv/v1/p", "/ltv/v1/d", "/ga/v1"})
        backend_->SetReply(path, late);
    }
    if (GetParam() == Network::NoBackend) {
      // The settings keep the backend's port, now closed: every connection is refused.
      backend_->Stop();
    }
    settingsFile_ = backend_.Dir() + "/settings.json";
    std::ofstream(settingsFile_) << settings.dump(2);
  }
  ~ReplayAgainstNetwork() override { ::unsetenv("REPLAY_TEST_PAYLOAD_KEY"); }

  backend::TestBackend backend_;
  std::string settingsFile_;
};

TEST_P(ReplayAgainstNetwork, TheRecordedSolutionWinsLevelOne) {
  const std::string solution = std::string(SOURCE_DIR) + "/assets/Levels/Solutions/Level_1.txt";
  // Game time is far longer than the solution: headless frames run on while the SDK waits, and
  // the run ends as soon as the outcome is known.
  auto run = testsupport::RunGameProcess(
      GAME_EXE,
      {"--headless", "--seconds", "600", "--data-dir", backend_.Dir() + "/data", "--settings",
       settingsFile_, "--input", solution},
      [](const std::string& out) {
        return out.find("Level 1 won") != std::string::npos ||
               out.find("Level 1 lost") != std::string::npos;
      });
  EXPECT_NE(run.output.find("Level 1 won"), std::string::npos) << run.output.substr(0, 4000);
  EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReplayAgainstNetwork,
                         ::testing::Values(Network::Healthy, Network::SlowReplies,
                                           Network::NoBackend),
                         NameOf);

}  // namespace
