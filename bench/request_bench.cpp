// A RequestRunner POST round trip (serialise, encrypt, send from a routine, poll each frame,
// decrypt, parse, callback) against a bare libcurl POST of the same encrypted bytes to the same
// in-process backend path, measured side by side in one run. Loopback TLS, keep-alive on both.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/web/http_client.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"
#include "sdk/net/crpyto.h"
#include "sdk/net/request_runner.h"
#include "tools/backend/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Write callback for libcurl, which may call it several times for one reply, hence the append. The
// data is not null-terminated, and returning anything but the full byte count would make libcurl
// abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Needs a non-empty vector; with seven rounds the result is the fourth smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  backend::ServerOptions options;
  // While one client is timed the other two sit idle, so a round has to fit well within this time
  // for the connections to be reused instead of paying for a new TLS handshake.
  options.keepAliveTimeoutSec = 5;
  backend::TestBackend b(options);

  rix::Settings s;
  s.KELGameId = "bench-game";
  s.HttpPaths.InitGA = b.Url("/ga");
  s.PayloadKey = b.PayloadKey();
  s.RootCertFile = b.CaFile();
  rix::Settings::Set(s);
  // Keeps routine log output out of the timed path.
  rix::Log::SetLogLevel(rix::LogLevel::Error);

  const json body = {{"idfv", "4f0c2a9e71d3b8a6"},
                     {"bundle_id", "com.rix.ropepuzzle"},
                     {"fot", "1734940800123"},
                     {"a", "38400000-8cf0-11bd-b23e-10b96e40000d"},
                     {"os", "android"}};

  platform::Engine engine;
  rix::RequestRunner* runner = rix::RequestRunner::Instance();
  int failures = 0;
  // Starts one request and runs frames until a callback fires. Both callbacks set done, so a
  // failed request ends the loop as well, and the captured locals stay alive because the lambda
  // does not return before that.
  auto runnerOnce = [&] {
    bool done = false;
    runner->Post<json, json>(
        rix::RequestType::Ga, body, false, [&](std::optional<json>) { done = true; },
        [&](rix::RequestError) {
          done = true;
          ++failures;
        });
    while (!done) {
      engine.Frame(0.f);
      std::this_thread::yield();  // leave the CPU to the server thread between frames
    }
  };

  CURL* curl = curl_easy_init();
  // Encrypted once, outside the timing: the libcurl and HttpClient loops resend these bytes, so
  // the cost of serialising and encrypting shows up only on the runner's side.
  const std::string sealed = rix::Crpyto::Encrypt(body.dump(), b.PayloadKey());
  const std::string url = b.Url("/ga/v1");
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: text/plain");
  // curl_slist_append copies the text, so the temporary string may go. The list itself is not
  // copied by the handle and must live until the last transfer.
  headers =
      curl_slist_append(headers, ("X-RIX-Agent: " + rix::RequestRunner::AgentHeader()).c_str());
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, b.CaFile().c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Unlike other string options, the post data is not copied, so sealed has to outlive every
  // transfer. The explicit size below spares libcurl a strlen, and the cast matters because the
  // variadic call reads a long.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sealed.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(sealed.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  // Reusing one handle is what keeps the connection open between calls. The reply is cleared first
  // as Collect only appends.
  auto curlOnce = [&] {
    reply.clear();
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK) ++failures;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) ++failures;
  };

  // The platform client alone, polled in a loop: separates the runner's own work from the
  // transport's.
  auto clientOnce = [&] {
    // Built afresh on each call because Send takes it by move, so copying the body and headers is
    // part of the measured time.
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = sealed;
    request.headers = {{"Content-Type", "text/plain"},
                       {"X-RIX-Agent", rix::RequestRunner::AgentHeader()}};
    request.timeoutSeconds = 5;
    bool done = false;
    platform::HttpClient& client = platform::HttpClient::Main();
    client.SetCaFile(b.CaFile());
    client.Send(std::move(request), [&](platform::HttpResponse r) {
      done = true;
      if (r.status != 200) ++failures;
    });
    while (!done) {
      // The transfer advances through these calls, with the same yield to the server thread as in
      // the runner's loop.
      client.Poll();
      std::this_thread::yield();
    }
  };

  constexpr int kWarmup = 50, kRounds = 7, kPerRound = 200;
  // Untimed requests first, so that opening connections and the TLS handshakes fall outside the
  // rounds.
  for (int i = 0; i < kWarmup; ++i) {
    runnerOnce();
    clientOnce();
    curlOnce();
  }
  // Gives the mean microseconds per request of one round; the medians are then taken over seven
  // such means, which keeps a single disturbed round from shifting the result.
  auto time = [](auto&& f) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kPerRound; ++i) f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kPerRound;
  };
  std::vector<double> runnerUs, clientUs, curlUs;
  for (int r = 0; r < kRounds; ++r) {  // interleaved rounds, so drift hits all alike
    runnerUs.push_back(time(runnerOnce));
    clientUs.push_back(time(clientOnce));
    curlUs.push_back(time(curlOnce));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  const double runnerMed = Median(runnerUs), clientMed = Median(clientUs), curlMed = Median(curlUs);
  std::printf("request round trip: POST %s, %zu-byte envelope, %d rounds x %d requests\n", "/ga/v1",
              sealed.size(), kRounds, kPerRound);
  std::printf("  RequestRunner.Post  %8.1f us/request (median of rounds)\n", runnerMed);
  std::printf("  HttpClient.Send     %8.1f us/request (median of rounds; transport only)\n",
              clientMed);
  std::printf("  bare libcurl POST   %8.1f us/request (median of rounds)\n", curlMed);
  // Holds the runner's extra work as well as the transport's; the HttpClient line above lets the
  // two be told apart.
  std::printf("  ratio runner/curl   %8.2f\n", runnerMed / curlMed);
  std::printf("  failures            %d\n", failures);
  // The counter is shared by all three loops and includes the warm-up, so one bad reply anywhere
  // makes the run exit with 1, as its timings would not compare like with like.
  return failures == 0 ? 0 : 1;
}
