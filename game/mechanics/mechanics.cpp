#include "game/mechanics/mechanics.h"

#include "game/flow/flow_types.h"
#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/flow/player_data.h"
#include "game/flow/vibrator_manager.h"
#include "game/mechanics/gear.h"
#include "game/mechanics/movable_object.h"
#include "game/mechanics/picker.h"
#include "game/mechanics/rope.h"
#include "game/mechanics/saw.h"
#include "game/ui/color_theme.h"
#include "platform/engine/engine.h"
#include "platform/engine/reflect.h"
#include "platform/engine/spline.h"
#include "platform/physics/physics2d.h"
#include "platform/ui/ui_system.h"

namespace game {

using platform::TypeRegistry;

namespace {

template <class T>
T* FindQuietly(platform::Handle<T>& cache) {
  if (T* t = cache.Get(); t && !t->IsPendingDestroy()) return t;
  platform::Engine* engine = platform::Engine::CurrentOrNull();
  cache = engine ? engine->FindObjectOfType<T>(true) : nullptr;
  return cache.Get();
}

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
  RegisterGearTypes();

  TypeRegistry::RegisterEnum<SawType>("SawType", {{"Auto", SawType::Auto},
                                                  {"Toggle", SawType::Toggle},
                                                  {"MultiToggle", SawType::MultiToggle}});

  TypeRegistry::RegisterComponent<MovableObject>("MovableObject", [](auto& f) {
    f.Field("isEnabled", &MovableObject::isEnabled);
    f.Field("isFreezerotation", &MovableObject::isFreezerotation);
    f.Field("isRotateAroundCenter", &MovableObject::isRotateAroundCenter);
    f.Field("isChangeInitialConstrains", &MovableObject::isChangeInitialConstrains);
  });

  TypeRegistry::RegisterComponent<RopePartController>("RopePartController", [](auto& f) {
    f.Field("Mesh", &RopePartController::Mesh);
    f.Field("SphereMesh", &RopePartController::SphereMesh);
    f.Field("isCut", &RopePartController::isCut);
    f.template Property<platform::HingeJoint2D*>(
        "_hingeJoint2D", [](RopePartController& p, platform::HingeJoint2D* j) {
          p._hingeJoint2D = j;
          p.isHingeCrated = j != nullptr;
        });
  });
  TypeRegistry::RegisterComponent<RopeHeadController>("RopeHeadController", [](auto& f) {
    f.template Base<RopePartController>();
    f.Field("HookMesh", &RopeHeadController::HookMesh);
    f.Field("ButtonMesh", &RopeHeadController::ButtonMesh);
    f.Field("TorusMesh", &RopeHeadController::TorusMesh);
    f.Field("IsConnected", &RopeHeadController::IsConnected);
    f.Field("_hingeJoint2DAttach", &RopeHeadController::_hingeJoint2DAttach);
    f.Field("ConnectedRopeCapturer", &RopeHeadController::ConnectedRopeCapturer);
  });
  TypeRegistry::RegisterComponent<RopeHeadColliderController>(
      "RopeHeadColliderController", [](auto& f) {
        f.Field("RopeHeadController", &RopeHeadColliderController::RopeHeadController);
      });
  TypeRegistry::RegisterComponent<RopeCapturerController>("RopeCapturerController", [](auto& f) {
    f.Field("MotherRigidBody", &RopeCapturerController::MotherRigidBody);
    f.Field("isCaptured", &RopeCapturerController::isCaptured);
    f.Field("CaptueredRopeHeadController", &RopeCapturerController::CaptueredRopeHeadController);
    f.Field("isEnabled", &RopeCapturerController::isEnabled);
  });
  TypeRegistry::RegisterComponent<RopeHeadCapturer>("RopeHeadCapturer", [](auto& f) {
    f.template Property<platform::HingeJoint2D*>(
        "_hingeJoint2D", [](RopeHeadCapturer& a, platform::HingeJoint2D* j) {
          a._hingeJoint2D = j;
          a.isHingeCrated = j != nullptr;
        });
  });
  TypeRegistry::RegisterComponent<RopeController>("RopeController", [](auto& f) {
    f.Field("beginHead", &RopeController::beginHead);
    f.Field("EndHead", &RopeController::EndHead);
    f.Field("RopeParts", &RopeController::RopeParts);
    f.Field("isGenerated", &RopeController::isGenerated);
    f.Field("RopeLenght", &RopeController::RopeLenght);
  });
  TypeRegistry::RegisterComponent<OneSidedRopeController>("OneSidedRopeController", [](auto& f) {
    f.Field("RopeCapturer", &OneSidedRopeController::RopeCapturer);
    f.Field("EndHead", &OneSidedRopeController::EndHead);
    f.Field("RopeParts", &OneSidedRopeController::RopeParts);
    f.Field("isGenerated", &OneSidedRopeController::isGenerated);
    f.Field("RopeLenght", &OneSidedRopeController::RopeLenght);
  });
  TypeRegistry::RegisterComponent<EmptyRopeCapturerEditor>("EmptyRopeCapturerEditor", [](auto& f) {
    f.Field("EmptyMesh", &EmptyRopeCapturerEditor::EmptyMesh);
    f.Field("HoopMesh", &EmptyRopeCapturerEditor::HoopMesh);
  });
  TypeRegistry::RegisterComponent<RopeLineRenderer>("RopeLineRenderer", [](auto& f) {
    f.Field("sortingLayer", &RopeLineRenderer::sortingLayer);
    f.Field("sortingOrder", &RopeLineRenderer::sortingOrder);
    f.Field("sharedMaterial", &RopeLineRenderer::sharedMaterial);
    f.Field("color", &RopeLineRenderer::color);
    f.Field("width", &RopeLineRenderer::width);
  });

