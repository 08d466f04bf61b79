// gRPC sender throughput: events per second from AnalyticsServergRPCImpl::Send to delivery
// confirmation (every call answered), against a bare asynchronous unary loop that sends the same
// messages over its own channel with a fixed number of calls in flight. Both talk TLS on loopback
// to the backend's tracker in this process; rounds alternate so both see the same machine state.
// Prints each round, the medians and the ratio (goal: at least 0.8), then the memory one event
// takes in the failed list. The sender also runs with nothing stored before its calls (the
// write-ahead journal off, as before it existed), for the cost of the journal. The backend's
// tracker records every call in SQLite, which bounds both loops alike; the same pair is therefore
// also run against a tracker that only answers, so the sender's own cost shows.
//
//   analytics_grpc_bench [events-per-round] [rounds]
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "analytics/analytics.grpc.pb.h"
#include "platform/storage/preference_store.h"
#include "sdk/analytics/analytics_server_grpc.h"
#include "sdk/analytics/events.h"
#include "sdk/core/log.h"
#include "tools/backend/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<rix::EventPtr> MakeEvents(size_t n) {
  std::vector<rix::EventPtr> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto e = std::make_shared<rix::LevelEvent>(static_cast<int32_t>(i % 400), 17, 42.25f,
                                               rix::LevelStatus::Success);
    out.push_back(std::move(e));
  }
  return out;
}

double SenderRound(const backend::TestBackend& b, int port, size_t n, bool writeAhead = true) {
  auto events = MakeEvents(n);
  rix::AnalyticsServergRPCImpl::Options o;
  o.writeAhead = writeAhead;
  o.host = "127.0.0.1";
  o.port = port;
  o.rootCertFile = b.CaFile();
  rix::AnalyticsServergRPCImpl sender(o);
  sender.Init();
  // Warm the channel (TLS handshake) outside the timed part.
  sender.Channel()->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10));
  const auto start = Clock::now();
  for (auto& e : events) sender.Send(e);
  if (!sender.WaitIdle(std::chrono::seconds(120))) std::fprintf(stderr, "sender timed out\n");
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!sender.FailedEvents().empty()) std::fprintf(stderr, "sender: failed events left\n");
  return static_cast<double>(n) / s;
}

// The bare loop: `window` Track calls in flight on the callback API; each answer starts the next.
double BareRound(const backend::TestBackend& b, int port, size_t n, size_t window) {
  std::vector<analyticspb::Event> messages;
  messages.reserve(n);
  for (auto& e : MakeEvents(n)) messages.push_back(rix::ToTrackerEvent(*e));
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = ReadFile(b.CaFile());
  auto channel =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::SslCredentials(ssl));
  auto stub = analyticspb::Tracker::NewStub(channel);
  channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10));

  struct Slot {
    grpc::ClientContext ctx;
    analyticspb::EventResponse response;
  };
  std::mutex m;
  std::condition_variable cv;
  std::atomic<size_t> next{0};
  size_t done = 0, failures = 0;
  std::function<void()> launch = [&] {
    const size_t i = next++;
    if (i >= n) return;
    auto slot = std::make_shared<Slot>();
    slot->ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    stub->async()->Track(&slot->ctx, &messages[i], &slot->response, [&, slot](grpc::Status status) {
      {
        std::lock_guard lock(m);
        ++done;
        if (!status.ok()) ++failures;
        if (done == n) cv.notify_all();
      }
      launch();
    });
  };
  const auto start = Clock::now();
  for (size_t i = 0; i < std::min(window, n); ++i) launch();
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done == n; });
  }
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (failures) std::fprintf(stderr, "bare loop: %zu failed calls\n", failures);
  return static_cast<double>(n) / s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Answers every call at once; nothing recorded.
