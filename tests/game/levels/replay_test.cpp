// Every level file in assets/Levels replays its recorded solution in the headless game (loader
// scene, game scene, the level chosen through the test flag) with a fixed frame time and must be
// won by the picker, never at rest; a level without a solution fails. The state a replay ends in
// is compared with the golden file final_states.txt, so a change of physics or of a level shows
// here; after a deliberate change, look at the levels and write the file again with
// `scripts/level-hashes`. Saw levels also replay a losing line that cuts a rope and must show the
// loss notice 1.5 s later.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engine/resources.h"
#include "tests/support/level_player_suite.h"
#include "tools/leveltool/level_play.h"

namespace {

namespace fs = std::filesystem;
using leveltool::kFrame;
using leveltool::PlayResult;

const fs::path kGolden =
    fs::path(ASSETS_DIR).parent_path() / "tests" / "game" / "levels" / "final_states.txt";

std::map<int, std::string> GoldenHashes() {
  std::map<int, std::string> hashes;
  std::ifstream in(kGolden);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int id = 0;
    std::string hash;
    if (fields >> id >> hash) hashes[id] = hash;
  }
  return hashes;
}

using LevelReplay = gametest::LevelPlayerSuite;
using gametest::ShippedLevelIds;

class EachLevel : public LevelReplay, public ::testing::WithParamInterface<int> {};

TEST_P(EachLevel, TheRecordedSolutionWinsTheSameWayEveryTimeAndTheLevelIsNotWonAtRest) {
  const int id = GetParam();
  std::string error;
  std::optional<platform::InputScript> solution =
      leveltool::LoadScript(leveltool::SolutionPath(id), &error);
  ASSERT_TRUE(solution) << "level " << id << " ships without a usable recorded solution: " << error;
  PlayResult rest = player_->Play(id, std::nullopt, 8);
  ASSERT_TRUE(rest.started) << rest.error;
  EXPECT_FALSE(rest.won) << "won at rest after " << rest.wonAt << " s";
  EXPECT_FALSE(rest.lost);

  // LEVEL_SHOTS=DIR saves a picture of the level at start and one after the win.
  std::string shots = std::getenv("LEVEL_SHOTS") ? std::getenv("LEVEL_SHOTS") : "";
  std::string name = shots.empty() ? "" : shots + "/level-" + std::to_string(id);
  std::vector<leveltool::Shot> startShot;
  if (!shots.empty()) startShot.push_back({0.8f, name + "-start.png"});
  PlayResult a = player_->Play(id, solution, 12, startShot);
  EXPECT_TRUE(a.won);
  EXPECT_FALSE(a.lost) << "a rope was cut at " << a.lostAt << " s";
  if (!shots.empty() && a.won)
    player_->Play(id, solution, a.wonAt + 1.5f, {{a.wonAt + 1.2f, name + "-won.png"}});
  PlayResult b = player_->Play(id, solution, 12);
  EXPECT_EQ(a.wonAt, b.wonAt);
  EXPECT_EQ(a.stateHash, b.stateHash) << "the same replay ended in another state";

  auto golden = GoldenHashes();
  auto it = golden.find(id);
  ASSERT_NE(it, golden.end()) << "level " << id << " has no final state in " << kGolden
                              << "; look at the level, then run scripts/level-hashes";
  EXPECT_EQ(leveltool::HashText(a.stateHash), it->second)
      << "level " << id << " ends its solution in another state than the golden file says: "
      << "a physics or level change moved it. Look at the level (leveltool play " << id
      << " --shots DIR); if the change is meant, run scripts/level-hashes";
}

TEST_P(EachLevel, ALevelWithAnEnemySawHasALosingLineThatCutsARopeAndShowsTheNotice) {
  const int id = GetParam();
  leveltool::Layout layout = player_->LayoutOf(id);
  ASSERT_TRUE(layout.loaded);
  fs::path lose = leveltool::SolutionPath(id, ".lose");
  if (layout.enemySaws == 0) {
    EXPECT_FALSE(fs::exists(lose)) << "a losing line for a level without an enemy saw";
    return;
  }
  std::string error;
  std::optional<platform::InputScript> line = leveltool::LoadScript(lose, &error);
  ASSERT_TRUE(line) << "level " << id << " has an enemy saw and no usable losing line: " << error;
  PlayResult a = player_->Play(id, line, 10);
  ASSERT_TRUE(a.lost);
  EXPECT_FALSE(a.won);
  ASSERT_TRUE(a.noticeShown);
  EXPECT_NEAR(a.noticeAt - a.lostAt, 1.5f, 2 * kFrame);
  PlayResult b = player_->Play(id, line, 10);
  EXPECT_EQ(a.lostAt, b.lostAt);
  EXPECT_EQ(a.stateHash, b.stateHash);
}

INSTANTIATE_TEST_SUITE_P(Shipped, EachLevel, ::testing::ValuesIn(ShippedLevelIds()),
                         [](const auto& info) { return "Level_" + std::to_string(info.param); });

}  // namespace
