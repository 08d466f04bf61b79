/*
 * Moves a train, a wind-up car, a zipper and a measure tape, mostly in physics steps. For the
 * train, a spline follower supplies the position and a mover callback hands it to the rigid body,
 * while the switch merely changes the speed. The car and the zipper are started by a press that
 * sets state for FixedUpdate to act on: the car goes through a winding and then a driving phase,
 * the zipper eases towards the finger. The tape is laid out from its head's distance as long as it
 * has a head.
 */
#include "game/mechanics/vehicle.h"

#include <algorithm>
#include <cmath>

#include "game/flow/level_manager.h"
#include "game/mechanics/mechanics.h"
#include "game/mechanics/switch_button.h"
#include "platform/engine/engine.h"
#include "platform/engine/reflect.h"

namespace game {

using platform::Handle;
using platform::Rigidbody2D;
using platform::RigidbodyType2D;
using platform::Vector2;
using platform::Vector3;

namespace {

constexpr float kWindSeconds = 1.f;
constexpr float kCrankStep = 10.f;  // degrees per physics step
constexpr float kCarForce = 1200.f;
constexpr float kCarTopSpeed = 3.f;
constexpr float kCrankTurnsAbove = 0.5f;
constexpr float kZipperFollow = 8.f;
constexpr float kZipperOpen = 0.8f;

}  // namespace

// ---- TrainController

void TrainController::Awake() {
  ConfigureMechanicsPhysics();
  platform::SplineFollower* follower = SplineFollower.Get();
  if (!follower) return;
  // Moved in the physics step, so the body's contacts see the motion.
  follower->setUpdateInFixed(true);
  Rigidbody2D* rb = follower->GetComponent<Rigidbody2D>();
  if (!rb) return;
  Handle<Rigidbody2D> body(rb);
  Handle<platform::SplineFollower> self(follower);
  // The callback holds handles, not pointers, so a body or follower that is gone makes it return
  // early instead of being dereferenced.
  follower->setMover([body, self](Vector3 p) {
    Rigidbody2D* b = body.Get();
    if (!b) return;
    b->MovePosition(Vector2(p));
    // The train lies along its rails, roof up whichever way they run.
    platform::SplineFollower* f = self.Get();
    platform::SplinePath* path = f ? f->path().Get() : nullptr;
    if (!path) return;
    Vector3 t = path->GetTangent(static_cast<float>(f->percent()));
    // A tangent pointing left is reversed, so a direction of (-1, 1) becomes (1, -1) and gives -45
    // degrees, not 135. The small margin leaves near-vertical tangents as they are.
    if (t.x < -1e-4f) t = t * -1.f;
    // A tangent of nearly zero length has no direction, so the body then keeps its last angle.
    if (t.x * t.x + t.y * t.y > 1e-8f) b->MoveRotation(std::atan2(t.y, t.x) * 57.2957795f);
  });
}

void TrainController::Start() {
  if (platform::SplineFollower* follower = SplineFollower.Get()) follower->setSpeed(StartSpeed);
}

void TrainController::OnToggle(bool isActivated) {
  if (platform::SplineFollower* follower = SplineFollower.Get())
    follower->setSpeed(isActivated ? ToggledSpeed : StartSpeed);
}

// ---- TrainActor

void TrainActor::OnCollisionEnter2D(const platform::Collision2D& /*collision*/) {
  SwitchButtonController* sw = Swich.Get();
  // ToggleButton flips rather than sets, so this check is what keeps a bump from turning a switch
  // on.
  if (sw && sw->IsToggled) sw->ToggleButton();
}

// ---- CarActor

void CarActor::Start() {
  if (Rigidbody2D* body = _rigidbody2D.Get()) body->setBodyType(RigidbodyType2D::Kinematic);
}

void CarActor::OnSelected() {
  _isSelected = true;
  if (Rigidbody2D* body = _rigidbody2D.Get()) body->setBodyType(RigidbodyType2D::Dynamic);
  _turnedAmount = 0;
}

void CarActor::OnButtonUp(platform::Vector3 /*pos*/) {}

void CarActor::FixedUpdate() {
  if (!_isSelected) return;
  const float dt = platform::Time::fixedDeltaTime();
  platform::Transform* crank = Crank ? Crank->transform() : nullptr;
  // With a step of 0.02 s, winding takes about 50 steps and turns the crank about 500 degrees. The
  // step that crosses the limit still winds; driving begins on the next one.
  if (_turnedAmount <= kWindSeconds) {
    _turnedAmount += dt;
    if (crank) crank->Rotate({0, kCrankStep, 0});
    mechanics::VibrateLight(false);
    return;
  }
  Rigidbody2D* body = _rigidbody2D.Get();
  if (!body) return;
  const Vector3 up3 = body->transform()->up();
  const Vector2 up{up3.x, up3.y};
  // The push goes along -up and scales with mass, so heavy and light cars accelerate alike; a 0.02
  // s step gives 24 units of force per unit of mass. Speed is tested before the push, so it can
  // end slightly above the limit.
  if (body->velocity().magnitude() < kCarTopSpeed)
    body->AddForce(up * (-dt * kCarForce * body->mass()));
  // Projection onto the car's axis: with up (0, 1) and velocity (0.4, -2) the dot product is -2,
  // and (0, -2) remains.
  const Vector2 along = up * Vector2::Dot(body->velocity(), up);
  if (body->velocity().magnitude() > kCrankTurnsAbove && crank) crank->Rotate({0, -kCrankStep, 0});
  // Straight ahead only: the sideways part (gravity, a glancing touch) is dropped every step.
  body->setVelocity(along);
}

void CarActor::OnCollisionEnter2D(const platform::Collision2D& /*collision*/) {
  // A touch while winding (the floor it stands on) does not stop the car.
  if (_turnedAmount <= kWindSeconds) return;
  // Stopping undoes what the tap set up: the body is kinematic again with no leftover motion, and
  // the zero count makes further contacts return at the check above.
  _isSelected = false;
  if (Rigidbody2D* body = _rigidbody2D.Get()) {
    body->setBodyType(RigidbodyType2D::Kinematic);
    body->setVelocity({0, 0});
    body->setAngularVelocity(0);
  }
  _turnedAmount = 0;
}

// ---- ZipperActor

void ZipperActor::OnSelected() {
  _isSelected = true;
}

void ZipperActor::OnButtonUp(platform::Vector3 /*pos*/) {
  _isSelected = false;
}

void ZipperActor::FixedUpdate() {
  if (!_isSelected) return;
  LevelManager* levels = mechanics::Levels();
  if (!levels) return;
  Pull(levels->CameraPos2BoardPos(), platform::Time::fixedDeltaTime());
}

void ZipperActor::Pull(platform::Vector3 boardPoint, float dt) {
  const float y = transform()->InverseTransformPoint(boardPoint).y;
  // Local y runs from 1 for closed to -1 for open: y 0 wants 0.5, y -0.5 wants 0.75.
  const float wanted = platform::Mathf::InverseLerp(1, -1, y);
  // Each step closes a fraction of the remaining gap. At 0.02 s that is 0.16, so on the way from 0
  // to 1 animPos goes to 0.16, then to about 0.29.
  animPos = platform::Mathf::Lerp(animPos, wanted, dt * kZipperFollow);
  if (platform::GameObject* inner = InnerObject.Get()) {
    Vector3 p = inner->transform()->position();
    // The 0.2 lead brings the object to depth 0 at animPos 0.8, the same point past which its
    // handle is dropped. With an offset of 0.5, animPos 0.3 gives a depth of 0.25.
    p.z = platform::Mathf::Lerp(ZOffsetValue, 0, std::min(animPos + 0.2f, 1.f));
    inner->transform()->setPosition(p);
  }
  if (animPos > kZipperOpen) {
    if (platform::ClickCollider* click = ClickCollider.Get()) click->setEnabled(false);
    // It stays where it came to.
    InnerObject.Reset();
  } else if (platform::ClickCollider* click = ClickCollider.Get()) {
    // A pull back to 0.8 or below turns the collider on again, but an inner object already dropped
    // stays forgotten.
    click->setEnabled(true);
  }
  if (platform::Animator* animator = Animator.Get()) animator->SetFloat(AnimTimer, animPos);
  mechanics::VibrateLight(false);
}

// ---- MeasureTapeController

void MeasureTapeController::Awake() {
  // Gives the tape its authored length before its first physics step; with no head object it keeps
  // that length until SetDistance is called.
  OnValidate();
}

void MeasureTapeController::FixedUpdate() {
  platform::GameObject* head = HeadObject.Get();
  if (!head) return;
  // Measured from the tape's own origin, in its own units, so the tape ends at the head wherever
  // the tape is placed (the world origin only agrees for a tape placed there).
  SetDistance(transform()->InverseTransformPoint(head->transform()->position()).magnitude());
}

void MeasureTapeController::SetDistance(float newDistance) {
  Distance = newDistance;
  platform::GameObject* tape = TapeObject.Get();
  if (!tape) return;
  // The offset of half the length keeps one end at the origin: for a centred tape one unit tall
  // and a distance of 3, centre 1.5 and scale 3 cover 0 to 3.
  tape->transform()->setLocalPosition({0, newDistance / 2, 0});
  tape->transform()->setLocalScale({1, newDistance, 1});
}

void MeasureTapeController::OnValidate() {
  SetDistance(Distance);
}

// ---- registration

void RegisterVehicleTypes() {
  using platform::TypeRegistry;
  platform::RegisterAnimationTypes();
  TypeRegistry::RegisterComponent<TrainController>("TrainController", [](auto& f) {
    f.Field("StartSpeed", &TrainController::StartSpeed);
    f.Field("ToggledSpeed", &TrainController::ToggledSpeed);
    f.Field("SplineFollower", &TrainController::SplineFollower);
  });
  TypeRegistry::RegisterComponent<TrainActor>(
      "TrainActor", [](auto& f) { f.Field("Swich", &TrainActor::Swich); });
  TypeRegistry::RegisterComponent<CarActor>("CarActor", [](auto& f) {
    f.Field("Crank", &CarActor::Crank);
    f.Field("_rigidbody2D", &CarActor::_rigidbody2D);
  });
  TypeRegistry::RegisterComponent<ZipperActor>("ZipperActor", [](auto& f) {
    f.Field("Animator", &ZipperActor::Animator);
    f.Field("ClickCollider", &ZipperActor::ClickCollider);
    f.Field("animPos", &ZipperActor::animPos);
    f.Field("InnerObject", &ZipperActor::InnerObject);
    f.Field("ZOffsetValue", &ZipperActor::ZOffsetValue);
  });
  TypeRegistry::RegisterComponent<MeasureTapeController>("MeasureTapeController", [](auto& f) {
    f.Field("HeadObject", &MeasureTapeController::HeadObject);
    f.Field("TapeObject", &MeasureTapeController::TapeObject);
    f.Field("Distance", &MeasureTapeController::Distance);
  });
}

}  // namespace game
