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
  bool help = false;
};

// Parses argv; on a bad argument returns nullopt and fills `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

const char* Usage();

}  // namespace app
