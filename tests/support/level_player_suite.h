#pragma once
// One level player for a whole test suite: the plays only read the assets, so they are read in
// place; each play's data folder and stores are fresh under a scratch root.
#include <gtest/gtest.h>

#include <vector>

#include "platform/engine/resources.h"
#include "tests/support/game_scene_fixture.h"
#include "tools/leveltool/level_play.h"

namespace gametest {

class LevelPlayerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchRoot("levels");
    scratch_->ReadAssetsInPlace();
    player_ = new leveltool::LevelPlayer(scratch_->root());
  }
  static void TearDownTestSuite() {
    delete player_;
    player_ = nullptr;
    delete scratch_;
    scratch_ = nullptr;
  }

  static inline ScratchRoot* scratch_ = nullptr;
  static inline leveltool::LevelPlayer* player_ = nullptr;
};

// Every level file the tree ships, in id order.
inline std::vector<int> ShippedLevelIds() {
  platform::Resources::SetRoot(ASSETS_DIR);
  return leveltool::LevelIds();
}

}  // namespace gametest
