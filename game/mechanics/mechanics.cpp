#include "game/mechanics/mechanics.h"

#include "game/flow/flow_types.h"
#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/flow/player_data.h"
#include "game/flow/vibrator_manager.h"
#include "game/mechanics/door.h"
#include "game/mechanics/gear.h"
#include "game/mechanics/lever.h"
#include "game/mechanics/movable_object.h"
#include "game/mechanics/picker.h"
#include "game/mechanics/rope.h"
#include "game/mechanics/saw.h"
#include "game/mechanics/stick.h"
#include "game/mechanics/switch_button.h"
#include "game/mechanics/vehicle.h"
#include "game/ui/color_theme.h"
#include "platform/engine/engine.h"
#include "platform/engine/reflect.h"
#include "platform/engine/spline.h"
#include "platform/physics/physics2d.h"
#include "platform/ui/ui_system.h"

namespace game {

using platform::TypeRegistry;

namespace {

platform::Handle<GameController> gController;
platform::Handle<VibratorManager> gVibrator;

void RegisterSplineTypes() {
  using platform::SplineFollower;
  using platform::SplinePath;
  TypeRegistry::RegisterEnum<platform::SplineType>(
      "SplineType",
      {{"CatmullRom", platform::SplineType::CatmullRom}, {"Linear", platform::SplineType::Linear}});
  TypeRegistry::RegisterEnum<platform::SplineDirection>(
      "SplineDirection", {{"Forward", platform::SplineDirection::Forward},
                          {"Backward", platform::SplineDirection::Backward}});
  TypeRegistry::RegisterEnum<platform::SplineWrapMode>(
      "SplineWrapMode", {{"Clamp", platform::SplineWrapMode::Clamp},
                         {"Loop", platform::SplineWrapMode::Loop},
                         {"PingPong", platform::SplineWrapMode::PingPong}});
  TypeRegistry::RegisterComponent<SplinePath>("SplinePath", [](auto& f) {
    f.Property("localSpace", &SplinePath::setLocalSpace);
    f.Property("closed", &SplinePath::setClosed);
    f.Property("type", &SplinePath::setType);
    f.Property("points", &SplinePath::SetPoints);
  });
  TypeRegistry::RegisterComponent<SplineFollower>("SplineFollower", [](auto& f) {
    f.Property("path", &SplineFollower::setPath);
    f.Property("speed", &SplineFollower::setSpeed);
    f.Property("follow", &SplineFollower::setFollow);
    f.Property("direction", &SplineFollower::setDirection);
    f.Property("wrapMode", &SplineFollower::setWrapMode);
    f.Property("startPosition", &SplineFollower::setStartPosition);
    f.Property("updateInFixed", &SplineFollower::setUpdateInFixed);
  });
}

}  // namespace

void RegisterMechanicsTypes() {
  RegisterFlowTypes();
  platform::RegisterPhysicsTypes();
  platform::RegisterUiTypes();
  RegisterSplineTypes();
  // One line per actor family; each registers its own types beside its class.
  RegisterMovableTypes();
  RegisterRopeTypes();
  RegisterSawTypes();
  RegisterPickerTypes();
  RegisterGearTypes();
  RegisterLeverTypes();
  RegisterSwitchButtonTypes();
  RegisterDoorTypes();
  RegisterStickTypes();
  RegisterVehicleTypes();
}

void ConfigureMechanicsPhysics() {
  // Four Box2D steps per fixed step keep every rope hinge within a millimetre while the finger
  // sweeps a taut rope about (two leave about two millimetres); see bench/rope_stability_bench.
  constexpr int kSubsteps = 4;
  platform::PhysicsWorld& world = platform::PhysicsWorld::Current();
  if (world.substeps() < kSubsteps) world.setSubsteps(kSubsteps);
  using platform::LayerMask;
  const int kLayers = LayerMask::kMaxLayers;
  // Only real changes: a change re-filters the world's contacts.
  auto set = [&world](int a, int b, bool ignore) {
    if (world.GetIgnoreLayerCollision(a, b) != ignore) world.IgnoreLayerCollision(a, b, ignore);
  };
  // Layers whose objects never touch anything in the simulation: a head snapping onto a capturer,
  // a released finger shape, pick shapes, the board and the UI.
  for (const char* name : {"Free", "NoCollision", "ClickLayer", "BackGroundLayer", "UI"}) {
    int layer = LayerMask::NameToLayer(name);
    if (layer < 0) continue;
    for (int other = 0; other < kLayers; ++other) set(layer, other, true);
  }
  // A held body's finger shape meets only the plain level bodies.
  int user = LayerMask::NameToLayer("UserMovement");
  int plain = LayerMask::NameToLayer("Default");
  if (user >= 0 && plain >= 0) {
    for (int other = 0; other < kLayers; ++other) set(user, other, other == plain ? false : true);
  }
}

namespace mechanics {

LevelManager* Levels() {
  GameController* controller = mechanics::FindQuietly(gController);
  return controller ? controller->LevelManager.get() : nullptr;
}

void VibrateLight(bool strict) {
  if (VibratorManager* v = mechanics::FindQuietly(gVibrator)) v->VibrateLight(strict);
}

GameConfig& Config() {
  return *GameSettings::GameConfig();
}

platform::Color ArrowColor() {
  GameController* controller = mechanics::FindQuietly(gController);
  if (controller && controller->PlayerData && controller->PlayerData->ActiveColorTheme)
    return controller->PlayerData->ActiveColorTheme->ArrowColor;
  return platform::Color{1, 1, 1, 1};
}

}  // namespace mechanics
}  // namespace game
