#pragma once
// The game executable's command line.
#include <optional>
#include <string>
#include <vector>

namespace app {

struct ScreenshotRequest {
  double time = 0;
  std::string file;
};

struct Options {
  std::string dataDir;
  std::string settingsFile;
  bool headless = false;
  std::optional<long> frames;
  std::optional<double> seconds;
  std::optional<double> fixedDt;  // frame time of a deterministic run
  std::string inputFile;
  std::vector<ScreenshotRequest> screenshots;
  std::string logLevel;
  int windowWidth = 540;
  int windowHeight = 960;
  std::string scene;      // "sandbox" or the game; empty = the default
  std::string assetsDir;  // empty: GAME_ASSETS_DIR, then beside the executable (FindAssets)
  bool release = false;   // play as a release build: no debug panel
  bool help = false;
};

// The longest run --seconds, --frames (at 60 per second) and --screenshot times may ask for.
inline constexpr double kMaxRunSeconds = 7 * 24 * 3600.0;

// Parses the arguments after the program name; on a bad one returns nullopt and fills `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

// Checks what the options name on disk: the input file is a readable file, and the data folder
// (made when missing) takes a new file. False with `error` naming the problem otherwise.
bool CheckPaths(const Options& options, const std::string& dataDir, std::string& error);

// The full usage: every option with its explanation, then how the payload key is provided.
std::string Usage();

}  // namespace app
