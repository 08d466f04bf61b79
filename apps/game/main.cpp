// The game executable: command line, scene set-up and the main loop.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/game/options.h"
#include "apps/game/scenes.h"
#include "game/flow/game_config.h"
#include "game/flow/player_config.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/input/input.h"
#include "platform/render/renderer.h"
#include "platform/storage/obscured_store.h"
#include "platform/storage/preference_store.h"
#include "platform/web/http_client.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/config/game_config.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/core/settings.h"
#include "sdk/facade/auto_initialize.h"
#include "sdk/facade/rix.h"

namespace {

// "error", "warning", "info", "debug" or 0 to 3.
bool ParseLogLevel(const std::string& text, rix::LogLevel& out) {
  static const char* names[] = {"error", "warning", "info", "debug"};
  for (int i = 0; i < 4; ++i)
    if (text == names[i] || text == std::to_string(i)) {
      out = static_cast<rix::LogLevel>(i);
      return true;
    }
  return false;
}

// What the platform-native layer of a phone does on lifecycle changes: it calls the SDK's entry
// points on the facade's host object, found by its name.
rix::Rix* NativeTarget() {
  platform::GameObject* host = platform::GameObject::Find(rix::Rix::HostObjectName);
  return host ? host->GetComponent<rix::Rix>() : nullptr;
}

// Ctrl+C and SIGTERM end the run the way quitting does; a second one ends it at once.
volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signal) {
  if (gStopSignal != 0) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  gStopSignal = signal;
}

// Installed before the window: SDL keeps a handler it finds in place.
void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Without the payload key every request of the SDK fails to seal. Empty when the key is usable.
std::string PayloadKeyProblem() {
  const rix::Settings& settings = rix::Settings::Instance();
  const std::string key = settings.ResolvePayloadKey();
  const std::string source = !settings.PayloadKey.empty()
                                 ? std::string("the settings member PayloadKey")
                                 : "the environment variable " + (settings.PayloadKeyEnv.empty()
                                                                      ? std::string("(none named)")
                                                                      : settings.PayloadKeyEnv);
  std::string problem;
  if (key.empty()) {
    problem = "no payload key: " + source + (settings.PayloadKeyEnv.empty() ? "" : " is unset");
  } else if (key.size() != 32) {
    problem = "the payload key from " + source + " is " + std::to_string(key.size()) +
              " characters; it must be 32 (a 256-bit key)";
  } else {
    return {};
  }
  return problem +
         ". scripts/run starts the local backend, exports RIX_PAYLOAD_KEY from .local/payload.key "
         "and passes --settings .local/settings.json; by hand, set the variable to the backend's "
         "key";
}

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// The assets folder: --assets-dir, else $GAME_ASSETS_DIR, else the installed layout beside the
// executable (<prefix>/bin/game, <prefix>/share/ropegame/assets), else the source tree's folder of
// a build used in place. Empty with `tried` filled when none holds the game's settings.
std::string FindAssets(const app::Options& opt, std::string& tried) {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  if (!opt.assetsDir.empty()) {
    candidates.push_back(opt.assetsDir);
  } else {
    if (const char* env = std::getenv("GAME_ASSETS_DIR"); env && *env) candidates.push_back(env);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) candidates.push_back(exe.parent_path() / GAME_ASSETS_FROM_BIN);
    candidates.push_back(ASSETS_DIR);
  }
  for (const fs::path& dir : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(dir / "settings" / "RIXSettings.json", ec))
      return fs::absolute(dir, ec).lexically_normal().string();
    tried += (tried.empty() ? "" : ", ") + dir.string();
  }
  return {};
}

// Each step below returns an exit status, or kGoOn when the run may go on.
constexpr int kGoOn = -1;

