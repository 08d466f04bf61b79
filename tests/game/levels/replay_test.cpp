// Every built-in level replays its recorded solution in the headless game (loader scene, game
// scene, the level chosen through the test flag) with a fixed frame time and must be won by the
// picker, never at rest; saw levels also replay a losing line that cuts a rope and must show the
// loss notice 1.5 s later. A replay run twice ends in the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/game/scenes.h"
#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/mechanics/picker.h"
#include "game/mechanics/rope.h"
#include "game/mechanics/saw.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/engine/tween.h"
#include "platform/physics/physics2d.h"
#include "platform/render/renderer.h"
#include "tests/support/game_scene_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

constexpr float kFrame = 1.f / 60.f;

// Every distinct level of the built-in order, in first-pass order.
std::vector<int> BuiltInIds() {
  std::vector<int> ids;
  auto order = game::LevelOrderData::Parse(game::PlayerConfig::initialLevelOrderText());
  if (!order) return ids;
  for (int id : order->LevelOrderList)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  return ids;
}

// Every level template shipped in the assets, by id.
std::vector<int> ShippedIds() {
  std::vector<int> ids;
  for (const auto& entry : fs::directory_iterator(fs::path(ASSETS_DIR) / "Levels")) {
    std::string stem = entry.path().stem().string();
    if (entry.path().extension() != ".json" || stem.rfind("Level_", 0) != 0) continue;
    try {
      ids.push_back(std::stoi(stem.substr(6)));
    } catch (const std::exception&) {
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The built-in order's levels first, then any shipped level the order does not name yet, so a
// new level is replayed before it is put in the order.
std::vector<int> ReplayedIds() {
  std::vector<int> ids = BuiltInIds();
  for (int id : ShippedIds())
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  return ids;
}

fs::path Solution(int id, const char* suffix = "") {
  return fs::path(ASSETS_DIR) / "Levels" / "Solutions" /
         ("Level_" + std::to_string(id) + suffix + ".txt");
}

struct Outcome {
  bool won = false;
  float wonAt = -1;
  bool lost = false;
  float lostAt = -1;
  bool noticeShown = false;  // the restart button pulses
  float noticeAt = -1;
  uint64_t stateHash = 0;
};

class LevelReplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app::RegisterTypes();
    // One process-wide scratch root per test run: assets staged there, data folder per replay.
    scratch_.StageAssets();
  }

  // Plays `id` with the recorded pointer input (or none) for `seconds` of frame time.
  Outcome Play(int id, const std::optional<fs::path>& input, float seconds,
               const std::string& screenshot = {}, float shotAt = 0) {
    Outcome out;
    gametest::SessionOptions options;
    options.deviceId = "levels-replay-device";
    options.testLevel = id;
    options.input = input;
    options.drawEveryFrame = false;  // only the screenshot's frame is drawn
    gametest::Session session(scratch_.NextDataDir(), options);
    std::string error;
    const bool started = session.Start(error);
    if (input && session.renderer()) {
      EXPECT_TRUE(session.scriptLoaded()) << *input;
    }
    if (!started) {
      ADD_FAILURE() << error;
      return out;
    }
    Renderer* renderer = session.renderer();
    bool shot = screenshot.empty();
    const int frames = static_cast<int>(std::lround(seconds / kFrame));
    for (int f = 0; f < frames; ++f) {
      session.Frame(kFrame, !shot && Time::unscaledTime() + kFrame + 1e-4f >= shotAt);
      game::GameController* gc = game::GameController::Instance();
      if (!gc || !gc->LevelManager) continue;
      game::LevelManager& levels = *gc->LevelManager;
      float t = Time::unscaledTime();
      if (!out.won && levels.isLevelCompleted) out.won = true, out.wonAt = t;
      if (!out.lost && levels._isGameLost) out.lost = true, out.lostAt = t;
      if (!out.noticeShown && Tweens::IsTweening("RestartButton"))
        out.noticeShown = true, out.noticeAt = t;
      if (!shot && t + 1e-6f >= shotAt) {
        shot = true;
        EXPECT_TRUE(renderer->SaveScreenshot(screenshot)) << screenshot;
      }
    }
    out.stateHash = StateHash();
    return out;
  }

  // Positions and velocities of every live body of the level, bit for bit.
  static uint64_t StateHash() {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](float v) {
      uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      h = (h ^ bits) * 1099511628211ull;
    };
    game::GameController* gc = game::GameController::Instance();
    if (!gc || !gc->LevelManager || !gc->LevelManager->CurLevelContainer.IsAlive()) return 0;
    GameObject* level = gc->LevelManager->CurLevelContainer->gameObject();
    for (Rigidbody2D* body : level->GetComponentsInChildren<Rigidbody2D>()) {
      Vector3 p = body->transform()->position();
      mix(p.x);
      mix(p.y);
      mix(body->velocity().x);
      mix(body->velocity().y);
    }
    return h;
  }

  static gametest::ScratchRoot scratch_;
};

