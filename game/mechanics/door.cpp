#include "game/mechanics/door.h"

#include <algorithm>
#include <cmath>

#include "game/flow/game_config.h"
#include "game/flow/level_manager.h"
#include "game/mechanics/gear.h"
#include "game/mechanics/mechanics.h"
#include "game/mechanics/movable_object.h"
#include "game/mechanics/rope.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"
#include "platform/physics/collider2d.h"
#include "platform/physics/joint2d.h"

namespace game {

using platform::GameObject;
using platform::Rigidbody2D;
using platform::Vector2;
using platform::Vector3;

namespace {

// A gear door opens while its gear turns faster than this (degrees per second).
constexpr float kGearOpenSpeed = 100.f;
// Seconds of fast spinning that open a gear door fully.
constexpr float kGearOpenSeconds = 3.f;
// The key stops this far below the lock's centre, along the lock's own down axis.
constexpr float kKeyDepthInLock = 0.7f;
constexpr float kKeySlide = 0.2f;
constexpr float kTurn = 0.3f;

// The push towards `target` (parent space) of a body at `local`: constant size `strength`, turned
// into world axes by the body's own rotation; zero when it is exactly there.
Vector2 ConstantPush(Vector3 target, Vector3 local, platform::Quaternion rotation, float strength) {
  Vector3 d = rotation * (target - local);
  const float length = d.magnitude();
  if (length <= 0) return {};
  d = d * (strength / length);
  return {d.x, d.y};
}

// A gear's spin; a crank gear's turning is not in its body's angular velocity.
float SpinOf(Rigidbody2D* gear) {
  if (auto* controller = gear->GetComponent<GearController>()) return controller->AngularSpeed();
  return gear->angularVelocity();
}

void SetShown(GameObject* go, bool shown) {
  if (go && go->activeSelf() != shown) go->SetActive(shown);
}

// Only a hinged door's hinge hooks rope heads. Turning off its own collider is not enough: the
// capturer also hears the triggers of colliders on child objects of its body, such as the lock.
void SetHingeCatches(GameObject* mount, bool catches) {
  if (auto* collider = mount->GetComponent<platform::Collider2D>()) collider->setEnabled(catches);
  if (auto* capturer = mount->GetComponent<RopeCapturerController>()) capturer->setEnabled(catches);
}

}  // namespace

// ---- DoorController

void DoorController::Awake() {
  OnValidate();
}

void DoorController::OnValidate() {
  const bool hinge = DoorType == game::DoorType::Hinge;
  if (Rigidbody2D* leaf = DoorRigidbody2D.Get())
    if (auto* joint = leaf->GetComponent<platform::HingeJoint2D>()) joint->setEnabled(hinge);
  if (GameObject* mount = DoorHinge.Get()) {
    SetHingeCatches(mount, hinge);
    SetShown(mount, hinge || DoorType == game::DoorType::Lock);
  }
  SetShown(SwitchObject.Get(), DoorType == game::DoorType::Switch);
  SetShown(LockObject.Get(), DoorType == game::DoorType::Lock);
  if (Rigidbody2D* gear = GearRigidbody2D.Get())
    SetShown(gear->gameObject(), DoorType == game::DoorType::Gear);
}

void DoorController::Start() {
  Rigidbody2D* leaf = DoorRigidbody2D.Get();
  if (!leaf) {
    platform::Debug::LogWarning("DoorController: '" + gameObject()->name() +
                                "' has no DoorRigidbody2D; the door stays where it is");
    return;
  }
  _doorStartPosition = leaf->transform()->localPosition();
  // The joint holds the bodies as they are placed now, not as they were authored.
  if (auto* joint = leaf->GetComponent<platform::HingeJoint2D>()) {
    joint->setAutoConfigureConnectedAnchor(false);
    joint->setAutoConfigureConnectedAnchor(true);
  }
  if (DoorType == game::DoorType::Lock)
    if (GameObject* mount = DoorHinge.Get()) SetHingeCatches(mount, false);
}

void DoorController::FixedUpdate() {
  Step(platform::Time::fixedDeltaTime());
}

Vector3 DoorController::TargetPosition() const {
  switch (DoorType) {
    case game::DoorType::Gear: {
      Vector3 open = _doorStartPosition + DoorMovementOnToggle;
      Vector2 at = Vector2::Lerp(Vector2(_doorStartPosition), Vector2(open), _gearLerp);
      return {at.x, at.y, 0};
    }
    case game::DoorType::Lock:
    case game::DoorType::Switch:
      return _isToggled ? _doorStartPosition + DoorMovementOnToggle : _doorStartPosition;
    case game::DoorType::Hinge:
      break;
  }
  return _doorStartPosition;
}

void DoorController::Step(float dt) {
  if (DoorType == game::DoorType::Hinge) return;
  Rigidbody2D* leaf = DoorRigidbody2D.Get();
  if (!leaf) return;
  if (DoorType == game::DoorType::Gear) {
    Rigidbody2D* gear = GearRigidbody2D.Get();
    if (gear && std::fabs(SpinOf(gear)) > kGearOpenSpeed)
      _gearLerp = std::min(1.f, _gearLerp + dt / kGearOpenSeconds);
  }
  platform::Transform* t = leaf->transform();
  leaf->AddForce(
      ConstantPush(TargetPosition(), t->localPosition(), t->rotation(), dt * DoorShutSpeed));
}

void DoorController::OnToggle(bool /*isActivated*/) {
  _isToggled = !_isToggled;
}

void DoorController::Unlock() {
  _isToggled = true;
  GameObject* mount = DoorHinge.Get();
  Rigidbody2D* leaf = DoorRigidbody2D.Get();
  if (!mount || !leaf) return;
  mount->transform()->SetParent(leaf->transform(), true);
  if (auto* body = mount->GetComponent<Rigidbody2D>())
    body->setBodyType(platform::RigidbodyType2D::Kinematic);
}

// ---- DoorHingeController

void DoorHingeController::Awake() {
  _rigidbody2D = GetComponent<Rigidbody2D>();
}

void DoorHingeController::Start() {
  _startPos = transform()->localPosition();
}

void DoorHingeController::FixedUpdate() {
  Rigidbody2D* body = _rigidbody2D.Get();
  if (!body || body->bodyType() != platform::RigidbodyType2D::Dynamic) return;
  const GameConfig& config = mechanics::Config();
  float strength = platform::Time::fixedDeltaTime() * config.DoorShutPower;
  LevelManager* levels = mechanics::Levels();
  if (levels && levels->isUserControlling) strength *= config.SlowDownCoeff * 0.25f;
  body->AddForce(
      ConstantPush(_startPos, transform()->localPosition(), transform()->rotation(), strength));
}

// ---- LockController

void LockController::OnTriggerEnter2D(platform::Collider2D* other) {
  if (isUnlocked || !other) return;
  GameObject* go = other->gameObject();
  if (!go->CompareTag("Key")) return;
  KeyController* key = go->GetComponentInParent<KeyController>();
  if (!key) {
    platform::Debug::LogWarning("LockController: '" + go->name() +
                                "' is tagged Key without a KeyController on it or a parent");
    return;
  }
  Unlock(key);
}

void LockController::Unlock(KeyController* key) {
  if (isUnlocked || !key) return;
  isUnlocked = true;
  const Vector3 at = transform()->position();
  // The key goes in along the lock's own axis, so a turned lock seats it in its keyhole.
  const platform::Quaternion turn = transform()->rotation();
  if (LevelManager* levels = mechanics::Levels()) levels->OnButtonUp(at);
  key->OnUnlock();

  platform::Handle<LockController> self(this);
  sequence_ = platform::Tweens::NewSequence();
  sequence_.Append(platform::Tweens::Move(key->transform(),
                                          at + turn * Vector3{0, -kKeyDepthInLock, 0}, kKeySlide));
  if (platform::Transform* mesh = LockMesh.Get())
    sequence_.Join(platform::Tweens::LocalRotate(mesh, {0, -30, 0}, kTurn));
  if (platform::Transform* mesh = key->Mesh.Get())
    sequence_.Join(platform::Tweens::RotateQuaternion(
        mesh, turn * platform::Quaternion::Euler(-90, 0, 90), kTurn));
  // Ends with the longest part, the turns: 0.3 s after the key touched the lock.
  sequence_.SetTarget(gameObject()).OnComplete([self] {
    LockController* lock = self.Get();
    if (!lock) return;
    GameObject* target = lock->ConnectedObject.Get();
    IUnlockable* unlockable = target ? target->GetComponent<IUnlockable>() : nullptr;
    if (unlockable)
      unlockable->Unlock();
    else
      platform::Debug::LogWarning("LockController: '" + lock->gameObject()->name() +
                                  "' has no ConnectedObject with an IUnlockable");
  });
}

// ---- KeyController

void KeyController::Awake() {
  _rigidbody2D = GetComponent<Rigidbody2D>();
}

void KeyController::OnUnlock() {
  if (auto* movable = GetComponent<MovableObject>()) movable->isEnabled = false;
  if (Rigidbody2D* body = _rigidbody2D.Get()) {
    body->setBodyType(platform::RigidbodyType2D::Kinematic);
    body->setVelocity({0, 0});
    body->setAngularVelocity(0);
  }
  // Seated in the lock, the key is part of it and no longer an obstacle for ropes.
  for (auto* collider : GetComponentsInChildren<platform::Collider2D>())
    if (!collider->isTrigger()) collider->setEnabled(false);
  mechanics::VibrateLight(true);
}

// ---- registration

void RegisterDoorTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterEnum<game::DoorType>("DoorType", {{"Hinge", game::DoorType::Hinge},
                                                          {"Gear", game::DoorType::Gear},
                                                          {"Lock", game::DoorType::Lock},
                                                          {"Switch", game::DoorType::Switch}});
  TypeRegistry::RegisterComponent<DoorController>("DoorController", [](auto& f) {
    f.Field("DoorType", &DoorController::DoorType);
    f.Field("DoorRigidbody2D", &DoorController::DoorRigidbody2D);
    f.Field("DoorShutSpeed", &DoorController::DoorShutSpeed);
    f.Field("DoorMovementOnToggle", &DoorController::DoorMovementOnToggle);
    f.Field("DoorHinge", &DoorController::DoorHinge);
    f.Field("SwitchObject", &DoorController::SwitchObject);
    f.Field("LockObject", &DoorController::LockObject);
    f.Field("GearRigidbody2D", &DoorController::GearRigidbody2D);
  });
  TypeRegistry::RegisterComponent<DoorHingeController>("DoorHingeController", [](auto&) {});
  TypeRegistry::RegisterComponent<LockController>("LockController", [](auto& f) {
    f.Field("LockMesh", &LockController::LockMesh);
    f.Field("ConnectedObject", &LockController::ConnectedObject);
  });
  TypeRegistry::RegisterComponent<KeyController>(
      "KeyController", [](auto& f) { f.Field("Mesh", &KeyController::Mesh); });
}

}  // namespace game
