#include "apps/game/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace app {
namespace {
bool ToDouble(const std::string& s, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(s.c_str(), &end);
  // Overflow ("1e309") reads as infinity; "nan" and "inf" read as themselves: none is a time.
  return !s.empty() && end && *end == '\0' && errno != ERANGE && std::isfinite(out);
}
bool ToLong(const std::string& s, long& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}
std::string ErrnoText(int err) {
  return std::error_code(err, std::generic_category()).message();
}
constexpr long kMaxFrames = static_cast<long>(kMaxRunSeconds * 60);
}  // namespace

const char* Usage() {
  return "usage: game [--data-dir DIR] [--settings FILE] [--headless] [--frames N | --seconds S]\n"
         "            [--fixed-dt SEC] [--input FILE] [--screenshot T:FILE]... [--log-level "
         "LEVEL]\n"
         "            [--window WxH] [--scene NAME] [--assets-dir DIR] [--release]\n"
         "\n"
         "  --data-dir DIR       where the game keeps what it stores (prefs.json, the services'\n"
         "                       records); made when missing, and must be writable\n"
         "  --settings FILE      SDK settings that override assets/settings/RIXSettings.json "
         "member\n"
         "                       by member (scripts/run writes one pointing at the local backend)\n"
         "  --headless           no window: frames are drawn off screen and step a fixed time\n"
         "  --frames N           stop after N frames (0 to 10080000)\n"
         "  --seconds S          stop after S seconds of game time (0 to 604800)\n"
         "  --fixed-dt SEC       step this frame time (0 < SEC <= 1) even in a window; headless\n"
         "                       runs step 1/60 s unless told otherwise\n"
         "  --input FILE         replay pointer input, one event a line: TIME down|move|up X Y,\n"
         "                       TIME in seconds from the game scene's first frame (the sandbox's\n"
         "                       first frame with --scene sandbox), X Y in reference-canvas "
         "pixels\n"
         "                       (1080 x 1920, origin bottom left)\n"
         "  --screenshot T:FILE  save a PNG of the frame at T seconds of game time since start;\n"
         "                       may be given more than once, works headless\n"
         "  --log-level LEVEL    SDK log threshold: error, warning, info or debug (or 0 to 3)\n"
         "  --window WxH         window or off-screen size in pixels (64 to 8192 each; 540x960)\n"
         "  --scene NAME         'sandbox' opens the engine sandbox instead of the game\n"
         "  --assets-dir DIR     the assets folder; without it GAME_ASSETS_DIR, then the "
         "installed\n"
         "                       layout beside the executable, then the source tree's assets\n"
         "  --release            play as a release build: the debug panel is hidden\n"
         "  --help, -h           print this text\n"
         "\n"
         "The SDK's requests are sealed with the payload key: settings member PayloadKey, or the\n"
         "environment variable that PayloadKeyEnv names (RIX_PAYLOAD_KEY by default). scripts/run\n"
         "starts the local backend and provides both. Ctrl+C or SIGTERM ends the run as quitting\n"
         "does. Exit status: 0 done, 1 the run failed, 2 a bad command line or data folder.\n";
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--release") {
      o.release = true;
    } else if (a == "--data-dir") {
      if (!value(o.dataDir)) return std::nullopt;
    } else if (a == "--settings") {
      if (!value(o.settingsFile)) return std::nullopt;
    } else if (a == "--input") {
      if (!value(o.inputFile)) return std::nullopt;
    } else if (a == "--log-level") {
      if (!value(o.logLevel)) return std::nullopt;
    } else if (a == "--assets-dir") {
      if (!value(o.assetsDir)) return std::nullopt;
    } else if (a == "--scene") {
      if (!value(o.scene)) return std::nullopt;
    } else if (a == "--frames") {
      long n;
      if (!value(v)) return std::nullopt;
      if (!ToLong(v, n) || n < 0 || n > kMaxFrames) {
        error = "--frames needs a whole number from 0 to " + std::to_string(kMaxFrames) +
                ", got '" + v + "'";
        return std::nullopt;
      }
      o.frames = n;
    } else if (a == "--seconds") {
      double s;
      if (!value(v)) return std::nullopt;
      if (!ToDouble(v, s) || s < 0 || s > kMaxRunSeconds) {
        error = "--seconds needs a number of seconds from 0 to " +
                std::to_string(static_cast<long>(kMaxRunSeconds)) + ", got '" + v + "'";
        return std::nullopt;
      }
      o.seconds = s;
    } else if (a == "--fixed-dt") {
      double s;
      if (!value(v)) return std::nullopt;
      if (!ToDouble(v, s) || s <= 0 || s > 1) {
        error = "--fixed-dt needs a frame time in seconds (0 < SEC <= 1), got '" + v + "'";
        return std::nullopt;
      }
      o.fixedDt = s;
    } else if (a == "--screenshot") {
      if (!value(v)) return std::nullopt;
      auto colon = v.find(':');
      double t;
      if (colon == std::string::npos || colon + 1 >= v.size() || !ToDouble(v.substr(0, colon), t) ||
          t < 0 || t > kMaxRunSeconds) {
        error = "--screenshot needs T:FILE with T in seconds from 0 to " +
                std::to_string(static_cast<long>(kMaxRunSeconds)) + ", got '" + v + "'";
        return std::nullopt;
      }
      o.screenshots.push_back({t, v.substr(colon + 1)});
    } else if (a == "--window") {
      if (!value(v)) return std::nullopt;
      auto x = v.find('x');
      long w, h;
      if (x == std::string::npos || !ToLong(v.substr(0, x), w) || !ToLong(v.substr(x + 1), h) ||
          w < 64 || h < 64 || w > 8192 || h > 8192) {
        error = "--window needs WxH, got '" + v + "'";
        return std::nullopt;
      }
      o.windowWidth = static_cast<int>(w);
      o.windowHeight = static_cast<int>(h);
    } else {
      error = "unknown argument '" + a + "'";
      return std::nullopt;
    }
  }
  if (o.frames && o.seconds) {
    error = "--frames and --seconds exclude each other";
    return std::nullopt;
  }
  return o;
}

bool CheckPaths(const Options& o, const std::string& dataDir, std::string& error) {
  namespace fs = std::filesystem;
  if (!o.inputFile.empty()) {
    std::error_code ec;
    auto status = fs::status(o.inputFile, ec);
    if (!fs::exists(status)) {
      error = "--input " + o.inputFile + " does not exist";
      return false;
    }
    if (!fs::is_regular_file(status)) {
      error = "--input " + o.inputFile + " is not a file";
      return false;
    }
    int fd = ::open(o.inputFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = "--input " + o.inputFile + " cannot be read: " + ErrnoText(errno);
      return false;
    }
    ::close(fd);
  }
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  if (ec) {
    error = "the data folder " + dataDir + " cannot be made: " + ec.message();
    return false;
  }
  if (!fs::is_directory(dataDir, ec)) {
    error = "the data folder " + dataDir + " is not a folder";
    return false;
  }
  // Permission bits do not tell (root, read-only mounts): only a file made there does.
  std::string probe = (fs::path(dataDir) / ".write-test-XXXXXX").string();
  int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    error = "the data folder " + dataDir + " is not writable: " + ErrnoText(errno);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace app
