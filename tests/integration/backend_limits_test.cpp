// The backend under clients that misbehave on real sockets: slow header senders, crowds of
// idle connections, stalled bodies and bodies far too large to keep.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/crypto/sha256.h"
#include "tests/integration/backend_fixture.h"

namespace integration {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int ConnectTcp(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the peer has closed `fd` (or reset it), waiting at most `limit`.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  do {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, limit.count() > 0 ? 50 : 0) > 0) {
      // TLS records (session tickets) may come before the end: read them away.
      char buf[4096];
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
  } while (Clock::now() < end);
  return false;
}

// A TLS connection driven byte by byte, as a slow or stalled client would.
class TlsClient {
 public:
  TlsClient(int port, const std::string& caFile) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    fd_ = ConnectTcp(port);
    if (fd_ < 0) return;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "127.0.0.1");
    ok_ = SSL_connect(ssl_) == 1;
  }
  ~TlsClient() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool Ok() const { return ok_; }
  int Fd() const { return fd_; }
  bool Send(std::string_view text) {
    return ok_ && SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ok_ = false;
};

// Deadlines far beyond the test's bound, so only the guard's choice of whom to serve can keep
// a normal request quick.
backend::ServerOptions CrowdOptions() {
  backend::ServerOptions o;
  o.keepAliveTimeoutSec = 60;
  o.limits.workers = 8;
  o.limits.handshakeMs = 60000;
  o.limits.idleMs = 60000;
  o.limits.headerMs = 60000;
  return o;
}

class BackendCrowdTest : public BackendTest {
 protected:
  BackendCrowdTest() : BackendTest(CrowdOptions()) {}
};

TEST_F(BackendCrowdTest, SlowHeaderClientsAndIdleConnectionsDoNotDelayANormalRequest) {
  const int port = backend_->Port();
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<int> slowConnected{0};
  // Fifty clients that send a header byte every 2 s and connect again when cut off.
  std::vector<std::thread> slow;
  for (int i = 0; i < 50; ++i) {
    slow.emplace_back([&] {
      const std::string request = "POST /config/v1 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      while (!stop) {
        TlsClient c(port, backend_.CaFile());
        if (!c.Ok()) {
          std::unique_lock lock(mutex);
          cv.wait_for(lock, 100ms, [&] { return stop.load(); });
          continue;
        }
        ++slowConnected;
        for (size_t b = 0; !stop && c.Send(request.substr(b % request.size(), 1)); ++b) {
          std::unique_lock lock(mutex);
          cv.wait_for(lock, 2s, [&] { return stop.load(); });
        }
      }
    });
  }
  // A thousand connections that never say anything.
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    const int fd = ConnectTcp(port);
    if (fd >= 0) idle.push_back(fd);
  }
  const auto crowdedBy = Clock::now() + 60s;
  while (slowConnected < 50 && Clock::now() < crowdedBy) std::this_thread::sleep_for(10ms);
  EXPECT_GE(slowConnected.load(), 50);

  // A fresh client each time, so each request makes its way in through the crowd.
  double worst = 0;
  for (int i = 0; i < 5; ++i) {
    CurlClient fresh(backend_.CaFile());
    const auto start = Clock::now();
    const HttpReply reply = fresh.Post(backend_.Url("/config/v1"), Seal(ConfigRequestBody()));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    worst = std::max(worst, seconds);
    EXPECT_EQ(reply.status, 200) << reply.error;
  }
  const backend::GuardCounts counts = backend_->Connections();
  std::printf(
      "[ figures  ] worst of 5 requests beside 50 slow and 1000 idle clients: %.3f s "
      "(refused %lld, evicted %lld, timed out %lld)\n",
      worst, counts.refused, counts.evicted, counts.timedOut);
  // The guard aims at well under a second; the margin is for a loaded machine.
  EXPECT_LT(worst, 10.0);
  EXPECT_GT(counts.refused + counts.evicted, 0);

  stop = true;
  cv.notify_all();
  for (int fd : idle) ::close(fd);
  for (auto& t : slow) t.join();
}

