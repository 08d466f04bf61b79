/*
 * Simulates an attribution service: calls are written to a record file, and session and event
 * outcomes are made up locally from the shape of the tokens. Start and TrackEvent judge the token
 * at once but report through Later, which drops reports still pending at a Reset. A valid start
 * ends in SetAttribution, which stores the record and tells its listener directly. Start has to
 * come before TrackEvent for an event to get a real answer, while ad revenue is recorded either
 * way.
 */
#include "platform/services/attribution.h"

#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/crypto/random.h"
#include "platform/engine/application.h"
#include "platform/engine/log.h"
#include "platform/services/later_frame.h"

namespace platform {

namespace {
int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The length must match exactly: with length 6, "abc123" passes, while "abc-12" and "abc1234"
// fail.
bool Alphanumeric(const std::string& s, size_t length) {
  if (s.size() != length) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// "2024-04-05T12:34:56.789Z"
std::string IsoTimestamp() {
  const int64_t ms = NowUtcMs();
  // Whole seconds feed the calendar conversion and the remainder becomes the fraction:
  // 1712345678901 splits into 1712345678 and 901, giving "2024-04-05T19:34:38.901Z".
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms % 1000));
  return out;
}

// An unset listener is skipped. A std::exception thrown by a listener is logged and goes no
// further, so the steps after the delivery still run, such as the attribution record that follows
// a session success.
template <class Listener, class Value>
void Deliver(const Listener& listener, const Value& value) {
  if (!listener) return;
  try {
    listener(value);
  } catch (const std::exception& e) {
    Debug::LogException(e);
  }
}
}  // namespace

Attribution& Attribution::Instance() {
  static Attribution instance;
  return instance;
}

std::string Attribution::LogPath() const {
  if (!logPath_.empty()) return logPath_;
  return Application::persistentDataPath() + "/attribution.jsonl";
}

void Attribution::SetLogPath(std::string path) {
  logPath_ = std::move(path);
}

void Attribution::Record(const std::string& jsonLine) {
  std::ofstream out(LogPath(), std::ios::app);
  if (!out) {
    Debug::LogWarning("Attribution: cannot write " + LogPath());
    return;
  }
  out << jsonLine << '\n';
}

void Attribution::Start(const AttributionConfig& config) {
  nlohmann::json j = {
      {"t", NowUtcMs()},
      {"op", "Start"},
      {"environment",
       config.environment == AttributionEnvironment::Production ? "production" : "sandbox"},
      {"allow_suppress_log_level", config.allowSuppressLogLevel},
      {"launch_deferred_deeplink", config.launchDeferredDeeplink},
      {"event_buffering", config.eventBufferingEnabled},
      {"send_in_background", config.sendInBackground},
      {"log_level", static_cast<int>(config.logLevel)},
      {"already_started", started_}};
  // The app token identifies the app, it is not a secret, but keep the record short.
  j["app_token_set"] = !config.appToken.empty();
  // Written before the started check, so a repeated start leaves a line too, with
  // "already_started" true, although its configuration is ignored.
  Record(j.dump());
  if (started_) return;
  started_ = true;
  config_ = config;
  // Reset leaves adid_ alone, so a start after a Reset in the same process keeps the same id.
  if (adid_.empty()) adid_ = RandomToken(32);
  const bool tokenOk = Alphanumeric(config.appToken, 12);
  // The token verdict is captured by value, but the listeners are looked up when the report runs,
  // so one registered between Start and that frame still hears the outcome.
  Later([this, tokenOk] {
    if (!tokenOk) {
      AttributionSessionFailure failure;
      failure.message = "Session failed (app token is not valid)";
      failure.timestamp = IsoTimestamp();
      failure.adid = adid_;
      failure.willRetry = false;
      failure.jsonResponse = nlohmann::json{{"error", "App token not valid"}}.dump();
      Deliver(sessionFailure_, std::optional<AttributionSessionFailure>(failure));
      return;
    }
    AttributionSessionSuccess success;
    success.message = "Install tracked";
    success.timestamp = IsoTimestamp();
    success.adid = adid_;
    success.jsonResponse = nlohmann::json{
        {"adid", adid_},
        {"message", success.message},
        {"timestamp",
         success.timestamp}}.dump();
    Deliver(sessionSuccess_, std::optional<AttributionSessionSuccess>(success));
    // Comes after the session success, so listeners see the session first and the attribution
    // second. An invalid token returns earlier and never produces a record.
    AttributionRecord organic;
    organic.adid = adid_;
    organic.network = "Organic";
    organic.trackerName = "Organic";
    organic.trackerToken = "organic";
    SetAttribution(organic);
  });
}

