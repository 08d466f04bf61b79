#pragma once
// SocialSdk: the social network's SDK on this platform. There is no social network on a desktop:
// the adapter keeps its settings (the app id) and its state, and appends everything it is told as
// one JSON line to <data folder>/social_sdk.jsonl, e.g.
//   {"t":1712345678901,"op":"Init","app_id_set":true}
//   {"t":1712345678950,"op":"ActivateApp","initialized":true}
// ("t" is UTC milliseconds). The settings come from Configure(), else from the asset
// settings/SocialSdk.json ({"AppId": "..."}) read on the first Init. Init completes on a later
// engine frame (at once when no engine runs). Main thread only.
#include <functional>
#include <memory>
#include <string>

namespace platform {

class SocialSdk {
 public:
  static SocialSdk& Instance();

  // The SDK's own settings. An empty app id makes Init fail.
  void Configure(std::string appId);
  const std::string& AppId() const { return appId_; }

  void SetLimitEventUsage(bool limit);
  bool LimitEventUsage() const { return limitEventUsage_; }

  // Starts the SDK; `onInitComplete` runs on a later frame whatever the outcome. Afterwards
  // IsInitialized() is true exactly when an app id is configured.
  void Init(std::function<void()> onInitComplete);
  bool IsInitialized() const { return initialized_; }
  // True between Init and its completion.
  bool IsInitializing() const { return initializing_; }

  // Reports an app activation; ignored with a log line before the SDK is initialised.
  void ActivateApp();

  // The record file: the one set here, else <data folder>/social_sdk.jsonl.
  std::string LogPath() const;
  void SetLogPath(std::string path);
  // Forgets the settings, the start and pending completions (the file is kept).
  void Reset();

 private:
  SocialSdk() = default;
  void Record(const std::string& jsonLine) const;
  void LoadSettingsAsset();

  bool configured_ = false;
  std::string appId_;
  bool limitEventUsage_ = false;
  bool initialized_ = false;
  bool initializing_ = false;
  // Bumped by Reset so a completion scheduled before it is dropped.
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
  std::string logPath_;
};

}  // namespace platform