TEST(BackendDeadlineTest, AClientTooSlowForAPhaseIsCutOff) {
  struct Case {
    const char* name;
    std::string opening;  // sent at once after the handshake
    std::string trickle;  // then one byte every 100 ms
    bool recordsABody;    // the request reached its handler and is recorded
  } cases[] = {
      {"headers", "POST /config/v1 HTTP/1.1\r\n", "X-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       false},
      {"body",
       "POST /config/v1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
       "Content-Length: 100\r\n\r\n",
       std::string(100, 'x'), true},
      {"nothing after the handshake", "", "", false},
  };
  for (const auto& c : cases) {
    backend::ServerOptions o;
    o.keepAliveTimeoutSec = 60;
    // Two seconds a phase: with less, a loaded machine let the header phase of the "body" case
    // run out before the server had read the headers sent at once. The trickles take longer.
    o.limits.idleMs = 2000;
    o.limits.headerMs = 2000;
    o.limits.bodyMs = 2000;
    backend::TestBackend backend(o);
    TlsClient client(backend->Port(), backend.CaFile());
    ASSERT_TRUE(client.Ok()) << c.name;
    const auto start = Clock::now();
    ASSERT_TRUE(c.opening.empty() || client.Send(c.opening)) << c.name;
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      for (char ch : c.trickle) {
        if (done || !client.Send(std::string(1, ch))) return;
        std::this_thread::sleep_for(100ms);
      }
    });
    EXPECT_TRUE(ClosedWithin(client.Fd(), 30s)) << c.name;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    trickle.join();
    EXPECT_GE(seconds, 1.9) << c.name << ": closed before its deadline";
    EXPECT_GE(backend->Connections().timedOut, 1) << c.name;
    // The guard closes the socket at the deadline; the handler records the cut-off body after
    // its read fails, which on a loaded machine comes later than the close.
    auto records = backend->Requests("/config/v1");
    for (const auto until = Clock::now() + 30s;
         c.recordsABody && records.empty() && Clock::now() < until;
         records = backend->Requests("/config/v1"))
      std::this_thread::sleep_for(10ms);
    if (c.recordsABody) {
      ASSERT_EQ(records.size(), 1u) << c.name;
      EXPECT_EQ(records[0].status, 400) << c.name;
      EXPECT_NE(records[0].shapeError.find("body ended after"), std::string::npos) << c.name;
    } else {
      EXPECT_TRUE(records.empty()) << c.name;
    }
  }
}

TEST(BackendIdleLimitTest, IdleConnectionsPastTheLimitAreClosedOldestFirst) {
  backend::ServerOptions o;
  o.keepAliveTimeoutSec = 60;
  o.limits.idleMs = 60000;
  o.limits.maxIdleConnections = 4;
  backend::TestBackend backend(o);
  std::vector<std::unique_ptr<TlsClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<TlsClient>(backend->Port(), backend.CaFile()));
    ASSERT_TRUE(clients.back()->Ok());
    // Each one idle before the next, so their order is known.
    std::this_thread::sleep_for(std::chrono::milliseconds(o.limits.evictAfterMs + 50));
  }
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(ClosedWithin(clients[i]->Fd(), 30s)) << "connection " << i;
  // The newest four stay: give the guard time it would need to (wrongly) close them.
  const auto settle = Clock::now() + 500ms;
  while (Clock::now() < settle) std::this_thread::sleep_for(50ms);
  for (int i = 6; i < 10; ++i)
    EXPECT_FALSE(ClosedWithin(clients[i]->Fd(), 0ms)) << "connection " << i;
  EXPECT_EQ(backend->Connections().evicted, 6);
}

class BackendBodyLimitTest : public BackendTest {
 protected:
  static backend::ServerOptions WithDatabase(const std::string& dir) {
    backend::ServerOptions o;
    o.dbPath = dir + "/records.sqlite";
    return o;
  }
  BackendBodyLimitTest() : BackendTest(WithDatabase(dir_.Path())) {}
  uintmax_t DatabaseBytes() const {
    uintmax_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
      std::error_code ec;
      const auto n = std::filesystem::file_size(dir_.Path() + "/records.sqlite" + suffix, ec);
      if (!ec) total += n;
    }
    return total;
  }
  static inline backend::TempDir dir_;
};

TEST_F(BackendBodyLimitTest, RejectedBodiesAreRecordedBySizeAndDigest) {
  std::mt19937 random(7);
  auto garbage = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + random() % 26);
    return s;
  };
  struct Case {
    const char* name;
    std::string body;
    bool form;
    long status;
    bool kept;
  } cases[] = {
      {"63 MB raw", garbage(63u << 20), false, 413, false},
      {"3 MB form part", garbage(3u << 20), true, 413, false},
      {"20 KB raw that does not open", garbage(20u << 10), false, 400, false},
      {"16 bytes that do not open", "not an envelope!", false, 400, true},
  };
  for (const auto& c : cases) {
    backend_->Reset();
    const uintmax_t before = DatabaseBytes();
    const HttpReply reply = c.form ? client_.PostForm(backend_.Url("/consent/c"), c.body)
                                   : client_.Post(backend_.Url("/config/v1"), c.body);
    EXPECT_EQ(reply.status, c.status) << c.name << " " << reply.error;
    const auto records = backend_->Requests(c.form ? "/consent/c" : "/config/v1");
    ASSERT_EQ(records.size(), 1u) << c.name;
    const auto& r = records[0];
    EXPECT_EQ(r.bodySize, static_cast<int64_t>(c.body.size())) << c.name;
    EXPECT_EQ(r.bodySha256, platform::Sha256Hex(c.body)) << c.name;
    EXPECT_EQ(r.bodyKept, c.kept) << c.name;
    EXPECT_EQ(r.body, c.kept ? c.body : std::string()) << c.name;
    const uintmax_t after = DatabaseBytes();
    EXPECT_LT(after, before + (1u << 20))
        << c.name << ": the database grew by " << (after - before) << " bytes";
  }
  // The connection that carried them is still good for a normal request.
  EXPECT_EQ(PostRaw("/config/v1", ConfigRequestBody()).status, 200);
}

}  // namespace
}  // namespace integration
