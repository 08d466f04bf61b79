#include "sdk/net/request_runner.h"

#include <exception>
#include <memory>

#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/routine.h"
#include "platform/web/background_sender.h"
#include "platform/web/http_client.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"
#include "sdk/core/string_utils.h"
#include "sdk/net/crpyto.h"
#include "sdk/net/reply.h"

namespace rix {

namespace {

using platform::HttpClient;
using platform::HttpResponse;

constexpr const char* kMakeRequestTag = "MakeRequest";

void Report(const ErrorCallback& error, SDKError code, std::optional<HttpError> http,
            const char* tag) {
  if (!error) return;
  try {
    error(RequestError{std::move(http), code});
  } catch (const std::exception& e) {
    Log::Exception(e, tag);
  }
}

void Run(const std::function<void()>& f, const char* tag) {
  if (!f) return;
  try {
    f();
  } catch (const std::exception& e) {
    Log::Exception(e, tag);
  }
}

// Length as the platform's UTF-16 strings count it: astral characters count twice.
size_t Utf16Length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;  // a lead byte or ASCII starts a character
    if ((c & 0xF8) == 0xF0) ++n;  // four-byte sequences need a surrogate pair
  }
  return n;
}

// Shared by the HTTP callback and the routine waiting for it.
struct PendingReply {
  bool done = false;
  HttpResponse response;
};

// Drops the request when the routine's frame goes before the reply came (host destroyed).
class CancelOnExit {
 public:
  explicit CancelOnExit(uint64_t id) : id_(id) {}
  ~CancelOnExit() {
    if (id_) HttpClient::Main().Cancel(id_);
  }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;
  void Done() { id_ = 0; }

 private:
  uint64_t id_;
};

struct WorkerJob {
  std::string url;
  HttpMethod method = HttpMethod::Post;
  int timeout = 60;
  std::string body;
  std::string key;
  bool form = false;
  std::function<std::function<void()>(const std::string&)> parse;
  ErrorCallback error;
  RequestHeaders headers;
};

platform::HttpRequest BuildRequest(const WorkerJob& job) {
  platform::HttpRequest request;
  request.url = job.url;
  request.timeoutSeconds = job.timeout;
  // Sealed replies are Base64 of ciphertext: compressing them gains nothing.
  request.acceptCompressed = false;
  if (job.form) {
    request.method = "POST";
    request.form.push_back({"data", "data.dat", "application/octet-stream", job.body});
  } else {
    request.method = job.method == HttpMethod::Get ? "GET" : "POST";
    if (job.method == HttpMethod::Post) request.body = job.body;
    request.headers.emplace_back("Content-Type", "text/plain");
  }
  request.headers.emplace_back("X-RIX-Agent", RequestRunner::AgentHeader());
  for (auto& h : job.headers) request.headers.push_back(h);
  return request;
}

// Everything after the reply arrived; kept out of the coroutine body on purpose (plain code is
// easier on the compiler and on the reader).
void FinishRequest(const WorkerJob& job, const char* tag, const std::string& id, float start,
                   const HttpResponse& r) {
  const auto status = static_cast<int32_t>(r.status);
  Log::Debug("Request returned (" + id + ") in " + Log::ToText(platform::Time::time() - start) +
                 "s with response code " + std::to_string(status),
             tag);
  if (r.body.empty())
    Log::Debug("Request " + id + " did not receive any data!", tag);
  else
    Log::Debug("Received data size: " + std::to_string(r.body.size()), tag);

  if (r.transportError || status != 200) {
    const std::string message = r.body.empty() ? r.error : r.body;
    Log::Warn("Invoking request error callback for " + id + ". Message: " + message, tag);
    Report(job.error, SDKError::RequestError, HttpError{status, message}, tag);
    return;
  }

  std::function<void()> deliver;
  const std::optional<SDKError> failure = OpenReply(
      r.body, job.key, [&](const std::string& plain) { deliver = job.parse(plain); }, tag);
  if (failure) {
    Report(job.error, *failure, HttpError{status, ""}, tag);
    return;
  }
  Log::Debug("Invoking request success callback for " + id + ".", tag);
  Run(deliver, tag);  // after the parse: a throwing callback must not turn into an error too
}

