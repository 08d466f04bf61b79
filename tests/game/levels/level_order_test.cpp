// The built-in level order as shipped in "Data/LevelOrder": it names only levels that exist and
// replay, plays every level once and then every level but the seven openers again, and keeps the
// opening and closing entries the released order has. The full shape (199 entries in 832
// characters) is checked once all 103 levels exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/flow_fixture.h"

namespace {

namespace fs = std::filesystem;
using flowtest::FlowTest;
using game::PlayerConfig;

const std::vector<int> kOpeners{1, 1031, 2, 201, 3, 212, 1000};
constexpr size_t kLevelsInTheFullOrder = 103;

class LevelOrder : public FlowTest {
 protected:
  void SetUp() override {
    text_ = PlayerConfig::initialLevelOrderText();
    ASSERT_FALSE(LoggedError("built-in level order")) << "Data/LevelOrder does not parse";
    order_ = game::LevelOrderData::Parse(text_)->LevelOrderList;
    std::set<int> seen;
    for (int id : order_)
      if (seen.insert(id).second) firstPass_.push_back(id);
  }

  std::vector<int> SecondPass() const {
    return std::vector<int>(order_.begin() + static_cast<long>(firstPass_.size()), order_.end());
  }

  std::string text_;
  std::vector<int> order_;
  std::vector<int> firstPass_;  // each id at its first place
};

TEST_F(LevelOrder, EveryLevelOfTheOrderHasATemplateAndARecordedSolution) {
  const fs::path levels = fs::path(ASSETS_DIR) / "Levels";
  for (int id : firstPass_) {
    SCOPED_TRACE("level " + std::to_string(id));
    EXPECT_TRUE(fs::exists(levels / ("Level_" + std::to_string(id) + ".json")));
    EXPECT_TRUE(fs::exists(levels / "Solutions" / ("Level_" + std::to_string(id) + ".txt")));
  }
}

TEST_F(LevelOrder, EveryLevelFileIsInTheOrder) {
  for (const auto& entry : fs::directory_iterator(fs::path(ASSETS_DIR) / "Levels")) {
    std::string stem = entry.path().stem().string();
    if (entry.path().extension() != ".json" || stem.rfind("Level_", 0) != 0) continue;
    int id = std::stoi(stem.substr(6));
    EXPECT_NE(std::find(firstPass_.begin(), firstPass_.end(), id), firstPass_.end())
        << "level " << id << " is not in Data/LevelOrder";
  }
}

TEST_F(LevelOrder, AFirstPassOverEveryLevelThenEveryLevelButTheOpenersInAnotherOrder) {
  // The first pass is the prefix up to the last new id: no id may come back inside it.
  ASSERT_TRUE(std::equal(firstPass_.begin(), firstPass_.end(), order_.begin()))
      << "a level repeats before every level was played once; add a new id to the first pass "
         "and to the second pass (assets/Levels/README.md)";
  std::vector<int> expected;
  for (int id : firstPass_)
    if (std::find(kOpeners.begin(), kOpeners.end(), id) == kOpeners.end()) expected.push_back(id);
  std::vector<int> second = SecondPass();
  EXPECT_NE(second, expected) << "the second pass replays the first in the same order";
  std::sort(expected.begin(), expected.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(second, expected) << "the second pass is every first-pass level but the openers, once";
}

TEST_F(LevelOrder, OpensAndClosesAsTheReleasedOrder) {
  const std::vector<int> first{1, 1031, 2, 201, 3, 212, 1000, 1011, 1007, 207};
  const std::vector<int> last{230, 1035, 1011, 1007, 207};
  ASSERT_GE(order_.size(), first.size());
  EXPECT_EQ(std::vector<int>(order_.begin(), order_.begin() + 10), first);
  EXPECT_EQ(std::vector<int>(order_.end() - 5, order_.end()), last)
      << "new levels go before the closing five of each pass";
}

TEST_F(LevelOrder, FullOrderIs199EntriesIn832CharactersOver103Levels) {
  if (firstPass_.size() < kLevelsInTheFullOrder)
    GTEST_SKIP() << firstPass_.size() << " of " << kLevelsInTheFullOrder << " levels exist";
  EXPECT_EQ(firstPass_.size(), kLevelsInTheFullOrder);
  EXPECT_EQ(order_.size(), 199u);
  EXPECT_EQ(text_.size(), 832u);
  EXPECT_EQ(text_.rfind("{\"LevelOrderList\":[1,1031,2,201,3,212,1000,1011,1007,207,", 0), 0u);
  EXPECT_TRUE(text_.ends_with(",230,1035,1011,1007,207]}"));

  PlayerConfig::UpdateLevelOrder();
  struct Case {
    int progress;
    int level;
  } cases[] = {{1, 1}, {199, 207}, {200, 1}, {201, 1031}};
  for (const Case& c : cases) {
    PlayerConfig::Progress(c.progress);
    EXPECT_EQ(PlayerConfig::LevelId(), c.level) << "progress " << c.progress;
  }
}

}  // namespace
