/*
 * Tests that a game loses no stored analytics event when it is killed. RunTrial starts a local
 * backend, runs the game under a chosen fault and sends SIGKILL at a seeded random moment after
 * the first stored event, then restarts the game against a healthy backend until its events are
 * acknowledged or the runs are used up. Three views are compared: ids the game logged
 * (GameProcess), ids in its journal files, and ids the backend received or acknowledged. The runs
 * share one data directory inside the backend's temporary directory, so the backend must outlive
 * them.
 */
#include "tools/killharness/kill_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string_view>

#include "sdk/analytics/event_journal.h"
#include "tools/backend/test_support.h"

extern char** environ;

namespace killharness {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The steady clock does not jump when the system time is changed.
double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// One run of the game with its output read as it comes; stored ids are picked from the log.
class GameProcess {
 public:
  // Runs the game through env, which removes the display variables and sets the key. env then
  // replaces itself with the game, so pid_ is the game's own process and signals reach it
  // directly.
  bool Start(const std::string& exe, const std::vector<std::string>& args,
             const std::string& keyEnv, const std::string& key) {
    int out[2];
    // O_CLOEXEC closes the child's copies of both pipe ends at exec; only the duplicates on stdout
    // and stderr stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> argv = {"/usr/bin/env",     "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                     keyEnv + "=" + key, exe};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer into the strings of `argv`, which must not change from here until the
    // spawn.
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // Returns an error number and does not set pid_ reliably on failure. It reports only that env
    // could not be run: a missing game still counts as started here, and shows as an early exit.
    const int rc = posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), environ);
    // The parent has to close its write end, or the pipe would never report the end of the output
    // after the game exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      pid_ = -1;
      return false;
    }
    fd_ = out[0];
    started_ = Clock::now();
    return true;
  }
  // Covers the early exits of a trial: a game still running is killed and reaped, so it neither
  // outlives the trial nor stays a zombie.
  ~GameProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait(30);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads what the game printed for at most `ms`; false once its output has ended.
  bool Pump(int ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll is not the end of the output, so the caller may go on.
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[8192];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    output_.append(buf, static_cast<size_t>(n));
    size_t nl;
    // scanned_ marks the start of the first line not yet complete. If "Stored event ab" arrives
    // first and "c\n" later, nothing is taken from the first part and the id is then read as
    // "abc".
    while ((nl = output_.find('\n', scanned_)) != std::string::npos) {
      const std::string_view line(output_.data() + scanned_, nl - scanned_);
      static constexpr std::string_view kStored = "Stored event ";
      if (const size_t at = line.find(kStored); at != std::string_view::npos) {
        std::string_view id = line.substr(at + kStored.size());
        while (!id.empty() && (id.back() == '\r' || id.back() == ' ')) id.remove_suffix(1);
        // An id logged twice counts once. The time is when the line was read, in seconds since the
        // start, and only the first id sets it.
        if (stored_.insert(std::string(id)).second && firstStored_ < 0)
          firstStored_ = Since(started_);
      }
      scanned_ = nl + 1;
    }
    return true;
  }
  // Keeps reading until `done` holds, the output ends or `seconds` pass; true when `done` held.
  bool PumpUntil(const std::function<bool()>& done, double seconds) {
    const auto start = Clock::now();
    while (!done()) {
      // The condition is tested once more on the way out, since the last output read may just have
      // fulfilled it.
      if (!Pump(50) || Since(start) > seconds) return done();
    }
    return true;
  }
  // The guard matters: after the game is reaped pid_ is -1, and kill(-1) would signal every
  // process this user may signal.
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // Reaps the game within `seconds` (killing it after that); the wait status, -1 on failure.
  int Wait(double seconds) {
    // A second call returns the status kept from the first.
    if (pid_ <= 0) return status_;
    const auto start = Clock::now();
    bool killed = false;
    while (true) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        status_ = status;
        break;
      }
      if (r < 0) {
        pid_ = -1;
        break;
      }
      // The kill is sent once. hung_ lets the caller tell a game that had to be killed from one
      // that ended by itself.
      if (!killed && Since(start) > seconds) {
        ::kill(pid_, SIGKILL);
        killed = true;
        hung_ = true;
      }
      // Reading between the checks keeps the pipe from filling up; a game blocked on writing its
      // log could not exit.
      Pump(20);
    }
    // Takes in what was still in the pipe when the game died, so ids logged just before a kill are
    // counted.
    while (Pump(20)) {
    }
    return status_;
  }
  bool Running() const { return pid_ > 0; }
  bool Hung() const { return hung_; }
  double FirstStored() const { return firstStored_; }
  double Age() const { return Since(started_); }
  const std::set<std::string>& Stored() const { return stored_; }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  // The read end of the game's output, owned here; -1 once the output has ended.
  int fd_ = -1;
  // As waitpid gives it, to be read with WIFEXITED and the like; -1 until the game is reaped.
  int status_ = -1;
  bool hung_ = false;
  Clock::time_point started_;
  std::string output_;
  size_t scanned_ = 0;
  std::set<std::string> stored_;
  // Seconds from the start to the first stored event; negative while there is none.
  double firstStored_ = -1;
};

