#pragma once
// The one gate every haptic pulse of the game passes through. Honours the player's vibration
// setting; one-off events ask with strict = true, continuous effects (every physics step or
// contact) with strict = false and are throttled to one pulse per `Frequency` seconds.
//
// Reached through VibratorManager::Instance(), which is null when the scene has none (tests of a
// single actor): callers check it.
#include "game/flow/singletons.h"
#include "platform/services/haptics.h"

namespace game {

class VibratorManager : public SceneSingleton<VibratorManager> {
 public:
  float _lastHapticTime = 0;
  // Minimum spacing of throttled pulses; GameConfig.HapticFreq from the first frame on.
  float Frequency = 0.2f;

  void Start() override;

  void VibrateLight(bool strict);
  void VibrateMedium(bool strict);
  void VibrateHeavy(bool strict);
  void Vibrate(platform::HapticType type, bool strict);
  bool CheckAvailability(bool strict);
};

}  // namespace game
