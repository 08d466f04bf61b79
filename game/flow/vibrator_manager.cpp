#include "game/flow/vibrator_manager.h"

#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/player_config.h"
#include "game/flow/player_data.h"
#include "platform/engine/engine.h"

namespace game {

void VibratorManager::Start() {
  Frequency = GameSettings::GameConfig()->HapticFreq;
  _lastHapticTime = platform::Time::time();
}

void VibratorManager::VibrateLight(bool strict) {
  Vibrate(platform::HapticType::LightImpact, strict);
}
void VibratorManager::VibrateMedium(bool strict) {
  Vibrate(platform::HapticType::MediumImpact, strict);
}
void VibratorManager::VibrateHeavy(bool strict) {
  Vibrate(platform::HapticType::HeavyImpact, strict);
}

bool VibratorManager::CheckAvailability(bool strict) {
  // The manager sits on the game controller's object; without one (a lone actor) nothing is off.
  GameController* gc = gameObject()->GetComponent<GameController>();
  if (gc && gc->PlayerData && gc->PlayerData->Model.VibrationDisabled) return false;
  if (strict) return true;
  return platform::Time::time() - _lastHapticTime >= Frequency;
}

void VibratorManager::Vibrate(platform::HapticType type, bool strict) {
  // Continuous effects get a pulse too, at most one per Frequency seconds; one-off events always.
  if (!CheckAvailability(strict)) return;
  platform::Haptics::Pulse(type);
  _lastHapticTime = platform::Time::time();
}

}  // namespace game
