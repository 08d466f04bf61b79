// The level author's tool: plays levels headless with their recorded solutions.
//
//   leveltool play ID [--shots DIR]   won or not, time to win, largest rope joint error, final
//   hash;
//                                     --shots writes DIR/level-ID-start.png and level-ID-won.png
//   leveltool frame ID T FILE [INPUT] the frame at T s of the solution (or of the INPUT script)
//   leveltool careless ID [--scripts DIR]  each careless input and what it did to the level;
//                                     --scripts writes each input to DIR/careless-ID-N.txt, to
//                                     replay with frame
//   leveltool hashes                  "ID HASH" of every level with a solution (the golden file)
//   leveltool sheet FILE              every level's start frame in the built-in order, one image
//
// Options before the command: --assets-dir DIR (default: this tree's assets).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "game/flow/player_config.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/render/image_sheet.h"
#include "tools/leveltool/level_play.h"

namespace fs = std::filesystem;
using leveltool::LevelPlayer;
using leveltool::PlayResult;

namespace {

// Hashes are taken at the end of this time, so changing it changes the final states and the golden
// file with them.
constexpr float kSolutionSeconds = 12;
constexpr float kStartShotAt = 0.8f;

// Returns 2, so that callers can tell a wrong command line from a failed level, which gives 1.
int Usage() {
  std::fprintf(
      stderr,
      "usage: leveltool [--assets-dir DIR] play ID [--shots DIR] | frame ID T FILE [INPUT] | "
      "careless ID [--scripts DIR] | hashes | sheet FILE\n");
  return 2;
}

// The whole text must be a number from 1 to 1000000: empty text, "12x" and 0 are refused, and `id`
// is then left as it was. A number too big for long is clamped by strtol and fails the range test.
bool ParseId(const char* text, int& id) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 1 || v > 1000000) return false;
  id = static_cast<int>(v);
  return true;
}

// A scratch folder for the runs' data, removed at exit.
struct Scratch {
  // mkdtemp writes the final name into its argument, hence the writable copy with its own
  // terminator. If it fails, `path` stays empty, which main checks.
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "leveltool-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = buf.data();
  }
  ~Scratch() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  fs::path path;
};

int Play(LevelPlayer& player, int id, const std::string& shots) {
  std::string error;
  auto script = leveltool::LoadScript(leveltool::SolutionPath(id), &error);
  if (!script) {
    std::fprintf(stderr, "level %d: no usable solution: %s\n", id, error.c_str());
    return 1;
  }
  std::vector<leveltool::Shot> startShot;
  if (!shots.empty())
    startShot.push_back(
        {kStartShotAt,
         (fs::path(shots) / ("level-" + std::to_string(id) + "-start.png")).string()});
  // Measuring walks the level every frame, so it is on for this run only and off again before the
  // replay for the win shot.
  player.setMeasureJoints(true);
  PlayResult r = player.Play(id, script, kSolutionSeconds, startShot);
  player.setMeasureJoints(false);
  if (!r.started) {
    std::fprintf(stderr, "level %d does not start: %s\n", id, r.error.c_str());
    return 1;
  }
  if (r.won && r.lost)
    std::printf("level %d: won at %.2f s, but a rope was cut at %.2f s first\n", id, r.wonAt,
                r.lostAt);
  else if (r.won)
    std::printf("level %d: won at %.2f s\n", id, r.wonAt);
  else
    std::printf("level %d: NOT won in %.0f s%s\n", id, kSolutionSeconds,
                r.lost ? " (a rope was cut)" : "");
  std::printf("  largest rope joint error %.2f mm\n  final state %s\n", r.jointError * 1000,
              leveltool::HashText(r.stateHash).c_str());
  // The time of the win is known only after the first run, so the level is played again for this
  // shot. A win at 5.0 s is drawn at 6.2 s, in a run that ends at 6.5 s.
  if (!shots.empty() && r.won) {
    std::string won = (fs::path(shots) / ("level-" + std::to_string(id) + "-won.png")).string();
    PlayResult again = player.Play(id, script, r.wonAt + 1.5f, {{r.wonAt + 1.2f, won}});
    r.unsavedShots.insert(r.unsavedShots.end(), again.unsavedShots.begin(),
                          again.unsavedShots.end());
  }
  for (const std::string& f : r.unsavedShots) std::fprintf(stderr, "not saved: %s\n", f.c_str());
  if (!shots.empty()) std::printf("  frames in %s\n", shots.c_str());
  // Success needs a win and every requested image. A cut rope is reported but does not change the
  // result.
  return r.won && r.unsavedShots.empty() ? 0 : 1;
}

