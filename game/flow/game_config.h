#pragma once
// Designer-set data assets: the tuning asset GameConfig and the TemplateContainer of run-time
// object templates. Reach them through GameSettings (player_config.h). Several GameConfig fields
// are overwritten in memory at start by the stored remote values (PlayerConfig setters).
#include <cstdint>
#include <vector>

#include "platform/engine/math.h"
#include "platform/engine/reflect.h"

namespace game {

enum class RopeType : int32_t { Rope = 0, Hook = 1, Donut = 2 };

class GameConfig : public platform::DataAsset {
 public:
  game::RopeType RopeType = game::RopeType::Rope;
  float RopeHeadOfset = 0.3f;
  float RopePartOfset = 0.1f;
  platform::Vector3 RopePartPosOfset;
  platform::Vector3 RopeHeadPosOfset;
  float SlowDownCoeff = 0;
  float FingerOffsetY = 0;
  float DoorShutPower = 100;
  int32_t RewardLevelFrequency = 4;
  int32_t FirstRewardId = 7;
  float HapticFreq = 0.2f;
  int32_t FirstThemeId = 0;
  int32_t NextButtonEnabled = 0;
  bool VibrationEnabledDefault = true;
  float GearRotationSpeed = 0;
  float GearForceRatio = 0;
  float GearRotationSpeedMaxTorque = 0;
  float MaxMovementSpeed = 0;
  float ForceRatio = 0;
  float PickerClosingSpeed = 0.3f;
  float PickerReturningSpeed = 0.3f;
  float StickCapturerDistance = 0;
  platform::Vector3 DisliStartingPoint;
  platform::Vector3 DisliSpacing;
  std::vector<int32_t> ChestSkinIds;
  // Gravity scale that SetRopeGravity gives every rope body (authoring).
  float GRAVITY = 1;
  // A build for players: the debug panel is hidden (--release sets it for one run).
  bool ReleaseBuild = false;
};

// Object templates the game instantiates at run time.
class TemplateContainer : public platform::DataAsset {
 public:
  platform::TemplateRef RopeHead;
  platform::TemplateRef RopePart;
  platform::TemplateRef SawDisli;
  platform::TemplateRef StickCapturer;
  platform::TemplateRef RopeHeadCapturer;
  platform::TemplateRef Crank;  // kept for the level tools; the game never reads it
  // Level-authoring templates (LevelContainer::Create...).
  platform::TemplateRef RopeObject;
  platform::TemplateRef BigGear;
  platform::TemplateRef SmallGear;
  platform::TemplateRef Saw;
  platform::TemplateRef Dumbell;
  platform::TemplateRef RopeCapturerDisk;
  platform::TemplateRef EmptyDisk;
  platform::TemplateRef BigEmptyDisk;
  platform::TemplateRef Stick;
};

}  // namespace game
