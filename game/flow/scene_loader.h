#pragma once
// The loader scene's only actor: registers the game's remote-configuration defaults, fetches,
// waits at most 8 seconds of frame time for the answer, copies the remote keys into the player
// configuration, starts the SDK and loads the game scene. It survives the scene change, idle but
// for its banner subscription.
#include <map>
#include <string>

#include "game/flow/singletons.h"
#include "platform/engine/event.h"

namespace platform {
class RemoteConfig;
}

namespace game {

class SceneLoader : public SceneSingleton<SceneLoader> {
 public:
  static constexpr float kFetchWaitSeconds = 8.0f;
  static constexpr int kGameSceneIndex = 1;

  // Set when the fetch callback has run, whatever its outcome.
  bool IsReady = false;
  float _timer = 0;
  bool _isCompleted = false;
  bool _isRemoteFetched = false;

  // The remote-configuration client; the process-wide one unless set before Awake.
  platform::RemoteConfig* Service = nullptr;

  void Awake() override;
  void OnEnable() override;
  void Update() override;

  void InitializeRemoteConfig();
  void OnRemoteConfigReady();
  void FetchDataAsync();
  // The fetch continuation; `taskCompleted` is false when the request never completed.
  void FetchComplete(bool taskCompleted);
  void ChangeScene();
  void AdsRequested();

  // The registered defaults, as the service keeps them (text).
  static std::map<std::string, std::string> RemoteDefaults();

 private:
  platform::RemoteConfig& Client();
  // Step 3 of the scene change; false at the first value that does not parse.
  bool ApplyRemoteValues();
  platform::EventToken adsRequestedToken_;
};

}  // namespace game
