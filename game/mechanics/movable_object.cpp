/*
 * Pulls a held body by force from the moment it is picked until it is let go. Start records the
 * authored constraints and mass, OnSelected stores where the body was grabbed, Move turns the gap
 * between that point and the finger into a force, and OnDeselected writes the recorded values
 * back. Start has to run before the first release, otherwise the defaults (no constraints, mass 1)
 * would be written to the body.
 */
#include "game/mechanics/movable_object.h"

#include "game/flow/game_config.h"
#include "game/mechanics/gear.h"
#include "game/mechanics/mechanics.h"
#include "game/mechanics/rope.h"
#include "platform/engine/engine.h"
#include "platform/engine/reflect.h"

namespace game {

using platform::CircleCollider2D;
using platform::LayerMask;
using platform::Rigidbody2D;
using platform::Vector2;
using platform::Vector3;

Vector2 VelocityMatchingForce(Vector3 point, Vector3 target, Vector2 velocity, float mass,
                              float gain, float maxSpeed, float dt) {
  // A zero step would divide by zero, so it yields no force. Example: a gap of 1 with dt 0.02
  // wants speed 50; capped to 10, with velocity 4, mass 2 and gain 0.5, the force is (10 - 4) * 2
  // * 0.5 = 6.
  if (dt <= 0) return {};
  Vector3 wanted = (target - point) / dt;
  float speed = wanted.magnitude();
  if (speed > maxSpeed) wanted = speed > 0 ? wanted * (maxSpeed / speed) : Vector3{};
  Vector3 force = (wanted - Vector3(velocity)) * mass * gain;
  return {force.x, force.y};
}

Rigidbody2D* MovableObject::MyRigidbody2D() {
  // A dead handle causes a new lookup even when the flag is set, so a replaced body is found
  // again.
  if (!isRigidBodyGet || !_rigidbody2D.IsAlive()) {
    _rigidbody2D = GetComponent<Rigidbody2D>();
    isRigidBodyGet = true;
  }
  return _rigidbody2D.Get();
}

void MovableObject::Awake() {
  for (CircleCollider2D* c : GetComponentsInChildren<CircleCollider2D>(true)) {
    if (c->gameObject()->CompareTag("MoveCollider")) {
      _userMoveCollider = c;
      break;
    }
  }
}

void MovableObject::Start() {
  if (Rigidbody2D* rb = MyRigidbody2D()) {
    initials = rb->constraints();
    initialMass = rb->mass();
  }
}

void MovableObject::OnSelected(Vector3 newinitialClickPoint) {
  if (CircleCollider2D* c = _userMoveCollider.Get())
    c->gameObject()->setLayer(LayerMask::NameToLayer("UserMovement"));
  platform::Transform* t = transform();
  initialClickPointWorld = newinitialClickPoint - t->position();
  // Rotation and scale are taken out here and put back by GrabPoint: at scale 2 an offset of 1 is
  // stored as 0.5. An axis with zero scale stores 0 instead of dividing.
  Vector3 local = t->rotation().inverse() * initialClickPointWorld;
  Vector3 s = t->lossyScale();
  initialClickPointLocal = {s.x != 0 ? local.x / s.x : 0.f, s.y != 0 ? local.y / s.y : 0.f,
                            s.z != 0 ? local.z / s.z : 0.f};
  if (!isEnabled) return;
  if (isChangeInitialConstrains) return;
  if (Rigidbody2D* rb = MyRigidbody2D())
    rb->setConstraints(isFreezerotation ? platform::RigidbodyConstraints2D::FreezeRotation
                                        : platform::RigidbodyConstraints2D::None);
  if (auto* gear = GetComponent<GearController>()) gear->OnSelected();
  mechanics::VibrateLight(true);
}

Vector3 MovableObject::GrabPoint() const {
  platform::Transform* t = transform();
  if (isRotateAroundCenter) return t->position() + initialClickPointWorld;
  return t->position() + t->rotation() * Vector3::Scale(initialClickPointLocal, t->lossyScale());
}

void MovableObject::Move(Vector3 pos) {
  if (!isEnabled) return;
  Rigidbody2D* rb = MyRigidbody2D();
  if (!rb) return;
  GameConfig& config = mechanics::Config();
  Vector3 grab = GrabPoint();
  Vector3 target{pos.x, pos.y + config.FingerOffsetY, pos.z};
  Vector2 force = VelocityMatchingForce(grab, target, rb->velocity(), rb->mass(), config.ForceRatio,
                                        config.MaxMovementSpeed, platform::Time::fixedDeltaTime());
  // A force at the centre of mass adds no torque; one at the grabbed point also turns the body.
  if (isRotateAroundCenter)
    rb->AddForce(force);
  else
    rb->AddForceAtPosition(force, Vector2(grab));
}

void MovableObject::OnDeselected() {
  if (CircleCollider2D* c = _userMoveCollider.Get())
    c->gameObject()->setLayer(LayerMask::NameToLayer("NoCollision"));
  Rigidbody2D* rb = MyRigidbody2D();
  if (rb) rb->setMass(initialMass);
  // A body disabled during the hold gets its mass back but keeps the constraints it has now.
  if (!isEnabled) return;
  if (rb) rb->setConstraints(initials);
  if (auto* gear = GetComponent<GearController>()) gear->OnDeselected();
  if (auto* head = GetComponent<RopeHeadController>()) head->OnDeleselected();
  mechanics::VibrateLight(true);
}

// ---- registration

void RegisterMovableTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterComponent<MovableObject>("MovableObject", [](auto& f) {
    f.Field("isEnabled", &MovableObject::isEnabled);
    f.Field("isFreezerotation", &MovableObject::isFreezerotation);
    f.Field("isRotateAroundCenter", &MovableObject::isRotateAroundCenter);
    f.Field("isChangeInitialConstrains", &MovableObject::isChangeInitialConstrains);
  });
}

}  // namespace game
