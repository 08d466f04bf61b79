#pragma once
// Client of the remote-configuration service: text values under string keys, fetched from one URL
// and made active on request, with local defaults beneath them.
//
// Wire: a GET of the configured URL (HTTPS) answers a JSON object whose members are the keys, each
// with a text value. Any status other than 200, or a body that is not such an object, is a failed
// fetch; 429 is reported as throttled. The reply goes through the main HTTP client, so the
// completion callback runs on the main thread during a frame (FrameStart).
//
// Fetched values wait until Activate(); GetValue() reads the active values, then the defaults.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class LastFetchStatus { NoFetchYet, Success, Failure, Pending };
enum class FetchFailureReason { Invalid, Throttled, Error };
enum class ValueSource { Static, Default, Remote };

struct ConfigInfo {
  platform::LastFetchStatus LastFetchStatus = platform::LastFetchStatus::NoFetchYet;
  FetchFailureReason LastFetchFailureReason = FetchFailureReason::Invalid;  // Invalid: no failure
  int64_t FetchTimeMs = 0;     // UTC milliseconds of the last successful fetch; 0 when none
  int32_t LastStatusCode = 0;  // HTTP status of the last completed fetch (0: no response)
  std::string LastError;       // why the last fetch failed; empty otherwise
};

struct ConfigValue {
  std::string StringValue;  // "" for a static value
  ValueSource Source = ValueSource::Static;
};

class RemoteConfig {
 public:
  // Receives true when the fetch succeeded (a cached fetch counts).
  using FetchCallback = std::function<void(bool success)>;

  RemoteConfig();
  ~RemoteConfig();
  RemoteConfig(const RemoteConfig&) = delete;
  RemoteConfig& operator=(const RemoteConfig&) = delete;

  // The process-wide client; main thread only.
  static RemoteConfig& DefaultInstance();

  // Where values come from, and the PEM roots for its TLS peer (empty: system roots).
  void SetUrl(std::string url);
  const std::string& Url() const { return url_; }
  void SetCaFile(std::string pemPath);
  // Whole seconds for one fetch; 0 = no limit. 60 by default.
  void SetFetchTimeout(long seconds) { timeoutSeconds_ = seconds; }

  // Values under every key the service lacks. Replaces the defaults set before.
  void SetDefaults(std::map<std::string, std::string> defaults);

  // Fetches unless the last successful fetch is younger than `cacheExpiration`, in which case
  // `done(true)` runs at once without a request. While a fetch is pending, `done` joins it. An
  // engine must run frames for the reply to arrive.
  void Fetch(std::chrono::seconds cacheExpiration, FetchCallback done = {});
  // Makes the fetched values active; false when nothing new was fetched since the last call.
  bool Activate();

  ConfigValue GetValue(std::string_view key) const;
  // Every key that has an active or default value.
  std::vector<std::string> Keys() const;
  const ConfigInfo& Info() const { return info_; }

 private:
  void Complete(bool ok);

  std::string url_;
  std::string caFile_;
  long timeoutSeconds_ = 60;
  std::map<std::string, std::string, std::less<>> defaults_;
  std::map<std::string, std::string, std::less<>> active_;
  std::map<std::string, std::string, std::less<>> fetched_;
  bool hasUnactivated_ = false;
  ConfigInfo info_;
  std::chrono::steady_clock::time_point lastSuccess_{};
  bool everSucceeded_ = false;
  std::vector<FetchCallback> waiting_;
  std::shared_ptr<bool> alive_;  // lets a late reply find out the client is gone
};

// Parses a reply body: a JSON object of text values. False (with `error` set) otherwise.
bool ParseRemoteConfigBody(std::string_view body, std::map<std::string, std::string>& out,
                           std::string& error);

}  // namespace platform