// Sends `request` on the main client; the reply lands in `reply`. The guard drops the request if
// the routine's frame goes first (its host was destroyed), so nothing is delivered then.
std::unique_ptr<CancelOnExit> Send(platform::HttpRequest request,
                                   const std::shared_ptr<PendingReply>& reply) {
  // The settings' roots (or the system's) decide whom the request trusts.
  HttpClient::Main().SetCaFile(Settings::Instance().RootCertFile);
  return std::make_unique<CancelOnExit>(
      HttpClient::Main().Send(std::move(request), [reply](HttpResponse r) {
        reply->response = std::move(r);
        reply->done = true;
      }));
}

// Awaitables with members that need destruction are named locals in the routines below, never
// temporaries of the co_await expression: g++ 12 destroys such temporaries twice.
platform::Routine InternalHttpWorker(WorkerJob job) {
  const char* tag = job.form ? "InternalHttpWorkerForm" : "InternalHttpWorker";
  const std::string id = Guid::NewGuid();
  Log::Debug(std::string("Making ") + HttpMethodName(job.method) + " request to " + job.url +
                 ". Id: " + id + " Timeout: " + std::to_string(job.timeout),
             tag);
  auto reply = std::make_shared<PendingReply>();
  const float start = platform::Time::time();
  auto pending = Send(BuildRequest(job), reply);
  platform::WaitUntil arrived([reply] { return reply->done; });
  co_await arrived;
  pending->Done();
  FinishRequest(job, tag, id, start, reply->response);
}

void FinishDownload(const HttpResponse& r, const std::function<void(std::vector<uint8_t>)>& done,
                    const std::function<void()>& failed) {
  if (r.transportError || r.status < 200 || r.status >= 400) {
    Run(failed, "Download");
  } else if (done) {
    Run([&] { done(std::vector<uint8_t>(r.body.begin(), r.body.end())); }, "Download");
  }
}

platform::Routine DownloadRoutine(std::string url, std::function<void(std::vector<uint8_t>)> done,
                                  std::function<void()> failed) {
  Log::Debug("Downloading file from url " + url, "Download");
  platform::HttpRequest request;
  request.url = url;
  auto reply = std::make_shared<PendingReply>();
  auto pending = Send(std::move(request), reply);
  platform::WaitUntil arrived([reply] { return reply->done; });
  co_await arrived;
  pending->Done();
  FinishDownload(reply->response, done, failed);
}

void FinishTrack(const HttpResponse& r) {
  if (!r.transportError && r.status == 200)
    Log::Debug("Adjust - successfully tracked", "AdjustTrack");
  else
    Log::Debug("Adjust - error tracking event" + r.error, "AdjustTrack");
}

platform::Routine AdjustTrackRoutine(std::string url) {
  platform::HttpRequest request;
  request.url = url;
  request.timeoutSeconds = 5;
  auto reply = std::make_shared<PendingReply>();
  auto pending = Send(std::move(request), reply);
  platform::WaitUntil arrived([reply] { return reply->done; });
  co_await arrived;
  pending->Done();
  FinishTrack(reply->response);
}

}  // namespace

std::string RequestRunner::AgentHeader() {
  return platform::Application::identifier() + " " + platform::Application::version() + " " +
         platform::Application::platformName() + " " + Settings::Instance().KELGameId;
}

void RequestRunner::Awake() {
  AutoComponentSingleton<RequestRunner>::Awake();
  // The registered runner keeps the main HTTP client moving; its callbacks then run in FrameStart.
  if (Instance() == this && !pollSystem_) {
    pollEngine_ = &platform::Engine::Current();
    pollSystem_ = pollEngine_->AddSystem(platform::EnginePhase::FrameStart,
                                         [] { HttpClient::Main().Poll(); });
  }
}

void RequestRunner::OnDestroy() {
  // The engine outlives its components, so it is still there to drop the system.
  if (pollSystem_ && pollEngine_) pollEngine_->RemoveSystem(pollSystem_);
  pollSystem_ = 0;
  pollEngine_ = nullptr;
}

