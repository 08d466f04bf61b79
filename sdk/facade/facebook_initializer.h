#pragma once
// Starts the social SDK during the start-up chain and reports an app activation each time the app
// comes back to the foreground.
#include "sdk/core/singleton.h"

namespace rix {

class FacebookInitializer : public AutoComponentSingleton<FacebookInitializer> {
 public:
  // Lifts the SDK's limit on app-event usage, then starts it with InitCallback as completion.
  void Init();
  void InitCallback();
  // Coming back (paused false) after a successful start: activation, or a new start when the SDK
  // lost its initialisation.
  void OnApplicationPause(bool paused) override;

  bool DidInit() const { return _didInit; }

 private:
  bool _didInit = false;
};

}  // namespace rix
