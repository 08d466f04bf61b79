// The QA read-out page in a real browser: headless Chromium, driven through chromedriver, opens
// the page of a backend that a real game run has fed, logs in through the form and reads what a
// person would see; a second game run while the page is open must show up without a reload.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/game_process.h"
#include "tools/backend/test_support.h"

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kChromedriver = "/usr/bin/chromedriver";
constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Base64 of the SHA-256 of the certificate's public key: what Chromium's SPKI allow-list takes,
// so the browser trusts this one test certificate and no other.
std::string SpkiHash(const std::string& certFile) {
  FILE* f = std::fopen(certFile.c_str(), "r");
  if (!f) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) return {};
  unsigned char* der = nullptr;
  const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(der, static_cast<size_t>(n), digest, &length, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  X509_free(cert);
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                 digest, static_cast<int>(length))));
  return out;
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// WebDriver over HTTP on 127.0.0.1.
class WebDriver {
 public:
  explicit WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  json Call(const std::string& method, const std::string& path, const json& body = nullptr) {
    CURL* easy = curl_easy_init();
    std::string reply;
    const std::string text = body.is_null() ? std::string() : body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(easy, CURLOPT_URL, (base_ + path).c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (method == "POST") curl_easy_setopt(easy, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    const CURLcode code = curl_easy_perform(easy);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK) return json{{"error", curl_easy_strerror(code)}};
    json j = json::parse(reply, nullptr, false);
    return j.is_discarded() ? json{{"error", reply}} : j;
  }

  bool Ready() {
    return Call("GET", "/status").value("value", json::object()).value("ready", false);
  }

  std::string Start(const std::vector<std::string>& args) {
    const json caps = {{"capabilities",
                        {{"alwaysMatch",
                          {{"browserName", "chrome"},
                           {"acceptInsecureCerts", false},
                           {"goog:chromeOptions", {{"binary", kChromium}, {"args", args}}}}}}}};
    const json r = Call("POST", "/session", caps);
    session_ = r.value("value", json::object()).value("sessionId", "");
    return session_.empty() ? r.dump() : std::string();
  }
  void Stop() {
    if (!session_.empty()) Call("DELETE", "/session/" + session_);
    session_.clear();
  }

  json S(const std::string& method, const std::string& path, const json& body = json::object()) {
    return Call(method, "/session/" + session_ + path, body);
  }
  void Open(const std::string& url) { S("POST", "/url", {{"url", url}}); }
  // The element id, or empty.
  std::string Find(const std::string& css) {
    const json r = S("POST", "/element", {{"using", "css selector"}, {"value", css}});
    const json v = r.value("value", json::object());
    return v.is_object() && v.contains(kElement) ? v[kElement].get<std::string>() : "";
  }
  // The rendered text of the first match; empty when there is none.
  std::string Text(const std::string& css) {
    const std::string id = Find(css);
    if (id.empty()) return {};
    const json r = S("GET", "/element/" + id + "/text", nullptr);
    return r.value("value", json()).is_string() ? r["value"].get<std::string>() : "";
  }
  void Type(const std::string& css, const std::string& text) {
    S("POST", "/element/" + Find(css) + "/value", {{"text", text}});
  }
  void Click(const std::string& css) { S("POST", "/element/" + Find(css) + "/click"); }
  std::string Title() { return S("GET", "/title", nullptr).value("value", ""); }
  std::string Screenshot() { return S("GET", "/screenshot", nullptr).value("value", ""); }

 private:
  std::string base_;
  std::string session_;
};

// Waits for `condition` with a deadline meant for a loaded machine.
template <typename F>
bool WaitFor(F condition, std::chrono::seconds limit = 90s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

// Runs the game until `ready` holds (or two minutes passed), then ends it with SIGTERM as a
// user closing the app would: headless frames do not wait for the network, so a fixed run length
// would race the backend's replies. The game's exit status.
int RunGameUntil(const std::vector<std::string>& args, const std::function<bool()>& ready) {
  return testsupport::RunGameProcess(GAME_EXE, args, [&](const std::string&) { return ready(); })
      .status;
}

class QaPageBrowser : public ::testing::Test {
 protected:
  QaPageBrowser() {
    ::setenv("QA_TEST_PAYLOAD_KEY", backend_.PayloadKey().c_str(), 1);
    json settings = backend_.GameSettings("QA_TEST_PAYLOAD_KEY");
    settings.update(
        {{"KELGameId", "qa-page-test"}, {"LogLevel", "Info"}, {"DisableAutoInit", false}});
    settingsFile_ = backend_.Dir() + "/settings.json";
    std::ofstream(settingsFile_) << settings.dump(2);
  }
  ~QaPageBrowser() override {
    driver_.Stop();
    if (driverPid_ > 0) {
      ::kill(driverPid_, SIGTERM);
      ::waitpid(driverPid_, nullptr, 0);
    }
    ::unsetenv("QA_TEST_PAYLOAD_KEY");
  }

  // One session of the game, played until its session_start has arrived.
  int Game() {
    const size_t before = Arrived("session_start");
    return RunGameUntil({"--headless", "--seconds", "600", "--data-dir", backend_.Dir() + "/data",
                         "--settings", settingsFile_},
                        [&] { return Arrived("session_start") > before; });
  }
  size_t Arrived(const std::string& type) {
    size_t n = 0;
    for (const auto& e : backend_->Events()) n += e.eventType == type;
    return n;
  }

  // Starts chromedriver and a browser session; the empty string on success.
  std::string Browser() {
    const std::string profile = backend_.Dir() + "/chromium-profile";
    std::filesystem::create_directories(profile);
    const std::string port = "--port=" + std::to_string(driverPort_);
    const std::string log = "--log-path=" + backend_.Dir() + "/chromedriver.log";
    char* argv[] = {const_cast<char*>(kChromedriver), const_cast<char*>(port.c_str()),
                    const_cast<char*>(log.c_str()), nullptr};
    if (posix_spawn(&driverPid_, kChromedriver, nullptr, nullptr, argv, environ) != 0)
      return "cannot start chromedriver";
    if (!WaitFor([&] { return driver_.Ready(); })) return "chromedriver never became ready";
    std::vector<std::string> args = {
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--window-size=1280,2000",
        "--user-data-dir=" + profile,
        "--ignore-certificate-errors-spki-list=" + SpkiHash(backend_.CertFile()),
    };
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    return driver_.Start(args);
  }

  // The events column of `type` in the events-per-type table; -1 while it is not listed.
  int Count(const std::string& type) {
    const std::string text = driver_.Text("#types-table tr[data-type=\"" + type + "\"] td.events");
    return text.empty() ? -1 : std::atoi(text.c_str());
  }

  backend::TestBackend backend_;
  std::string settingsFile_;
  int driverPort_ = FreePort();
  pid_t driverPid_ = -1;
  WebDriver driver_{driverPort_};
};

TEST_F(QaPageBrowser, ShowsWhatAGameRunSentAndFollowsTheNextOne) {
  ASSERT_EQ(Game(), 0);
  ASSERT_FALSE(backend_->Events().empty()) << "the game sent no event";
  const std::string failed = Browser();
  ASSERT_EQ(failed, "");

  // Logged out, the page is a login form; a wrong token keeps it so.
  driver_.Open(backend_.Url("/qa"));
  ASSERT_TRUE(WaitFor([&] { return !driver_.Find("#token").empty(); }));
  EXPECT_TRUE(driver_.Find("#types-table").empty());
  driver_.Type("#token", "not-the-token");
  driver_.Click("#login");
  ASSERT_TRUE(WaitFor(
      [&] { return driver_.Text(".bad").find("not the admin token") != std::string::npos; }));

  driver_.Type("#token", backend_.AdminToken());
  driver_.Click("#login");
  ASSERT_TRUE(WaitFor([&] { return !driver_.Find("#types-table").empty(); })) << driver_.Title();

  // What the game logged, type by type, as the table shows it.
  for (const char* type : {"first_open", "session_start"})
    EXPECT_TRUE(WaitFor([&] { return Count(type) >= 1; })) << type << " is not listed";
  const int before = Count("session_start");
  EXPECT_NE(driver_.Text("#requests-table").find("/config/v1"), std::string::npos);
  EXPECT_NE(driver_.Text("#answers-table").find("stepback"), std::string::npos);

  // The next session's start arrives while the page is open and is counted without a reload.
  ASSERT_EQ(Game(), 0);
  EXPECT_TRUE(WaitFor([&] { return Count("session_start") > before; }))
      << "session_start stayed at " << Count("session_start");
  EXPECT_NE(driver_.Text("#live"), "backend not reachable");

  // A fault set now is listed as soon as the page polls again.
  backend::ReplyRule down;
  down.status = 503;
  down.times = 3;
  backend_->SetReply("/ltv/v1/p", down);
  EXPECT_TRUE(WaitFor(
      [&] { return driver_.Text("#faults-table").find("/ltv/v1/p") != std::string::npos; }));

  const std::string png = driver_.Screenshot();
  ASSERT_FALSE(png.empty());
  std::string bytes(png.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(png.data()),
                                static_cast<int>(png.size()));
  ASSERT_GT(n, 0);
  bytes.resize(static_cast<size_t>(n));
  std::ofstream(std::string(TEST_BINARY_DIR) + "/qa-page.png", std::ios::binary) << bytes;
}

}  // namespace
