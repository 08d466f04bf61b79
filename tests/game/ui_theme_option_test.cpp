// GAME_THEME=ID: the game scenes play in that colour theme for the run, without equipping it; an
// id without a theme leaves the equipped one and says so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/game/scenes.h"
#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/flow/player_data.h"
#include "game/ui/color_theme.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/input/input.h"
#include "platform/storage/obscured_store.h"
#include "platform/storage/preference_store.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// Plays the game from its loader scene to the first level, with and without GAME_THEME, and
// compares what is shown with what is stored. The suite makes one temporary copy of the assets,
// trims its template table and points Resources at it. PlayFirstLevel then sets up preferences,
// settings, input and an engine by hand for each run, in that order, and shuts them down after
// copying the results into members. Much of that state is global, so a run has to reset it before
// it starts the engine.
class ThemeOption : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
    // buffer and not the string's constant text.
    std::string pattern = (fs::temp_directory_path() / "theme-option-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    root_ = mkdtemp(buf.data());
    fs::copy(fs::path(ASSETS_DIR), root_ / "assets", fs::copy_options::recursive);
    // Template-container entries naming actor families without a template yet are left out.
    fs::path file = root_ / "assets" / "Data" / "yeniPrefabs.json";
    std::ifstream in(file);
    // With exceptions turned off, broken JSON comes back as a discarded value and the table is
    // left as copied.
    auto doc = Json::parse(in, nullptr, false);
    in.close();
    if (!doc.is_discarded() && doc.contains("fields")) {
      Json kept = Json::object();
      // Keeps an entry only if its value is a string and that path plus ".json" exists under the
      // assets; entries of other types are dropped as well.
      for (auto& [key, value] : doc["fields"].items())
        if (value.is_string() &&
            fs::exists(root_ / "assets" / (value.get<std::string>() + ".json")))
          kept[key] = value;
      doc["fields"] = kept;
      // Overwrites the file read above, which is why the input stream was closed first. Only the
      // temporary copy changes, not the source assets.
      std::ofstream(file) << doc.dump();
    }
    // Set once the table is in its final form, so that nothing is loaded from the untrimmed one.
    Resources::SetRoot((root_ / "assets").string());
    app::RegisterTypes();
  }
  static void TearDownTestSuite() {
    // The error_code overload keeps a failed clean-up from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void SetUp() override {
    // The callback holds a pointer to this fixture and must not outlive it; TearDown clears it.
    Debug::SetSink([this](LogChannel c, std::string_view m) {
      if (c != LogChannel::Plain) warnings_.emplace_back(m);
    });
  }
  void TearDown() override {
    unsetenv("GAME_THEME");
    Debug::SetSink(nullptr);
  }

  // The game from its loader scene until the first level is on screen; returns the equipped id
  // stored before the run.
  void PlayFirstLevel() {
    // Numbered directories, data-0, data-1 and so on, keep one run's saved preferences out of the
    // next.
    fs::path data = root_ / ("data-" + std::to_string(runs_++));
    fs::create_directories(data);
    ApplicationOptions app;
    app.dataDir = data.string();
    Application::Configure(app);
    PlayerPrefs::Open((data / "prefs.json").string());
    ObscuredPrefs::SetDeviceId("theme-option-device");
    ObscuredPrefs::DeleteAll();
    // These are static and would otherwise carry the settings and level order of the previous run
    // into this one.
    game::GameSettings::Reset();
    game::PlayerConfig::LevelOrderData.reset();

    Engine engine;
    Input::Reset();
    Input::Install(engine);
    std::string error;
    ASSERT_TRUE(app::SetUpScenes(engine, "", error)) << error;
    // At most two seconds of game time at 60 frames a second; the assertion after the loop tells a
    // level that appeared from a loop that ran out.
    for (int f = 0; f < 120 && !LevelOnScreen(); ++f) engine.Frame(1.f / 60.f);
    ASSERT_TRUE(LevelOnScreen());
    game::GameController* gc = game::GameController::Instance();
    activeTheme_ = gc->PlayerData->ActiveColorTheme;
    background_ = gc->MaterialContainer->Background->color;
    // What the store keeps: the run's theme is not equipped.
    game::PlayerData stored;
    // Reads the saved id through a second PlayerData, because the controller's copy belongs to the
    // run that may be overridden.
    stored.LoadData();
    storedTheme_ = stored.Model.SelectedMaterialId;
    // Comes after the last use of gc, which belongs to the running game. Input is then reset so
    // that it keeps no tie to the local engine.
    engine.Quit();
    Input::Reset();
  }

  static bool LevelOnScreen() {
    game::GameController* gc = game::GameController::Instance();
    return gc && gc->LevelManager && gc->LevelManager->CurLevelContainer.IsAlive();
  }

  static std::shared_ptr<game::ColorTheme> Theme(int id) {
    return Resources::Load<game::ColorTheme>("ColorThemes/ColorTheme" + std::to_string(id));
  }

  static fs::path root_;
  // Counts across the tests of the suite, not per fixture, since they share one root directory.
  static int runs_;
  std::vector<std::string> warnings_;
  std::shared_ptr<game::ColorTheme> activeTheme_;
  Color background_;
  int storedTheme_ = -1;
};

fs::path ThemeOption::root_;
int ThemeOption::runs_ = 0;

TEST_F(ThemeOption, TheNamedThemeColoursTheLevelWithoutBeingEquipped) {
  PlayFirstLevel();
  const int equipped = storedTheme_;
  // Picks an id other than the equipped one: 8 if 7 is equipped, otherwise 7. With equal ids the
  // checks below could not tell the override from the normal look.
  const int chosen = equipped == 7 ? 8 : 7;
  setenv("GAME_THEME", std::to_string(chosen).c_str(), 1);
  PlayFirstLevel();
  ASSERT_NE(activeTheme_, nullptr);
  EXPECT_EQ(activeTheme_, Theme(chosen));
  EXPECT_EQ(background_, Theme(chosen)->Background.Color);
  // Needs the two themes to have different board colours, not just different ids.
  EXPECT_NE(background_, Theme(equipped)->Background.Color);
  EXPECT_EQ(storedTheme_, equipped);
}

TEST_F(ThemeOption, AnIdWithoutAThemeKeepsTheEquippedOneAndSaysSo) {
  // Covers a well-formed id without a theme, text that is not a number, and a negative id.
  for (const char* bad : {"99", "seven", "-1"}) {
    SCOPED_TRACE(bad);
    warnings_.clear();
    setenv("GAME_THEME", bad, 1);
    PlayFirstLevel();
    ASSERT_NE(activeTheme_, nullptr);
    // The stored id was read in the same run, so the active theme is compared with what that run
    // had equipped.
    EXPECT_EQ(activeTheme_, Theme(storedTheme_));
    bool said = false;
    for (const auto& w : warnings_) said = said || w.find("GAME_THEME") != std::string::npos;
    EXPECT_TRUE(said);
  }
}

}  // namespace
