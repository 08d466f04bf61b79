// Draining a backlog: N events (10,000 by default) stored by an earlier session that could not
// reach the network, delivered by the next session against the in-process backend over loopback
// TLS, with the main thread running frames all along. For each sender: events per second from
// Init to the last confirmed delivery (the buffer empty), and the frame times meanwhile (median,
// 99th percentile, worst; the budget is 16.67 ms).
//   gRPC   the stored buffer goes out at Init in TrackAll calls; delivery runs on the sender's
//          own thread, so the figure is bound by the network and the tracker; then again with a
//          deadline shorter than those calls take, so the events pass through the failed list
//   HTTP   the stored buffer goes back into the failed list, which the retry routine posts one
//          event at a time with its 1 or 2 s pause: shown over a fixed window, then again with
//          the pause set to nothing and frames as fast as they go, which is what the sender and
//          the backend can carry
// Frames are 1/60 s of game time and, except in that last run, of real time too.
//
//   analytics_drain_bench [events] [http-window-seconds]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_events.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/storage/preference_store.h"
#include "sdk/analytics/analytics_server_grpc.h"
#include "sdk/analytics/analytics_server_http.h"
#include "sdk/analytics/event_journal.h"
#include "sdk/analytics/events.h"
#include "sdk/core/constants.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"
#include "tools/backend/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A port nothing listens on: bound, then closed.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Frames of 1/60 s; paced ones also last that long in real time, as on a device, so the
// routines' real-time waits mean what they say.
struct Frames {
  bool paced = true;
  std::vector<double> ms;
  void Run(platform::Engine& engine) {
    const auto t0 = Clock::now();
    engine.Frame(1.f / 60);
    ms.push_back(Seconds(t0) * 1000);
    if (paced) std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667));
    if (std::getenv("DRAIN_SLOW") && ms.back() > 1000.0 / 60)
      std::printf("  slow frame %zu: %.1f ms\n", ms.size() - 1, ms.back());
  }
  void Print(const char* what, size_t delivered, double seconds) const {
    std::vector<double> v = ms;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v.empty() ? 0 : v[static_cast<size_t>(q * (v.size() - 1))]; };
    const size_t over = static_cast<size_t>(
        std::count_if(v.begin(), v.end(), [](double f) { return f > 1000.0 / 60; }));
    std::printf(
        "%-34s %6zu events in %7.2f s = %8.0f ev/s; %7zu frames: median %.3f ms, p99 %.3f ms, "
        "worst %.3f ms, %zu over 16.67 ms\n",
        what, delivered, seconds, static_cast<double>(delivered) / seconds, v.size(), at(0.5),
        at(0.99), v.empty() ? 0 : v.back(), over);
  }
};

rix::AnalyticsServergRPCImpl::Options GrpcOptions(const backend::TestBackend& b, int port,
                                                  int deadlineMs = 5000) {
  rix::AnalyticsServergRPCImpl::Options o;
  o.deadline = std::chrono::milliseconds(deadlineMs);
  o.host = "127.0.0.1";
  o.port = port;
  o.rootCertFile = b.CaFile();
  return o;
}

// `deadlineMs` below what a TrackAll of the backlog takes makes the first calls fail: the events
// then pass through the failed list before they are confirmed.
void DrainGrpc(backend::TestBackend& b, platform::Engine& engine, size_t n, int deadlineMs,
               const char* what) {
  {
    // The earlier session: every send fails, every event stays in the stored buffer.
    rix::AnalyticsServergRPCImpl offline(GrpcOptions(b, ClosedPort(), 500));
    offline.Init();
    for (auto& e : benchevents::MakeLevelEvents(n)) offline.Send(e);
    engine.Frame(1.f / 60);
    offline.FlushBuffer();
    offline.OnApplicationQuit(true);
    std::printf("gRPC backlog: %zu events stored\n", offline.StoredIds().size());
  }
  b->Reset();
  Frames frames;
  const auto t0 = Clock::now();
  rix::AnalyticsServergRPCImpl sender(GrpcOptions(b, b->GrpcTracker()->Port(), deadlineMs));
  sender.Init();
  size_t left = n;
  for (int i = 0; left > 0 && Seconds(t0) < 300; ++i) {
    frames.Run(engine);
    if (i % 10 == 0) left = sender.StoredIds().size();
  }
  const double s = Seconds(t0);
  frames.Print(what, n - left, s);
  sender.OnApplicationQuit(true);
}

rix::AnalyticsServerHttpImpl* NewHttpBacklog(platform::Engine& engine, size_t n) {
  platform::Application::SetInternetReachability(platform::NetworkReachability::NotReachable);
  {
    rix::AnalyticsServerHttpImpl offline;
    offline.Init();
    for (auto& e : benchevents::MakeLevelEvents(n)) offline.Send(e);
    engine.Frame(1.f / 60);
    offline.FlushBuffer();
    offline.OnApplicationQuit(true);
  }
  platform::Application::SetInternetReachability(
      platform::NetworkReachability::ReachableViaLocalAreaNetwork);
  return new rix::AnalyticsServerHttpImpl();
}

void DrainHttp(platform::Engine& engine, size_t n, double window, bool paced) {
  std::unique_ptr<rix::AnalyticsServerHttpImpl> sender(NewHttpBacklog(engine, n));
  if (!paced) sender->SetRetryDelaySource([] { return 0; });
  Frames frames;
  frames.paced = paced;
  const auto t0 = Clock::now();
  sender->Init();
  size_t left = sender->StoredIds().size();
  const size_t stored = left;
  for (int i = 0; left > 0 && Seconds(t0) < window; ++i) {
    frames.Run(engine);
    if (i % 10 == 0) left = sender->StoredIds().size();
  }
  left = sender->StoredIds().size();
  frames.Print(paced ? "HTTP, retry routine, 1-2 s pauses" : "HTTP, retry routine, no pause",
               stored - left, Seconds(t0));
  sender->OnApplicationQuit(true);
  sender.reset();
  // What the window left undelivered is not the next run's backlog.
  std::filesystem::remove(
      rix::EventJournal::FileFor(platform::PlayerPrefs::Store().Path(), rix::Constants::EventData));
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const double window = argc > 2 ? std::atof(argv[2]) : 20;
  rix::Log::SetLogLevel(rix::LogLevel::Error);
  backend::ServerOptions options;
  options.trackerPort = 0;
  options.keepAliveTimeoutSec = 5;
  backend::TestBackend b(options);
  rix::Settings s;
  s.KELGameId = "bench-game";
  s.HttpPaths.Analytics = b.Url("/analytics");
  s.PayloadKey = b.PayloadKey();
  s.RootCertFile = b.CaFile();
  rix::Settings::Set(s);
  platform::ApplicationOptions app;
  app.dataDir = b.Dir();
  app.internetReachability = platform::NetworkReachability::ReachableViaLocalAreaNetwork;
  platform::Application::Configure(app);
  platform::PlayerPrefs::Open(b.Dir() + "/prefs.json");
  platform::Engine engine;

  std::printf("draining %zu stored events against the in-process backend\n", n);
  DrainGrpc(b, engine, n, 5000, "gRPC, stored buffer at Init");
  DrainGrpc(b, engine, n, 300, "gRPC, first calls past a 0.3 s deadline");
  DrainHttp(engine, n, window, true);
  DrainHttp(engine, n, 300, false);
  return 0;
}