// The assets, the data folder, the SDK settings with their payload key, the stored preferences
// and the log threshold: all that is read before the engine exists.
int PrepareStorage(const app::Options& opt) {
  std::string tried;
  const std::string assets = FindAssets(opt, tried);
  if (assets.empty()) {
    std::fprintf(stderr,
                 "game: no assets folder (looked in %s); pass --assets-dir DIR or set "
                 "GAME_ASSETS_DIR\n",
                 tried.c_str());
    return 1;
  }
  platform::Resources::SetRoot(assets);

  platform::ApplicationOptions appOpt;
  if (!opt.dataDir.empty()) appOpt.dataDir = std::filesystem::absolute(opt.dataDir).string();
  platform::Application::Configure(appOpt);

  std::filesystem::path data = platform::Application::persistentDataPath();
  std::string pathError;
  if (!app::CheckPaths(opt, data.string(), pathError)) {
    std::fprintf(stderr, "game: %s\n", pathError.c_str());
    return 2;
  }
  // Settings first: a missing payload key is then the first thing said.
  if (!rix::Settings::Load(opt.settingsFile)) {
    std::fprintf(stderr, "game: cannot use the settings file %s (see the log above)\n",
                 opt.settingsFile.c_str());
    return 1;
  }
  if (std::string problem = PayloadKeyProblem(); !problem.empty()) {
    if (opt.scene != "sandbox") {
      std::fprintf(stderr, "game: %s\n", problem.c_str());
      return 2;
    }
    std::fprintf(stderr, "game: warning: %s\n", problem.c_str());  // the sandbox plays without
  }
  platform::PlayerPrefs::Open((data / "prefs.json").string());
  platform::ObscuredPrefs::SetDeviceId(platform::SystemInfo::deviceUniqueIdentifier());
  rix::InstallLogLevelSource();
  if (const std::string problem = rix::Settings::Instance().PayloadKeyProblem();
      !problem.empty() && !rix::Settings::Instance().HttpPaths.Analytics.empty())
    std::fprintf(stderr,
                 "game: %s; analytics events are kept on this device and not sent until it is "
                 "fixed\n",
                 problem.c_str());
  if (!opt.logLevel.empty()) {
    rix::LogLevel level;
    if (!ParseLogLevel(opt.logLevel, level)) {
      std::fprintf(stderr, "game: --log-level takes error, warning, info or debug\n");
      return 2;
    }
    rix::Log::SetLogLevel(level);
  }
  rix::ConfigureRemoteConfigService();

  if (!opt.headless && !HasDisplay()) {
    std::fprintf(stderr,
                 "game: no display found (DISPLAY and WAYLAND_DISPLAY are unset); run with "
                 "--headless to play without a window\n");
    return 1;
  }
  return kGoOn;
}

// The game's and the SDK's types in the engine, the SDK's objects placed at scene load.
void InstallGameAndSdk(platform::Engine& engine, const app::Options& opt) {
  app::RegisterTypes();
  if (opt.release) game::GameSettings::GameConfig()->ReleaseBuild = true;
  rix::InstallSdk(engine);
  if (!opt.logLevel.empty()) {
    // The facade sets the threshold when it is placed (a stored level first, else the settings'):
    // the command line's level becomes the settings' one and is applied again once it is placed.
    rix::LogLevel level = rix::LogLevel::Error;
    ParseLogLevel(opt.logLevel, level);
    rix::Settings::Instance().LogLevel = level;
    platform::Engine::RegisterBeforeSceneLoad([level] { rix::Log::SetLogLevel(level); });
  }
}

// Focus loss and return are the app going to the background and coming back.
class BackgroundOnFocusLoss {
 public:
  explicit BackgroundOnFocusLoss(platform::Engine& engine) {
    token_ = platform::Application::focusChanged().Subscribe([this, &engine](bool focused) {
      if (focused == !inBackground_) return;
      inBackground_ = !focused;
      engine.SetPaused(inBackground_);
      if (rix::Rix* rix = NativeTarget()) {
        if (inBackground_)
          rix->TriggerOnPause();
        else
          rix->ApplicationWillEnterForeground();
      }
      // An app sent away may be killed without another word: what it stored must be on disk.
      if (inBackground_) platform::PlayerPrefs::Flush();
    });
  }
  ~BackgroundOnFocusLoss() { token_.Unsubscribe(); }
  BackgroundOnFocusLoss(const BackgroundOnFocusLoss&) = delete;
  BackgroundOnFocusLoss& operator=(const BackgroundOnFocusLoss&) = delete;
  bool inBackground() const { return inBackground_; }

 private:
  platform::EventToken token_;
  bool inBackground_ = false;
};

// The window (or the off-screen target), the input with its script, and the first scene.
std::unique_ptr<platform::Renderer> OpenWindowAndScenes(platform::Engine& engine,
                                                        const app::Options& opt, int& status) {
  platform::RendererOptions ro;
  ro.headless = opt.headless;
  ro.width = opt.windowWidth;
  ro.height = opt.windowHeight;
  ro.title = platform::Application::productName();
  std::string error;
  auto renderer = platform::Renderer::Create(ro, &error);
  if (!renderer) {
    std::fprintf(stderr, "game: %s\n", error.c_str());
    status = 1;
    return nullptr;
  }
  renderer->Attach(engine);
  platform::Input::Install(engine);
  if (!opt.inputFile.empty() && !platform::Input::LoadScript(opt.inputFile)) {
    std::fprintf(stderr, "game: cannot read the input file %s\n", opt.inputFile.c_str());
    renderer->Detach();
    status = 2;
    return nullptr;
  }
  if (!app::SetUpScenes(engine, opt.scene, error)) {
    std::fprintf(stderr, "game: %s\n", error.c_str());
    renderer->Detach();
    status = 1;
    return nullptr;
  }
  return renderer;
}

using Clock = std::chrono::steady_clock;

