/*
 * Holds one JSON configuration and combines it with each ad attempt into a report text. The report
 * methods build their JSON through Report, append it to the record file and then raise the
 * matching event. Step-back and tracking flag are read from the configuration at report time, so a
 * later init affects only the reports made after it.
 */
#include "platform/services/native_waterfall.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/engine/application.h"
#include "platform/engine/log.h"

namespace platform {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string StepbackKey(const std::string& adType) {
  if (adType == "INTERSTITIAL") return "interstitial_stepback";
  if (adType == "REWARDED_VIDEO") return "rewarded_stepback";
  // Any type other than the two above lands here, so an unknown or misspelt one reads the banner
  // value.
  return "banner_stepback";
}

}  // namespace

NativeWaterfall::NativeWaterfall() = default;

NativeWaterfall& NativeWaterfall::DefaultInstance() {
  static NativeWaterfall instance;
  return instance;
}

void NativeWaterfall::init(const std::string& configJson, bool enableLogging) {
  // With exceptions off, malformed text yields a discarded value, which is not an object either,
  // so the one test below covers both bad syntax and a wrong top-level type.
  nlohmann::json parsed = nlohmann::json::parse(configJson, nullptr, false);
  if (!parsed.is_object()) {
    Debug::LogWarning("NativeWaterfall: init ignored, the configuration is not a JSON object");
    Record({{"time_ms", NowMs()}, {"call", "init"}, {"accepted", false}});
    return;
  }
  config_ = std::move(parsed);
  configText_ = configJson;
  initialized_ = true;
  logging_ = enableLogging;
  if (logging_) Debug::Log("NativeWaterfall: configuration applied");
  Record({{"time_ms", NowMs()},
          {"call", "init"},
          {"accepted", true},
          {"logging", enableLogging},
          {"config", config_}});
}

int32_t NativeWaterfall::StepbackFor(const std::string& adType) const {
  auto it = config_.find(StepbackKey(adType));
  // Only a JSON integer counts: 2 gives 2, while 2.0, "2" or a missing key gives 0.
  if (it == config_.end() || !it->is_number_integer()) return 0;
  return it->get<int32_t>();
}

// The caller names the duration member because ad-load reports carry it under another key than
// line-item reports. A limited-tracking flag that is absent or not a boolean is reported as false.
nlohmann::json NativeWaterfall::Report(const WaterfallAttempt& a, const char* durationName) const {
  bool lat = false;
  if (auto it = config_.find("is_user_lat"); it != config_.end() && it->is_boolean())
    lat = it->get<bool>();
  return {{"ad_type", a.adType},
          {"stepback", StepbackFor(a.adType)},
          {"fill_index", a.fillIndex},
          {"previous_fill_index", a.previousFillIndex},
          {"is_lat", lat},
          {"network", a.network},
          {"line", a.line},
          {"current_floor", a.currentFloor},
          {"previous_floor", a.previousFloor},
          {durationName, a.durationMs}};
}

void NativeWaterfall::ReportLineItem(bool filled, const WaterfallAttempt& attempt) {
  const std::string text = Report(attempt, "duration").dump();
  // The report goes in as a string, so a reader of the file must parse "json" a second time.
  // Recording comes before the event, so it does not depend on what subscribers do.
  Record({{"time_ms", NowMs()},
          {"report", filled ? "line_item_filled" : "line_item_failed"},
          {"json", text}});
  (filled ? LineItemFilled : LineItemFailed).Invoke(text);
}

void NativeWaterfall::ReportAdLoad(const WaterfallAttempt& attempt) {
  const std::string text = Report(attempt, "total_duration").dump();
  Record({{"time_ms", NowMs()}, {"report", "ad_load"}, {"json", text}});
  AdLoaded.Invoke(text);
}

void NativeWaterfall::ReportExpired(const WaterfallAttempt& attempt) {
  nlohmann::json j = Report(attempt, "duration");
  const std::string text = j.dump();
  Record({{"time_ms", NowMs()}, {"report", "line_item_expired"}, {"json", text}});
  LineItemExpired.Invoke(text);
}

std::string NativeWaterfall::RecordPath() const {
  if (!recordPath_.empty()) return recordPath_;
  return (std::filesystem::path(Application::persistentDataPath()) / "native_waterfall.jsonl")
      .string();
}

void NativeWaterfall::Record(const nlohmann::json& line) const {
  const std::string path = RecordPath();
  std::error_code ec;
  // The error-code overload keeps a failed directory creation from throwing; the open below then
  // fails and logs it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::app);
  if (!out) {
    Debug::LogWarning("NativeWaterfall: could not write " + path);
    return;
  }
  out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace platform
