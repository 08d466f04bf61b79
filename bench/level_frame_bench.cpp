// Frame time of a level being played, in the real game scenes (loader, game scene, HUD). Every
// shipped level is built once and its physics counted (bodies and joints after the ropes are laid
// out); the heaviest one, or the level named on the command line, is then played with its recorded
// solution for 60 s of frames at 1/60 s. Printed: median and p99 of the whole frame (physics, game
// and UI update, and the draw) and of the frame without the draw, with the renderer used.
//
//   level_frame_bench [LEVEL_ID] [--window] [--size WxH] [--shots DIR]
//   level_frame_bench --all [--size WxH] [--seconds S]
//
// --window shows the frames in an SDL window (run it under xvfb-run without a display); the
// default draws headless. --size sets the frame in pixels (default 540x960). The draw is also set
// against its floor: a memset of the same frame, timed in the same run. --shots saves the frames
// at 1, 3 and 10 s into DIR (level-ID-WxH-Ts.png) to compare the look before and after a change.
// --all plays every level with its solution (12 s by default) and prints a row per level: bodies,
// joints, when it was won, median and p99 of the frame without and with the draw; then names the
// heaviest level by bodies, by joints and by frame cost and plays the costliest again at 1080x1920.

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

// Frame times of one play, in milliseconds.
struct Timing {
  bool won = false;
  float wonAt = 0;
  int width = 0, height = 0;
  std::vector<double> whole;    // frames drawn
  std::vector<float> wholeAt;   // the game time of each of them
  std::vector<double> update;   // frames not drawn
  std::vector<double> playing;  // frames not drawn, from the level's start to the win
};

// Plays `id` with its solution for `seconds`; frames timed with and without the draw.
bool Play(gametest::ScratchRoot& scratch, int id, bool window, int width, int height, float seconds,
          const std::string& shots, Timing& out) {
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
  out = Timing{};
  out.width = renderer->width();
  out.height = renderer->height();
  out.whole.reserve(static_cast<size_t>(frames));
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
    if (!shot) (draw ? out.whole : out.update).push_back(ms);
    if (!shot && draw) out.wholeAt.push_back(Time::unscaledTime());
    if (shot) {
      const std::string file = shots + "/level-" + std::to_string(id) + "-" +
                               std::to_string(width) + "x" + std::to_string(height) + "-" +
                               std::to_string(f / 60) + "s.png";
      if (!renderer->SaveScreenshot(file)) return false;
    }
    game::LevelManager* lm = Levels();
    // The part a player spends moving things: from the level's start to the win.
    if (!draw && !out.won && lm && lm->CurLevelContainer.IsAlive()) out.playing.push_back(ms);
    if (!out.won && lm && lm->isLevelCompleted) out.won = true, out.wonAt = Time::unscaledTime();
  }
  return true;
}

void Print(int id, bool window, const Timing& t) {
  const size_t frames = t.whole.size() + t.update.size();
  std::printf("level %d, %dx%d, %s, %zu frames of 1/60 s (%s)\n", id, t.width, t.height,
              window ? "SDL window, no vsync" : "headless", frames,
              t.won ? ("won at " + std::to_string(t.wonAt) + " s").c_str() : "not won");
  std::printf("  frame with draw:    median %.3f ms  p99 %.3f ms  max %.3f ms  (%zu frames)\n",
              Percentile(t.whole, 0.5), Percentile(t.whole, 0.99), Percentile(t.whole, 1.0),
              t.whole.size());
  if (!t.update.empty())
    std::printf("  frame without draw: median %.3f ms  p99 %.3f ms  max %.3f ms  (%zu frames)\n",
                Percentile(t.update, 0.5), Percentile(t.update, 0.99), Percentile(t.update, 1.0),
                t.update.size());
  const double floor = MemsetFloorMs(t.width, t.height);
  if (!t.update.empty()) {
    const double draw = Percentile(t.whole, 0.5) - Percentile(t.update, 0.5);
    std::printf(
        "  draw (median with - median without): %.3f ms  memset of the frame %.3f ms  "
        "ratio %.1f\n",
        draw, floor, draw / floor);
  }
  if (!t.playing.empty())
    std::printf("  without draw, level start to win: median %.3f ms  p99 %.3f ms  (%zu frames)\n",
                Percentile(t.playing, 0.5), Percentile(t.playing, 0.99), t.playing.size());
  // Which frames make the tail: the slowest drawn ones and when they came.
  std::vector<size_t> order(t.whole.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return t.whole[a] > t.whole[b]; });
  std::printf("  slowest drawn frames (ms at game time s):");
  for (size_t k = 0; k < std::min<size_t>(order.size(), 12); ++k)
    std::printf(" %.2f@%.2f", t.whole[order[k]], t.wholeAt[order[k]]);
  std::printf("\n");
}

