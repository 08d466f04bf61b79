// Time from start to "Ads initialized" against a local backend on 127.0.0.1, and how much of it
// the SDK spends computing on the main thread rather than waiting on the network.
//
//   startup_bench [runs] [game executable]
//
// In-process: a fresh data folder and preference store per run, the SDK installed on an engine
// that plays frames at 60 per second (as the game does), the backend in the same process on
// its own threads. "main-thread CPU" is the CPU time of the frame loop's thread from the first
// frame to the log line: the SDK's own work (JSON, encryption, TLS, callbacks) plus the engine's
// empty frames; the rest of the wall time is spent waiting on the backend and for the next frame.
// With a game executable: the same against the whole game (loader and game scenes, headless),
// from fork to the log line on its standard error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/storage/preference_store.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"
#include "sdk/facade/auto_initialize.h"
#include "tools/backend/test_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Run {
  double wall = 0;  // seconds to "Ads initialized"
  double cpu = 0;   // main-thread CPU seconds in that time
  bool ok = false;
};

// The child of an in-process run: a fresh process, so every SDK singleton starts new.
int ChildRun(const std::string& dataDir, const std::string& settingsFile, bool paced) {
  platform::ApplicationOptions app;
  app.dataDir = dataDir;
  platform::Application::Configure(app);
  std::filesystem::create_directories(dataDir);
  platform::PlayerPrefs::Open(dataDir + "/prefs.json");
  if (!rix::Settings::Load(settingsFile)) return 2;
  rix::Log::SetLogLevel(rix::LogLevel::Info);

  bool adsReady = false;
  platform::Debug::SetSink([&](platform::LogChannel, std::string_view line) {
    if (line.find("Ads initialized") != std::string_view::npos) adsReady = true;
  });
  platform::Engine engine;
  rix::InstallSdk(engine);
  engine.RegisterScene(0, "Empty", [] {});
  const auto start = Clock::now();
  const double cpu0 = ThreadCpuSeconds();
  engine.LoadScene(0);
  auto next = start;
  while (!adsReady && Clock::now() - start < std::chrono::seconds(30)) {
    next += std::chrono::microseconds(paced ? 16667 : 500);
    engine.Frame(1.f / 60.f);
    std::this_thread::sleep_until(next);
  }
  const double cpu = ThreadCpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  platform::Debug::SetSink({});
  std::printf("%d %.6f %.6f\n", adsReady ? 1 : 0, wall, cpu);
  std::fflush(stdout);
  std::_Exit(0);  // the measurement is taken; skip tearing the SDK down
}

// The settings of a run: every service path on the backend, the key from the environment.
std::string WriteSettings(const std::filesystem::path& dir, backend::TestBackend& b) {
  nlohmann::json s = {{"KELGameId", "startup-bench"},
                      {"HttpPaths",
                       {{"GDPRGetConsent", b.Url("/consent")},
                        {"GDPRSetConsent", b.Url("/consent")},
                        {"GameConfig", b.Url("/config")},
                        {"Analytics", b.Url("/analytics")},
                        {"GeoLocation", b.Url("/geo")},
                        {"CrossPromo", b.Url("/crosspromo")},
                        {"Stepback", b.Url("/config")},
                        {"LtvRange", b.Url("/ltv")},
                        {"D0Range", b.Url("/ltv")},
                        {"InitGA", b.Url("/ga")}}},
                      {"PayloadKeyEnv", "STARTUP_BENCH_KEY"},
                      {"RemoteConfigUrl", b.Url("/remote-config")},
                      {"RootCertFile", b.CaFile()}};
  std::filesystem::path file = dir / "settings.json";
  std::ofstream(file) << s.dump(2);
  return file.string();
}

// Spawns `args` with standard output (fd 1) or standard error (fd 2) on a pipe and reads it until
// `stop` is seen, the pipe closes or 30 s pass; then ends the process. Returns what was read and
// the seconds from spawn to `stop` (negative when it never came).
std::pair<std::string, double> SpawnUntil(std::vector<std::string> args, int fd,
                                          const std::string& stop) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {"", -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], fd);
  posix_spawn_file_actions_addopen(&fa, fd == 1 ? 2 : 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto start = Clock::now();
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return {"", -1};
  }
  std::string out;
  double seen = -1;
  char chunk[4096];
  while (Clock::now() - start < std::chrono::seconds(30)) {
    pollfd p{pipefd[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(pipefd[0], chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
    if (out.find(stop) != std::string::npos) {
      seen = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  }
  kill(pid, SIGTERM);
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {out, seen};
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Print(const std::string& what, const std::vector<double>& ms) {
  if (ms.empty()) {
    std::printf("%s: no run reached \"Ads initialized\"\n", what.c_str());
    return;
  }
  std::printf("%s: %zu runs, median %.1f ms (min %.1f, max %.1f)\n", what.c_str(), ms.size(),
              Median(ms), *std::min_element(ms.begin(), ms.end()),
              *std::max_element(ms.begin(), ms.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child")
    return ChildRun(argv[2], argv[3], std::string(argv[4]) == "paced");
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string game = argc > 2 ? argv[2] : "";

  backend::ServerOptions options;
  options.keepAliveTimeoutSec = 1;
  backend::TestBackend b(options);
  setenv("STARTUP_BENCH_KEY", b.PayloadKey().c_str(), 1);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  for (const char* pacing : {"paced", "free"}) {
    std::vector<double> wall, cpu, waiting;
    for (int i = 0; i < runs; ++i) {
      std::filesystem::path dir =
          std::filesystem::path(b.Dir()) / (std::string(pacing) + "-" + std::to_string(i));
      std::filesystem::create_directories(dir);
      std::string settings = WriteSettings(dir, b);
      auto [out, seen] =
          SpawnUntil({self, "--child", (dir / "data").string(), settings, pacing}, 1, "\n");
      int ok = 0;
      double w = 0, c = 0;
      if (std::sscanf(out.c_str(), "%d %lf %lf", &ok, &w, &c) != 3 || !ok) {
        std::printf("in-process run %d did not reach \"Ads initialized\"\n", i);
        continue;
      }
      wall.push_back(w * 1e3);
      cpu.push_back(c * 1e3);
      waiting.push_back((w - c) * 1e3);
    }
    Print(std::string(pacing) == "paced"
              ? "SDK alone, frames at 60/s, first frame to \"Ads initialized\""
              : "SDK alone, a frame every 0.5 ms, first frame to \"Ads initialized\"",
          wall);
    Print("  of which main-thread CPU (SDK code, TLS, JSON, empty frames)", cpu);
    Print("  of which waiting (backend, network, next frame)", waiting);
  }

  if (!game.empty()) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      std::filesystem::path dir = std::filesystem::path(b.Dir()) / ("game-" + std::to_string(i));
      std::filesystem::create_directories(dir);
      std::string settings = WriteSettings(dir, b);
      auto [out, seen] = SpawnUntil({game, "--headless", "--data-dir", (dir / "data").string(),
                                     "--settings", settings, "--seconds", "100000"},
                                    2, "Ads initialized");
      if (seen >= 0)
        ms.push_back(seen * 1e3);
      else
        std::printf("game run %d did not reach \"Ads initialized\"\n", i);
    }
    Print("game executable (headless), process start to \"Ads initialized\"", ms);
  }
  return 0;
}