gametest::ScratchRoot LevelReplay::scratch_("levels");

TEST_F(LevelReplay, EveryLevelOfTheBuiltInOrderHasATemplateAndASolution) {
  for (int id : BuiltInIds()) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(Resources::LoadTemplate("Levels/Level_" + std::to_string(id)));
    EXPECT_TRUE(fs::exists(Solution(id)));
  }
}

TEST_F(LevelReplay, EveryShippedLevelIsInTheBuiltInOrder) {
  std::vector<int> order = BuiltInIds();
  for (int id : ShippedIds())
    EXPECT_NE(std::find(order.begin(), order.end(), id), order.end()) << "level " << id;
}

class EachLevel : public LevelReplay, public ::testing::WithParamInterface<int> {};

TEST_P(EachLevel, TheRecordedSolutionWinsAndTheLevelIsNotWonAtRest) {
  const int id = GetParam();
  if (!fs::exists(Solution(id))) GTEST_SKIP() << "no solution yet for level " << id;
  Outcome rest = Play(id, std::nullopt, 8);
  EXPECT_FALSE(rest.won) << "won at rest after " << rest.wonAt << " s";
  EXPECT_FALSE(rest.lost);

  // LEVEL_SHOTS=DIR saves a picture of the level at start and one after the win.
  std::string shots = std::getenv("LEVEL_SHOTS") ? std::getenv("LEVEL_SHOTS") : "";
  std::string name = shots.empty() ? "" : shots + "/level-" + std::to_string(id);
  Outcome a = Play(id, Solution(id), 12, shots.empty() ? "" : name + "-start.png", 0.8f);
  EXPECT_TRUE(a.won);
  if (!shots.empty() && a.won) Play(id, Solution(id), 12, name + "-won.png", a.wonAt + 1.2f);
  EXPECT_FALSE(a.lost) << "a rope was cut at " << a.lostAt << " s";
  Outcome b = Play(id, Solution(id), 12);
  EXPECT_EQ(a.won, b.won);
  EXPECT_EQ(a.wonAt, b.wonAt);
  EXPECT_EQ(a.stateHash, b.stateHash) << "the same replay ended in another state";
}

TEST_P(EachLevel, TheLosingLineCutsARopeAndTheNoticeFollowsAfterOneAndAHalfSeconds) {
  const int id = GetParam();
  fs::path lose = Solution(id, ".lose");
  if (!fs::exists(lose)) GTEST_SKIP() << "level " << id << " has no enemy saw";
  Outcome a = Play(id, lose, 10);
  ASSERT_TRUE(a.lost);
  EXPECT_FALSE(a.won);
  ASSERT_TRUE(a.noticeShown);
  EXPECT_NEAR(a.noticeAt - a.lostAt, 1.5f, 2 * kFrame);
  Outcome b = Play(id, lose, 10);
  EXPECT_EQ(a.lostAt, b.lostAt);
  EXPECT_EQ(a.stateHash, b.stateHash);
}

INSTANTIATE_TEST_SUITE_P(BuiltInOrder, EachLevel, ::testing::ValuesIn(ReplayedIds()),
                         [](const auto& info) { return "Level_" + std::to_string(info.param); });

}  // namespace
