/*
 * Fetches a JSON object of text values over HTTP and keeps values in three layers: fetched, active
 * and default. Fetch sends the request and parks the callbacks; the reply handler parses the body,
 * fills the fetched layer and updates the status, and Complete then calls everyone waiting.
 * Activate copies the fetched layer to the active one. A hidden component polls the HTTP client
 * each frame so that replies can arrive. The URL and CA file are read when a request is sent, so
 * they must be set before Fetch.
 */
#include "platform/services/remote_config.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/object.h"
#include "platform/web/http_client.h"

namespace platform {

namespace {

// Keeps the main HTTP client polled once a frame in the engine that runs the fetch. It lives on a
// hidden object that survives scene loads, so it goes with its engine.
class HttpPump : public Component {
 public:
  void Awake() override {
    engine_ = &Engine::Current();
    system_ = engine_->AddSystem(EnginePhase::FrameStart, [] { HttpClient::Main().Poll(); });
  }
  void OnDestroy() override {
    // The engine outlives its components, so it is still there to drop the system.
    if (engine_ && system_) engine_->RemoveSystem(system_);
    engine_ = nullptr;
    system_ = 0;
  }

 private:
  Engine* engine_ = nullptr;
  // 0 means no system is registered, so OnDestroy has nothing to remove.
  int system_ = 0;
};

void EnsurePolled() {
  static Handle<HttpPump> pump;
  // The handle goes dead with the object it points to, so a later engine gets its own pump, while
  // a live pump is kept and no second one polls beside it.
  if (pump.IsAlive() || !Engine::CurrentOrNull()) return;
  GameObject* host = GameObject::Create("_HttpPump");
  DontDestroyOnLoad(host);
  pump = host->AddComponent<HttpPump>();
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool ParseRemoteConfigBody(std::string_view body, std::map<std::string, std::string>& out,
                           std::string& error) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    error = "reply is not JSON";
    return false;
  }
  if (!doc.is_object()) {
    error = "reply is not a JSON object";
    return false;
  }
  // Collected apart and moved to `out` only at the end, so a bad member halfway leaves the
  // caller's map untouched.
  std::map<std::string, std::string> values;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!it->is_string()) {
      error = "value of \"" + it.key() + "\" is not text";
      return false;
    }
    values.emplace(it.key(), it->get<std::string>());
  }
  out = std::move(values);
  return true;
}

RemoteConfig::RemoteConfig() : alive_(std::make_shared<bool>(true)) {}

RemoteConfig::~RemoteConfig() = default;

RemoteConfig& RemoteConfig::DefaultInstance() {
  static RemoteConfig* instance = new RemoteConfig();  // outlives every late reply
  return *instance;
}

void RemoteConfig::SetUrl(std::string url) {
  url_ = std::move(url);
}

void RemoteConfig::SetCaFile(std::string pemPath) {
  caFile_ = std::move(pemPath);
}

void RemoteConfig::SetDefaults(std::map<std::string, std::string> defaults) {
  defaults_.clear();
  // Moved over entry by entry because the member map has a transparent comparator, which makes it
  // a different type from the argument.
  for (auto& [k, v] : defaults) defaults_.emplace(k, std::move(v));
}

