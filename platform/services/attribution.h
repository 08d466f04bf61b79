#pragma once
// Attribution: the attribution service on this platform. There is no attribution network on a
// desktop: the adapter keeps the configuration and the attribution record in memory and appends
// everything it is told as one JSON line to <data folder>/attribution.jsonl, e.g.
//   {"t":1712345678901,"op":"TrackAdRevenue","source":"mopub","payload":{...}}
//   {"t":1712345678950,"op":"TrackEvent","token":"abc123","callback_parameters":{...},
//    "revenue":0.01,"currency":"USD"}
// ("t" is UTC milliseconds), and each attribution record it learns ("AttributionChanged"). The
// service's answers about sessions and events go to the listeners only. Main thread only.
#include <functional>
#include <map>
#include <memory>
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

// What the service answers about a tracked session or event. A listener receives nullopt when
// the service has no response object to give.
struct AttributionSessionSuccess {
  std::string message;
  std::string timestamp;  // ISO 8601 UTC
  std::string adid;
  std::string jsonResponse;
};

struct AttributionSessionFailure {
  std::string message;
  std::string timestamp;
  std::string adid;
  bool willRetry = false;
  std::string jsonResponse;
};

struct AttributionEventSuccess {
  std::string message;
  std::string timestamp;
  std::string adid;
  std::string eventToken;
  std::string callbackId;
  std::string jsonResponse;
};

struct AttributionEventFailure {
  std::string message;
  std::string timestamp;
  std::string adid;
  std::string eventToken;
  std::string callbackId;
  bool willRetry = false;
  std::string jsonResponse;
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

  // Starts the service. A second start is recorded and ignored. On a later engine frame (at once
  // without an engine) the session is reported to the session listeners: a failure when the app
  // token is not 12 letters or digits, else a success followed by the first attribution record
  // (network and tracker name "Organic").
  void Start(const AttributionConfig& config);
  bool IsStarted() const { return started_; }
  const std::optional<AttributionConfig>& Config() const { return config_; }

  // Reported on a later frame: success, or failure for an empty token or one that is not 6 letters
  // or digits. Before Start nothing is sent, so the failure listener receives no response
  // (nullopt).
  void TrackEvent(const AttributionEvent& event);
  // An ad revenue report: the mediation source name and its impression record (JSON text; text
  // that is not JSON is recorded as text).
  void TrackAdRevenue(const std::string& source, const std::string& payload);

  // The record, once the service has one.
  std::optional<AttributionRecord> GetAttribution() const { return record_; }
  // The service learned (or changed) the record: stored and reported to the listener.
  void SetAttribution(const AttributionRecord& record);
  void SetAttributionChangedListener(std::function<void(const AttributionRecord&)> listener);

  void SetSessionSuccessListener(
      std::function<void(const std::optional<AttributionSessionSuccess>&)> listener);
  void SetSessionFailureListener(
      std::function<void(const std::optional<AttributionSessionFailure>&)> listener);
  void SetEventSuccessListener(
      std::function<void(const std::optional<AttributionEventSuccess>&)> listener);
  void SetEventFailureListener(
      std::function<void(const std::optional<AttributionEventFailure>&)> listener);

  // The advertising device id the service gives this install ("adid"), once started.
  const std::string& Adid() const { return adid_; }

  // The record file: the one set here, else <data folder>/attribution.jsonl.
  std::string LogPath() const;
  void SetLogPath(std::string path);
  // Forgets the start, the record, pending reports and the listeners (the file is kept).
  void Reset();

 private:
  Attribution() = default;
  void Record(const std::string& jsonLine);
  // Runs `fn` on a later engine frame, dropped if Reset comes first.
  void Later(std::function<void()> fn);

  bool started_ = false;
  std::optional<AttributionConfig> config_;
  std::optional<AttributionRecord> record_;
  std::function<void(const AttributionRecord&)> listener_;
  std::function<void(const std::optional<AttributionSessionSuccess>&)> sessionSuccess_;
  std::function<void(const std::optional<AttributionSessionFailure>&)> sessionFailure_;
  std::function<void(const std::optional<AttributionEventSuccess>&)> eventSuccess_;
  std::function<void(const std::optional<AttributionEventFailure>&)> eventFailure_;
  std::string adid_;
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
  std::string logPath_;
};

}  // namespace platform
