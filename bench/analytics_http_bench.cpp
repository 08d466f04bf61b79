// HTTP analytics sender throughput against bare libcurl POST loops of the same sealed bodies, all
// to "/analytics/v3" of in-process backends over loopback TLS with keep-alive, measured side by
// side in interleaved rounds. The sender and the curl loops talk to two backend instances of the
// same configuration: the server serves each keep-alive connection with a thread of a pool of
// max(8, cores - 1), and the idle connections one side keeps open would otherwise starve the
// other side's requests for the keep-alive timeout.
//   sender, burst       every event handed to Send at once, frames run until all are answered
//                       (the platform client keeps at most 8 connections to a host)
//   sender, one by one  Send, frames until it is answered, next
//   curl, sequential    one easy handle, one POST after the other
//   curl, 8 parallel    a multi handle with 8 easy handles in flight (the sender's cap)
// The sender's figure includes serialising and sealing each body, the routine per request, frame
// polling and opening the sealed reply; the curl loops post bodies sealed beforehand.
// The sender stores every event before its post (write-ahead), so one by one each event also waits
// for a synced append to the journal: the floor beside it is the same append and sync alone, and
// curl sequential with that sync added is what one by one can reach.
// Then: memory one event takes while it waits in the failed list, what the frame that hands the
// journal a batch costs, and what one more event costs with the buffer that full.
//
//   analytics_http_bench [events-per-round] [rounds]
#include <curl/curl.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_events.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/storage/preference_store.h"
#include "sdk/analytics/analytics_server_http.h"
#include "sdk/analytics/event_journal.h"
#include "sdk/analytics/events.h"
#include "sdk/core/constants.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/core/settings.h"
#include "sdk/net/crpyto.h"
#include "sdk/net/request_runner.h"
#include "tools/backend/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t Discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

size_t HeapInUse() {
  return mallinfo2().uordblks;
}

// Appends of one journal line (about 1 KiB) and a sync each, as the sender's write-ahead does one
// by one, per second.
double SyncedAppends(const std::string& dir, int n) {
  const std::string file = dir + "/sync-floor";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const std::string line(1060, 'x');
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i)
    if (::write(fd, line.data(), line.size()) < 0 || ::fdatasync(fd) != 0) break;
  const double perSecond = n / Seconds(t0);
  ::close(fd);
  ::unlink(file.c_str());
  return perSecond;
}

struct Bench {
  backend::TestBackend& b;  // the curl loops' peer
  platform::Engine& engine;
  int failures = 0;

  double SenderBurst(size_t n) {
    auto events = benchevents::MakeLevelEvents(n);
    rix::AnalyticsServerHttpImpl sender;
    sender.Init();
    const auto t0 = Clock::now();
    for (auto& e : events) sender.Send(e);
    while (sender.DeliveredCount() < static_cast<int64_t>(n)) {
      engine.Frame(0.f);
      std::this_thread::yield();
      if (Seconds(t0) > 120) break;
    }
    const double s = Seconds(t0);
    failures += static_cast<int>(n - static_cast<size_t>(sender.DeliveredCount()));
    return static_cast<double>(n) / s;
  }

  double SenderOneByOne(size_t n) {
    auto events = benchevents::MakeLevelEvents(n);
    rix::AnalyticsServerHttpImpl sender;
    sender.Init();
    const auto t0 = Clock::now();
    for (size_t i = 0; i < n; ++i) {
      sender.Send(events[i]);
      while (sender.DeliveredCount() < static_cast<int64_t>(i + 1)) {
        engine.Frame(0.f);
        std::this_thread::yield();
        if (Seconds(t0) > 120) return 0;
      }
    }
    return static_cast<double>(n) / Seconds(t0);
  }

  // Bodies as the sender posts them, sealed with the key.
  std::vector<std::string> Sealed(size_t n) {
    std::vector<std::string> bodies;
    for (auto& e : benchevents::MakeLevelEvents(n))
      bodies.push_back(
          rix::Crpyto::Encrypt(nlohmann::json(e->ToJson(false)).dump(), b.PayloadKey()));
    return bodies;
  }