void RemoteConfig::Fetch(std::chrono::seconds cacheExpiration, FetchCallback done) {
  // One request serves all callers that arrive while it runs; the cacheExpiration of a joining
  // caller is not looked at.
  if (info_.LastFetchStatus == LastFetchStatus::Pending) {
    waiting_.push_back(std::move(done));
    return;
  }
  // The steady clock keeps wall-clock changes out of the age test. With an expiration of 3600 s, a
  // success 600 s ago is answered from what was fetched then; an expiration of 0 sends a request,
  // as no age is below 0.
  if (everSucceeded_ && std::chrono::steady_clock::now() - lastSuccess_ < cacheExpiration) {
    info_.LastFetchStatus = LastFetchStatus::Success;
    info_.LastFetchFailureReason = FetchFailureReason::Invalid;
    waiting_.push_back(std::move(done));
    Complete(true);
    return;
  }
  waiting_.push_back(std::move(done));
  if (url_.empty()) {
    info_.LastFetchStatus = LastFetchStatus::Failure;
    info_.LastFetchFailureReason = FetchFailureReason::Error;
    info_.LastStatusCode = 0;
    info_.LastError = "no remote-config URL set";
    Debug::LogWarning("Remote config: no URL set, nothing fetched");
    Complete(false);
    return;
  }
  info_.LastFetchStatus = LastFetchStatus::Pending;

  HttpRequest request;
  request.method = "GET";
  request.url = url_;
  request.timeoutSeconds = timeoutSeconds_;
  HttpClient& client = HttpClient::Main();
  client.SetCaFile(caFile_);
  EnsurePolled();
  // alive_ is the only lasting owner of the flag, so destroying the client expires this weak
  // pointer and the handler returns before it touches `this`.
  std::weak_ptr<bool> alive = alive_;
  client.Send(std::move(request), [this, alive](HttpResponse r) {
    if (alive.expired()) return;
    info_.LastStatusCode = static_cast<int32_t>(r.status);
    std::map<std::string, std::string> values;
    std::string error;
    bool ok = false;
    if (r.transportError) {
      error = r.error;
    } else if (r.status != 200) {
      error = r.error.empty() ? "status " + std::to_string(r.status) : r.error;
    } else {
      ok = ParseRemoteConfigBody(r.body, values, error);
    }
    if (ok) {
      // A good reply replaces the fetched values as a whole, so a key it lacks is gone. A failed
      // one leaves the earlier values and the time of the last success as they were.
      fetched_.clear();
      for (auto& [k, v] : values) fetched_.emplace(k, std::move(v));
      hasUnactivated_ = true;
      everSucceeded_ = true;
      lastSuccess_ = std::chrono::steady_clock::now();
      info_.LastFetchStatus = LastFetchStatus::Success;
      info_.LastFetchFailureReason = FetchFailureReason::Invalid;
      info_.FetchTimeMs = NowMs();
      info_.LastError.clear();
    } else {
      info_.LastFetchStatus = LastFetchStatus::Failure;
      info_.LastFetchFailureReason =
          r.status == 429 ? FetchFailureReason::Throttled : FetchFailureReason::Error;
      info_.LastError = error;
      Debug::LogWarning("Remote config fetch failed: " + error);
    }
    Complete(ok);
  });
}

void RemoteConfig::Complete(bool ok) {
  std::vector<FetchCallback> callbacks;
  // Taken out first so that a callback may call Fetch again: its entry goes into the emptied
  // waiting_ and the vector being looped over stays unchanged.
  callbacks.swap(waiting_);
  for (auto& cb : callbacks) {
    if (!cb) continue;
    try {
      cb(ok);
    } catch (const std::exception& e) {
      Debug::LogException(std::string("remote config fetch callback threw: ") + e.what());
    }
  }
}

bool RemoteConfig::Activate() {
  if (!hasUnactivated_) return false;
  // Copied as a whole, so a key dropped by the service falls back to its default from here on.
  active_ = fetched_;
  hasUnactivated_ = false;
  return true;
}

ConfigValue RemoteConfig::GetValue(std::string_view key) const {
  if (auto it = active_.find(key); it != active_.end()) return {it->second, ValueSource::Remote};
  if (auto it = defaults_.find(key); it != defaults_.end())
    return {it->second, ValueSource::Default};
  return {};
}

std::vector<std::string> RemoteConfig::Keys() const {
  // The map serves as a sorted set: defaults a, b and active b, c give a, b, c, with b listed
  // once.
  std::map<std::string, int, std::less<>> all;
  for (auto& [k, v] : defaults_) all.emplace(k, 0);
  for (auto& [k, v] : active_) all.emplace(k, 0);
  std::vector<std::string> out;
  out.reserve(all.size());
  for (auto& [k, v] : all) out.push_back(k);
  return out;
}

}  // namespace platform
