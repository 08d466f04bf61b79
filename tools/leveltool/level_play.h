#pragma once
// Plays one level headless in the real game scenes (loader, game scene, HUD) the way the replay
// tests and the level tool do: a fresh data folder and stores per run, the level chosen through the
// test flag, a pointer script replayed with a fixed frame time. A run reports whether and when the
// level was won or lost, the largest gap of any rope hinge before the win, and a hash of every
// body's final state, so the same run always gives the same figures.
//
// The careless inputs are what a player who has not understood the level does: nothing, the part
// nearest the claw dragged straight down or straight into the claw, and seeded random drags.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/math.h"
#include "platform/input/input_script.h"

namespace leveltool {

namespace fs = std::filesystem;

inline constexpr float kFrame = 1.f / 60.f;

struct Shot {
  float time = 0;  // seconds since the run started
  std::string file;
};

// A part the finger can take hold of, where it was when the level had settled.
struct Touchable {
  std::string name;
  platform::Vector3 world;
  platform::Vector2 canvas;  // reference-canvas pixels
};

struct PlayResult {
  bool started = false;
  std::string error;  // why the run did not start
  bool won = false;
  float wonAt = -1;
  bool lost = false;  // a rope was cut
  float lostAt = -1;
  bool noticeShown = false;  // the restart button pulses
  float noticeAt = -1;
  float jointError = 0;  // metres, the largest rope hinge gap up to the win (when measured)
  uint64_t stateHash = 0;
  std::vector<std::string> unsavedShots;
  // Every touchable part still in the level at the end.
  std::vector<Touchable> partsAtEnd;
};

struct Layout {
  bool loaded = false;
  int enemySaws = 0;
  std::vector<Touchable> parts;
  platform::Vector3 clawWorld;
  platform::Vector2 claw;  // the claw's rope capture zone, reference-canvas pixels
};

struct CarelessInput {
  std::string name;
  std::string script;  // replay format
  float seconds = 0;   // how long to play it
};

class LevelPlayer {
 public:
  // Data folders go under `scratch`, which must exist; levels come from the resource root as set.
  explicit LevelPlayer(fs::path scratch);

  // Plays `levelId` for `seconds` of frames with `script` (none: no input), saving each shot at
  // its time (only those frames are drawn).
  PlayResult Play(int levelId, const std::optional<platform::InputScript>& script, float seconds,
                  const std::vector<Shot>& shots = {});
  // Where the touchable parts and the claw are 0.5 s after the level starts.
  Layout LayoutOf(int levelId);
  // Whether runs measure jointError: a walk of the whole level every frame, which the replay
  // tests do not need.
  void setMeasureJoints(bool on) { measureJoints_ = on; }

 private:
  fs::path NextDataDir();
  fs::path scratch_;
  int runs_ = 0;
  bool measureJoints_ = false;
};

// Ids of the "Levels/Level_<id>" templates under the resource root, ascending.
std::vector<int> LevelIds();
// <root>/Levels/Solutions/Level_<id><suffix>.txt (suffix "" for the solution, ".lose" for the
// losing line).
fs::path SolutionPath(int levelId, const std::string& suffix = "");
// The parsed file, or nothing with `error` set when it cannot be read or has bad lines.
std::optional<platform::InputScript> LoadScript(const fs::path& file, std::string* error = nullptr);

// The fixed careless inputs for a level laid out as `layout`.
std::vector<CarelessInput> CarelessInputs(const Layout& layout);

// "0123456789abcdef" form of a state hash, as the golden file stores it.
std::string HashText(uint64_t hash);

}  // namespace leveltool