int Frame(LevelPlayer& player, int id, float at, const std::string& file, fs::path input) {
  // Without a script of its own, the frame comes from the level's recorded solution.
  if (input.empty()) input = leveltool::SolutionPath(id);
  std::string error;
  auto script = leveltool::LoadScript(input, &error);
  if (!script) {
    std::fprintf(stderr, "level %d: %s\n", id, error.c_str());
    return 1;
  }
  // Plays 0.1 s past the wanted time so that the shot falls inside the run: for 2 s, 126 frames
  // are played and the shot is due at about the 120th. The won and lost notes below cover those
  // extra frames too.
  PlayResult r = player.Play(id, script, at + 0.1f, {{at, file}});
  if (!r.started || !r.unsavedShots.empty()) {
    std::fprintf(stderr, "level %d: no frame at %.2f s %s\n", id, at, r.error.c_str());
    return 1;
  }
  std::printf("level %d at %.2f s: %s%s%s\n", id, at, file.c_str(), r.won ? " (won)" : "",
              r.lost ? " (a rope was cut)" : "");
  return 0;
}

// Plays every careless input in a run of its own, aimed with a layout taken from a separate run
// first. The result is turned round: a win here means the level can be solved without
// understanding it, so any win returns 1.
int Careless(LevelPlayer& player, int id, const std::string& scripts) {
  leveltool::Layout layout = player.LayoutOf(id);
  if (!layout.loaded) {
    std::fprintf(stderr, "level %d does not load\n", id);
    return 1;
  }
  int wins = 0;
  int n = 0;
  for (const auto& input : leveltool::CarelessInputs(layout)) {
    PlayResult r = player.Play(id, platform::InputScript::Parse(input.script), input.seconds);
    std::string saved;
    // The number follows the order of CarelessInputs and starts at 1, so level 7 gives
    // careless-7-1.txt for doing nothing.
    if (!scripts.empty()) {
      fs::path file = fs::path(scripts) /
                      ("careless-" + std::to_string(id) + "-" + std::to_string(++n) + ".txt");
      std::ofstream out(file);
      out << input.script;
      saved = out ? "  " + file.string() : "  (cannot write " + file.string() + ")";
    }
    std::printf("level %d, %-36s %s%s\n", id, (input.name + ":").c_str(),
                r.won ? "WON" : (r.lost ? "lost (rope cut)" : "not won"), saved.c_str());
    wins += r.won;
  }
  return wins ? 1 : 0;
}

// Hash lines go to stdout and complaints to stderr, so redirected output holds only the lines of
// the golden file. A level without a usable solution is skipped and makes the status 1, but the
// others are still played.
int Hashes(LevelPlayer& player) {
  int status = 0;
  for (int id : leveltool::LevelIds()) {
    auto script = leveltool::LoadScript(leveltool::SolutionPath(id));
    if (!script) {
      std::fprintf(stderr, "level %d has no usable solution\n", id);
      status = 1;
      continue;
    }
    // The same script and length as in Play, so both commands report the state at the same moment.
    PlayResult r = player.Play(id, script, kSolutionSeconds);
    std::printf("%d %s\n", id, leveltool::HashText(r.stateHash).c_str());
  }
  return status;
}

