#pragma once
// HTTP client over libcurl's multi interface. Requests progress only inside Poll(), and every
// callback runs on the thread that calls Poll() (the main thread for Main()). Not thread-safe: one
// client belongs to one thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct HttpFormPart {
  std::string name, fileName, contentType, data;  // empty fileName: a plain form field
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                // sent in one piece with Content-Length
  std::vector<HttpFormPart> form;  // non-empty: multipart/form-data POST, `body` ignored
  long timeoutSeconds = 0;         // whole transfer; 0 = none
  // Offer every encoding libcurl can decode; false asks for the body as it is ("identity"), for
  // replies that do not compress (ciphertext) and would only cost the server the attempt.
  bool acceptCompressed = true;
};

struct HttpResponse {
  long status = 0;  // 0 when no response arrived
  std::string body;
  // Transport failure text (transportError set), or the status line such as
  // "HTTP/1.1 404 Not Found" for a status outside 2xx; empty otherwise.
  std::string error;
  bool transportError = false;
  double elapsedSeconds = 0;  // from Send to completion, wall clock
};

class HttpClient {
 public:
  using Callback = std::function<void(HttpResponse)>;

  HttpClient();
  // Aborts whatever is in flight without calling its callbacks.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a request and returns its id (never 0). `done` runs exactly once, from Poll() and never
  // inside Send, unless the request is cancelled or the client destroyed first. TLS peer and host
  // verification are always on; redirects are followed (http and https only).
  uint64_t Send(HttpRequest request, Callback done);

  // Drives the transfers without blocking and runs the callbacks of those that finished. A
  // callback may send or cancel requests; one that throws is logged and the others still run.
  void Poll();

  // Drops the request: its callback is never called. Unknown or finished ids are ignored.
  void Cancel(uint64_t id);

  // Requests sent whose callback has neither run nor been cancelled.
  size_t InFlight() const;

  // PEM file with the roots that TLS peers must chain to; empty = the system roots. Applies to
  // requests sent afterwards.
  void SetCaFile(std::string pemPath);

  // The main thread's client; the main loop polls it once a frame.
  static HttpClient& Main();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
