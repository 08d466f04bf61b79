#pragma once
// Attribution: the attribution service on this platform. There is no attribution network on a
// desktop: the adapter keeps the configuration and the attribution record in memory and appends
// everything it is told as one JSON line to <data folder>/attribution.jsonl, e.g.
//   {"t":1712345678901,"op":"TrackAdRevenue","source":"mopub","payload":{...}}
//   {"t":1712345678950,"op":"TrackEvent","token":"abc123","callback_parameters":{...},
//    "revenue":0.01,"currency":"USD"}
// ("t" is UTC milliseconds). Main thread only.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace platform {

enum class AttributionEnvironment { Sandbox = 0, Production = 1 };
enum class AttributionLogLevel { Verbose = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct AttributionConfig {
  std::string appToken;
  AttributionEnvironment environment = AttributionEnvironment::Sandbox;
  bool allowSuppressLogLevel = false;
  bool launchDeferredDeeplink = true;
  bool eventBufferingEnabled = false;
  bool sendInBackground = false;
  AttributionLogLevel logLevel = AttributionLogLevel::Error;
};

// What the service knows about how the user came to the app.
struct AttributionRecord {
  std::string adid;
  std::string network;
  std::string adgroup;
  std::string campaign;
  std::string creative;
  std::string clickLabel;
  std::string trackerName;
  std::string trackerToken;
};

struct AttributionEvent {
  std::string token;
  std::map<std::string, std::string> callbackParameters;
  std::optional<double> revenue;
  std::string currency;
};

class Attribution {
 public:
  static Attribution& Instance();

  // Starts the service. A second start is recorded and ignored.
  void Start(const AttributionConfig& config);
  bool IsStarted() const { return started_; }
  const std::optional<AttributionConfig>& Config() const { return config_; }

  void TrackEvent(const AttributionEvent& event);
  // An ad revenue report: the mediation source name and its impression record (JSON text; text
  // that is not JSON is recorded as text).
  void TrackAdRevenue(const std::string& source, const std::string& payload);

  // The record, once the service has one.
  std::optional<AttributionRecord> GetAttribution() const { return record_; }
  // The service learned (or changed) the record: stored and reported to the listener.
  void SetAttribution(const AttributionRecord& record);
  void SetAttributionChangedListener(std::function<void(const AttributionRecord&)> listener);

  // The record file: the one set here, else <data folder>/attribution.jsonl.
  std::string LogPath() const;
  void SetLogPath(std::string path);
  // Forgets the start, the record and the listener (the file is kept).
  void Reset();

 private:
  Attribution() = default;
  void Record(const std::string& jsonLine);

  bool started_ = false;
  std::optional<AttributionConfig> config_;
  std::optional<AttributionRecord> record_;
  std::function<void(const AttributionRecord&)> listener_;
  std::string logPath_;
};

}  // namespace platform
