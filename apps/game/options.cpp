/*
 * Turns the argument list into an Options value with CLI11, then tests the paths it names on disk.
 * Plain texts and flags go straight into Options; values with a range or format wait as text in
 * RawValues until the parse has succeeded and CheckValues converts them. The help text and the
 * parser are built by the same Describe, so they list the same options. CheckPaths is a separate,
 * later call because it needs the final data folder, which the caller knows only after parsing. A
 * refusal comes back as a message in `error`; nothing here prints.
 */
#include "apps/game/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace app {
namespace {
// The whole text must be used up: "2.5" passes, while "2.5s" stops at the 's' and fails. `out` is
// written even on failure, so callers look at the result first.
bool ToDouble(const std::string& s, double& out) {
  char* end = nullptr;
  // strtod reports a range error through errno but never clears it; a stale ERANGE would refuse a
  // good number.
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
// Seven days are 604800 s, so at 60 frames per second the limit is 36288000 frames.
constexpr long kMaxFrames = static_cast<long>(kMaxRunSeconds * 60);
}  // namespace

namespace {

constexpr const char* kFooter =
    "The SDK's requests are sealed with the payload key: settings member PayloadKey, or the\n"
    "environment variable that PayloadKeyEnv names (RIX_PAYLOAD_KEY by default). scripts/run\n"
    "starts the local backend and provides both. Ctrl+C or SIGTERM ends the run as quitting\n"
    "does. Exit status: 0 done, 1 the run failed, 2 a bad command line or data folder.";

// The values that need more than a type are taken as text and checked after parsing, so each
// refusal names its option and the range it takes.
struct RawValues {
  // An empty text means the option was not given; CheckValues then leaves the member of Options at
  // its default.
  std::string frames, seconds, fixedDt, window;
  std::vector<std::string> screenshots;
};

// CLI11 prints a description on one line; broken here it keeps to the terminal's width, each
// further line indented under the first.
std::string Wrap(const std::string& text) {
  // Counts the characters of the description alone, without the option column to its left.
  constexpr size_t kWidth = 74;
  std::string out, word;
  size_t line = 0;
  // Ends the current word and places it. The 1 is the joining space: with 70 characters on the
  // line a word of 3 still fits (74), one of 4 starts a new line. A word longer than the width is
  // not split, and the test for line > 0 keeps it from leaving an empty first line. Runs of spaces
  // collapse, since an empty word returns at once.
  auto flush = [&] {
    if (word.empty()) return;
    if (line > 0 && line + 1 + word.size() > kWidth) {
      out += '\n';
      line = 0;
    } else if (line > 0) {
      out += ' ';
      ++line;
    }
    out += word;
    line += word.size();
    word.clear();
  };
  for (char c : text) {
    if (c == ' ')
      flush();
    else
      word += c;
  }
  // The last word has no space after it and would be lost without this call.
  flush();
  return out;
}

// CLI11 keeps references to the members of `o` and `raw` and writes to them while parsing, so both
// must outlive the parse.
void Describe(CLI::App& cli, Options& o, RawValues& raw) {
  cli.set_help_flag("--help,-h", "print this text");
  cli.footer(kFooter);
  cli.get_formatter()->column_width(24);
  cli.add_option("--data-dir", o.dataDir,
                 "where the game keeps what it stores (prefs.json, the services' records); made "
                 "when missing, and must be writable")
      ->type_name("DIR");
  cli.add_option("--settings", o.settingsFile,
                 "SDK settings that override assets/settings/RIXSettings.json member by member "
                 "(scripts/run writes one pointing at the local backend)")
      ->type_name("FILE");
  cli.add_flag("--headless", o.headless,
               "no window: frames are drawn off screen and step a fixed time");
  auto* frames = cli.add_option("--frames", raw.frames,
                                "stop after N frames (0 to " + std::to_string(kMaxFrames) + ")")
                     ->type_name("N");
  auto* seconds = cli.add_option("--seconds", raw.seconds,
                                 "stop after S seconds of game time (0 to " +
                                     std::to_string(static_cast<long>(kMaxRunSeconds)) + ")")
                      ->type_name("S");
  // The exclusion works both ways: giving both limits, in either order, is a parse error.
  frames->excludes(seconds);
  cli.add_option("--fixed-dt", raw.fixedDt,
                 "step this frame time (0 < SEC <= 1) even in a window; headless runs step 1/60 s "
                 "unless told otherwise")
      ->type_name("SEC");
  cli.add_option("--input", o.inputFile,
                 "replay pointer input, one event a line: TIME down|move|up X Y, TIME in seconds "
                 "from the game scene's first frame (the sandbox's first frame with --scene "
                 "sandbox), X Y in reference-canvas pixels (1080 x 1920, origin bottom left)")
      ->type_name("FILE");
  // A vector option would otherwise take the plain words after it as further values. With extra
  // arguments off, each --screenshot takes one value and a stray word is refused.
  cli.add_option("--screenshot", raw.screenshots,
                 "save a PNG of the frame at T seconds of game time since start; may be given more "
                 "than once, works headless")
      ->type_name("T:FILE")
      ->allow_extra_args(false);
  cli.add_option("--log-level", o.logLevel,
                 "SDK log threshold: error, warning, info or debug (or 0 to 3)")
      ->type_name("LEVEL");
  cli.add_option("--window", raw.window,
                 "window or off-screen size in pixels (64 to 8192 each; 540x960)")
      ->type_name("WxH");
  cli.add_option("--scene", o.scene, "'sandbox' opens the engine sandbox instead of the game")
      ->type_name("NAME");
  cli.add_option("--assets-dir", o.assetsDir,
                 "the assets folder; without it GAME_ASSETS_DIR, then the installed layout beside "
                 "the executable, then the source tree's assets")
      ->type_name("DIR");
  cli.add_flag("--release", o.release, "play as a release build: the debug panel is hidden");
  // Must come after the last option is added, or later descriptions would stay unwrapped.
  for (CLI::Option* option : cli.get_options())
    option->description(Wrap(option->get_description()));
}

// Stops at the first bad value. `o` may be partly filled by then, which is harmless because
// ParseOptions returns nullopt instead of it.
bool CheckValues(const RawValues& raw, Options& o, std::string& error) {
  double s;
  long n;
  if (!raw.frames.empty()) {
    if (!ToLong(raw.frames, n) || n < 0 || n > kMaxFrames) {
      error = "--frames needs a whole number from 0 to " + std::to_string(kMaxFrames) + ", got '" +
              raw.frames + "'";
      return false;
    }
    // Zero is kept as a set limit, different from no limit: the main loop then ends before its
    // first frame.
    o.frames = n;
  }
  if (!raw.seconds.empty()) {
    if (!ToDouble(raw.seconds, s) || s < 0 || s > kMaxRunSeconds) {
      error = "--seconds needs a number of seconds from 0 to " +
              std::to_string(static_cast<long>(kMaxRunSeconds)) + ", got '" + raw.seconds + "'";
      return false;
    }
    o.seconds = s;
  }
  if (!raw.fixedDt.empty()) {
    // Zero is refused here, though --frames and --seconds accept it: a step of zero would give a
    // frame no time to advance by.
    if (!ToDouble(raw.fixedDt, s) || s <= 0 || s > 1) {
      error = "--fixed-dt needs a frame time in seconds (0 < SEC <= 1), got '" + raw.fixedDt + "'";
      return false;
    }
    o.fixedDt = s;
  }
  for (const std::string& v : raw.screenshots) {
    // The first colon splits, so the file name may hold more of them: "2.5:a:b.png" is 2.5 s and
    // "a:b.png". "2:" has no file and ":a.png" no time; both are refused.
    auto colon = v.find(':');
    if (colon == std::string::npos || colon + 1 >= v.size() || !ToDouble(v.substr(0, colon), s) ||
        s < 0 || s > kMaxRunSeconds) {
      error = "--screenshot needs T:FILE with T in seconds from 0 to " +
              std::to_string(static_cast<long>(kMaxRunSeconds)) + ", got '" + v + "'";
      return false;
    }
    o.screenshots.push_back({s, v.substr(colon + 1)});
  }
  if (!raw.window.empty()) {
    auto x = raw.window.find('x');
    long w, h;
    // The order matters: w and h are unset until both conversions succeed, so the range tests come
    // last. "540x960x2" fails because "960x2" is not a whole number. Checking the range as long
    // keeps the casts to int below from losing anything.
    if (x == std::string::npos || !ToLong(raw.window.substr(0, x), w) ||
        !ToLong(raw.window.substr(x + 1), h) || w < 64 || h < 64 || w > 8192 || h > 8192) {
      error = "--window needs WxH, got '" + raw.window + "'";
      return false;
    }
    o.windowWidth = static_cast<int>(w);
    o.windowHeight = static_cast<int>(h);
  }
  return true;
}

}  // namespace

std::string Usage() {
  CLI::App cli("The rope puzzle game and its publisher SDK.", "game");
  Options o;
  RawValues raw;
  Describe(cli, o, raw);
  return cli.help();
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
  CLI::App cli("The rope puzzle game and its publisher SDK.", "game");
  Options o;
  RawValues raw;
  Describe(cli, o, raw);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // CallForHelp derives from ParseError, so its handler must stand first; otherwise --help would
  // end as an error.
  try {
    cli.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // Returns before CheckValues, so "--help --frames abc" still shows the help.
    o.help = true;
    return o;
  } catch (const CLI::ParseError& e) {
    error = e.what();
    return std::nullopt;
  }
  if (!CheckValues(raw, o, error)) return std::nullopt;
  return o;
}

// Not a pure check: it creates the data folder, and the folder stays even when a later test fails.
bool CheckPaths(const Options& o, const std::string& dataDir, std::string& error) {
  namespace fs = std::filesystem;
  if (!o.inputFile.empty()) {
    std::error_code ec;
    // Follows links: a link to a regular file passes, a dangling one counts as missing.
    auto status = fs::status(o.inputFile, ec);
    if (!fs::exists(status)) {
      error = "--input " + o.inputFile + " does not exist";
      return false;
    }
    // Has to come before the open below, which would block on a named pipe until a writer appears.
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
  // The error code decides, not the return value, which is also false when the folder already
  // exists.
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
  // mkstemp picks an unused name, so no existing file is touched, and writes it into `probe`,
  // which the unlink below relies on.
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
