// The game executable from the outside: what it refuses before a run (status 2 with the
// reason), what it says about its settings, and how a signal ends a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/backend/test_support.h"

// Drives the built game through its command line and judges it by exit status, printed text and
// saved files. The fixture writes a settings file into a temporary folder, and each test passes
// its path with --settings to a GameProcess, which spawns the executable and collects its output.
// Tests that need no server use settings aimed at a closed port; the signal test uses a
// TestBackend and watches the requests it receives. Output is judged after Finish, which drains
// the pipe before it reaps the child.
extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The game as a child process without a display, its standard output and error read as lines.
class GameProcess {
 public:
  // Both output streams share one pipe, so output() holds them in the order they were written. The
  // child inherits the caller's environment except for the display variables and RIX_PAYLOAD_KEY,
  // which would otherwise make results depend on the machine running the tests.
  GameProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> argv = {GAME_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
          entry.rfind("RIX_PAYLOAD_KEY=", 0) == 0)
        continue;
      env.push_back(entry);
    }
    // Added after the filter, so a test can still supply its own RIX_PAYLOAD_KEY.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // These arrays point into the strings of argv and env, which must stay unchanged until the
    // spawn call has returned. The null entry marks the end of each array.
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (posix_spawn(&pid_, GAME_EXE, &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or read would never report the end of the
    // output after the child exits.
    close(fds[1]);
    fd_ = fds[0];
  }
  ~GameProcess() {
    // Covers a test that leaves early, for instance on a failed ASSERT. A reaped child is skipped
    // because its pid may already belong to another process.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (fd_ >= 0) close(fd_);
  }

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // Reads until `pred` holds for the output so far, the output ends, or `seconds` pass.
  template <class Pred>
  bool ReadUntil(Pred pred, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!pred(output_)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The predicate gets a last look at what has arrived, so text that came just before the
      // deadline or the end still counts.
      if (left <= 0 || eof_) return pred(output_);
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the time left is worked out afresh
      // from the fixed deadline.
      if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        eof_ = true;
      } else {
        output_.append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }
  // Reads to the end and reaps the process: the exit status, or -signal when a signal ended it.
  int Finish(double seconds = 600) {
    // The predicate never holds, so this reads until the output ends or the time is up. Draining
    // comes before waiting because a child blocked on a full pipe could not exit.
    ReadUntil([](const std::string&) { return false; }, seconds);
    return Wait();
  }

 private:
  int Wait() {
    int status = 0;
    // -1000 lies outside both exit statuses (0 to 255) and negated signal numbers, so it cannot be
    // mistaken for either.
    if (waitpid(pid_, &status, 0) != pid_) return -1000;
    reaped_ = true;
    // An exit with status 2 gives 2; death by SIGTERM gives -15.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool eof_ = false;
  bool reaped_ = false;
  std::string output_;
};

std::string FirstLine(const std::string& text) {
  // Without a newline, find returns npos and the whole text is returned.
  return text.substr(0, text.find('\n'));
}

// The first line the executable itself wrote.
std::string GameLine(const std::string& text) {
  // Matches the prefix only at the start of a line. In "x\ngame: bad\n" the search finds the
  // newline at 1, the step below moves to 2, and the result is "game: bad".
  size_t at = text.rfind("game: ", 0) == 0 ? 0 : text.find("\ngame: ");
  if (at == std::string::npos) return {};
  if (at > 0) ++at;
  return text.substr(at, text.find('\n', at) - at);
}

class GameCommandLine : public ::testing::Test {
 protected:
  // Settings whose services point at a closed local port, with `extra` members on top.
  std::string ClosedPortSettings(const json& extra = json::object()) {
    const std::string closed = "https://127.0.0.1:1";
    json paths;
    for (const char* name :
         {"GDPRGetConsent", "GDPRSetConsent", "GameConfig", "Analytics", "GeoLocation",
          "CrossPromo", "Stepback", "LtvRange", "D0Range", "InitGA"})
      paths[name] = closed + "/" + name;
    json settings = {{"HttpPaths", paths},
                     {"RemoteConfigUrl", closed + "/remote-config"},
                     {"TrackerPort", 1},
                     {"PayloadKey", std::string(32, 'k')}};
    // Replaces whole top-level members: an `extra` with PayloadKey overrides the one above, and
    // one with HttpPaths would drop all the paths built here.
    settings.update(extra);
    const std::string file = (dir_ / "settings.json").string();
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // game is started on it.
    std::ofstream(file) << settings.dump();
    return file;
  }
  // Settings pointing every service at `backend`, the key in COMMAND_LINE_TEST_KEY.
  std::string BackendSettings(backend::TestBackend& backend, const std::string& name) {
    json settings = backend.GameSettings("COMMAND_LINE_TEST_KEY");
    const std::string file = (dir_ / name).string();
    std::ofstream(file) << settings.dump();
    return file;
  }
  std::string Data(const std::string& name = "data") { return (dir_ / name).string(); }

  // Must stay declared before dir_, which is initialised from it.
  test_support::TempDir tmp_{"game-cli"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(GameCommandLine, RefusesWhatItCannotUseWithStatusTwo) {
  const std::string settings = ClosedPortSettings();
  // A regular file where the last case needs a parent folder, so "file/data" cannot be created.
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* mentions;
  };
  // 1e309 is beyond the largest double, about 1.8e308. Only the last case brings its own
  // --data-dir; the loop adds a usable one to the others.
  const Case cases[] = {
      {"nan seconds", {"--headless", "--seconds", "nan"}, "--seconds"},
      {"overflowing seconds", {"--headless", "--seconds", "1e309"}, "--seconds"},
      {"input is a folder", {"--headless", "--input", dir_.string()}, "is not a file"},
      {"data folder cannot be made",
       {"--headless", "--frames", "1", "--data-dir", (dir_ / "file" / "data").string()},
       "data folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--settings", settings});
    if (std::find(args.begin(), args.end(), "--data-dir") == args.end())
      args.insert(args.end(), {"--data-dir", Data()});
    GameProcess game(args);
    EXPECT_EQ(game.Finish(), 2) << game.output();
    // Searches only the executable's own line, so a match elsewhere in the output does not count.
    // If there is no such line, GameLine returns an empty string and the check fails.
    EXPECT_NE(GameLine(game.output()).find(c.mentions), std::string::npos) << game.output();
  }
}

TEST_F(GameCommandLine, WithoutAPayloadKeyTheFirstLineSaysWhatIsMissing) {
  const std::string settings =
      ClosedPortSettings({{"PayloadKey", ""}, {"PayloadKeyEnv", "RIX_PAYLOAD_KEY"}});
  GameProcess game({"--headless", "--seconds", "2", "--settings", settings, "--data-dir", Data()});
  EXPECT_EQ(game.Finish(), 2) << game.output();
  const std::string first = FirstLine(game.output());
  EXPECT_EQ(first.rfind("game: no payload key", 0), 0u) << game.output();
  EXPECT_NE(first.find("RIX_PAYLOAD_KEY"), std::string::npos) << first;
  EXPECT_NE(first.find("scripts/run"), std::string::npos) << first;
  EXPECT_EQ(game.output().find("256 bit"), std::string::npos) << game.output();

  // "tooshort" has eight letters, the count the message must report.
  GameProcess shortKey(
      {"--headless", "--seconds", "2", "--settings", settings, "--data-dir", Data()},
      {"RIX_PAYLOAD_KEY=tooshort"});
  EXPECT_EQ(shortKey.Finish(), 2) << shortKey.output();
  EXPECT_NE(FirstLine(shortKey.output()).find("is 8 characters; it must be 32"), std::string::npos)
      << shortKey.output();
  EXPECT_EQ(shortKey.output().find("tooshort"), std::string::npos);  // a key is never printed
}

TEST_F(GameCommandLine, AMisspeltSettingsMemberIsNamedAtStart) {
  const std::string settings = ClosedPortSettings({{"LogLevl", "Debug"}});
  GameProcess game({"--headless", "--frames", "3", "--settings", settings, "--data-dir", Data()});
  // An unknown member is reported but does not stop the run: the three frames finish with status
  // 0.
  EXPECT_EQ(game.Finish(), 0) << game.output();
  EXPECT_NE(game.output().find("Settings member LogLevl is not one the SDK knows"),
            std::string::npos)
      << game.output();
}

// SIGTERM (and Ctrl+C) take the quitting path: the pause hook, the senders' quit and a final
// save, and the exit is clean instead of death by the signal.
TEST_F(GameCommandLine, SigtermEndsTheRunTheWayQuittingDoes) {
  // Each signal gets a new backend and its own data folder, so the second round cannot pass on
  // requests or a prefs.json left by the first.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    backend::TestBackend backend;
    // Analytics requests are answered with 500, so the signal arrives while no analytics delivery
    // has succeeded.
    backend::ReplyRule failing;
    failing.status = 500;
    failing.body = "down";
    backend->SetReply("/analytics/v3", failing);
    const std::string data = Data(sig == SIGTERM ? "term" : "int");
    // The 600-second run is far longer than the wait below, so it is the signal that ends it. The
    // key travels in the variable that BackendSettings names.
    GameProcess game({"--headless", "--seconds", "600", "--settings",
                      BackendSettings(backend, "s.json"), "--data-dir", data},
                     {"COMMAND_LINE_TEST_KEY=" + backend.PayloadKey()});
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (backend->Requests("/analytics/v3").empty() && Clock::now() < deadline) {
      // Serves as a 50 ms pause that also keeps the pipe drained while waiting for the first
      // request.
      game.ReadUntil([](const std::string&) { return false; }, 0.05);
    }
    // A request seen by the backend shows that the game is past its start-up before the signal is
    // sent.
    ASSERT_FALSE(backend->Requests("/analytics/v3").empty()) << game.output();
    kill(game.pid(), sig);
    EXPECT_EQ(game.Finish(), 0) << game.output();
    EXPECT_NE(game.output().find(sig == SIGTERM ? "SIGTERM received" : "SIGINT received"),
              std::string::npos);
    std::ifstream in(fs::path(data) / "prefs.json");
    // With exceptions off, a missing or broken file parses to a discarded value. That is not an
    // object, so the assertion below fails with the game's output instead of a parse exception.
    json prefs = json::parse(in, nullptr, false);
    ASSERT_TRUE(prefs.is_object()) << game.output();
    // The user record was saved on the way out (the senders keep their own journals).
    EXPECT_TRUE(prefs["values"].contains("RIX.AnalyticsUserData"));
  }
}

}  // namespace