  CURL* Handle(curl_slist* headers) {
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, b.Url("/analytics/v3").c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, b.CaFile().c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
    // As the SDK's client asks; the backend then compresses its replies for both.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    return c;
  }

  double CurlSequential(CURL* c, const std::vector<std::string>& bodies) {
    const auto t0 = Clock::now();
    for (const auto& body : bodies) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      long status = 0;
      if (curl_easy_perform(c) != CURLE_OK) ++failures;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      if (status != 200) ++failures;
    }
    return static_cast<double>(bodies.size()) / Seconds(t0);
  }

  double CurlParallel(CURLM* multi, std::vector<CURL*>& handles,
                      const std::vector<std::string>& bodies) {
    const auto t0 = Clock::now();
    size_t next = 0, done = 0;
    auto start = [&](CURL* c) {
      const std::string& body = bodies[next++];
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_multi_add_handle(multi, c);
    };
    for (CURL* c : handles)
      if (next < bodies.size()) start(c);
    while (done < bodies.size()) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      bool finished = false;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        finished = true;
        if (m->msg != CURLMSG_DONE) continue;
        CURL* c = m->easy_handle;
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (m->data.result != CURLE_OK || status != 200) ++failures;
        curl_multi_remove_handle(multi, c);
        ++done;
        if (next < bodies.size()) start(c);
      }
      // New transfers go out at the next perform; otherwise wait for the sockets.
      if (!finished) curl_multi_poll(multi, nullptr, 0, 10, nullptr);
    }
    return static_cast<double>(bodies.size()) / Seconds(t0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const size_t perRound = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  backend::ServerOptions options;
  options.keepAliveTimeoutSec = 5;
  backend::TestBackend forSender(options);
  options.payloadKey = forSender.PayloadKey();
  backend::TestBackend b(options);
  rix::Settings s;
  s.KELGameId = "bench-game";
  s.HttpPaths.Analytics = forSender.Url("/analytics");
  s.PayloadKey = forSender.PayloadKey();
  s.RootCertFile = forSender.CaFile();
  rix::Settings::Set(s);
  rix::Log::SetLogLevel(rix::LogLevel::Error);
  platform::ApplicationOptions app;
  app.dataDir = b.Dir();
  app.internetReachability = platform::NetworkReachability::ReachableViaLocalAreaNetwork;
  platform::Application::Configure(app);
  platform::PlayerPrefs::Open(b.Dir() + "/prefs.json");

  platform::Engine engine;
  Bench bench{b, engine};
  curl_global_init(CURL_GLOBAL_DEFAULT);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: text/plain");
  headers =
      curl_slist_append(headers, ("X-RIX-Agent: " + rix::RequestRunner::AgentHeader()).c_str());
  CURL* single = bench.Handle(headers);
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 8L);
  std::vector<CURL*> parallel;
  for (int i = 0; i < 8; ++i) parallel.push_back(bench.Handle(headers));
  const std::vector<std::string> bodies = bench.Sealed(perRound);

  // Warm-up: connections, TLS sessions, the database.
  bench.SenderBurst(100);
  bench.CurlSequential(single, std::vector<std::string>(bodies.begin(), bodies.begin() + 100));
  bench.CurlParallel(multi, parallel,
                     std::vector<std::string>(bodies.begin(), bodies.begin() + 100));

  std::vector<double> burst, oneByOne, sequential, parallel8, synced;
  std::printf("events per round %zu, rounds %d (events per second)\n", perRound, rounds);
  for (int r = 0; r < rounds; ++r) {
    burst.push_back(bench.SenderBurst(perRound));
    oneByOne.push_back(bench.SenderOneByOne(perRound / 4));
    sequential.push_back(bench.CurlSequential(single, bodies));
    parallel8.push_back(bench.CurlParallel(multi, parallel, bodies));
    synced.push_back(SyncedAppends(b.Dir(), static_cast<int>(perRound / 4)));
    std::printf(
        "round %d: sender burst %8.0f  sender one by one %8.0f  curl sequential %8.0f  "
        "curl 8 parallel %8.0f  synced appends %8.0f\n",
        r + 1, burst.back(), oneByOne.back(), sequential.back(), parallel8.back(), synced.back());
  }
  std::printf(
      "median:  sender burst %8.0f  sender one by one %8.0f  curl sequential %8.0f  "
      "curl 8 parallel %8.0f\n",
      Median(burst), Median(oneByOne), Median(sequential), Median(parallel8));
  std::printf("ratio sender burst / curl 8 parallel:     %.2f\n",
              Median(burst) / Median(parallel8));
  std::printf("ratio sender one by one / curl sequential: %.2f\n",
              Median(oneByOne) / Median(sequential));
  const double withSync = 1 / (1 / Median(sequential) + 1 / Median(synced));
  std::printf(
      "synced appends alone %.0f/s; curl sequential with one sync each %.0f/s; ratio sender one "
      "by one / that: %.2f\n",
      Median(synced), withSync, Median(oneByOne) / withSync);
  std::printf("failures: %d\n", bench.failures);

  for (CURL* c : parallel) curl_easy_cleanup(c);
  curl_multi_cleanup(multi);
  curl_easy_cleanup(single);
  curl_slist_free_all(headers);

  // Memory of events waiting in the failed list (offline, so every send fails at once).
  platform::Application::SetInternetReachability(platform::NetworkReachability::NotReachable);
  for (size_t n : {size_t{1000}, size_t{10000}}) {
    rix::PrefsStorage::Instance().Delete(rix::Constants::EventData);
    std::filesystem::remove(rix::EventJournal::FileFor(platform::PlayerPrefs::Store().Path(),
                                                       rix::Constants::EventData));
    auto sender = std::make_unique<rix::AnalyticsServerHttpImpl>();
    sender->Init();
    engine.Frame(0.f);
    const size_t before = HeapInUse();
    {
      auto events = benchevents::MakeLevelEvents(n);
      const size_t built = HeapInUse();
      for (auto& e : events) sender->Send(e);
      const size_t held = HeapInUse();
      std::printf("failed list of %5zu: %.0f bytes per event (event %.0f, list and ids %.0f)\n", n,
                  static_cast<double>(held - before) / static_cast<double>(n),
                  static_cast<double>(built - before) / static_cast<double>(n),
                  static_cast<double>(held - built) / static_cast<double>(n));
    }
    // Buffer write cost at this size (the end-of-frame write of the burst).
    const auto t0 = Clock::now();
    engine.Frame(0.f);
    const double writeMs = Seconds(t0) * 1000;
    sender->FlushBuffer();
    std::error_code ec;
    const size_t textBytes = static_cast<size_t>(
        std::filesystem::file_size(rix::EventJournal::FileFor(platform::PlayerPrefs::Store().Path(),
                                                              rix::Constants::EventData),
                                   ec));
    // One more event with the buffer this full: its frame and its write, as a game sends them.
    auto one = benchevents::MakeLevelEvents(1);
    const auto t1 = Clock::now();
    sender->Send(one[0]);
    engine.Frame(0.f);
    const double oneFrameMs = Seconds(t1) * 1000;
    sender->FlushBuffer();
    const double oneWrittenMs = Seconds(t1) * 1000;
    std::printf(
        "  offline buffer %5zu events: %8zu bytes of journal (%.0f per event), the frame that "
        "hands them over %.1f ms; one more event: its frame %.2f ms, on disk after %.2f ms\n",
        n, textBytes, static_cast<double>(textBytes) / static_cast<double>(n), writeMs, oneFrameMs,
        oneWrittenMs);
    const size_t afterRelease = HeapInUse();
    (void)afterRelease;
  }
  curl_global_cleanup();
  return bench.failures == 0 ? 0 : 1;
}
