#include "platform/services/attribution.h"

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/engine/application.h"
#include "platform/engine/log.h"

namespace platform {

namespace {
int64_t NowUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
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
  Record(j.dump());
  if (started_) return;
  started_ = true;
  config_ = config;
}

void Attribution::TrackEvent(const AttributionEvent& event) {
  nlohmann::json j = {{"t", NowUtcMs()},
                      {"op", "TrackEvent"},
                      {"token", event.token},
                      {"callback_parameters", event.callbackParameters}};
  if (event.revenue) {
    j["revenue"] = *event.revenue;
    j["currency"] = event.currency;
  }
  Record(j.dump());
}

void Attribution::TrackAdRevenue(const std::string& source, const std::string& payload) {
  nlohmann::json j = {{"t", NowUtcMs()}, {"op", "TrackAdRevenue"}, {"source", source}};
  nlohmann::json parsed = nlohmann::json::parse(payload, nullptr, false);
  if (parsed.is_discarded())
    j["payload_text"] = payload;
  else
    j["payload"] = parsed;
  Record(j.dump());
}

void Attribution::SetAttribution(const AttributionRecord& record) {
  record_ = record;
  Record(nlohmann::json{{"t", NowUtcMs()},
                        {"op", "AttributionChanged"},
                        {"adid", record.adid},
                        {"network", record.network},
                        {"campaign", record.campaign},
                        {"tracker_name", record.trackerName}}
             .dump());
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

void Attribution::Reset() {
  started_ = false;
  config_.reset();
  record_.reset();
  listener_ = nullptr;
}

}  // namespace platform
