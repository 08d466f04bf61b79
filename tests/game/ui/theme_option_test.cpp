// GAME_THEME=ID: the game scenes play in that colour theme for the run, without equipping it; an
// id without a theme leaves the equipped one and says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/game/scenes.h"
#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/flow/player_data.h"
#include "game/ui/color_theme.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "tests/support/game_scene_fixture.h"

namespace {

using namespace platform;

// Runs the real game scenes up to the first level and compares the theme on screen with the one in
// the player's stored data. PlayFirstLevel does a complete run and leaves the active theme, the
// board colour and the stored id in the fixture's members, which the tests read once the session
// is gone. GAME_THEME must be set before that call to affect the run. The staged assets are shared
// by the suite, while log messages are collected per test.
class ThemeOption : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<gametest::ScratchRoot>("theme-option");
    scratch_->StageAssets();
    app::RegisterTypes();
  }
  static void TearDownTestSuite() { scratch_.reset(); }

  void SetUp() override {
    // The sink captures this fixture, so TearDown has to remove it before the object is destroyed.
    Debug::SetSink([this](LogChannel c, std::string_view m) {
      if (c != LogChannel::Plain) warnings_.emplace_back(m);
    });
  }
  void TearDown() override {
    // The environment belongs to the whole process; left set, the variable would colour the first
    // run of the next test.
    unsetenv("GAME_THEME");
    Debug::SetSink(nullptr);
  }

  // The game from its loader scene until the first level is on screen; returns the equipped id
  // stored before the run.
  void PlayFirstLevel() {
    gametest::SessionOptions options;
    options.deviceId = "theme-option-device";
    options.version = std::nullopt;
    options.renderer = false;
    gametest::Session session(scratch_->NextDataDir(), options);
    std::string error;
    ASSERT_TRUE(session.Start(error)) << error;
    Engine& engine = session.engine();
    // Gives the loader at most 120 frames, two seconds of game time, and stops at the first frame
    // with a level.
    for (int f = 0; f < 120 && !LevelOnScreen(); ++f) engine.Frame(1.f / 60.f);
    ASSERT_TRUE(LevelOnScreen());
    game::GameController* gc = game::GameController::Instance();
    // Copied into members because the controller belongs to the session, which ends with this
    // method.
    activeTheme_ = gc->PlayerData->ActiveColorTheme;
    background_ = gc->MaterialContainer->Background->color;
    // What the store keeps: the run's theme is not equipped.
    game::PlayerData stored;
    // Loads into a separate PlayerData, since the running game's own copy could show the override
    // instead of what was saved.
    stored.LoadData();
    storedTheme_ = stored.Model.SelectedMaterialId;
  }

  static bool LevelOnScreen() {
    game::GameController* gc = game::GameController::Instance();
    // Each link is tested before the next is followed, as the early frames may have no controller
    // or level yet.
    return gc && gc->LevelManager && gc->LevelManager->CurLevelContainer.IsAlive();
  }

  static std::shared_ptr<game::ColorTheme> Theme(int id) {
    return Resources::Load<game::ColorTheme>("ColorThemes/ColorTheme" + std::to_string(id));
  }

  static std::unique_ptr<gametest::ScratchRoot> scratch_;
  std::vector<std::string> warnings_;
  std::shared_ptr<game::ColorTheme> activeTheme_;
  Color background_;
  int storedTheme_ = -1;
};

std::unique_ptr<gametest::ScratchRoot> ThemeOption::scratch_;

TEST_F(ThemeOption, TheNamedThemeColoursTheLevelWithoutBeingEquipped) {
  PlayFirstLevel();
  const int equipped = storedTheme_;
  // Has to differ from the equipped id, or the run would look the same with the variable ignored:
  // equipped 7 gives 8, anything else gives 7.
  const int chosen = equipped == 7 ? 8 : 7;
  setenv("GAME_THEME", std::to_string(chosen).c_str(), 1);
  PlayFirstLevel();
  ASSERT_NE(activeTheme_, nullptr);
  EXPECT_EQ(activeTheme_, Theme(chosen));
  EXPECT_EQ(background_, Theme(chosen)->Background.Color);
  EXPECT_NE(background_, Theme(equipped)->Background.Color);
  EXPECT_EQ(storedTheme_, equipped);
}

TEST_F(ThemeOption, AnIdWithoutAThemeKeepsTheEquippedOneAndSaysSo) {
  // A number with no theme, a word that is no number, and a negative number.
  for (const char* bad : {"99", "seven", "-1"}) {
    SCOPED_TRACE(bad);
    // Without this, the message from the previous value would satisfy the check for the next one.
    warnings_.clear();
    setenv("GAME_THEME", bad, 1);
    PlayFirstLevel();
    ASSERT_NE(activeTheme_, nullptr);
    EXPECT_EQ(activeTheme_, Theme(storedTheme_));
    bool said = false;
    for (const auto& w : warnings_) said = said || w.find("GAME_THEME") != std::string::npos;
    EXPECT_TRUE(said);
  }
}

}  // namespace
