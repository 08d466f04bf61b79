/*
 * Checks fire-and-forget posts against a local HTTP server that runs in the same process. A test
 * starts posts, waits with WaitIdle until none is pending, and then looks at what the handlers
 * recorded or what was logged. Handlers run on the server's threads, so the record is guarded by a
 * mutex, and a gate can hold a request for as long as a test needs it. The sender is used through
 * static calls, so each test has to leave it idle for the next.
 */
#include "platform/web/background_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>

#include "platform/engine/log.h"
#include "tests/platform/web/web_test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::BackgroundSender;

// Copies of the parts of a request the tests look at, since the request itself belongs to the
// handler call.
struct Received {
  std::string method, body, contentType, contentLength, agent;
};

class BackgroundSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.http();
    s.Post("/v3", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock covers just the push and is released before the answer is filled in.
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back({req.method, req.body, req.get_header_value("Content-Type"),
                             req.get_header_value("Content-Length"),
                             req.get_header_value("X-RIX-Agent")});
      }
      res.set_content("ignored", "text/plain");
    });
    s.Post("/fail", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    s.Post("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // Blocks this server thread until the test or TearDown releases the gate.
      gate_.Wait();
      res.set_content("late", "text/plain");
    });
    server_.Start();
    // The CA file is static as well, so it is set anew before each test.
    BackgroundSender::SetCaFile("");
  }
  // The order matters: the gate opens first so that a held post can finish, then the sender runs
  // idle, and the log sink is removed last, when no post is left that could write to it.
  void TearDown() override {
    gate_.Release();
    EXPECT_TRUE(BackgroundSender::WaitIdle(30s));
    platform::Debug::SetSink({});
  }
  // Returns a copy, so the caller can read it without holding the lock.
  std::vector<Received> Got() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  // Declared before the server, so the handlers' state outlives its threads.
  webtest::Gate gate_;
  std::mutex mutex_;
  std::vector<Received> received_;
  webtest::Server server_;
};

TEST_F(BackgroundSenderTest, PostsBodyAsPlainText) {
  // Several thousand characters long, to see that the body arrives whole and that Content-Length
  // agrees with it.
  const std::string body = "eyJldmVudCI6ImxldmVsX2V2ZW50In0=" + std::string(5000, 'A');
  BackgroundSender::Start(server_.Url("/v3"), body, {{"X-RIX-Agent", "com.rix.game 1.0 Linux 7"}});
  ASSERT_TRUE(BackgroundSender::WaitIdle(20s));
  EXPECT_EQ(BackgroundSender::Pending(), 0u);
  auto got = Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, body);
  EXPECT_EQ(got[0].contentType, "text/plain");
  EXPECT_EQ(got[0].contentLength, std::to_string(body.size()));
  EXPECT_EQ(got[0].agent, "com.rix.game 1.0 Linux 7");
}

// The posts may arrive in any order, so their bodies are compared as a set: one lost post would
// leave fewer than 20.
TEST_F(BackgroundSenderTest, ManyPostsAtOnceAllArrive) {
  for (int i = 0; i < 20; ++i)
    BackgroundSender::Start(server_.Url("/v3"), "event " + std::to_string(i));
  ASSERT_TRUE(BackgroundSender::WaitIdle(20s));
  std::set<std::string> bodies;
  for (auto& r : Got()) bodies.insert(r.body);
  EXPECT_EQ(bodies.size(), 20u);
}

// A refused connection, an error status and an unusable address must each end in one log line,
// with nothing thrown at the caller.
TEST_F(BackgroundSenderTest, FailuresAreSwallowed) {
  std::mutex m;
  std::vector<std::string> lines;
  platform::Debug::SetSink([&](platform::LogChannel, std::string_view text) {
    // The lock allows for lines that are logged from a thread other than the test's.
    std::lock_guard<std::mutex> lock(m);
    lines.emplace_back(text);
  });
  BackgroundSender::Start("http://127.0.0.1:" + std::to_string(webtest::UnusedPort()) + "/v3", "x");
  BackgroundSender::Start(server_.Url("/fail"), "x");
  BackgroundSender::Start("not a url", "x");
  ASSERT_TRUE(BackgroundSender::WaitIdle(20s));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(lines.size(), 3u);
  for (auto& l : lines) EXPECT_EQ(l.rfind("Background post to ", 0), 0u) << l;
}

TEST_F(BackgroundSenderTest, WaitIdleTimesOutWhileAPostIsHeld) {
  BackgroundSender::Start(server_.Url("/slow"), "held");
  // Waiting for the arrival makes sure that the post is held by the server before the short wait
  // below is tried.
  ASSERT_TRUE(gate_.WaitForArrival(20s));
  EXPECT_EQ(BackgroundSender::Pending(), 1u);
  EXPECT_FALSE(BackgroundSender::WaitIdle(50ms));
  gate_.Release();
  EXPECT_TRUE(BackgroundSender::WaitIdle(20s));
}

TEST_F(BackgroundSenderTest, HttpsUsesTheConfiguredRoots) {
  webtest::TempDir dir;
  auto cert = webtest::MakeSelfSigned(dir, "sender", "IP:127.0.0.1");
  // Atomic because the handler counts on a server thread, and declared before the server so that
  // it outlives those threads.
  std::atomic<int> hits{0};
  webtest::Server tls(cert);
  tls.http().Post("/v3", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("ok", "text/plain");
  });
  tls.Start();

  BackgroundSender::Start(tls.Url("/v3"), "untrusted");  // system roots: refused
  ASSERT_TRUE(BackgroundSender::WaitIdle(20s));
  // No hit means that the connection was given up before a request reached the handler.
  EXPECT_EQ(hits, 0);

  BackgroundSender::SetCaFile(cert.certPath);
  BackgroundSender::Start(tls.Url("/v3"), "trusted");
  ASSERT_TRUE(BackgroundSender::WaitIdle(20s));
  EXPECT_EQ(hits, 1);
  BackgroundSender::SetCaFile("");
}

// The process quits while a post is stuck waiting for the server: exit must be clean.
TEST_F(BackgroundSenderTest, ExitWhileAPostIsInFlight) {
  // This style runs the test binary again for the child, so the child goes through SetUp with a
  // server and threads of its own instead of a fork of a process that already has threads. It
  // waits until the post is held, then exits without opening the gate.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BackgroundSender::Start(server_.Url("/slow"), "in flight at exit");
        gate_.WaitForArrival(20s);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