// Event ids the backend answered as delivered (HTTP 200, or a gRPC call answered OK), with the
// number of such answers each.
std::map<std::string, int> Acknowledged(backend::Server& server) {
  std::map<std::string, int> ids;
  for (const backend::RequestRecord& r : server.Requests()) {
    // A dropped HTTP request also has status 0, so a 0 counts only together with the method
    // "GRPC".
    const bool http = r.path == "/analytics/v3" && r.status == 200;
    const bool grpc = r.method == "GRPC" && r.status == 0;
    if (!http && !grpc) continue;
    // Parsing does not throw here. Unreadable text gives a discarded value, which is neither an
    // array nor an object and so adds no id.
    const json j = json::parse(r.text, nullptr, false);
    auto take = [&](const json& e) {
      if (e.is_object() && e.contains("event_id") && e["event_id"].is_string())
        ++ids[e["event_id"].get<std::string>()];
    };
    if (j.is_array())
      for (const json& e : j) take(e);
    else
      take(j);
  }
  return ids;
}

// Log lines of the stores and journals that mean a file did not load as written.
size_t LoadProblems(const std::string& output) {
  // Counts phrases, not lines: a line holding two of them counts twice. The phrases must match the
  // game's log wording exactly, or a problem goes uncounted.
  size_t n = 0;
  for (const char* p : {"is unreadable", "cannot read", "Ignoring unreadable offline buffer",
                        "unreadable lines of", "unreadable events of the offline buffer"}) {
    for (size_t at = output.find(p); at != std::string::npos; at = output.find(p, at + 1)) ++n;
  }
  return n;
}

// Healthy sets nothing, so a fault already set would stay; RunTrial clears it after the killed
// run.
void ApplyFault(backend::Server& server, Protocol protocol, Fault fault) {
  if (protocol == Protocol::Http) {
    backend::ReplyRule rule;
    switch (fault) {
      case Fault::Healthy:
        return;
      case Fault::Failing:
        rule.status = 500;
        rule.body = "down";
        break;
      case Fault::Hanging:
        // Longer than any kill falls after; the request is still open when the game dies.
        rule.delayMs = 20000;
        break;
      case Fault::ReplyLost:
        // The event is recorded, then the connection closes with no answer.
        rule.mode = backend::ReplyMode::Drop;
        break;
    }
    server.SetReply("/analytics/v3", rule);
    return;
  }
  backend::TrackerFault f;
  switch (fault) {
    case Fault::Healthy:
      return;
    case Fault::Failing:
      f.kind = backend::TrackerFault::Kind::Fail;
      break;
    case Fault::Hanging:
      f.kind = backend::TrackerFault::Kind::Hang;
      break;
    case Fault::ReplyLost:
      // The events are recorded, but the call hangs and is stored with a non-zero status. They
      // therefore show up in Events() but not in Acknowledged(), like an answer lost on its way
      // back.
      f.kind = backend::TrackerFault::Kind::Hang;
      f.record = true;
      break;
  }
  server.GrpcTracker()->SetFault(f);
}

// Must be given the protocol that ApplyFault got, or the fault stays in force during the drain
// runs.
void ClearFault(backend::Server& server, Protocol protocol) {
  if (protocol == Protocol::Http)
    server.ClearReply("/analytics/v3");
  else
    server.GrpcTracker()->ClearFault();
}

}  // namespace

const char* ProtocolName(Protocol p) {
  return p == Protocol::Http ? "http" : "grpc";
}

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::Healthy:
      return "healthy";
    case Fault::Failing:
      return "failing";
    case Fault::Hanging:
      return "hanging";
    case Fault::ReplyLost:
      return "reply-lost";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// Reports trouble through `problem` and does not go on to the drain runs once it is set. If the
