#pragma once
// A small blocking HTTPS client on libcurl for tests against the local backend; it trusts only
// the CA it is given. One easy handle per client, so requests reuse the connection.
#include <curl/curl.h>

#include <string>
#include <vector>

namespace integration {

struct HttpReply {
  CURLcode code = CURLE_OK;
  long status = 0;  // 0 when there was no HTTP answer
  std::string body;
  std::string error;            // curl's error text when code is not CURLE_OK
  std::string contentEncoding;  // the reply's "Content-Encoding" header, as sent
};

// The agent header a well-behaved client sends: application id, version, platform, game id.
inline constexpr const char* kAgent = "X-RIX-Agent: com.rix.ropegame 1.4.2 Android rope-game-01";

class CurlClient {
 public:
  // `caFile` empty: the system roots.
  explicit CurlClient(std::string caFile);
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // Headers are full "Name: value" lines; the defaults are the raw worker's.
  HttpReply Post(const std::string& url, const std::string& body,
                 std::vector<std::string> headers = {"Content-Type: text/plain", kAgent});
  // A multipart body with one file part.
  HttpReply PostForm(const std::string& url, const std::string& content,
                     const std::string& partName = "data", const std::string& fileName = "data.dat",
                     const std::string& type = "application/octet-stream",
                     std::vector<std::string> headers = {kAgent});
  HttpReply Get(const std::string& url, std::vector<std::string> headers = {});

  // Extra curl "HOST:PORT:ADDRESS" resolve entries (for names other than 127.0.0.1).
  void Resolve(const std::string& entry);

 private:
  HttpReply Perform(const std::string& url, const std::vector<std::string>& headers);

  CURL* easy_ = nullptr;
  std::string ca_;
  curl_slist* resolve_ = nullptr;
};

}  // namespace integration
