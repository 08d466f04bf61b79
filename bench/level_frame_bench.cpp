// Frame time of a level being played, in the real game scenes (loader, game scene, HUD). Every
// shipped level is built once and its physics counted (bodies and joints after the ropes are laid
// out); the heaviest one, or the level named on the command line, is then played with its recorded
// solution for 60 s of frames at 1/60 s. Printed: median and p99 of the whole frame (physics, game
// and UI update, and the draw) and of the frame without the draw, with the renderer used.
//
//   level_frame_bench [LEVEL_ID] [--window] [--size WxH] [--shots DIR]
//
// --window shows the frames in an SDL window (run it under xvfb-run without a display); the
// default draws headless. --size sets the frame in pixels (default 540x960). The draw is also set
// against its floor: a memset of the same frame, timed in the same run. --shots saves the frames
// at 1, 3 and 10 s into DIR (level-ID-WxH-Ts.png) to compare the look before and after a change.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/game/scenes.h"
#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/physics/joint2d.h"
#include "platform/physics/physics2d.h"
#include "platform/render/renderer.h"
#include "tests/support/game_scene_fixture.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

constexpr float kFrame = 1.f / 60.f;

struct Count {
  int id = 0;
  size_t bodies = 0;
  size_t joints = 0;
};

std::vector<int> ShippedIds() {
  std::vector<int> ids;
  for (const auto& entry : fs::directory_iterator(fs::path(ASSETS_DIR) / "Levels")) {
    std::string stem = entry.path().stem().string();
    if (entry.path().extension() != ".json" || stem.rfind("Level_", 0) != 0) continue;
    char* end = nullptr;
    long id = std::strtol(stem.c_str() + 6, &end, 10);
    if (*end == '\0') ids.push_back(static_cast<int>(id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

fs::path Solution(int id) {
  return fs::path(ASSETS_DIR) / "Levels" / "Solutions" / ("Level_" + std::to_string(id) + ".txt");
}

// A fresh store that plays `id` through the test flag.
gametest::SessionOptions Options(int id) {
  gametest::SessionOptions options;
  options.deviceId = "level-frame-bench";
  options.testLevel = id;
  return options;
}

game::LevelManager* Levels() {
  game::GameController* gc = game::GameController::Instance();
  return gc ? gc->LevelManager.get() : nullptr;
}

// Runs frames until the level is on screen and its ropes are built.
bool WaitForLevel(Engine& engine) {
  for (int f = 0; f < 600; ++f) {
    engine.Frame(kFrame);
    game::LevelManager* lm = Levels();
    if (lm && lm->CurLevelContainer.IsAlive()) {
      engine.RunFrames(3, kFrame);
      return true;
    }
  }
  return false;
}

Count CountLevel(gametest::ScratchRoot& scratch, int id) {
  Count c{id, 0, 0};
  gametest::Session session(scratch.NextDataDir(), Options(id));
  std::string error;
  if (!session.Start(error)) return c;
  session.renderer()->setDrawEveryFrame(false);
  if (WaitForLevel(session.engine())) {
    GameObject* level = Levels()->CurLevelContainer->gameObject();
    c.bodies = level->GetComponentsInChildren<Rigidbody2D>().size();
    c.joints = level->GetComponentsInChildren<Joint2D>().size();
  }
  return c;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Median time of clearing one frame of 32-bit pixels: no drawing can be cheaper than this.
double MemsetFloorMs(int width, int height) {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  std::unique_ptr<unsigned char[]> frame(new unsigned char[bytes]);
  std::vector<double> times;
  for (int i = 0; i < 201; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    std::memset(frame.get(), i & 0xFF, bytes);
    // Keeps the compiler from dropping the stores.
    asm volatile("" : : "r"(frame.get()) : "memory");
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return Percentile(times, 0.5);
}

// Plays `id` with its solution for `seconds`; frames timed with and without the draw.
bool Play(gametest::ScratchRoot& scratch, int id, bool window, int width, int height, float seconds,
          const std::string& shots) {
  gametest::SessionOptions options = Options(id);
  options.rendererOptions.headless = !window;
  options.rendererOptions.width = width;
  options.rendererOptions.height = height;
  options.rendererOptions.vsync = false;  // time the work, not the wait for the display
  if (fs::exists(Solution(id))) options.input = Solution(id);
  gametest::Session session(scratch.NextDataDir(), options);
  std::string error;
  if (!session.Start(error)) {
    std::fprintf(stderr, "level_frame_bench: %s\n", error.c_str());
    return false;
  }
  if (options.input && !session.scriptLoaded()) return false;
  Engine& engine = session.engine();
  Renderer* renderer = session.renderer();
  using Clock = std::chrono::steady_clock;
  const int frames = static_cast<int>(seconds / kFrame + 0.5f);
  std::vector<double> whole, update, playing;
  whole.reserve(static_cast<size_t>(frames));
  bool won = false;
  float wonAt = 0;
  const int shotFrames[] = {60, 180, 600};
  for (int f = 0; f < frames; ++f) {
    const bool shot = !shots.empty() && std::find(std::begin(shotFrames), std::end(shotFrames),
                                                  f) != std::end(shotFrames);
    // Every other frame is drawn; the others time the update alone (a window always draws).
    const bool draw = window || (f % 2 == 0) || shot;
    renderer->setDrawEveryFrame(draw);
    auto t0 = Clock::now();
    engine.Frame(kFrame);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!shot) (draw ? whole : update).push_back(ms);
    if (shot) {
      const std::string file = shots + "/level-" + std::to_string(id) + "-" +
                               std::to_string(width) + "x" + std::to_string(height) + "-" +
                               std::to_string(f / 60) + "s.png";
      if (!renderer->SaveScreenshot(file)) return false;
    }
    game::LevelManager* lm = Levels();
    // The part a player spends moving things: from the level's start to the win.
    if (!draw && !won && lm && lm->CurLevelContainer.IsAlive()) playing.push_back(ms);
    if (!won && lm && lm->isLevelCompleted) won = true, wonAt = Time::unscaledTime();
  }
  std::printf("level %d, %dx%d, %s, %d frames of 1/60 s (%s)\n", id, renderer->width(),
              renderer->height(), window ? "SDL window, no vsync" : "headless", frames,
              won ? ("won at " + std::to_string(wonAt) + " s").c_str() : "not won");
  std::printf("  frame with draw:    median %.3f ms  p99 %.3f ms  max %.3f ms  (%zu frames)\n",
              Percentile(whole, 0.5), Percentile(whole, 0.99), Percentile(whole, 1.0),
              whole.size());
  if (!update.empty())
    std::printf("  frame without draw: median %.3f ms  p99 %.3f ms  max %.3f ms  (%zu frames)\n",
                Percentile(update, 0.5), Percentile(update, 0.99), Percentile(update, 1.0),
                update.size());
  const double floor = MemsetFloorMs(renderer->width(), renderer->height());
  if (!update.empty()) {
    const double draw = Percentile(whole, 0.5) - Percentile(update, 0.5);
    std::printf(
        "  draw (median with - median without): %.3f ms  memset of the frame %.3f ms  "
        "ratio %.1f\n",
        draw, floor, draw / floor);
  }
  if (!playing.empty())
    std::printf("  without draw, level start to win: median %.3f ms  p99 %.3f ms  (%zu frames)\n",
                Percentile(playing, 0.5), Percentile(playing, 0.99), playing.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int level = 0;
  bool window = false;
  int width = 540, height = 960;
  std::string shots;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0) {
      window = true;
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "level_frame_bench: --size takes WxH, e.g. 1080x1920\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
      shots = argv[++i];
    } else {
      char* end = nullptr;
      long id = std::strtol(argv[i], &end, 10);
      if (*end != '\0' || id <= 0) {
        std::fprintf(stderr,
                     "usage: level_frame_bench [LEVEL_ID] [--window] [--size WxH] [--shots DIR]\n");
        return 2;
      }
      level = static_cast<int>(id);
    }
  }
  if (window && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "level_frame_bench: --window needs a display (try xvfb-run)\n");
    return 1;
  }
  gametest::ScratchRoot scratch("level_frame_bench");
  scratch.StageAssets();
  Debug::SetSink([](LogChannel c, std::string_view m) {
    if (c == LogChannel::Error || c == LogChannel::Exception)
      std::fprintf(stderr, "%.*s\n", static_cast<int>(m.size()), m.data());
  });
  app::RegisterTypes();

  if (level == 0) {
    Count heaviest;
    std::printf("physics per shipped level (bodies + joints once built):\n");
    for (int id : ShippedIds()) {
      Count c = CountLevel(scratch, id);
      std::printf("  level %4d: %3zu bodies, %3zu joints\n", id, c.bodies, c.joints);
      if (c.bodies + c.joints > heaviest.bodies + heaviest.joints) heaviest = c;
    }
    level = heaviest.id;
    if (level == 0) {
      std::fprintf(stderr, "level_frame_bench: no level could be built\n");
      return 1;
    }
    std::printf("heaviest: level %d\n", level);
  }
  bool ok = Play(scratch, level, window, width, height, 60.f, shots);
  Resources::UnloadAll();
  return ok ? 0 : 1;
}
