/*
 * Exercises HttpClient against local HTTP and HTTPS servers. Send queues a request and returns an
 * id, and the callback runs later from within Poll on the test's own thread, so nothing arrives
 * unless a test keeps polling; Fetch wraps that into one blocking call. Handlers run on the
 * server's threads, so what they record is read under a mutex, while counters touched by callbacks
 * need no lock. A gate holds requests open for the tests of timeouts, cancelling and teardown.
 */
#include "platform/web/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "platform/engine/log.h"
#include "tests/platform/web/web_test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::HttpClient;
using platform::HttpFormPart;
using platform::HttpRequest;
using platform::HttpResponse;

// Polls until `done` holds or the limit passes (the limit only guards against a hang).
bool PollUntil(HttpClient& client, const std::function<bool()>& done,
               std::chrono::milliseconds limit = 15s) {
  // The steady clock is not moved by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    client.Poll();
    // A short pause keeps the loop from spinning while the server works.
    std::this_thread::sleep_for(1ms);
  }
  // Asked once more, so an answer delivered by the last Poll still counts even if the deadline has
  // passed.
  return done();
}

// The condition never holds, so this polls for the whole span. It gives a callback that should not
// come the chance to show itself.
void PollFor(HttpClient& client, std::chrono::milliseconds span) {
  PollUntil(
      client, [] { return false; }, span);
}

// What the server saw of one request.
struct Seen {
  std::string method, body, contentType, agent, contentLength, transferEncoding, expect,
      acceptEncoding;
  // The parts of a multipart form, refilled for each request.
  std::vector<httplib::MultipartFormData> parts;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.http();
    s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("hello " + req.get_param_value("who"), "text/plain");
    });
    s.Get("/echo-id", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("id=" + req.get_param_value("i"), "text/plain");
    });
    // Shared by POST and PUT. Each request overwrites the previous record, so a test has to read
    // seen_ before it sends the next one.
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.method = req.method;
      seen_.body = req.body;
      seen_.contentType = req.get_header_value("Content-Type");
      seen_.agent = req.get_header_value("X-RIX-Agent");
      seen_.contentLength = req.get_header_value("Content-Length");
      seen_.transferEncoding = req.get_header_value("Transfer-Encoding");
      seen_.expect = req.get_header_value("Expect");
      seen_.acceptEncoding = req.get_header_value("Accept-Encoding");
      seen_.parts.clear();
      for (const auto& [name, part] : req.files) seen_.parts.push_back(part);
      res.set_content("ok", "text/plain");
    };
    s.Post("/record", record);
    s.Put("/record", record);
    s.Get("/status/404-empty",
          [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/status/500-body", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("server exploded", "text/plain");
    });
    s.Get("/status/204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/status/200-empty",
          [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    // Waits at the gate, so the client sees no answer until the gate is released.
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      gate_.Wait();
      res.set_content("late", "text/plain");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello?who=redirected");
    });
    s.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(big_, "application/octet-stream");
    });
    // Filled before the server starts, because the handler reads it without a lock. The size is 3
    // MiB.
    big_.resize(3 << 20);
    // A varied pattern that includes zero bytes, so a body cut short or out of order is noticed.
    // For i = 1 the value is 7919 >> 3 = 989, and its low byte is 221.
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>((i * 7919) >> 3);
    server_.Start();
  }
  // Handlers still waiting at the gate have to return before the server can shut down its threads.
  void TearDown() override {
    gate_.Release();
    platform::Debug::SetSink({});
  }

  // Sends one request and polls until its callback has stored the answer. The result is empty if
  // the time limit passes first, which is why callers assert it before they read from it.
  std::optional<HttpResponse> Fetch(HttpRequest request) {
    std::optional<HttpResponse> got;
    client_.Send(std::move(request), [&](HttpResponse r) { got = std::move(r); });
    EXPECT_TRUE(PollUntil(client_, [&] { return got.has_value(); }));
    return got;
  }
  // Fills in nothing but the address. Tests of other methods start from it too and then set the
  // method themselves.
  HttpRequest Get(const std::string& path) {
    HttpRequest r;
    r.url = server_.Url(path);
    return r;
  }

  // What the handlers touch is declared before the server, so it outlives the server's threads;
  // the client goes first of all.
  webtest::Gate gate_;
  std::mutex mutex_;
  Seen seen_;
  std::string big_;
  webtest::Server server_;
  HttpClient client_;
};

