#pragma once
// The mobile analytics service and the push-messaging service of this platform.
//
// MobileAnalytics appends every logged event as one JSON line to "mobile_analytics.jsonl" in the
// data folder: {"time_ms": ..., "name": "...", "params": [{"name": "...", "type": "string" |
// "long" | "double", "value": ...}, ...]}. Parameters keep their order. Thread-safe.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

struct AnalyticsParameter {
  std::string name;
  std::variant<std::string, int64_t, double> value;

  static AnalyticsParameter Text(std::string name, std::string value) {
    return {std::move(name), std::move(value)};
  }
  static AnalyticsParameter Long(std::string name, int64_t value) {
    return {std::move(name), value};
  }
  static AnalyticsParameter Double(std::string name, double value) {
    return {std::move(name), value};
  }
  bool operator==(const AnalyticsParameter&) const = default;
};

class MobileAnalytics {
 public:
  static MobileAnalytics& Instance();

  void LogEvent(std::string_view name);
  void LogEvent(std::string_view name, const std::vector<AnalyticsParameter>& parameters);

  // The file events go to: SetLogFile's, else mobile_analytics.jsonl in the data folder.
  std::string LogFilePath() const;
  // Another file (tests); empty goes back to the data folder's.
  void SetLogFile(std::string path);
  // Events logged in this process.
  int64_t EventCount() const;

  // The JSON line of one event (without the line feed).
  static std::string FormatLine(int64_t timeMs, std::string_view name,
                                const std::vector<AnalyticsParameter>& parameters);

 private:
  MobileAnalytics() = default;
  void Append(const std::string& line);
  mutable std::mutex mutex_;
  std::string file_;
  int64_t count_ = 0;
};

}  // namespace platform
