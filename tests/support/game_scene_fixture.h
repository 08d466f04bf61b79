#pragma once
// The real game scenes (loader, game scene, HUD) played headless: a scratch root with the game's
// assets staged in it, and a session that gives each run a fresh data folder and stores, then
// brings up the engine, a renderer, input and the scenes. Free of gtest so benchmarks use it too.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/game/scenes.h"
#include "game/flow/player_config.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/reflect.h"
#include "platform/engine/resources.h"
#include "platform/input/input.h"
#include "platform/render/renderer.h"
#include "platform/storage/obscured_store.h"
#include "platform/storage/preference_store.h"

namespace gametest {

namespace fs = std::filesystem;

// A temporary folder named after `prefix`, removed with everything in it at the end. The stores
// written under it are not synced to disk: nothing in it outlives the test.
class ScratchRoot {
 public:
  explicit ScratchRoot(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    root_ = mkdtemp(buf.data());
    platform::PreferenceStore::SkipSyncUnder(root_);
  }
  ~ScratchRoot() {
    platform::PreferenceStore::SkipSyncUnder(root_, false);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;

  const fs::path& root() const { return root_; }

  // The game's assets under root()/assets, made the resource root; copied once per root.
  void StageAssets() {
    fs::path assets = root_ / "assets";
    if (!staged_) {
      staged_ = true;
      fs::copy(fs::path(ASSETS_DIR), assets, fs::copy_options::recursive);
    }
    platform::Resources::SetRoot(assets.string());
  }

  // The game's assets read where they are, made the resource root: for suites that only read
  // them (a copy per test process costs more than a short level play).
  void ReadAssetsInPlace() { platform::Resources::SetRoot(ASSETS_DIR); }

  // A new, empty data folder for one run.
  fs::path NextDataDir() {
    fs::path data = root_ / ("data-" + std::to_string(runs_++));
    fs::create_directories(data);
    return data;
  }

 private:
  fs::path root_;
  bool staged_ = false;
  int runs_ = 0;
};

inline platform::RendererOptions HeadlessRenderer() {
  platform::RendererOptions ro;
  ro.headless = true;
  return ro;
}

struct SessionOptions {
  std::string deviceId;
  std::optional<std::string> version = "1.0.0";  // nullopt: the application's default
  int testLevel = 0;                             // > 0: that level through the test flag
  bool renderer = true;
  platform::RendererOptions rendererOptions = HeadlessRenderer();
  std::optional<fs::path> input;  // pointer script to replay
  // False: a headless renderer draws only the frames passed to Frame() with `draw` set (drawing
  // is most of a headless frame, and physics checks do not look at it).
  bool drawEveryFrame = true;
};

// One run of the game from its loader scene. Stop() (or the destructor) quits and detaches.
class Session {
 public:
  Session(fs::path dataDir, SessionOptions options)
      : data_(std::move(dataDir)), options_(std::move(options)) {}
  ~Session() { Stop(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Fresh stores in the data folder, then engine, renderer, input and the scenes. False with
  // `error` when the renderer or the scenes do not come up; a pointer script that does not load
  // is left to scriptLoaded() and the run goes on without it.
  bool Start(std::string& error) {
    platform::ApplicationOptions app;
    app.dataDir = data_.string();
    app.version = options_.version;
    platform::Application::Configure(app);
    platform::PlayerPrefs::Open(prefsPath().string());
    platform::ObscuredPrefs::SetDeviceId(options_.deviceId);
    platform::ObscuredPrefs::DeleteAll();
    game::GameSettings::Reset();
    game::PlayerConfig::LevelOrderData.reset();
    if (options_.testLevel > 0) {
      game::PlayerConfig::IsTest(true);
      game::PlayerConfig::TestLevelID(options_.testLevel);
    }
    platform::PlayerPrefs::Save();

    engine_ = std::make_unique<platform::Engine>();
    if (options_.renderer) {
      renderer_ = platform::Renderer::Create(options_.rendererOptions, &error);
      if (!renderer_) return false;
      renderer_->Attach(*engine_);
      renderer_->setDrawEveryFrame(options_.drawEveryFrame);
    }
    platform::Input::Reset();
    platform::Input::Install(*engine_);
    if (options_.input) scriptLoaded_ = platform::Input::LoadScript(options_.input->string());
    return app::SetUpScenes(*engine_, "", error);
  }

  // One frame of `dt`; drawn when every frame is, or when `draw` asks for it (a screenshot due at
  // the end of this frame then shows the frame exactly as a drawing run would).
  void Frame(float dt, bool draw = false) {
    if (renderer_) renderer_->setDrawEveryFrame(options_.drawEveryFrame || draw);
    engine_->Frame(dt);
  }

  void Stop() {
    if (engine_) engine_->Quit();
    if (renderer_) renderer_->Detach();
    renderer_.reset();
    engine_.reset();
    platform::Input::Reset();
  }

  platform::Engine& engine() { return *engine_; }
  platform::Renderer* renderer() { return renderer_.get(); }
  bool scriptLoaded() const { return scriptLoaded_; }
  const fs::path& dataDir() const { return data_; }
  fs::path prefsPath() const { return data_ / "prefs.json"; }

 private:
  fs::path data_;
  SessionOptions options_;
  std::unique_ptr<platform::Engine> engine_;
  std::unique_ptr<platform::Renderer> renderer_;
  bool scriptLoaded_ = false;
};

}  // namespace gametest