std::string RequestRunner::UrlFor(RequestType type) {
  const Settings& s = Settings::Instance();
  return HttpPaths::GetURL(type, s.DebugMode, s.DevelopmentMode);
}

void RequestRunner::FailNoUrl(const ErrorCallback& error) {
  Log::Error("Empty URL. Something is seriously wrong!", kMakeRequestTag);
  Report(error, SDKError::InvalidRequestURL, std::nullopt, kMakeRequestTag);
}

void RequestRunner::Dispatch(Call call) {
  const Settings& s = Settings::Instance();
  Log::Debug("Preparing for request " + RequestTypeName(call.type) + ". Debug Mode: " +
                 Log::ToText(s.DebugMode) + " Dev Mode: " + Log::ToText(s.DevelopmentMode) +
                 " Background: " + Log::ToText(call.inBackground),
             kMakeRequestTag);

  const std::string key = s.ResolvePayloadKey();
  std::string body;
  if (call.method == HttpMethod::Post) {
    std::string json;
    try {
      json = call.serialize ? call.serialize() : std::string();
    } catch (const std::exception& e) {
      Log::Exception(e, kMakeRequestTag);
      Log::Error("JSON Serialization failed.", kMakeRequestTag);
      Report(call.error, SDKError::JSONSerializationError, std::nullopt, kMakeRequestTag);
      return;
    }
    Log::Debug("Serialized data. Length: " + std::to_string(Utf16Length(json)), kMakeRequestTag);
    Log::Debug(json, kMakeRequestTag);
    if (json.empty()) {
      Log::Error("Empty JSON Data. Something is wrong!", kMakeRequestTag);
      Report(call.error, SDKError::JSONNoDataError, std::nullopt, kMakeRequestTag);
      return;
    }
    if (s.DebugMode || s.DevelopmentMode) {
      body = std::move(json);
    } else {
      body = Crpyto::Encrypt(json, key);
      if (body.empty()) {
        Log::Error("Empty encrypted data. Something is wrong!", kMakeRequestTag);
        Report(call.error, SDKError::EncryptionError, std::nullopt, kMakeRequestTag);
        return;
      }
      Log::Debug(body, kMakeRequestTag);
    }
  }

  if (call.url.empty()) {
    FailNoUrl(call.error);
    return;
  }
  const int timeout = RequestTimeout(call.type);

  if (call.inBackground) {
    try {
      platform::BackgroundSender::SetCaFile(s.RootCertFile);
      RequestHeaders headers{{"X-RIX-Agent", AgentHeader()}};
      headers.insert(headers.end(), call.headers.begin(), call.headers.end());
      platform::BackgroundSender::Start(call.url, body, std::move(headers));
    } catch (const std::exception& e) {
      Log::Exception(e, kMakeRequestTag);  // the sender's fate is never the caller's concern
    }
    Run(call.deliverNothing, kMakeRequestTag);
    return;
  }

  WorkerJob job;
  job.url = std::move(call.url);
  job.method = call.method;
  job.timeout = timeout;
  job.body = std::move(body);
  job.key = key;
  job.form = RequestTransport(call.type) == BodyTransport::Form;
  job.parse = std::move(call.parse);
  job.error = call.error;
  job.headers = std::move(call.headers);
  platform::RoutineHandle h = platform::StartCoroutine(this, InternalHttpWorker(std::move(job)));
  if (h.empty()) {
    // An inactive runner cannot wait for replies; the request never left.
    Log::Warn("Request runner is not active; request dropped", kMakeRequestTag);
    Report(call.error, SDKError::RequestError, HttpError{0, "Request runner is not active"},
           kMakeRequestTag);
  }
}

void RequestRunner::Download(const std::string& url,
                             std::function<void(std::vector<uint8_t>)> onComplete,
                             std::function<void()> onError) {
  platform::RoutineHandle h =
      platform::StartCoroutine(this, DownloadRoutine(url, std::move(onComplete), onError));
  if (h.empty()) Run(onError, "Download");
}

void RequestRunner::AdjustTrack(const std::string& url) {
  platform::StartCoroutine(this, AdjustTrackRoutine(url));
}

}  // namespace rix