// Every shipped level played with its solution for `seconds` at `width` x `height`: one table row
// each, then the heaviest by bodies, by joints and by frame cost, the last played again at
// 1080x1920.
int PlayAll(gametest::ScratchRoot& scratch, int width, int height, float seconds) {
  struct Row {
    Count count;
    Timing timing;
  };
  std::vector<Row> rows;
  std::printf("every level with its solution, %.0f s, headless %dx%d; ms per frame\n", seconds,
              width, height);
  std::printf("  %5s %6s %6s %8s | %17s | %17s\n", "level", "bodies", "joints", "won at",
              "no draw: med  p99", "draw: med    p99");
  for (int id : ShippedIds()) {
    Row row{CountLevel(scratch, id), {}};
    if (!Play(scratch, id, false, width, height, seconds, "", row.timing)) return 1;
    const Timing& t = row.timing;
    char won[16] = "not won";
    if (t.won) std::snprintf(won, sizeof won, "%.2f s", t.wonAt);
    std::printf("  %5d %6zu %6zu %8s | %7.3f %8.3f | %7.3f %8.3f\n", id, row.count.bodies,
                row.count.joints, won, Percentile(t.update, 0.5), Percentile(t.update, 0.99),
                Percentile(t.whole, 0.5), Percentile(t.whole, 0.99));
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return 1;
  auto most = [&](auto key) -> const Row& {
    return *std::max_element(rows.begin(), rows.end(),
                             [&](const Row& a, const Row& b) { return key(a) < key(b); });
  };
  const Row& bodies = most([](const Row& r) { return static_cast<double>(r.count.bodies); });
  const Row& joints = most([](const Row& r) { return static_cast<double>(r.count.joints); });
  const Row& update = most([](const Row& r) { return Percentile(r.timing.update, 0.5); });
  const Row& whole = most([](const Row& r) { return Percentile(r.timing.whole, 0.5); });
  std::printf("heaviest by bodies: level %d (%zu); by joints: level %d (%zu)\n", bodies.count.id,
              bodies.count.bodies, joints.count.id, joints.count.joints);
  std::printf(
      "heaviest by frame cost: level %d without draw (median %.3f ms), level %d with draw "
      "(median %.3f ms)\n",
      update.count.id, Percentile(update.timing.update, 0.5), whole.count.id,
      Percentile(whole.timing.whole, 0.5));
  std::vector<int> again{update.count.id};
  if (whole.count.id != update.count.id) again.push_back(whole.count.id);
  for (int id : again) {
    Timing t;
    if (!Play(scratch, id, false, 1080, 1920, seconds, "", t)) return 1;
    Print(id, false, t);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int level = 0;
  bool window = false;
  int width = 540, height = 960;
  std::string shots;
  bool all = false;
  float seconds = 12.f;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all") == 0) {
      all = true;
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::strtof(argv[++i], nullptr);
      if (!(seconds > 0)) {
        std::fprintf(stderr, "level_frame_bench: --seconds takes a positive number\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--window") == 0) {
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
                     "usage: level_frame_bench [LEVEL_ID] [--window] [--size WxH] [--shots DIR]\n"
                     "       level_frame_bench --all [--size WxH] [--seconds S]\n");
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

  if (all) {
    int rc = PlayAll(scratch, width, height, seconds);
    Resources::UnloadAll();
    return rc;
  }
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
  Timing timing;
  bool ok = Play(scratch, level, window, width, height, 60.f, shots, timing);
  if (ok) Print(level, window, timing);
  Resources::UnloadAll();
  return ok ? 0 : 1;
}