TEST_F(HttpClientTest, GetDeliversStatusAndBody) {
  auto r = Fetch(Get("/hello?who=world"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello world");
  EXPECT_EQ(r->error, "");
  EXPECT_FALSE(r->transportError);
  EXPECT_GT(r->elapsedSeconds, 0.0);
  // By the time the callback has run, the request no longer counts as in flight.
  EXPECT_EQ(client_.InFlight(), 0u);
}

TEST_F(HttpClientTest, RawPostBodyGoesOutWholeWithHeaders) {
  HttpRequest req = Get("/record");
  req.method = "POST";
  // Binary-safe and large enough that curl would otherwise ask for 100-continue.
  req.body.resize(300000);
  // The bytes repeat every 251, a prime, so blocks with a power-of-two size do not line up with
  // the pattern and a lost or swapped block would show.
  for (size_t i = 0; i < req.body.size(); ++i) req.body[i] = static_cast<char>(i % 251);
  req.headers = {{"Content-Type", "text/plain"}, {"X-RIX-Agent", "com.rix.game 1.2 Linux 42"}};
  req.timeoutSeconds = 30;
  // Fetch takes its request by value, so req still holds the body for the comparison below.
  auto r = Fetch(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(seen_.method, "POST");
  EXPECT_EQ(seen_.body, req.body);
  EXPECT_EQ(seen_.contentType, "text/plain");
  EXPECT_EQ(seen_.agent, "com.rix.game 1.2 Linux 42");
  EXPECT_EQ(seen_.contentLength, std::to_string(req.body.size()));
  // httplib gives an empty string for a header that is absent: the body was neither sent in chunks
  // nor announced with an Expect header.
  EXPECT_EQ(seen_.transferEncoding, "");
  EXPECT_EQ(seen_.expect, "");
}

// By default every encoding curl decodes is offered; a request for a body that does not compress
// asks for it as it is.
TEST_F(HttpClientTest, AcceptEncodingFollowsTheRequest) {
  for (bool compressed : {true, false}) {
    HttpRequest req = Get("/record");
    req.method = "POST";
    req.body = "sealed";
    req.acceptCompressed = compressed;
    auto r = Fetch(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Held until the end of the round only; the next Fetch would hang otherwise, since the handler
    // needs the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    if (compressed)
      EXPECT_NE(seen_.acceptEncoding.find("gzip"), std::string::npos) << seen_.acceptEncoding;
    else
      EXPECT_EQ(seen_.acceptEncoding, "identity");
  }
}

// A POST without a body must still announce a length of zero. The same request object is then
// reused as a PUT.
TEST_F(HttpClientTest, EmptyPostAndOtherMethods) {
  HttpRequest req = Get("/record");
  req.method = "POST";
  ASSERT_TRUE(Fetch(req));
  {
    // The block ends the lock before the PUT is sent, because the handler that records it takes
    // this mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(seen_.method, "POST");
    EXPECT_EQ(seen_.contentLength, "0");
  }
  req.method = "PUT";
  req.body = "put body";
  ASSERT_TRUE(Fetch(req));
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(seen_.method, "PUT");
  EXPECT_EQ(seen_.body, "put body");
}

// Sends one part as a file and one as a plain field, and checks that both come out of the server's
// parser unchanged.
TEST_F(HttpClientTest, MultipartPartsArriveAsSent) {
  HttpRequest req = Get("/record");
  req.method = "POST";
  req.headers = {{"X-RIX-Agent", "agent"}};
  // The length is given explicitly because the text contains a zero byte; without it the string
  // would end after "bin". The line break followed by two dashes resembles the start of a boundary
  // and must not split the part.
  const std::string payload("bin\0ary\r\n--payload", 18);
  req.form = {{"data", "data.dat", "application/octet-stream", payload},
              {"kind", "", "", "plain field"}};
  auto r = Fetch(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  std::lock_guard<std::mutex> lock(mutex_);
  // The boundary is generated, so only the text in front of it can be compared.
  EXPECT_EQ(seen_.contentType.rfind("multipart/form-data; boundary=", 0), 0u) << seen_.contentType;
  EXPECT_EQ(seen_.agent, "agent");
  EXPECT_EQ(seen_.transferEncoding, "");
  // The total length was known before sending, so the form goes out with a Content-Length and not
  // in chunks.
  EXPECT_FALSE(seen_.contentLength.empty());
  ASSERT_EQ(seen_.parts.size(), 2u);
  std::map<std::string, httplib::MultipartFormData> parts;
  // Looked up by name, so the order in which the server lists the parts does not matter.
  for (auto& p : seen_.parts) parts[p.name] = p;
  EXPECT_EQ(parts["data"].filename, "data.dat");
  EXPECT_EQ(parts["data"].content_type, "application/octet-stream");
  EXPECT_EQ(parts["data"].content, payload);
  EXPECT_EQ(parts["kind"].filename, "");
  EXPECT_EQ(parts["kind"].content, "plain field");
}

// HTTP failures are answers, not transport errors; a non-2xx status carries its status line.
TEST_F(HttpClientTest, StatusCodesAreDeliveredAsAnswers) {
  struct Case {
    const char* path;
    long status;
    const char* body;
    const char* error;
  };
  // One 404 comes from a handler and one from a path without a route. The 500 shows that a body is
  // delivered alongside the error text.
  const Case cases[] = {
      {"/status/404-empty", 404, "", "HTTP/1.1 404 Not Found"},
      {"/no/such/route", 404, "", "HTTP/1.1 404 Not Found"},
      {"/status/500-body", 500, "server exploded", "HTTP/1.1 500 Internal Server Error"},
      {"/status/204", 204, "", ""},
      {"/status/200-empty", 200, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Fetch(Get(c.path));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->error, c.error);
    EXPECT_FALSE(r->transportError);
  }
}

// The caller sees just the final answer, not the redirect itself, and the query of the new address
// has to survive.
TEST_F(HttpClientTest, RedirectsAreFollowed) {
  auto r = Fetch(Get("/redirect"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello redirected");
}

TEST_F(HttpClientTest, DownloadIntoMemoryWithoutTimeout) {
  auto r = Fetch(Get("/big"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of binary
  // data.
  EXPECT_TRUE(r->body == big_) << r->body.size();
}

TEST_F(HttpClientTest, TimeoutIsATransportError) {
  HttpRequest req = Get("/slow");
  req.timeoutSeconds = 1;
  auto r = Fetch(req);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->transportError);
  EXPECT_EQ(r->status, 0);  // the handler is still held: no answer ever came
  EXPECT_EQ(r->body, "");
  EXPECT_NE(r->error.find("timed out"), std::string::npos) << r->error;
  // Slightly below the timeout of one second, to allow for differences in how the time is
  // measured.
  EXPECT_GE(r->elapsedSeconds, 0.9);
}

TEST_F(HttpClientTest, ConnectionRefusedIsATransportError) {
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(webtest::UnusedPort()) + "/";
  auto r = Fetch(req);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->transportError);
  EXPECT_EQ(r->status, 0);
  EXPECT_FALSE(r->error.empty());
}

// The last two addresses are well formed but use other schemes. They must fail like the malformed
// ones, through the callback, and the empty body shows that no local file was read.
TEST_F(HttpClientTest, UnusableUrlsStillGetOneCallback) {
  for (const char* url : {"", "not a url", "ftp://127.0.0.1/file", "file:///etc/passwd"}) {
    SCOPED_TRACE(url);
    HttpRequest req;
    req.url = url;
    auto r = Fetch(req);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->transportError);
    EXPECT_FALSE(r->error.empty());
    EXPECT_EQ(r->body, "");
  }
}

TEST_F(HttpClientTest, ManyConcurrentRequestsEachGetExactlyOneCallback) {
  constexpr int kRequests = 150;
  std::map<int, int> calls;
  std::map<int, std::string> bodies;
  std::set<uint64_t> ids;
  for (int i = 0; i < kRequests; ++i) {
    // Requests 9, 19, 29 and so on go to a missing route, 15 of the 150, so failures are mixed in
    // with the successes.
    HttpRequest req = Get(i % 10 == 9 ? "/no/such/route" : "/echo-id?i=" + std::to_string(i));
    // The index is captured by value, since the callback runs after the loop has moved on.
    ids.insert(client_.Send(req, [&, i](HttpResponse r) {
      ++calls[i];
      bodies[i] = r.body;
    }));
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kRequests));
  // Zero is never given out as an id here.
  EXPECT_EQ(ids.count(0), 0u);
  // Nothing has been polled yet, so no request can have completed and been removed.
  EXPECT_EQ(client_.InFlight(), static_cast<size_t>(kRequests));
  // The map has one key per request, so a second callback for the same request cannot end the wait
  // early.
  ASSERT_TRUE(PollUntil(client_, [&] { return calls.size() == kRequests; }));
  PollFor(client_, 100ms);  // nothing arrives twice
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(calls[i], 1) << i;
    EXPECT_EQ(bodies[i], i % 10 == 9 ? "" : "id=" + std::to_string(i)) << i;
  }
  EXPECT_EQ(client_.InFlight(), 0u);
}

// One callback throws a standard exception and one throws an int. Both must be caught and logged,
// and neither may keep the third callback from running.
TEST_F(HttpClientTest, ThrowingCallbackIsLoggedAndOthersStillRun) {
  std::mutex m;
  std::vector<std::string> exceptions;
  platform::Debug::SetSink([&](platform::LogChannel channel, std::string_view text) {
    std::lock_guard<std::mutex> lock(m);
    if (channel == platform::LogChannel::Exception) exceptions.emplace_back(text);
  });
  int ran = 0;
  client_.Send(Get("/hello"), [&](HttpResponse) {
    ++ran;
    throw std::runtime_error("callback failed");
  });
  client_.Send(Get("/hello"), [&](HttpResponse) {
    ++ran;
    throw 7;
  });
  client_.Send(Get("/hello"), [&](HttpResponse) { ++ran; });
  ASSERT_TRUE(PollUntil(client_, [&] { return ran == 3; }));
  {
    std::lock_guard<std::mutex> lock(m);
    // Just the text of the standard exception is compared, since an int carries no message.
    ASSERT_EQ(exceptions.size(), 2u);
    EXPECT_NE(std::find(exceptions.begin(), exceptions.end(), "callback failed"), exceptions.end());
  }
  // The client is still usable.
  auto r = Fetch(Get("/hello?who=again"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "hello again");
}

// Sends from inside a callback, which means while Poll is still running.
TEST_F(HttpClientTest, CallbacksMaySendFurtherRequests) {
  std::vector<std::string> bodies;
  // The lambda refers to next itself, so next has to stay alive until the chain ends. After "id=0"
  // the list holds one body and request 1 goes out; the fifth body sends nothing more.
  std::function<void(HttpResponse)> next = [&](HttpResponse r) {
    bodies.push_back(r.body);
    if (bodies.size() < 5) client_.Send(Get("/echo-id?i=" + std::to_string(bodies.size())), next);
  };
  client_.Send(Get("/echo-id?i=0"), next);
  ASSERT_TRUE(PollUntil(client_, [&] { return bodies.size() == 5; }));
  EXPECT_EQ(bodies, (std::vector<std::string>{"id=0", "id=1", "id=2", "id=3", "id=4"}));
  EXPECT_EQ(client_.InFlight(), 0u);
}

// Covers a request cancelled right after Send, before any Poll, and one cancelled while the server
// is already working on it.
TEST_F(HttpClientTest, CancelledRequestsGetNoCallback) {
  int calls = 0;
  uint64_t soon = client_.Send(Get("/slow"), [&](HttpResponse) { ++calls; });
  uint64_t later = client_.Send(Get("/slow"), [&](HttpResponse) { ++calls; });
  client_.Cancel(soon);
  // Cancel the second one while the server is holding it.
  ASSERT_TRUE(PollUntil(client_, [&] { return gate_.Waiting() > 0; }));
  client_.Cancel(later);
  client_.Cancel(later);   // twice is harmless
  client_.Cancel(123456);  // unknown too
  EXPECT_EQ(client_.InFlight(), 0u);
  // Lets the server answer now, so that a late reply to a cancelled request would turn up during
  // the polling below.
  gate_.Release();
  PollFor(client_, 200ms);
  EXPECT_EQ(calls, 0);
}

// Whichever of two requests completes first cancels the other, also when both finished in the
// same Poll: exactly one callback runs.
TEST_F(HttpClientTest, CancelFromAnotherCallback) {
  // Which request finishes first can vary, so the race is repeated.
  for (int round = 0; round < 20; ++round) {
    int calls = 0;
    // Both ids are captured by reference, because b is not known yet when a is sent. They are set
    // by the time a callback can run, since that takes a Poll.
    uint64_t a = 0, b = 0;
    a = client_.Send(Get("/hello"), [&](HttpResponse) {
      ++calls;
      client_.Cancel(b);
    });
    b = client_.Send(Get("/hello"), [&](HttpResponse) {
      ++calls;
      client_.Cancel(a);
    });
    ASSERT_TRUE(PollUntil(client_, [&] { return client_.InFlight() == 0; }));
    EXPECT_EQ(calls, 1);
  }
}

// Requests held by the server, an upload and a download are all torn down with the client:
// no callback, no leak, no crash (the sanitizer build checks the last two).
TEST_F(HttpClientTest, DestroyingAClientWithRequestsInFlight) {
  // Declared outside the block, so the counter outlives the client whose callbacks refer to it.
  int calls = 0;
  {
    HttpClient client;
    for (int i = 0; i < 4; ++i) client.Send(Get("/slow"), [&](HttpResponse) { ++calls; });
    HttpRequest post = Get("/record");
    post.method = "POST";
    post.body = std::string(100000, 'p');
    client.Send(post, [&](HttpResponse) { ++calls; });
    client.Send(Get("/big"), [&](HttpResponse) { ++calls; });
    // Four waiting handlers mean that the slow requests have reached the server and are held
    // there.
    ASSERT_TRUE(PollUntil(client, [&] { return gate_.Waiting() == 4; }));
    // The upload and the download may have finished while polling. Each of the six requests is
    // either still in flight or has had its callback.
    EXPECT_EQ(client.InFlight() + calls, 6u);
  }
  // The gate is still closed, so the four slow requests cannot have been answered; at most the
  // upload and the download were.
  EXPECT_LE(calls, 2);
}

// ---- TLS ------------------------------------------------------------------------------------

class HttpsTest : public ::testing::Test {
 protected:
  // The first two certificates carry the same names and differ in their keys; the third is issued
  // for another host. With these the tests can vary who signed and whom the certificate names
  // separately.
  void SetUp() override {
    trusted_ = webtest::MakeSelfSigned(dir_, "loopback", "IP:127.0.0.1,DNS:localhost");
    stranger_ = webtest::MakeSelfSigned(dir_, "stranger", "IP:127.0.0.1,DNS:localhost");
    wrongName_ = webtest::MakeSelfSigned(dir_, "wrongname", "DNS:other.invalid");
  }

  // Starts a server with the given certificate and a new client with the given CA file, so no
  // connection or setting carries over from one case to the next.
  std::optional<HttpResponse> FetchFrom(const webtest::Certificate& serverCert,
                                        const std::string& caFile) {
    webtest::Server server(serverCert);
    server.http().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("over tls", "text/plain");
    });
    server.Start();
    HttpClient client;
    client.SetCaFile(caFile);
    HttpRequest req;
    req.url = server.Url("/secure");
    req.timeoutSeconds = 10;
    std::optional<HttpResponse> got;
    client.Send(req, [&](HttpResponse r) { got = std::move(r); });
    EXPECT_TRUE(PollUntil(client, [&] { return got.has_value(); }));
    return got;
  }

  webtest::TempDir dir_;
  webtest::Certificate trusted_, stranger_, wrongName_;
};

// A self-signed certificate is its own root, so handing its file to the client is enough for the
// check to pass.
TEST_F(HttpsTest, TrustedRootVerifies) {
  auto r = FetchFrom(trusted_, trusted_.certPath);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->transportError) << r->error;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "over tls");
}

TEST_F(HttpsTest, UntrustedOrMisnamedCertificatesFail) {
  struct Case {
    const char* what;
    const webtest::Certificate* server;
    std::string caFile;
  };
  // In the last case the client is given the server's own certificate as root, so the signature is
  // accepted and the host name alone must cause the failure.
  const Case cases[] = {
      {"system roots only", &trusted_, ""},
      {"another self-signed root", &trusted_, stranger_.certPath},
      {"trusted but issued for another host", &wrongName_, wrongName_.certPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = FetchFrom(*c.server, c.caFile);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->transportError);
    // The handshake fails before HTTP begins, so there is no status to report.
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(r->body, "");
    EXPECT_FALSE(r->error.empty());
  }
}

}  // namespace
