/*
 * Runs HTTP requests over one curl multi handle. Send builds a Transfer, configures its easy
 * handle and gives it to the multi handle; Poll lets curl move data, turns finished transfers into
 * responses on a ready queue, and then runs the queued callbacks. A request that fails during
 * set-up joins the same queue. An id therefore sits either among the transfers or in the queue,
 * and Cancel and InFlight look at both.
 */
#include "platform/web/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <unordered_map>

#include "platform/engine/log.h"
#include "platform/web/curl_global.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Connections per host: enough for parallel requests, few enough that a small thread-per-
// connection server is not starved by idle keep-alive connections.
constexpr long kMaxHostConnections = 8;
constexpr long kMaxRedirects = 10;

// One request's curl state. curl keeps raw pointers to this object and its buffers, so it is held
// by unique_ptr and its address must not change while the easy handle lives.
struct Transfer {
  uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  // curl does not copy POST data; these bytes must stay unchanged until the transfer ends.
  std::string body;
  std::string received;
  std::string statusLine;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  HttpClient::Callback done;
  Clock::time_point start;

  ~Transfer() {
    // The easy handle goes first: it may still refer to the mime tree and the header list.
    if (easy) curl_easy_cleanup(easy);
    if (mime) curl_mime_free(mime);
    if (headers) curl_slist_free_all(headers);
  }
};

// curl delivers the body in chunks, appended in order. Returning any count other than the full
// size * count makes curl abort the transfer with a write error.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->received.append(data, size * count);
  return size * count;
}

// Keeps the last status line ("HTTP/1.1 404 Not Found"); redirects and 100 Continue each start
// a new one.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    static_cast<Transfer*>(user)->statusLine.assign(line);
  }
  return size * count;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

struct HttpClient::Impl {
  struct Ready {
    uint64_t id;
    HttpResponse response;
    Callback done;
  };

  CURLM* multi = nullptr;
  std::unordered_map<uint64_t, std::unique_ptr<Transfer>> transfers;
  std::deque<Ready> ready;
  uint64_t nextId = 1;
  std::string caFile;
  bool polling = false;

  Impl() {
    web_detail::EnsureCurlGlobal();
    multi = curl_multi_init();
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
  }

  // Handles leave the multi handle before ~Transfer cleans them up, and the multi handle goes
  // last. With a null multi the map is empty, since Send stores nothing then.
  ~Impl() {
    for (auto& [id, t] : transfers) curl_multi_remove_handle(multi, t->easy);
    transfers.clear();
    ready.clear();
    if (multi) curl_multi_cleanup(multi);
  }

  // A request that could not even start still gets its one callback, from the next Poll().
  void Fail(uint64_t id, Callback done, Clock::time_point start, std::string why) {
    HttpResponse response;
    response.transportError = true;
    response.error = std::move(why);
    response.elapsedSeconds = SecondsSince(start);
    ready.push_back({id, std::move(response), std::move(done)});
  }

  // Stops applying options at the first error and returns that error. The request may die
  // afterwards: curl copies string options, while the header list, mime tree and POST body live in
  // the Transfer.
  CURLcode Configure(Transfer& t, const HttpRequest& request) {
    CURL* e = t.easy;
    CURLcode rc = CURLE_OK;
    // curl_easy_setopt is variadic and converts nothing, so each value must already have the exact
    // type the option expects, such as 1L instead of 1.
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_ERRORBUFFER, t.errorBuffer);
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
      set(CURLOPT_CAINFO, caFile.c_str());
      // Otherwise the system certificate directory would still be trusted next to the file.
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_ACCEPT_ENCODING, request.acceptCompressed ? "" : "identity");
    if (request.timeoutSeconds > 0) set(CURLOPT_TIMEOUT, request.timeoutSeconds);

    for (const auto& [name, value] : request.headers) {
      // "Name;" is curl's spelling of a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.headers = curl_slist_append(t.headers, line.c_str());
    }
    // No "Expect: 100-continue" round trip: the body goes out in one piece right away.
    t.headers = curl_slist_append(t.headers, "Expect:");
    set(CURLOPT_HTTPHEADER, t.headers);

    // A form decides the request by itself: the method and body are skipped. The tree is stored in
    // the Transfer at once, so the early returns below still free it.
    if (!request.form.empty()) {
      t.mime = curl_mime_init(e);
      if (!t.mime) return CURLE_OUT_OF_MEMORY;
      for (const HttpFormPart& p : request.form) {
        curl_mimepart* part = curl_mime_addpart(t.mime);
        if (!part) return CURLE_OUT_OF_MEMORY;
        if (rc == CURLE_OK) rc = curl_mime_name(part, p.name.c_str());
        if (rc == CURLE_OK) rc = curl_mime_data(part, p.data.data(), p.data.size());
        if (rc == CURLE_OK && !p.fileName.empty())
          rc = curl_mime_filename(part, p.fileName.c_str());
        if (rc == CURLE_OK && !p.contentType.empty())
          rc = curl_mime_type(part, p.contentType.c_str());
      }
      set(CURLOPT_MIMEPOST, t.mime);
      return rc;
    }

    const std::string& m = request.method;
    t.body = request.body;
    // The size is set explicitly because curl would otherwise measure the data with strlen,
    // cutting binary bodies at the first zero byte. CURLOPT_POSTFIELDS also switches the handle to
    // POST.
    auto setBody = [&] {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
      set(CURLOPT_POSTFIELDS, t.body.data());
    };
    // Method names are compared case-sensitively. A body given with GET or HEAD is not sent; for
    // other names, such as PUT, CURLOPT_CUSTOMREQUEST swaps only the verb, so a body still goes
    // through the POST options.
    if (m == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else if (m == "POST") {
      setBody();
    } else if (m == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, m.c_str());
      if (!t.body.empty()) setBody();
    }
    return rc;
  }

  // Only a curl failure sets transportError here. A 404 that arrives whole keeps its body and gets
  // the status line as error, while a connection lost midway loses its body but may still carry
  // the status received.
  HttpResponse Finish(Transfer& t, CURLcode result) {
    HttpResponse response;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &response.status);
    response.elapsedSeconds = SecondsSince(t.start);
    if (result != CURLE_OK) {
      response.transportError = true;
      response.error = t.errorBuffer[0] ? std::string(t.errorBuffer) : curl_easy_strerror(result);
      return response;  // a partial body would only mislead
    }
    response.body = std::move(t.received);
    if (response.status < 200 || response.status >= 300) {
      response.error =
          t.statusLine.empty() ? "HTTP " + std::to_string(response.status) : t.statusLine;
    }
    return response;
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

