#pragma once
// Shared set-up of the game-flow tests: a fresh engine, an empty preference store in a temporary
// folder, the game's data assets and themes copied to a temporary assets root (tests add their own
// level templates there), and captured log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "game/flow/flow_types.h"
#include "game/flow/game_controller.h"
#include "game/flow/player_config.h"
#include "game/flow/sdk_calls.h"
#include "game/mechanics/mechanics.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/engine/screen.h"
#include "platform/input/input.h"
#include "platform/services/haptics.h"
#include "platform/storage/obscured_store.h"
#include "platform/storage/preference_store.h"
#include "tests/support/temp_dir.h"

namespace flowtest {

namespace fs = std::filesystem;

struct LogLine {
  platform::LogChannel channel;
  std::string text;
};

class FlowTest : public ::testing::Test {
 protected:
  FlowTest() {
    platform::Debug::SetSink([this](platform::LogChannel c, std::string_view m) {
      std::lock_guard lock(logMutex_);
      logs_.push_back({c, std::string(m)});
    });
    platform::ApplicationOptions app;
    app.dataDir = (temp_.path() / "data").string();
    app.version = "1.0.0";
    platform::Application::Configure(app);
    fs::create_directories(temp_.path() / "data");
    platform::PlayerPrefs::Open(temp_.path() / "data" / "prefs.json");
    platform::ObscuredPrefs::SetDeviceId("flow-test-device");
    platform::ObscuredPrefs::DeleteAll();
    platform::Haptics::SetLogPath((temp_.path() / "data" / "haptics.jsonl").string());
    platform::Haptics::ResetCounts();

    // The game's own data assets, themes and materials, beside the test's levels.
    assets_ = temp_.path() / "assets";
    fs::create_directories(assets_);
    for (const char* dir : {"Data", "ColorThemes", "Materials", "settings"})
      fs::copy(fs::path(ASSETS_DIR) / dir, assets_ / dir, fs::copy_options::recursive);
    fs::create_directories(assets_ / "Levels");
    platform::Resources::SetRoot(assets_.string());

    game::RegisterFlowTypes();
    game::RegisterMechanicsTypes();
    game::GameSettings::Reset();
    game::PlayerConfig::LevelOrderData.reset();
    game::PlayerConfig::SpeedCoeff = 1;
    game::PlayerConfig::CompletePercent = 0.3f;
    game::PlayerConfig::KeySawCompletePercent = 0.3f;
    game::sdk::ClearCalls();
    platform::Screen::SetSize(1080, 1920);
    platform::Input::Reset();
    platform::Input::Install(engine_);
  }

  ~FlowTest() override {
    platform::Input::Reset();
    platform::Debug::SetSink({});
  }

  // Writes a level template Levels/Level_<id>.json: a root with a LevelContainer plus `children`
  // (JSON text of the children list) and extra root components.
  void WriteLevel(int id, const std::string& children = "[]",
                  const std::string& extraComponents = "") {
    std::ofstream out(assets_ / "Levels" / ("Level_" + std::to_string(id) + ".json"));
    out << R"({"name": "Level_)" << id << R"(", "components": [{"type": "LevelContainer"})"
        << (extraComponents.empty() ? "" : ", " + extraComponents) << R"(], "children": )"
        << children << "}";
  }

  bool Logged(const std::string& text) {
    std::lock_guard lock(logMutex_);
    return std::any_of(logs_.begin(), logs_.end(),
                       [&](const LogLine& l) { return l.text.find(text) != std::string::npos; });
  }
  int CountLogged(const std::string& text) {
    std::lock_guard lock(logMutex_);
    return static_cast<int>(std::count_if(logs_.begin(), logs_.end(), [&](const LogLine& l) {
      return l.text.find(text) != std::string::npos;
    }));
  }
  bool LoggedError(const std::string& text) {
    std::lock_guard lock(logMutex_);
    return std::any_of(logs_.begin(), logs_.end(), [&](const LogLine& l) {
      return l.channel == platform::LogChannel::Error && l.text.find(text) != std::string::npos;
    });
  }

  // SDK calls of one kind, in order (their argument texts).
  static std::vector<std::string> CallsOf(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& c : game::sdk::Calls())
      if (c.name == name) out.push_back(c.args);
    return out;
  }

  test_support::TempDir temp_{"gameflow"};
  fs::path assets_;
  std::mutex logMutex_;
  std::vector<LogLine> logs_;
  platform::Engine engine_;
};

}  // namespace flowtest