int Sheet(LevelPlayer& player, const std::string& out, const fs::path& scratch) {
  std::vector<int> ids;
  // Keeps the first place of an id that comes up again: 3, 1, 3 gives 3, 1. It also stops the
  // second loop from adding ordered levels twice.
  std::set<int> seen;
  // If the order does not parse, the sheet simply holds all levels in ascending order.
  if (auto order = game::LevelOrderData::Parse(game::PlayerConfig::initialLevelOrderText()))
    for (int id : order->LevelOrderList)
      if (seen.insert(id).second) ids.push_back(id);
  // Levels not in the order yet come last.
  for (int id : leveltool::LevelIds())
    if (seen.insert(id).second) ids.push_back(id);
  std::vector<platform::SheetImage> images;
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string file = (scratch / ("start-" + std::to_string(ids[i]) + ".png")).string();
    // No input is given, so the picture shows the level untouched. One level without a picture
    // ends the whole command, and no sheet is written.
    PlayResult r = player.Play(ids[i], std::nullopt, kStartShotAt + 0.1f, {{kStartShotAt, file}});
    if (!r.started || !r.unsavedShots.empty()) {
      std::fprintf(stderr, "level %d: no start frame %s\n", ids[i], r.error.c_str());
      return 1;
    }
    // The label starts with the place in the sheet, counted from 1, and then gives the level id,
    // such as "1. Level 7".
    images.push_back({file, std::to_string(i + 1) + ". Level " + std::to_string(ids[i])});
  }
  std::string error;
  // The start frames are files in the scratch folder, so that folder must last until the sheet has
  // been saved.
  if (!platform::SaveImageSheet(images, 8, 180, out, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%zu levels in %s\n", images.size(), out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t a = 0;
  // The root has to be set before any command looks up levels or solutions.
  if (a + 1 < args.size() && args[a] == "--assets-dir") {
    platform::Resources::SetRoot(args[a + 1]);
    a += 2;
  }
  if (a >= args.size()) return Usage();
  // From here on `a` is the index of the first argument after the command.
  const std::string command = args[a++];
  // The game's own log lines would bury the figures; errors still show.
  platform::Debug::SetSink([](platform::LogChannel channel, std::string_view text) {
    if (channel == platform::LogChannel::Error)
      std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  });
  // Declared before the player and so destroyed after it; the folder outlives every run.
  Scratch scratch;
  if (scratch.path.empty()) {
    std::fprintf(stderr, "cannot make a scratch folder\n");
    return 1;
  }
  LevelPlayer player(scratch.path);
  int id = 0;
  // An id that does not parse makes the condition false, and control falls through to the usage
  // text at the end. The other commands with an id work the same way.
  if (command == "play" && a < args.size() && ParseId(args[a].c_str(), id)) {
    std::string shots;
    if (a + 1 < args.size()) {
      // After the id comes either nothing or exactly "--shots DIR". With the id at index `a`, that
      // makes a + 3 arguments in all.
      if (a + 3 != args.size() || args[a + 1] != "--shots") return Usage();
      shots = args[a + 2];
    }
    if (!shots.empty()) fs::create_directories(shots);
    return Play(player, id, shots);
  }
  // The two size tests together allow three or four arguments: id, time and file, then perhaps an
  // input script.
  if (command == "frame" && a + 3 <= args.size() && a + 4 >= args.size() &&
      ParseId(args[a].c_str(), id)) {
    char* end = nullptr;
    float at = std::strtof(args[a + 1].c_str(), &end);
    // The range test is written as a negation so that "nan", which strtof accepts, is refused:
    // every comparison with it is false.
    if (*end || !(at >= 0 && at < 600)) return Usage();
    return Frame(player, id, at, args[a + 2], a + 4 == args.size() ? args[a + 3] : "");
  }
  if (command == "careless" && a < args.size() && ParseId(args[a].c_str(), id)) {
    std::string scripts;
    if (a + 1 < args.size()) {
      if (a + 3 != args.size() || args[a + 1] != "--scripts") return Usage();
      scripts = args[a + 2];
      std::error_code ec;
      // A folder that already exists is not an error here. Making it before the runs means a bad
      // path is reported at once, not after playing the level.
      fs::create_directories(scripts, ec);
      if (ec) {
        std::fprintf(stderr, "cannot make %s: %s\n", scripts.c_str(), ec.message().c_str());
        return 1;
      }
    }
    return Careless(player, id, scripts);
  }
  // These commands need an exact number of arguments, so anything extra leads to the usage text.
  if (command == "hashes" && a == args.size()) return Hashes(player);
  if (command == "sheet" && a + 1 == args.size()) return Sheet(player, args[a], scratch.path);
  return Usage();
}