class AnsweringTracker final : public analyticspb::Tracker::CallbackService {
 public:
  grpc::ServerUnaryReactor* Track(grpc::CallbackServerContext* ctx, const analyticspb::Event*,
                                  analyticspb::EventResponse* r) override {
    r->set_success(true);
    auto* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

struct Figures {
  std::vector<double> sender, senderDirect, bare64, bareAll;
};

void RunRounds(const char* name, const backend::TestBackend& b, int port, size_t n, int rounds,
               const std::function<void()>& between) {
  Figures f;
  std::printf("%s\n", name);
  for (int r = 0; r < rounds; ++r) {
    f.sender.push_back(SenderRound(b, port, n));
    f.senderDirect.push_back(SenderRound(b, port, n, false));
    f.bare64.push_back(BareRound(b, port, n, 64));
    f.bareAll.push_back(BareRound(b, port, n, n));
    std::printf(
        "  round %d: Send %8.0f ev/s   Send, nothing stored %8.0f ev/s   bare (64 in flight) "
        "%8.0f ev/s   bare (all in flight) %8.0f ev/s\n",
        r + 1, f.sender.back(), f.senderDirect.back(), f.bare64.back(), f.bareAll.back());
    between();
  }
  const double s = Median(f.sender), b64 = Median(f.bare64), ball = Median(f.bareAll);
  std::printf(
      "  median: Send %.0f ev/s; bare loop %.0f ev/s (64 in flight), %.0f ev/s (all in "
      "flight); ratio Send / best bare = %.2f (goal >= 0.80)\n",
      s, b64, ball, s / std::max(b64, ball));
  std::printf(
      "  write-ahead: Send %.0f ev/s against %.0f ev/s when nothing is stored before the "
      "call (the sender before the journal); ratio %.2f\n",
      s, Median(f.senderDirect), s / Median(f.senderDirect));
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  rix::Log::SetLogLevel(rix::LogLevel::Error);
  backend::ServerOptions options;
  options.trackerPort = 0;
  backend::TestBackend b(options);
  platform::PlayerPrefs::Open(b.Dir() + "/prefs.json");
  const int port = b->GrpcTracker()->Port();

  std::printf("gRPC delivery, %zu events per round, TLS on loopback, one process\n", n);
  RunRounds("backend tracker (records every call in SQLite):", b, port, n, rounds,
            [&] { b->Reset(); });

  AnsweringTracker answering;
  grpc::SslServerCredentialsOptions ssl;
  ssl.pem_key_cert_pairs.push_back(
      {ReadFile(b.Dir() + "/server.key"), ReadFile(b.Dir() + "/server.pem")});
  grpc::ServerBuilder builder;
  int answeringPort = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(ssl), &answeringPort);
  builder.RegisterService(&answering);
  auto server = builder.BuildAndStart();
  RunRounds("answering-only tracker (the clients' own cost):", b, answeringPort, n, rounds, [] {});
  server->Shutdown();

  // Building the events is outside the timed parts above; what it costs on the caller's thread.
  {
    const auto start = Clock::now();
    auto built = MakeEvents(2000);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    const auto mapStart = Clock::now();
    size_t bytes = 0;
    for (auto& e : built) bytes += rix::ToTrackerEvent(*e).ByteSizeLong();
    const double mapUs =
        std::chrono::duration<double, std::micro>(Clock::now() - mapStart).count() / 2000;
    std::printf(
        "building one level event (envelope included): %.1f us; mapping it: %.1f us "
        "(%zu bytes on the wire)\n",
        us / 2000, mapUs, bytes / 2000);
  }

  // What one event costs while it waits in the failed list: the message itself (heap) plus the
  // list's and the id set's share.
  auto one = rix::ToTrackerEvent(*MakeEvents(1).front());
  const size_t message = one.SpaceUsedLong();
  const size_t idEntry = sizeof(std::string) + one.id().capacity() + 1 + 2 * sizeof(void*) + 8;
  std::printf(
      "failed list: %zu bytes per level event (message %zu, id index %zu); serialized %zu, "
      "stored JSON %zu\n",
      message + idEntry, message, idEntry, one.ByteSizeLong(),
      rix::TrackerEventToJson(one).dump().size());
  return 0;
}
