/*
 * Turns each analytics event into a line of JSON and appends it to a file opened anew per event.
 * LogEvent stamps the time and formats without the lock, then Append resolves the path and writes.
 * One mutex guards the path override, the event count and the write.
 */
#include "platform/services/mobile_analytics.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/engine/application.h"
#include "platform/engine/log.h"

namespace platform {

MobileAnalytics& MobileAnalytics::Instance() {
  static MobileAnalytics* instance = new MobileAnalytics();  // lives until the process ends
  return *instance;
}

std::string MobileAnalytics::FormatLine(int64_t timeMs, std::string_view name,
                                        const std::vector<AnalyticsParameter>& parameters) {
  nlohmann::ordered_json line;
  line["time_ms"] = timeMs;
  line["name"] = name;
  nlohmann::ordered_json params = nlohmann::ordered_json::array();
  for (const AnalyticsParameter& p : parameters) {
    nlohmann::ordered_json item;
    item["name"] = p.name;
    // The type name keeps a long 3 apart from a double 3.0 for readers that treat all numbers
    // alike.
    if (const auto* s = std::get_if<std::string>(&p.value)) {
      item["type"] = "string";
      item["value"] = *s;
    } else if (const auto* l = std::get_if<int64_t>(&p.value)) {
      item["type"] = "long";
      item["value"] = *l;
    } else {
      item["type"] = "double";
      item["value"] = std::get<double>(p.value);
    }
    params.push_back(std::move(item));
  }
  line["params"] = std::move(params);
  // Indent -1 keeps the JSON on one line, and line feeds inside strings come out escaped, so one
  // event stays one line. Invalid UTF-8 is replaced, where the default handler would throw.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void MobileAnalytics::LogEvent(std::string_view name) {
  LogEvent(name, {});
}

void MobileAnalytics::LogEvent(std::string_view name,
                               const std::vector<AnalyticsParameter>& parameters) {
  using namespace std::chrono;
  const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  Append(FormatLine(now, name, parameters));
}

std::string MobileAnalytics::LogFilePath() const {
  std::lock_guard lock(mutex_);
  if (!file_.empty()) return file_;
  return (std::filesystem::path(Application::persistentDataPath()) / "mobile_analytics.jsonl")
      .string();
}

void MobileAnalytics::SetLogFile(std::string path) {
  std::lock_guard lock(mutex_);
  file_ = std::move(path);
}

int64_t MobileAnalytics::EventCount() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void MobileAnalytics::Append(const std::string& line) {
  // Resolved before locking here because LogFilePath takes the same mutex, which is not recursive.
  const std::string path = LogFilePath();
  std::lock_guard lock(mutex_);
  // Counts the attempt, so an event whose write fails is still included.
  ++count_;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << '\n';
  if (!out) Debug::LogWarning("Mobile analytics: cannot write " + path);
}

}  // namespace platform
