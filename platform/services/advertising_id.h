#pragma once
// AdvertisingId: the platform's advertising identifier. On a desktop the identifier is a random
// UUID kept in <data folder>/advertising_id, created on the first request and kept across runs.
// Whether the platform serves requests and whether the user limits ad tracking come from the
// setters, else from the asset settings/AdvertisingId.json
// ({"Supported": true, "LimitAdTracking": false}). Each request and answer is appended as one
// JSON line to <data folder>/advertising_id.jsonl. Answers arrive on a later engine frame (at once
// when no engine runs). Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class AdvertisingId {
 public:
  using Callback = std::function<void(const std::string& advertisingId, bool trackingEnabled,
                                      const std::string& errorMsg)>;

  static AdvertisingId& Instance();

  // False (and no callback ever) when the platform cannot serve the request; otherwise the
  // callback runs on a later frame. With ad tracking limited the answer is ("", false, "").
  bool RequestAdvertisingIdentifierAsync(Callback callback);

  void SetSupported(bool supported);
  bool IsSupported();
  void SetLimitAdTracking(bool limit);
  bool LimitAdTracking();

  // The identifier, reading or creating the file now.
  std::string CurrentId();

  // The identifier file: the one set here, else <data folder>/advertising_id.
  std::string IdPath() const;
  void SetIdPath(std::string path);
  // The record file: the one set here, else <data folder>/advertising_id.jsonl.
  std::string LogPath() const;
  void SetLogPath(std::string path);
  // Forgets the cached identifier, the settings and pending answers (the files are kept).
  void Reset();

 private:
  AdvertisingId() = default;
  void Record(const std::string& jsonLine) const;
  void LoadSettingsAsset();

  bool settingsLoaded_ = false;
  std::optional<bool> supported_;
  std::optional<bool> limitAdTracking_;
  std::optional<std::string> id_;
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
  std::string idPath_;
  std::string logPath_;
};

}  // namespace platform