void Attribution::Later(std::function<void()> fn) {
  // Holding only a weak pointer lets Reset cancel everything queued by swapping the token. The
  // check happens when the frame arrives, not when the work is queued.
  std::weak_ptr<int> generation = generation_;
  RunOnLaterFrame([generation, fn = std::move(fn)] {
    if (!generation.expired()) fn();
  });
}

void Attribution::TrackEvent(const AttributionEvent& event) {
  nlohmann::json j = {{"t", NowUtcMs()},
                      {"op", "TrackEvent"},
                      {"token", event.token},
                      {"callback_parameters", event.callbackParameters}};
  // Currency is recorded only alongside a revenue; a currency given without one is left out of the
  // line.
  if (event.revenue) {
    j["revenue"] = *event.revenue;
    j["currency"] = event.currency;
  }
  Record(j.dump());
  // Decided at the time of the call: an event tracked before Start is still reported as nullopt
  // even if Start runs before the later frame. Its token is not checked.
  if (!started_) {
    Later([this] { Deliver(eventFailure_, std::optional<AttributionEventFailure>()); });
    return;
  }
  const std::string token = event.token;
  const bool tokenOk = Alphanumeric(token, 6);
  Later([this, token, tokenOk] {
    if (!tokenOk) {
      AttributionEventFailure failure;
      // An empty token and a wrongly shaped one share this path and differ only in the message.
      failure.message = token.empty() ? "Event failed (missing event token)"
                                      : "Event failed (malformed event token)";
      failure.timestamp = IsoTimestamp();
      failure.adid = adid_;
      failure.eventToken = token;
      failure.willRetry = false;
      failure.jsonResponse = nlohmann::json{{"error", failure.message}}.dump();
      Deliver(eventFailure_, std::optional<AttributionEventFailure>(failure));
      return;
    }
    AttributionEventSuccess success;
    success.message = "Event tracked";
    success.timestamp = IsoTimestamp();
    success.adid = adid_;
    success.eventToken = token;
    success.jsonResponse = nlohmann::json{{"adid", adid_}, {"message", success.message}}.dump();
    Deliver(eventSuccess_, std::optional<AttributionEventSuccess>(success));
  });
}

void Attribution::SetSessionSuccessListener(
    std::function<void(const std::optional<AttributionSessionSuccess>&)> listener) {
  sessionSuccess_ = std::move(listener);
}

void Attribution::SetSessionFailureListener(
    std::function<void(const std::optional<AttributionSessionFailure>&)> listener) {
  sessionFailure_ = std::move(listener);
}

void Attribution::SetEventSuccessListener(
    std::function<void(const std::optional<AttributionEventSuccess>&)> listener) {
  eventSuccess_ = std::move(listener);
}

void Attribution::SetEventFailureListener(
    std::function<void(const std::optional<AttributionEventFailure>&)> listener) {
  eventFailure_ = std::move(listener);
}

void Attribution::TrackAdRevenue(const std::string& source, const std::string& payload) {
  nlohmann::json j = {{"t", NowUtcMs()}, {"op", "TrackAdRevenue"}, {"source", source}};
  // With exceptions turned off, malformed text yields a discarded value instead of a throw, and
  // the raw text is then recorded under "payload_text" so nothing is lost.
  nlohmann::json parsed = nlohmann::json::parse(payload, nullptr, false);
  if (parsed.is_discarded())
    j["payload_text"] = payload;
  else
    j["payload"] = parsed;
  Record(j.dump());
}

void Attribution::SetAttribution(const AttributionRecord& record) {
  // Stored before the listener runs, so GetAttribution called from inside the listener already
  // returns the new record.
  record_ = record;
  Record(nlohmann::json{{"t", NowUtcMs()},
                        {"op", "AttributionChanged"},
                        {"adid", record.adid},
                        {"network", record.network},
                        {"campaign", record.campaign},
                        {"tracker_name", record.trackerName}}
             .dump());
  // Called directly on the caller's stack, not through Later, so the listener has finished by the
  // time SetAttribution returns.
  if (listener_) {
    try {
      listener_(record);
    } catch (const std::exception& e) {
      Debug::LogException(e);
    }
  }
}

void Attribution::SetAttributionChangedListener(
    std::function<void(const AttributionRecord&)> listener) {
  listener_ = std::move(listener);
}

// The adid and the chosen log path survive a Reset.
void Attribution::Reset() {
  started_ = false;
  config_.reset();
  record_.reset();
  listener_ = nullptr;
  sessionSuccess_ = nullptr;
  sessionFailure_ = nullptr;
  eventSuccess_ = nullptr;
  eventFailure_ = nullptr;
  // Dropping the old token expires the weak pointers held by queued reports; reports queued from
  // here on use the new one.
  generation_ = std::make_shared<int>(0);
}

}  // namespace platform