  TypeRegistry::RegisterComponent<EnemySawController>("EnemySawController", [](auto& f) {
    f.Field("SawType", &EnemySawController::SawType);
    f.Field("StartPos", &EnemySawController::StartPos);
    f.Field("Speed", &EnemySawController::Speed);
    f.Field("ToggleSpeed", &EnemySawController::ToggleSpeed);
    f.Field("SwitchObject", &EnemySawController::SwitchObject);
    f.Field("MeshContainer", &EnemySawController::MeshContainer);
    f.Field("SplineFollower", &EnemySawController::SplineFollower);
  });
  TypeRegistry::RegisterComponent<SawController>("SawController", [](auto& f) {
    f.Field("Disliler", &SawController::Disliler);
    f.Field("DisliCount", &SawController::DisliCount);
    f.Field("DisliContainer", &SawController::DisliContainer);
    f.Field("isConnected", &SawController::isConnected);
    f.Field("_hingeJoint2DAttach", &SawController::_hingeJoint2DAttach);
    f.Field("connectedKewSawCapturerController", &SawController::connectedKewSawCapturerController);
  });
  TypeRegistry::RegisterComponent<KewSawCapturerController>(
      "KewSawCapturerController", [](auto& f) {
        f.Field("MotherRigidBody", &KewSawCapturerController::MotherRigidBody);
        f.Field("isCaptured", &KewSawCapturerController::isCaptured);
        f.Field("isEnabled", &KewSawCapturerController::isEnabled);
      });
  TypeRegistry::RegisterComponent<SawPathRenderer>("SawPathRenderer", [](auto& f) {
    f.Field("sortingLayer", &SawPathRenderer::sortingLayer);
    f.Field("sortingOrder", &SawPathRenderer::sortingOrder);
    f.Field("Path", &SawPathRenderer::Path);
    f.Field("sharedMaterial", &SawPathRenderer::sharedMaterial);
    f.Field("color", &SawPathRenderer::color);
    f.Field("width", &SawPathRenderer::width);
    f.Field("dash", &SawPathRenderer::dash);
    f.Field("gap", &SawPathRenderer::gap);
  });

  TypeRegistry::RegisterComponent<ClawAnimator>("ClawAnimator", [](auto& f) {
    f.Field("LeftJaw", &ClawAnimator::LeftJaw);
    f.Field("RightJaw", &ClawAnimator::RightJaw);
    f.Field("OpenAngle", &ClawAnimator::OpenAngle);
    f.Field("CloseAngle", &ClawAnimator::CloseAngle);
    f.Field("Duration", &ClawAnimator::Duration);
  });
  TypeRegistry::RegisterComponent<PickerController>("PickerController", [](auto& f) {
    f.Field("RightMesh", &PickerController::RightMesh);
    f.Field("LeftMesh", &PickerController::LeftMesh);
    f.Field("MiddleMesh", &PickerController::MiddleMesh);
    f.Field("HookMesh", &PickerController::HookMesh);
    f.Field("RopeCapturerController", &PickerController::RopeCapturerController);
    f.Field("KewSawCapturerController", &PickerController::KewSawCapturerController);
    f.Field("clawAnimator", &PickerController::clawAnimator);
    f.Field("StartTransform", &PickerController::StartTransform);
    f.Field("FinalTransForm", &PickerController::FinalTransForm);
    f.Field("isConnected", &PickerController::isConnected);
  });
  TypeRegistry::RegisterComponent<PickerUIController>("PickerUIController", [](auto& f) {
    f.Field("PullMeDownText", &PickerUIController::PullMeDownText);
    f.Field("EndScreenBottomImage", &PickerUIController::EndScreenBottomImage);
    f.Field("LevelTextBot", &PickerUIController::LevelTextBot);
    f.Field("LevelTextTop", &PickerUIController::LevelTextTop);
    f.Field("StartingPoint", &PickerUIController::StartingPoint);
    f.Field("EndingPoint", &PickerUIController::EndingPoint);
    f.Field("Container", &PickerUIController::Container);
    f.Field("TestUIContainer", &PickerUIController::TestUIContainer);
    f.Field("TestUILevelIdText", &PickerUIController::TestUILevelIdText);
    f.Field("DebugUIContainer", &PickerUIController::DebugUIContainer);
  });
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
  GameController* controller = FindQuietly(gController);
  return controller ? controller->LevelManager.get() : nullptr;
}

void VibrateLight(bool strict) {
  if (VibratorManager* v = FindQuietly(gVibrator)) v->VibrateLight(strict);
}

GameConfig& Config() {
  return *GameSettings::GameConfig();
}

platform::Color ArrowColor() {
  GameController* controller = FindQuietly(gController);
  if (controller && controller->PlayerData && controller->PlayerData->ActiveColorTheme)
    return controller->PlayerData->ActiveColorTheme->ArrowColor;
  return platform::Color{1, 1, 1, 1};
}

}  // namespace mechanics
}  // namespace game
