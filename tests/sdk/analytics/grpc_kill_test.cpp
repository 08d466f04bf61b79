// No failed event is lost when the process dies: the gRPC sender runs in a child process (this
// test program started again as GrpcKillChild.Run), is killed with SIGKILL at a chosen point after
// its events failed, and a second child delivers what the first one saved. The tracker runs here,
// in the parent, and counts arrivals by event id.
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/storage/preference_store.h"
#include "sdk/analytics/analytics_server_grpc.h"
#include "sdk/analytics/event_journal.h"
#include "sdk/analytics/events.h"
#include "sdk/core/constants.h"
#include "sdk/core/log.h"
#include "tools/backend/test_support.h"

// POSIX leaves it to the program to declare this variable. Child reads it to hand the inherited
// environment on.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// These must match the wording of the sender's log lines up to the trailing space, because
// IdsAfter takes everything behind them as the event id.
constexpr const char* kAdded = "Added failed event ";
constexpr const char* kStored = "Stored event ";

// The fallback applies just when the variable is not set; one set to an empty text comes back
// empty. Inside GrpcKillTest the fixture's own Env hides this function.
std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// ---- The child

void RunChild(const std::string& mode) {
  // Shared by the log sink and say, so lines written from different threads do not mix. The parent
  // splits the output at line ends and relies on whole lines.
  std::mutex outMutex;
  platform::Debug::SetSink([&outMutex](platform::LogChannel, std::string_view line) {
    std::lock_guard lock(outMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output is a pipe here and therefore buffered in blocks. Without a flush per line,
    // SIGKILL would throw away lines the parent is waiting for or counting.
    std::fflush(stdout);
  });
  // Set before the sender is created, since the parent decides when to kill by reading the
  // sender's log lines.
  rix::Log::SetLogLevel(rix::LogLevel::Debug);
  const std::string dir = Env("RIX_KILL_DIR");
  platform::PlayerPrefs::Open(dir + "/prefs.json");
  if (const int padMb = std::atoi(Env("RIX_KILL_PAD_MB", "0").c_str()); padMb > 0) {
    // A large store makes every save long enough to be caught in the middle.
    platform::PlayerPrefs::SetString("pad", std::string(static_cast<size_t>(padMb) << 20, 'p'));
    platform::PlayerPrefs::Save();
  }
  // Declared before the sender, so that it outlives it when this function returns.
  platform::Engine engine;
  rix::AnalyticsServergRPCImpl::Options o;
  o.host = "127.0.0.1";
  o.port = std::atoi(Env("RIX_KILL_PORT").c_str());
  o.rootCertFile = Env("RIX_KILL_CA");
  rix::AnalyticsServergRPCImpl sender(o);
  sender.Init();

  auto say = [&outMutex](const std::string& line) {
    std::lock_guard lock(outMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  // A limit of its own, so a child whose parent has died does not run on for ever.
  const auto end = std::chrono::steady_clock::now() + 60s;
  if (mode == "send") {
    const int count = std::atoi(Env("RIX_KILL_EVENTS", "5").c_str());
    const int intervalMs = std::atoi(Env("RIX_KILL_INTERVAL_MS", "0").c_str());
    for (int i = 0; i < count; ++i) {
      auto e = std::make_shared<rix::LevelEvent>(i, i, 1.5f, rix::LevelStatus::Success);
      // Printed before Send, so the id is announced before the sender can log anything about the
      // event. The parent relies on this when it treats the stored ids as a part of the sent ones.
      say("EVENT " + e->Id);
      sender.Send(e);
      engine.Frame(0.02f);
      if (intervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    say("SENT");
    while (std::chrono::steady_clock::now() < end) {  // until killed
      engine.Frame(0.1f);
      std::this_thread::sleep_for(20ms);
    }
    say("TIMEOUT");
    // Leaves at once, without destructors or exit handlers. The code 3 sets a timeout apart from a
    // recovery that ended with 0.
    std::_Exit(3);
  }
  // "recover": deliver what the last process left, then leave cleanly.
  while (std::chrono::steady_clock::now() < end) {
    engine.Frame(0.1f);
    // Both conditions are needed: a delivery in flight can still fail and come back as a failed
    // event, so an empty list alone does not mean the work is done. One frame has run before the
    // first check.
    if (sender.DeliveriesInFlight() == 0 && sender.FailedEvents().empty()) {
      say("RECOVERED");
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  say("TIMEOUT");
  std::_Exit(3);
}

TEST(GrpcKillChild, Run) {
  // In an ordinary run of the test program the variable is not set and the test is skipped. Child
  // sets it to "send" or "recover".
  const std::string mode = Env("RIX_GRPC_KILL_CHILD");
  if (mode.empty()) GTEST_SKIP() << "runs only as the child process of GrpcKillTest";
  RunChild(mode);
}

// ---- The parent

class Child {
 public:
  Child(const std::string& mode, std::vector<std::string> env) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe; its standard error is
    // discarded and it gives up the read end, which belongs to the parent.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The link leads to the running test program whatever name it was started under, so the child
    // runs the same binary.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {exe, "--gtest_filter=GrpcKillChild.Run"};
    env.push_back("RIX_GRPC_KILL_CHILD=" + mode);
    // The inherited variables go behind the test's own. getenv takes the first match, so a
    // RIX_KILL_ value given by the test wins over one that was already set.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // These arrays point into the strings of args and env, so neither vector may change until
    // posix_spawn has returned. Both arrays have to end with a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its copy of the write end. While it is open, read never reports
    // the end of the output, and joining the reader would hang.
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn");
    reader_ = std::thread([this, fd = fds[0]] { Read(fd); });
  }
  ~Child() {
    // The kill must come before the join: the reader ends when the child's side of the pipe
    // closes, so the other order would wait for as long as the child runs.
    Kill();
    reader_.join();
  }

  // Blocks until `ready(lines)` holds or the child's output ends; false on timeout or end.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready,
               std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    // The condition is tested once more after the wait because the end of the output wakes it too;
    // if the last lines satisfy it, the result is still true. `ready` runs with the lines lock
    // held, so it must not call Lines(), which would lock the same mutex again.
    return cv_.wait_for(lock, timeout, [&] { return ready(lines_) || ended_; }) && ready(lines_);
  }
  // Polls `ready` (without the lines lock) until it holds, at most `timeout`.
  static bool Poll(const std::function<bool()>& ready, std::chrono::seconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!ready())
      if (std::chrono::steady_clock::now() > end) return false;
    return true;
  }
  void Kill() {
    // Makes a second call harmless: once the child has been reaped its number may belong to
    // another process, so it must not be signalled again. The destructor depends on this after a
    // test has killed the child itself.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = 0;
  }
  // Waits without a time limit and gives the raw wait status, to be read with macros such as
  // WEXITSTATUS. After Kill it returns the status saved there.
  int WaitExit() {
    if (pid_ > 0) {
      waitpid(pid_, &status_, 0);
      pid_ = 0;
    }
    return status_;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void Read(int fd) {
    // Holds the unfinished end of a line between reads: "EVENT 12" followed by "34\nSE" yields the
    // line "EVENT 1234" and keeps "SE". A line cut off by the kill is never passed on, so no
    // shortened id is counted.
    std::string partial;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      partial.append(buf, static_cast<size_t>(n));
      size_t nl;
      std::lock_guard lock(mutex_);
      while ((nl = partial.find('\n')) != std::string::npos) {
        lines_.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
      }
      cv_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    // Set under the lock and then announced, so a waiting WaitFor returns as soon as the child is
    // gone instead of using up its timeout.
    ended_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = 0;
  int status_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  std::thread reader_;
};

// The prefix may stand anywhere in the line, as log lines can have text in front of it. The set
// folds repeats together, so an event that failed several times counts once.
std::set<std::string> IdsAfter(const std::vector<std::string>& lines, const std::string& prefix) {
  std::set<std::string> ids;
  for (const auto& l : lines)
    if (auto at = l.find(prefix); at != std::string::npos) ids.insert(l.substr(at + prefix.size()));
  return ids;
}

// Counts the lines that contain the text, not its occurrences; two in one line add 1.
size_t CountOf(const std::vector<std::string>& lines, const std::string& part) {
  size_t n = 0;
  for (const auto& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

class GrpcKillTest : public ::testing::Test {
 protected:
  GrpcKillTest() : backend_(Options()) {}
  static backend::ServerOptions Options() {
    backend::ServerOptions o;
    // Port 0 lets the system choose a free port; Env passes the chosen one to the child.
    o.trackerPort = 0;
    return o;
  }
  backend::Tracker& tracker() { return *backend_->GrpcTracker(); }
  std::vector<std::string> Env(std::vector<std::string> extra = {}) {
    // The sending and the recovering child get the same directory, and the saved files in it are
    // what carries the events from one process to the next.
    extra.push_back("RIX_KILL_DIR=" + backend_.Dir());
    extra.push_back("RIX_KILL_PORT=" + std::to_string(tracker().Port()));
    extra.push_back("RIX_KILL_CA=" + backend_.CaFile());
    return extra;
  }
  std::map<std::string, int> Arrivals() {
    std::map<std::string, int> out;
    for (const auto& e : backend_->Events()) out[e.eventId] = e.count;
    return out;
  }
  // The second process: delivers what was saved. Returns the ids it loaded.
  void Recover() {
    // Lifted before the child starts, or its deliveries would go on failing until it ran into its
    // timeout.
    tracker().ClearFault();
    Child child("recover", Env());
    ASSERT_TRUE(child.WaitFor([](const auto& l) { return CountOf(l, "RECOVERED") > 0; }, 60s))
        << "recovery did not finish";
    EXPECT_EQ(WEXITSTATUS(child.WaitExit()), 0);
    recoveryLines_ = child.Lines();
  }
  void ExpectStoreIntact() {
    for (const auto& f : std::filesystem::directory_iterator(backend_.Dir()))
      EXPECT_EQ(f.path().filename().string().find(".corrupt"), std::string::npos) << f.path();
    const auto journal = backend_.Dir() + "/" + rix::Constants::EventDatagRPC + ".journal";
    size_t bad = 0;
    rix::EventJournal::ReadFile(journal, &bad);
    // A kill may cut the last write short; nothing before it is damaged.
    EXPECT_LE(bad, 1u) << journal;
  }

  backend::TestBackend backend_;
  std::vector<std::string> recoveryLines_;
};

backend::TrackerFault Down(int times = 0) {
  backend::TrackerFault f;
  f.message = "tracker told to fail";
  // With 0 the fault stays until ClearFault; a positive number limits it to that many calls.
  f.times = times;
  return f;
}

TEST_F(GrpcKillTest, KilledRightAfterTheFailuresEveryEventIsDeliveredOnce) {
  tracker().SetFault(Down());
  std::set<std::string> sent;
  {
    Child child("send", Env({"RIX_KILL_EVENTS=5"}));
    // Five different ids have to show up here, so the kill comes after the last event was added to
    // the failed ones.
    ASSERT_TRUE(child.WaitFor([](const auto& l) { return IdsAfter(l, kAdded).size() == 5; }));
    child.Kill();
    sent = IdsAfter(child.Lines(), "EVENT ");
    EXPECT_EQ(IdsAfter(child.Lines(), kAdded), sent);
  }
  ExpectStoreIntact();
  Recover();
  EXPECT_EQ(CountOf(recoveryLines_, "Loaded 5 in failed requests from offline buffer"), 1u);
  // One request for all five events: the recovery delivers the loaded buffer as a single batch.
  // Events sent one at a time would not appear under this path.
  EXPECT_EQ(backend_->Requests("/analyticspb.Tracker/TrackAll").size(), 1u);
  const auto arrivals = Arrivals();
  EXPECT_EQ(arrivals.size(), 5u);
  // The count is looked up first because at() throws for an unknown id; a lost event is thus
  // reported as 0 arrivals, and one delivered twice as 2.
  for (const auto& id : sent) EXPECT_EQ(arrivals.count(id) ? arrivals.at(id) : 0, 1) << id;
}

TEST_F(GrpcKillTest, KilledBetweenSavesEveryEventIsDeliveredOnce) {
  tracker().SetFault(Down());
  std::set<std::string> sent;
  {
    Child child("send", Env({"RIX_KILL_EVENTS=5"}));
    // Every event failed and was saved; the circuit is open, nothing is being written.
    ASSERT_TRUE(child.WaitFor([](const auto& l) {
      return IdsAfter(l, kAdded).size() == 5 &&
             CountOf(l, "The circuit is now open and is not allowing calls.") > 0;
    }));
    child.Kill();
    sent = IdsAfter(child.Lines(), "EVENT ");
  }
  ExpectStoreIntact();
  Recover();
  const auto arrivals = Arrivals();
  EXPECT_EQ(arrivals.size(), 5u);
  for (const auto& id : sent) EXPECT_EQ(arrivals.count(id) ? arrivals.at(id) : 0, 1) << id;
}

// Killed while events are being written: every event logged as stored arrives, once; only events
// whose write had not finished may be missing.
TEST_F(GrpcKillTest, KilledWhileTheBufferIsWrittenNoStoredEventIsLost) {
  tracker().SetFault(Down());
  std::set<std::string> stored, sent;
  {
    // The pauses alone stretch the sending to at least 400 * 2 = 800 ms, which leaves room for the
    // kill to land while events are still being written.
    Child child("send", Env({"RIX_KILL_EVENTS=400", "RIX_KILL_INTERVAL_MS=2"}));
    ASSERT_TRUE(child.WaitFor([](const auto& l) { return IdsAfter(l, kStored).size() >= 40; }));
    child.Kill();
    stored = IdsAfter(child.Lines(), kStored);
    sent = IdsAfter(child.Lines(), "EVENT ");
  }
  ExpectStoreIntact();
  Recover();
  const auto arrivals = Arrivals();
  for (const auto& id : stored) EXPECT_EQ(arrivals.count(id) ? arrivals.at(id) : 0, 1) << id;
  size_t lost = 0;
  for (const auto& id : sent) lost += !arrivals.count(id);
  std::printf("[ figures  ] mid-write kill: %zu sent, %zu logged stored, %zu delivered, %zu lost\n",
              sent.size(), stored.size(), arrivals.size(), lost);
  // Since the stored ids are among the sent ones, the difference is the number of events without a
  // stored line. With 60 sent and 45 stored, up to 15 may be missing.
  EXPECT_LE(lost, sent.size() - stored.size()) << "an event logged as stored was lost";
}

// A delivery that succeeded just before the kill may still be in the saved buffer: the next
// process sends it again. The tracker sees that as a second arrival of the same event id.
TEST_F(GrpcKillTest, KilledRightAfterADeliveryTheRecoveryMayRepeatIt) {
  tracker().SetFault(Down(3));  // the first call of each event fails, the retries go through
  std::set<std::string> sent;
  {
    Child child("send", Env({"RIX_KILL_EVENTS=3"}));
    ASSERT_TRUE(child.WaitFor([](const auto& l) { return IdsAfter(l, kAdded).size() == 3; }));
    // This second wait places the kill behind a successful delivery, when the saved buffer may
    // still hold the event.
    ASSERT_TRUE(
        child.WaitFor([](const auto& l) { return CountOf(l, "RPC: Sent! Response: True") > 0; }));
    child.Kill();
    sent = IdsAfter(child.Lines(), "EVENT ");
  }
  ExpectStoreIntact();
  Recover();
  int duplicates = 0;
  const auto arrivals = Arrivals();
  for (const auto& id : sent) {
    ASSERT_TRUE(arrivals.count(id)) << id << " lost";
    // One arrival adds 0 and two add 1, so over the three events the limit below allows one repeat
    // for each.
    duplicates += arrivals.at(id) - 1;
  }
  std::printf("[ figures  ] kill right after a delivery: %d duplicate arrival(s) of %zu events\n",
              duplicates, sent.size());
  EXPECT_LE(duplicates, 3);
}

}  // namespace
