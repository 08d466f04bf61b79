// No failed event is lost when the process is killed: a child process runs the HTTP sender
// offline, so every event fails and is written to the offline buffer, and is killed with SIGKILL
// right after a failure, in the middle of a save or between saves. A second child starts from the
// same preference file online and delivers what was saved; the backend must then hold every saved
// event exactly once by event id.
//
// The children are this test binary run again with a filter and the KillChild environment; they
// report "saving ID" before each send and "saved ID" once the sender logged it stored (the
// journal's write of the frame is done).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/storage/preference_store.h"
#include "sdk/analytics/analytics_server_http.h"
#include "sdk/analytics/events.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"
#include "tools/backend/test_support.h"

namespace {

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void Report(int fd, const std::string& line) {
  std::string text = line + "\n";
  (void)!write(fd, text.data(), text.size());
}

// ---- The child side

void ConfigureChild() {
  rix::Settings s;
  s.KELGameId = "rope-test-game";
  s.HttpPaths.Analytics = Env("RIX_KILL_URL");
  s.PayloadKey = Env("RIX_KILL_KEY");
  s.RootCertFile = Env("RIX_KILL_CA");
  rix::Settings::Set(s);
  platform::ApplicationOptions app;
  app.dataDir = Env("RIX_KILL_DIR");
  platform::Application::Configure(app);
  platform::PlayerPrefs::Open(std::string(Env("RIX_KILL_DIR")) + "/prefs.json");
}

// Offline: every send fails at once and is written to the buffer. Runs until killed.
void FailingChild(int fd, int count) {
  platform::Application::SetInternetReachability(platform::NetworkReachability::NotReachable);
  rix::Log::SetLogLevel(rix::LogLevel::Debug);
  platform::Debug::SetSink([fd](platform::LogChannel, std::string_view line) {
    const std::string_view stored = "Stored event ";
    if (auto at = line.find(stored); at != std::string_view::npos)
      Report(fd, "saved " + std::string(line.substr(at + stored.size())));
  });
  platform::Engine engine;
  rix::AnalyticsServerHttpImpl sender;
  sender.Init();
  for (int i = 0; i < count; ++i) {
    auto e =
        std::make_shared<rix::GenericEventWithParams>("killed_run", rix::ExtraParams{{"n", i}});
    engine.Frame(0.02f);  // one event a frame, as a game logs them
    Report(fd, "saving " + e->Id);
    sender.Send(e);  // written at the frame's end, off this thread
  }
  engine.Frame(0.02f);
  sender.FlushBuffer();
  Report(fd, "idle");
  for (;;) {
    engine.Frame(0.02f);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Online: loads the buffer and delivers it, one post per frame.
int DeliveringChild(int fd) {
  platform::Application::SetInternetReachability(
      platform::NetworkReachability::ReachableViaLocalAreaNetwork);
  platform::Engine engine;
  rix::AnalyticsServerHttpImpl sender;
  sender.SetRetryDelaySource([] { return 0; });
  sender.Init();
  Report(fd, "loaded " + std::to_string(sender.FailedEvents().size()));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!sender.FailedEvents().empty() && std::chrono::steady_clock::now() < end) {
    engine.Frame(0.02f);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Let replies of repeated posts settle before the process ends.
  for (int i = 0; i < 50; ++i) {
    engine.Frame(0.02f);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Report(fd, "left " + std::to_string(sender.FailedEvents().size()));
  return sender.FailedEvents().empty() ? 0 : 3;
}

TEST(KillChild, Run) {
  const std::string mode = Env("RIX_KILL_CHILD");
  if (mode.empty()) GTEST_SKIP() << "only runs as a child of the kill tests";
  const int fd = std::atoi(Env("RIX_KILL_FD"));
  ConfigureChild();
  if (mode == "fail") FailingChild(fd, std::atoi(Env("RIX_KILL_COUNT")));
  std::_Exit(DeliveringChild(fd));
}

// ---- The parent side

struct Child {
  pid_t pid = -1;
  int fd = -1;
  std::string buffered;
};

class KillTest : public ::testing::Test {
 protected:
  KillTest() {
    backend::ServerOptions o;
    o.keepAliveTimeoutSec = 1;
    backend_ = std::make_unique<backend::TestBackend>(o);
  }

  Child Spawn(const std::string& mode, const std::string& dir, int count = 0) {
    int fds[2];
    if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
    std::vector<std::string> env = {
        "RIX_KILL_CHILD=" + mode,
        "RIX_KILL_DIR=" + dir,
        "RIX_KILL_URL=" + backend_->Url("/analytics"),
        "RIX_KILL_KEY=" + backend_->PayloadKey(),
        "RIX_KILL_CA=" + backend_->CaFile(),
        "RIX_KILL_COUNT=" + std::to_string(count),
        "RIX_KILL_FD=" + std::to_string(fds[1]),
        std::string("PATH=") + Env("PATH"),
        std::string("HOME=") + Env("HOME"),
    };
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=KillChild.Run";
    std::string out = dir + "/child-" + mode + ".log";
    char* argv[] = {self.data(), filter.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
      // Only exec-safe calls between fork and exec.
      int log = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      close(fds[0]);
      execve(self.c_str(), argv, envp.data());
      _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0], {}};
  }

  // The next line from the child, or "" after `seconds` or at its end.
  static std::string ReadLine(Child& c, double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    for (;;) {
      size_t nl = c.buffered.find('\n');
      if (nl != std::string::npos) {
        std::string line = c.buffered.substr(0, nl);
        c.buffered.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return "";
      pollfd p{c.fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char buf[4096];
      const ssize_t n = read(c.fd, buf, sizeof buf);
      if (n <= 0) return "";
      c.buffered.append(buf, static_cast<size_t>(n));
    }
  }

  static int Wait(Child& c) {
    int status = 0;
    waitpid(c.pid, &status, 0);
    close(c.fd);
    return status;
  }

  std::unique_ptr<backend::TestBackend> backend_;
};

// Collects every marker of a finished failing child: runs it, kills it at the chosen point and
// then drains the pipe.
struct Markers {
  std::vector<std::string> lines;
  std::set<std::string> Saved() const {
    std::set<std::string> ids;
    for (auto& l : lines)
      if (l.rfind("saved ", 0) == 0) ids.insert(l.substr(6));
    return ids;
  }
  std::set<std::string> Started() const {
    std::set<std::string> ids;
    for (auto& l : lines)
      if (l.rfind("saving ", 0) == 0) ids.insert(l.substr(7));
    return ids;
  }
};

class HttpSenderKillTest : public KillTest {
 protected:
  Markers RunAndKill(const std::string& dir, int count,
                     const std::function<bool(const std::string&, const Markers&)>& killAt,
                     int delayMicros = 0) {
    Child c = Spawn("fail", dir, count);
    Markers m;
    for (;;) {
      std::string line = ReadLine(c);
      if (line.empty()) {
        ADD_FAILURE() << "the failing child stopped reporting";
        break;
      }
      m.lines.push_back(line);
      if (killAt(line, m)) break;
    }
    if (delayMicros) std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
    kill(c.pid, SIGKILL);
    for (std::string line; !(line = ReadLine(c, 2)).empty();) m.lines.push_back(line);
    const int status = Wait(c);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    return m;
  }

  // Delivers the saved buffer from a new process; returns arrivals per event id.
  std::map<std::string, int> Deliver(const std::string& dir, size_t* loaded) {
    backend_->server().Reset();
    Child c = Spawn("deliver", dir);
    std::string first = ReadLine(c, 30), last = ReadLine(c, 90);
    EXPECT_EQ(first.rfind("loaded ", 0), 0u) << first;
    EXPECT_EQ(last, "left 0");
    *loaded = first.size() > 7 ? std::stoul(first.substr(7)) : 0;
    const int status = Wait(c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::map<std::string, int> arrivals;
    for (const auto& e : backend_->server().Events()) arrivals[e.eventId] = e.count;
    return arrivals;
  }

  // Every saved event arrives once; the one in flight at most once; nothing else arrives.
  void Check(const std::string& what, const Markers& m, int* duplicates) {
    SCOPED_TRACE(what);
    size_t loaded = 0;
    auto arrivals = Deliver(scratch_.Path() + "/" + what, &loaded);
    const std::set<std::string> saved = m.Saved(), started = m.Started();
    EXPECT_GE(loaded, saved.size());
    EXPECT_LE(loaded, started.size());
    for (const auto& id : saved) EXPECT_EQ(arrivals[id], 1) << id;
    for (const auto& [id, count] : arrivals) {
      EXPECT_TRUE(started.count(id)) << "unknown event " << id;
      EXPECT_LE(count, 1) << id;
      *duplicates += count - 1;
    }
    std::printf("[ kill ] %-28s saved %zu, in flight %zu, loaded %zu, delivered %zu\n",
                what.c_str(), saved.size(), started.size() - saved.size(), loaded, arrivals.size());
  }

  std::string Dir(const std::string& what) {
    std::string d = scratch_.Path() + "/" + what;
    std::filesystem::create_directories(d);
    return d;
  }

  backend::TempDir scratch_;
};

TEST_F(HttpSenderKillTest, SavedEventsSurviveSigkill) {
  int duplicates = 0;
  {
    const std::string what = "right-after-failure";
    Markers m = RunAndKill(Dir(what), 50, [](const std::string& line, const Markers&) {
      return line.rfind("saved ", 0) == 0;
    });
    Check(what, m, &duplicates);
  }
  for (int delay : {0, 200, 1000, 3000}) {
    const std::string what = "mid-save-" + std::to_string(delay) + "us";
    Markers m = RunAndKill(
        Dir(what), 200,
        [](const std::string& line, const Markers& seen) {
          return line.rfind("saving ", 0) == 0 && seen.Started().size() == 12;
        },
        delay);
    Check(what, m, &duplicates);
  }
  {
    const std::string what = "between-saves";
    Markers m = RunAndKill(Dir(what), 20,
                           [](const std::string& line, const Markers&) { return line == "idle"; });
    EXPECT_EQ(m.Saved().size(), 20u);
    Check(what, m, &duplicates);
  }
  std::printf("[ kill ] duplicates at the backend: %d\n", duplicates);
  EXPECT_EQ(duplicates, 0);
}

}  // namespace