// backend or the first game does not start, it returns at once with the counts untouched.
TrialResult RunTrial(const TrialSpec& spec) {
  TrialResult result;
  result.protocol = spec.protocol;
  result.fault = spec.fault;
  result.seed = spec.seed;
  // The seed decides only the delay before the kill. The same seed repeats that delay, while the
  // game's own timing can still differ.
  std::mt19937_64 random(spec.seed);

  backend::ServerOptions options;
  options.keepAliveTimeoutSec = 1;
  if (spec.protocol == Protocol::Grpc) options.trackerPort = 0;
  std::unique_ptr<backend::TestBackend> backend;
  try {
    backend = std::make_unique<backend::TestBackend>(options);
  } catch (const std::exception& e) {
    result.problem = std::string("backend did not start: ") + e.what();
    return result;
  }
  backend::Server& server = backend->server();
  // The config reply tells the game which protocol to use: "1" for gRPC, "0" for HTTP.
  backend::ReplyRule config;
  config.json = json{
      {"data", {{"server_implementation_protocol", spec.protocol == Protocol::Grpc ? "1" : "0"}}}};
  server.SetReply("/config/v1", config);

  const std::string keyEnv = "KILL_HARNESS_PAYLOAD_KEY";
  json settings = backend->GameSettings(keyEnv);
  settings.update({{"KELGameId", "kill-harness"}, {"LogLevel", "Debug"}});
  if (spec.protocol == Protocol::Grpc) {
    settings["TrackerHost"] = "127.0.0.1";
    // Read from the running tracker, because port 0 was asked for and the real one is known only
    // after the start.
    settings["TrackerPort"] = server.GrpcTracker()->Port();
  }
  const std::string settingsFile = backend->Dir() + "/settings.json";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // game reads it.
  std::ofstream(settingsFile) << settings.dump(2);
  // Every run gets the same directory; that is how a restart finds what the killed run left
  // behind.
  const std::string dataDir = backend->Dir() + "/data";
  const std::vector<std::string> common = {"--headless", "--data-dir", dataDir, "--settings",
                                           settingsFile};

  std::set<std::string> stored;
  std::string outputs;

  // The run that is killed: play the level under the fault.
  ApplyFault(server, spec.protocol, spec.fault);
  {
    GameProcess game;
    std::vector<std::string> args = common;
    // Only this run plays the recorded input; the drain runs start with the common arguments
    // alone.
    args.insert(args.end(), {"--input", spec.inputFile});
    if (!game.Start(spec.gameExe, args, keyEnv, backend->PayloadKey())) {
      result.problem = "the game did not start";
      return result;
    }
    game.PumpUntil([&] { return game.FirstStored() >= 0; }, spec.drainDeadlineSec);
    if (game.FirstStored() >= 0) {
      const double delay = std::uniform_real_distribution<double>(0.0, spec.killWindowSec)(random);
      // Counted on the game's own clock: a first event at 1.2 s and a delay of 0.5 s put the kill
      // at 1.7 s. The output is read meanwhile, with 5 s to spare before the wait gives up.
      const double at = game.FirstStored() + delay;
      game.PumpUntil([&] { return game.Age() >= at; }, delay + 5.0);
      // Measured, not planned, since the condition is checked only between reads and the kill can
      // fall a little late.
      result.killedAfterSec = game.Age() - game.FirstStored();
    }
    const bool running = game.Running();
    game.Signal(SIGKILL);
    game.Wait(60);
    if (!running || game.FirstStored() < 0)
      result.problem =
          "the game stored nothing or ended before the kill:\n" + game.Output().substr(0, 4000);
    // Taken after Wait, which also reads the lines left in the pipe.
    stored.insert(game.Stored().begin(), game.Stored().end());
    outputs += game.Output();
  }
  ClearFault(server, spec.protocol);
  // A kill between an event's write and its "Stored event" line leaves it on disk unannounced.
  // It is stored all the same, and the restart sends it; only one that reached the backend
  // before the restart without its line would have been sent before it was written.
  {
    std::set<std::string> arrived;
    for (const backend::EventRecord& e : server.Events())
      if (!e.eventId.empty()) arrived.insert(e.eventId);
    std::set<std::string> onDisk;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dataDir, ec))
      if (entry.path().extension() == ".journal") rix::ReadJournalIds(entry.path(), onDisk);
    // An id that is both on disk and at the backend is left out on purpose. If its log line is
    // missing too, it shows up in `unlogged` at the end.
    for (const std::string& id : onDisk)
      if (!arrived.count(id)) stored.insert(id);
  }

  // Restarts against the healthy backend until the buffers hold nothing unacknowledged.
  std::set<std::string> live;
  std::map<std::string, int> acked;
  // Each pass is one full run of the game. Any problem ends the loop, and the destructor cleans up
  // a game that is still running.
  while (result.problem.empty() && result.drainRuns < spec.maxDrainRuns) {
    ++result.drainRuns;
    GameProcess game;
    if (!game.Start(spec.gameExe, common, keyEnv, backend->PayloadKey())) {
      result.problem = "the game did not restart";
      break;
    }
    // The run's own first store shows its sender is up; before that a SIGTERM would only cut
    // the start short.
    auto drained = [&] {
      if (game.FirstStored() < 0) return false;
      // Events of this run count as well, so the check covers all earlier ids plus those logged
      // since the restart.
      std::set<std::string> all = stored;
      all.insert(game.Stored().begin(), game.Stored().end());
      const std::map<std::string, int> got = Acknowledged(server);
      for (const std::string& id : all)
        if (!got.count(id)) return false;
      return true;
    };
    // The backend is read at most every quarter second.
    auto lastCheck = Clock::now() - std::chrono::seconds(1);
    bool ok = game.PumpUntil(
        [&] {
          if (Since(lastCheck) < 0.25) return false;
          lastCheck = Clock::now();
          return drained();
        },
        spec.drainDeadlineSec);
    // Sent whether or not the drain was seen in time. A timeout is not an error yet; it only means
    // that another run may follow.
    game.Signal(SIGTERM);
    const int status = game.Wait(120);
    // Read after the exit, so events stored during shutdown are included.
    stored.insert(game.Stored().begin(), game.Stored().end());
    outputs += game.Output();
    // Checked before the exit status, because a game that had to be killed would fail that test
    // too and get a less exact message.
    if (game.Hung()) {
      result.problem = "the game did not exit after SIGTERM";
      break;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      result.problem =
          "a drain run exited with status " + std::to_string(status) + ":\n" +
          game.Output().substr(game.Output().size() > 4000 ? game.Output().size() - 4000 : 0);
      break;
    }
    // Emptied for each run, since the journal files are read into one set and ids from an earlier
    // run would look pending.
    live.clear();
    acked = Acknowledged(server);
    bool clean = true;
    std::error_code ec;
    // The journal is read on the left of &&, so every file adds its ids even after one was found
    // damaged.
    for (const auto& entry : fs::directory_iterator(dataDir, ec))
      if (entry.path().extension() == ".journal")
        clean = rix::ReadJournalIds(entry.path(), live) && clean;
    if (!clean) ++result.corrupt;
    // An id still in a journal is fine if the backend has acknowledged it; only an unacknowledged
    // one needs another run.
    bool pending = false;
    for (const std::string& id : live)
      if (!acked.count(id)) pending = true;
    // Both are needed: `ok` covers what was logged before the signal, `pending` what the journals
    // still hold after the exit.
    if (ok && !pending) break;
    if (result.drainRuns == spec.maxDrainRuns)
      result.problem =
          "the buffers did not drain in " + std::to_string(spec.maxDrainRuns) + " runs";
  }

  // A preference store that does not parse is a corrupt store too.
  if (std::ifstream prefs(dataDir + "/prefs.json"); prefs) {
    std::stringstream s;
    s << prefs.rdbuf();
    // A missing file is not counted, only one whose text is not valid JSON.
    if (!json::accept(s.str())) ++result.corrupt;
  }
  // Searches the output of the killed run and of the drain runs together.
  result.corrupt += LoadProblems(outputs);

  acked = Acknowledged(server);
  std::map<std::string, int> arrivals;
  for (const backend::EventRecord& e : server.Events())
    if (!e.eventId.empty()) arrivals[e.eventId] += e.count;
  // Arrived without ever being logged or found waiting on disk, so it was sent before it was known
  // to be stored.
  for (const auto& [id, count] : arrivals)
    if (!stored.count(id)) ++result.unlogged;
  // Only answers after the first are duplicates: an id acknowledged three times adds 2.
  for (const auto& [id, count] : acked) result.duplicates += static_cast<size_t>(count - 1);
  // The result that matters most: events the game had stored and the backend never acknowledged,
  // listed by id.
  for (const std::string& id : stored)
    if (!acked.count(id)) result.lost.push_back(id);
  result.stored = stored.size();
  result.acknowledged = acked.size();
  result.received = arrivals.size();
  return result;
}

}  // namespace killharness