// Headless runs step a fixed frame time so a recorded input replays the same way every time.
float FrameTime(const app::Options& opt) {
  return static_cast<float>(opt.fixedDt.value_or(1.0 / 60.0));
}

// Frames until the run's limit, a quit or a stop signal, taking the screenshots asked for.
int MainLoop(platform::Engine& engine, platform::Renderer& renderer, const app::Options& opt) {
  const bool fixedStep = opt.fixedDt.has_value() || opt.headless;
  const float frameDt = FrameTime(opt);
  std::vector<bool> shotTaken(opt.screenshots.size(), false);
  int status = 0;

  auto last = Clock::now();
  long frames = 0;
  while (true) {
    if (opt.frames && frames >= *opt.frames) break;
    if (opt.seconds && platform::Time::unscaledTime() + 1e-6 >= *opt.seconds) break;
    if (platform::Input::quitRequested() || engine.quitRequested()) break;
    if (gStopSignal != 0) {
      std::fprintf(stderr, "game: %s received; quitting\n",
                   gStopSignal == SIGINT ? "SIGINT" : "SIGTERM");
      break;
    }

    float dt = frameDt;
    if (!fixedStep) {
      auto now = Clock::now();
      dt = std::chrono::duration<float>(now - last).count();
      last = now;
      if (frames == 0) dt = frameDt;
    }
    // Headless, drawing is most of a frame: only frames a screenshot is due after are drawn.
    if (renderer.headless()) {
      bool shotDue = false;
      for (size_t i = 0; i < opt.screenshots.size(); ++i)
        shotDue = shotDue || (!shotTaken[i] && platform::Time::unscaledTime() + dt + 1e-4 >=
                                                   opt.screenshots[i].time);
      renderer.setDrawEveryFrame(shotDue);
    }
    engine.Frame(dt);
    ++frames;

    for (size_t i = 0; i < opt.screenshots.size(); ++i) {
      if (shotTaken[i] || platform::Time::unscaledTime() + 1e-6 < opt.screenshots[i].time) continue;
      shotTaken[i] = true;
      if (!renderer.SaveScreenshot(opt.screenshots[i].file)) {
        std::fprintf(stderr, "game: could not save the screenshot %s\n",
                     opt.screenshots[i].file.c_str());
        status = 1;
      }
    }

    if (!fixedStep && renderer.headless()) {
      // Without vsync keep to about 60 frames per second.
      auto spent = Clock::now() - last;
      auto target = std::chrono::microseconds(16667);
      if (spent < target) std::this_thread::sleep_for(target - spent);
    }
  }
  for (size_t i = 0; i < opt.screenshots.size(); ++i)
    if (!shotTaken[i])
      std::fprintf(stderr, "game: the run ended before the screenshot at %.2f s\n",
                   opt.screenshots[i].time);
  return status;
}

// Quitting as a phone's app ends: the SDK hears the pause and the end, the reports just made get
// a moment to leave, and what the game stored is saved.
int Shutdown(platform::Engine& engine, platform::Renderer& renderer, const app::Options& opt,
             bool inBackground) {
  if (rix::Rix* rix = NativeTarget()) {
    if (!inBackground) {
      rix->TriggerOnPause();
      // A phone's app goes on running for a moment after it was sent away: the reports just
      // made get up to a second to leave before the process ends (they are stored already, so
      // what does not make it goes out at the next start).
      auto analyticsPending = [] {
        return rix::RixAnalytics::Exists() ? rix::RixAnalytics::Instance()->PendingDeliveries() : 0;
      };
      const auto until = Clock::now() + std::chrono::seconds(1);
      while ((platform::HttpClient::Main().InFlight() > 0 || analyticsPending() > 0) &&
             Clock::now() < until) {
        engine.Frame(FrameTime(opt));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    rix->ApplicationWillTerminate();
  }
  engine.Quit();
  const bool saved = platform::PlayerPrefs::Save();
  renderer.Detach();
  return saved ? 0 : 1;
}

int Run(const app::Options& opt) {
  InstallStopSignals();
  if (int status = PrepareStorage(opt); status != kGoOn) return status;
  platform::Engine engine;
  InstallGameAndSdk(engine, opt);
  BackgroundOnFocusLoss background(engine);
  int status = 0;
  auto renderer = OpenWindowAndScenes(engine, opt, status);
  if (!renderer) return status;
  status = MainLoop(engine, *renderer, opt);
  const int shutdown = Shutdown(engine, *renderer, opt, background.inBackground());
  return status != 0 ? status : shutdown;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto opt = app::ParseOptions(args, error);
  if (!opt) {
    std::fprintf(stderr, "game: %s\n%s", error.c_str(), app::Usage().c_str());
    return 2;
  }
  if (opt->help) {
    std::fputs(app::Usage().c_str(), stdout);
    return 0;
  }
  try {
    return Run(*opt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "game: %s\n", e.what());
    return 1;
  }
}
