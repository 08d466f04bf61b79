#pragma once
// Shared set-up of the level-actor tests: a fresh engine with the game's physics settings, an
// empty preference store in a temporary folder, the game's assets (templates, data, materials)
// copied to a temporary root where tests add their own levels, a haptics counter, and helpers to
// put a level manager and a VibratorManager in the scene without running a whole game.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/flow/vibrator_manager.h"
#include "game/mechanics/mechanics.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/engine/screen.h"
#include "platform/input/input.h"
#include "platform/physics/physics2d.h"
#include "platform/services/haptics.h"
#include "platform/storage/obscured_store.h"
#include "platform/storage/preference_store.h"
#include "tests/support/temp_dir.h"

namespace mechtest {

namespace fs = std::filesystem;
using namespace platform;

constexpr float kStep = 0.02f;

class MechanicsTest : public ::testing::Test {
 protected:
  MechanicsTest() {
    Debug::SetSink([this](LogChannel c, std::string_view m) {
      std::lock_guard lock(logMutex_);
      if (c != LogChannel::Plain) problems_.emplace_back(m);
    });
    ApplicationOptions app;
    app.dataDir = (temp_.path() / "data").string();
    app.version = "1.0.0";
    Application::Configure(app);
    fs::create_directories(temp_.path() / "data");
    PlayerPrefs::Open(temp_.path() / "data" / "prefs.json");
    ObscuredPrefs::SetDeviceId("mechanics-test-device");
    ObscuredPrefs::DeleteAll();
    Haptics::SetLogPath((temp_.path() / "data" / "haptics.jsonl").string());
    Haptics::ResetCounts();

    assets_ = temp_.path() / "assets";
    StageAssets();
    Resources::SetRoot(assets_.string());
    game::RegisterMechanicsTypes();
    game::GameSettings::Reset();
    game::PlayerConfig::LevelOrderData.reset();
    game::PlayerConfig::CompletePercent = 0.3f;
    game::PlayerConfig::KeySawCompletePercent = 0.3f;
    Screen::SetSize(1080, 1920);
    Input::Reset();
    Input::Install(engine_);
    game::ConfigureMechanicsPhysics();

    // Tuning the tests reason with (the asset's own values are authored content).
    game::GameConfig& c = Config();
    c.MaxMovementSpeed = 15;
    c.ForceRatio = 45;
    c.FingerOffsetY = 0;
    c.PickerReturningSpeed = 0.3f;
    c.PickerClosingSpeed = 3;
    c.NextButtonEnabled = 0;
    c.RopeType = game::RopeType::Rope;
  }

  ~MechanicsTest() override {
    Input::Reset();
    Debug::SetSink({});
  }

  static game::GameConfig& Config() { return *game::GameSettings::GameConfig(); }

  // A level manager reachable the way actors reach it (GameController::LevelManager), without the
  // game controller's own start-up: its object stays inactive.
  game::LevelManager& Levels() {
    if (!controller_) {
      GameObject* go = GameObject::Create("GameController");
      go->SetActive(false);
      controller_ = go->AddComponent<game::GameController>();
      controller_->LevelManager = std::make_unique<game::LevelManager>(false);
    }
    return *controller_->LevelManager;
  }

  // The scene's haptics gate; continuous pulses are not throttled unless `frequency` says so.
  game::VibratorManager& Vibrator(float frequency = 0) {
    if (!vibrator_) {
      vibrator_ = GameObject::Create("Vibrator")->AddComponent<game::VibratorManager>();
      Steps(1);
    }
    vibrator_->Frequency = frequency;
    return *vibrator_;
  }
  static int64_t Pulses() { return Haptics::TotalCount(); }

  // Frames of exactly one fixed step each.
  void Steps(int n = 1) { engine_.RunFrames(n, kStep); }

  GameObject* Spawn(const std::string& path, Vector3 position, float rotationZ = 0) {
    GameObject* go = Resources::Instantiate(path, position, Quaternion::Euler(0, 0, rotationZ));
    EXPECT_NE(go, nullptr) << path;
    return go;
  }

  // A static wall (a box collider on its own object).
  static GameObject* Wall(const std::string& name, Vector2 at, Vector2 size) {
    GameObject* go = GameObject::Create(name);
    go->transform()->setPosition({at.x, at.y, 0});
    go->AddComponent<BoxCollider2D>()->setSize(size);
    return go;
  }

  void WriteAsset(const std::string& path, const std::string& json) {
    fs::path file = assets_ / (path + ".json");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << json;
  }

  // Warnings and errors logged so far.
  std::vector<std::string> Problems() {
    std::lock_guard lock(logMutex_);
    return problems_;
  }

  test_support::TempDir temp_{"mechanics"};
  fs::path assets_;
  Engine engine_;
  game::GameController* controller_ = nullptr;
  game::VibratorManager* vibrator_ = nullptr;

 private:
  // A copy of the game's assets, so tests can add their own levels beside them.
  void StageAssets() { fs::copy(fs::path(ASSETS_DIR), assets_, fs::copy_options::recursive); }

  std::mutex logMutex_;
  std::vector<std::string> problems_;
};

}  // namespace mechtest
