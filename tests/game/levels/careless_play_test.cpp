// Careless play over every level file: a fixed set of naive inputs (nothing for 20 s, the part
// nearest the claw dragged straight down or straight into the claw, three seeded sets of random
// drags) must not win a level, and must leave every touchable part on the screen where the finger
// can reach it again. Only the openers whose lesson is that very move, a part carried into the
// claw, are won by it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/engine/resources.h"
#include "platform/input/input_script.h"
#include "tests/support/level_player_suite.h"
#include "tools/leveltool/level_play.h"

namespace {

using leveltool::PlayResult;

// Level 1 teaches dragging a head into the claw, 1031 letting go once it is there, 1000 carrying
// the key saw there.
const std::set<int> kLessonIsTheStraightDrag{1, 1031, 1000};
const std::string kStraightDrag = "nearest part straight to the claw";

class CarelessPlay : public gametest::LevelPlayerSuite,
                     public ::testing::WithParamInterface<int> {};

TEST_P(CarelessPlay, NaiveInputsDoNotWinAndLeaveEveryPartWithinReach) {
  const int id = GetParam();
  leveltool::Layout layout = player_->LayoutOf(id);
  ASSERT_TRUE(layout.loaded);
  ASSERT_FALSE(layout.parts.empty()) << "nothing to touch";
  for (const leveltool::CarelessInput& input : leveltool::CarelessInputs(layout)) {
    SCOPED_TRACE(input.name);
    PlayResult r = player_->Play(id, platform::InputScript::Parse(input.script), input.seconds);
    ASSERT_TRUE(r.started) << r.error;
    const bool lesson = input.name == kStraightDrag && kLessonIsTheStraightDrag.count(id);
    if (!lesson) {
      EXPECT_FALSE(r.won) << "won at " << r.wonAt << " s";
    }
    if (r.won || r.lost) continue;
    for (const leveltool::Touchable& part : r.partsAtEnd) {
      EXPECT_TRUE(part.canvas.x > 0 && part.canvas.x < platform::InputScript::kReferenceWidth &&
                  part.canvas.y > 0 && part.canvas.y < platform::InputScript::kReferenceHeight)
          << part.name << " ends off the screen at (" << part.world.x << ", " << part.world.y
          << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, CarelessPlay, ::testing::ValuesIn(gametest::ShippedLevelIds()),
                         [](const auto& info) { return "Level_" + std::to_string(info.param); });

}  // namespace
