/*
 * Tells the type registry which names stand for the game-flow enum, data assets and components,
 * and which of their fields can be set by name. RegisterFlowTypes first registers the engine,
 * physics, render, UI, SDK and theme types, then this folder's own, and last the UI screens. The
 * strings are the names that loaded data uses, so they are a contract with that data and not just
 * labels.
 */
#include "game/flow/flow_types.h"

#include "game/flow/camera_controller.h"
#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/input_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/flow/player_data.h"
#include "game/flow/scene_loader.h"
#include "game/flow/vibrator_manager.h"
#include "game/ui/color_theme.h"
#include "game/ui/ui_screen_types.h"
#include "platform/engine/application.h"
#include "platform/physics/physics2d.h"
#include "platform/render/shape_renderer.h"
#include "platform/ui/ui_system.h"
#include "sdk/facade/sdk_types.h"

namespace game {

// Nothing here guards against a second call: each registration simply runs again, so repeating it
// relies on the registry and the called functions accepting that.
void RegisterFlowTypes() {
  using platform::TypeRegistry;
  platform::RegisterEngineTypes();
  platform::RegisterPhysicsTypes();
  platform::RegisterRenderTypes();
  platform::RegisterUiTypes();
  rix::RegisterSdkTypes();  // the loader scene places the cross-promotion panel
  RegisterThemeTypes();

  // The enum goes in ahead of GameConfig, which has a field of this type.
  TypeRegistry::RegisterEnum<RopeType>(
      "RopeType", {{"Rope", RopeType::Rope}, {"Hook", RopeType::Hook}, {"Donut", RopeType::Donut}});
  TypeRegistry::RegisterAsset<GameConfig>("GameConfig", [](auto& f) {
    using C = GameConfig;
    // Inside GameConfig the member RopeType hides the enum of the same name, so this points at the
    // field. A new field in the class also needs a line here to be reachable by name.
    f.Field("RopeType", &C::RopeType);
    // The spelling "Ofset" is part of the name; correcting the string alone would cut it off from
    // data written with the old one.
    f.Field("RopeHeadOfset", &C::RopeHeadOfset);
    f.Field("RopePartOfset", &C::RopePartOfset);
    f.Field("RopePartPosOfset", &C::RopePartPosOfset);
    f.Field("RopeHeadPosOfset", &C::RopeHeadPosOfset);
    f.Field("SlowDownCoeff", &C::SlowDownCoeff);
    f.Field("FingerOffsetY", &C::FingerOffsetY);
    f.Field("DoorShutPower", &C::DoorShutPower);
    f.Field("RewardLevelFrequency", &C::RewardLevelFrequency);
    f.Field("FirstRewardId", &C::FirstRewardId);
    f.Field("HapticFreq", &C::HapticFreq);
    f.Field("FirstThemeId", &C::FirstThemeId);
    f.Field("NextButtonEnabled", &C::NextButtonEnabled);
    f.Field("VibrationEnabledDefault", &C::VibrationEnabledDefault);
    f.Field("GearRotationSpeed", &C::GearRotationSpeed);
    f.Field("GearForceRatio", &C::GearForceRatio);
    f.Field("GearRotationSpeedMaxTorque", &C::GearRotationSpeedMaxTorque);
    f.Field("MaxMovementSpeed", &C::MaxMovementSpeed);
    f.Field("ForceRatio", &C::ForceRatio);
    f.Field("PickerClosingSpeed", &C::PickerClosingSpeed);
    f.Field("PickerReturningSpeed", &C::PickerReturningSpeed);
    f.Field("StickCapturerDistance", &C::StickCapturerDistance);
    f.Field("DisliStartingPoint", &C::DisliStartingPoint);
    f.Field("DisliSpacing", &C::DisliSpacing);
    f.Field("ChestSkinIds", &C::ChestSkinIds);
    f.Field("GRAVITY", &C::GRAVITY);
    f.Field("ReleaseBuild", &C::ReleaseBuild);
  });
  TypeRegistry::RegisterAsset<TemplateContainer>("TemplateContainer", [](auto& f) {
    using C = TemplateContainer;
    f.Field("RopeHead", &C::RopeHead);
    f.Field("RopePart", &C::RopePart);
    f.Field("SawDisli", &C::SawDisli);
    f.Field("StickCapturer", &C::StickCapturer);
    f.Field("RopeHeadCapturer", &C::RopeHeadCapturer);
    f.Field("Crank", &C::Crank);
    f.Field("RopeObject", &C::RopeObject);
    f.Field("BigGear", &C::BigGear);
    f.Field("SmallGear", &C::SmallGear);
    f.Field("Saw", &C::Saw);
    f.Field("Dumbell", &C::Dumbell);
    f.Field("RopeCapturerDisk", &C::RopeCapturerDisk);
    f.Field("EmptyDisk", &C::EmptyDisk);
    f.Field("BigEmptyDisk", &C::BigEmptyDisk);
    f.Field("Stick", &C::Stick);
  });
  // No field list is given for these two assets, so only their type names are registered here.
  TypeRegistry::RegisterAsset<PlayerData>("PlayerData");
  TypeRegistry::RegisterAsset<PlayerConfig>("PlayerConfig");

  TypeRegistry::RegisterComponent<GameController>("GameController");
  TypeRegistry::RegisterComponent<SceneLoader>("SceneLoader");
  TypeRegistry::RegisterComponent<VibratorManager>("VibratorManager");
  TypeRegistry::RegisterComponent<CameraController>("CameraController");
  // Only the authored values are listed. InitialCameraPos is left out because Awake reads it from
  // the live camera, and the applied values are private bookkeeping that Awake also fills.
  TypeRegistry::RegisterComponent<CameraOffset>("CameraOffset", [](auto& f) {
    f.Field("Offset", &CameraOffset::Offset);
    f.Field("distance", &CameraOffset::distance);
    f.Field("isDebug", &CameraOffset::isDebug);
  });
  TypeRegistry::RegisterComponent<ClickableContainer>(
      "ClickableContainer", [](auto& f) { f.Field("Ref", &ClickableContainer::Ref); });
  TypeRegistry::RegisterComponent<LevelContainer>("LevelContainer", [](auto& f) {
    f.Field("Gears", &LevelContainer::Gears);
    f.Field("SavingLevelID", &LevelContainer::SavingLevelID);
  });
  RegisterUiScreenTypes();
}

}  // namespace game