uint64_t HttpClient::Send(HttpRequest request, Callback done) {
  Impl& s = *impl_;
  const uint64_t id = s.nextId++;
  auto t = std::make_unique<Transfer>();
  t->id = id;
  // Taken before configuration, so elapsedSeconds includes time spent waiting for Poll() or for a
  // free connection.
  t->start = Clock::now();
  t->done = std::move(done);
  if (!s.multi || !(t->easy = curl_easy_init())) {
    s.Fail(id, std::move(t->done), t->start, "Could not create an HTTP transfer");
    return id;
  }
  if (CURLcode rc = s.Configure(*t, request); rc != CURLE_OK) {
    s.Fail(id, std::move(t->done), t->start, curl_easy_strerror(rc));
    return id;
  }
  if (CURLMcode mc = curl_multi_add_handle(s.multi, t->easy); mc != CURLM_OK) {
    s.Fail(id, std::move(t->done), t->start, curl_multi_strerror(mc));
    return id;
  }
  s.transfers.emplace(id, std::move(t));
  return id;
}

void HttpClient::Poll() {
  Impl& s = *impl_;
  if (s.polling || !s.multi) return;  // a callback polling again would re-enter curl
  s.polling = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{s.polling};

  int running = 0;
  curl_multi_perform(s.multi, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(s.multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // The message is invalid once its handle is removed from the multi handle, so the handle and
    // result are copied first.
    CURL* easy = msg->easy_handle;
    const CURLcode result = msg->data.result;
    char* priv = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
    auto* t = reinterpret_cast<Transfer*>(priv);
    curl_multi_remove_handle(s.multi, easy);
    if (!t) continue;
    // The extracted node keeps the Transfer alive while Finish reads it, then destroys it with its
    // easy handle at the end of the iteration.
    auto node = s.transfers.extract(t->id);
    s.ready.push_back({t->id, s.Finish(*t, result), std::move(t->done)});
  }

  // Callbacks may send or cancel; each entry is taken off the queue before it runs.
  while (!s.ready.empty()) {
    // Once popped, the request no longer counts in InFlight(), and cancelling it from its own
    // callback does nothing. A Send that fails set-up inside a callback is appended here and
    // served by this same loop.
    Impl::Ready r = std::move(s.ready.front());
    s.ready.pop_front();
    if (!r.done) continue;
    try {
      r.done(std::move(r.response));
    } catch (const std::exception& e) {
      Debug::LogException(e);
    } catch (...) {
      Debug::LogException("Unknown exception in an HTTP callback");
    }
  }
}

void HttpClient::Cancel(uint64_t id) {
  Impl& s = *impl_;
  if (auto it = s.transfers.find(id); it != s.transfers.end()) {
    curl_multi_remove_handle(s.multi, it->second->easy);
    s.transfers.erase(it);
    return;
  }
  auto it = std::find_if(s.ready.begin(), s.ready.end(),
                         [id](const Impl::Ready& r) { return r.id == id; });
  if (it != s.ready.end()) s.ready.erase(it);
}

size_t HttpClient::InFlight() const {
  return impl_->transfers.size() + impl_->ready.size();
}

void HttpClient::SetCaFile(std::string pemPath) {
  impl_->caFile = std::move(pemPath);
}

HttpClient& HttpClient::Main() {
  static HttpClient client;
  return client;
}

}  // namespace platform
