/*
 * Turns a held finger into forces on a body: a lever drives its connected body towards a point on
 * a track, a pin is pulled along its own axis. In both, OnSelected loosens the body's constraints,
 * FixedUpdate applies force while _isSelected is set, and OnButtonUp clears the flag and freezes
 * the body again. The lever's state is animPos, from which both the handle tilt and the track
 * target follow. LeverActor::Setup has to run before a hold, since it records the authored
 * constraints that the held and idle sets are built from.
 */
#include "game/mechanics/lever.h"

#include <algorithm>
#include <cmath>

#include "game/flow/game_config.h"
#include "game/flow/level_manager.h"
#include "game/mechanics/mechanics.h"
#include "game/mechanics/movable_object.h"
#include "platform/engine/engine.h"
#include "platform/engine/reflect.h"

namespace game {

using platform::Rigidbody2D;
using platform::RigidbodyConstraints2D;
using platform::Vector2;
using platform::Vector3;

namespace {

constexpr float kHandleTilt = 60;      // degrees either way
constexpr float kLeverFollowRate = 4;  // of the remaining distance, per second
// Speed of the connected body, in units per second, above which a held lever gives haptics.
constexpr float kLeverHapticSpeed = 0.2f;
constexpr float kPinDeadZone = 0.2f;       // along the axis, from the grabbed point
constexpr float kPinAxisTolerance = 0.5f;  // degrees

bool RotationAuthoredFrozen(RigidbodyConstraints2D c) {
  return platform::HasConstraint(c, RigidbodyConstraints2D::FreezeRotation);
}

}  // namespace

// ---- LeverActor

void LeverActor::Awake() {
  Setup();
}

void LeverActor::OnEnable() {
  upToken_ =
      InputController::UserButtonUp.Subscribe(this, [this](Vector3 pos) { OnButtonUp(pos); });
}

void LeverActor::OnDisable() {
  // The subscribed callback captures this object, so it is dropped whenever the component is
  // disabled.
  upToken_.Unsubscribe();
}

Vector2 LeverActor::TrackPoint(float t) const {
  return Vector2::Lerp(StartPos, EndPos, t);
}

// Maps animPos linearly onto the tilt: 0.25 gives 30 degrees and 0.5 stands upright at 0. The
// local y and z angles are overwritten with 0.
void LeverActor::TiltHandle() {
  if (platform::GameObject* mesh = LeverMesh.Get())
    mesh->transform()->setLocalEulerAngles(
        {platform::Mathf::Lerp(kHandleTilt, -kHandleTilt, animPos), 0, 0});
}

// Only the rotation bit of the authored set is kept; an authored position freeze is dropped, or
// the body could not slide.
RigidbodyConstraints2D LeverActor::HeldConstraints() const {
  return RotationAuthoredFrozen(_initialConstraints) ? RigidbodyConstraints2D::FreezeRotation
                                                     : RigidbodyConstraints2D::None;
}

RigidbodyConstraints2D LeverActor::IdleConstraints() const {
  return RotationAuthoredFrozen(_initialConstraints) ? RigidbodyConstraints2D::FreezeAll
                                                     : RigidbodyConstraints2D::FreezePosition;
}

void LeverActor::Setup() {
  // Clamped before anything uses it, so an authored value outside 0 to 1 cannot tilt the handle or
  // place the body beyond the track's ends.
  animPos = platform::Mathf::Clamp01(animPos);
  TiltHandle();
  if (Rigidbody2D* body = ConnectedRigidbody2D.Get()) {
    Vector2 at = TrackPoint(animPos);
    // Transform and body both get the position, so neither keeps the authored one.
    body->transform()->setPosition({at.x, at.y, 0});
    body->setPosition(at);
    // Run again, this reads the held or idle set, which maps to the same two sets.
    _initialConstraints = body->constraints();
    // At rest the body sits on its track, as after a release; left as authored, a free body would
    // fall off before the first touch.
    if (!_isSelected) {
      body->setVelocity({});
      body->setConstraints(IdleConstraints());
    }
  }
  if (platform::SplinePath* spline = Spline.Get()) {
    // StartPos and EndPos are world points, so the spline must not read them relative to its own
    // transform.
    spline->setLocalSpace(false);
    Vector3 start{StartPos.x, StartPos.y, 0}, end{EndPos.x, EndPos.y, 0};
    spline->SetPoints({end, (start + end) * 0.5f, start});
  }
}

// Converts the finger's height in the lever's local space, so a rotated lever still answers along
// its own y axis. A local y of 0.5 gives 0.25, and the centre gives 0.5.
float LeverActor::WantedPos(Vector3 boardPoint) const {
  float y = transform()->InverseTransformPoint(boardPoint).y;
  return platform::Mathf::InverseLerp(1, -1, y);
}

// Starts from rest and loosens the constraints; while the position stays frozen, the forces of
// FixedUpdate could not move the body.
void LeverActor::OnSelected() {
  _isSelected = true;
  if (Rigidbody2D* body = ConnectedRigidbody2D.Get()) {
    body->setVelocity({});
    body->setConstraints(HeldConstraints());
  }
}

void LeverActor::FixedUpdate() {
  if (!_isSelected) return;
  LevelManager* levels = mechanics::Levels();
  if (!levels) return;
  const float dt = platform::Time::fixedDeltaTime();
  const float wanted = WantedPos(levels->CameraPos2BoardPos());
  // Follows the finger with a lag: at a dt of 0.02 each step covers 0.08 of the gap, so from 0
  // towards 1 it goes 0.08, then 0.1536.
  animPos = platform::Mathf::Lerp(animPos, wanted, dt * kLeverFollowRate);
  TiltHandle();
  Rigidbody2D* body = ConnectedRigidbody2D.Get();
  if (!body) return;
  const GameConfig& config = mechanics::Config();
  Vector2 target = TrackPoint(animPos);
  Vector2 at = body->position();
  // The body is pushed towards the track point, not placed on it, so an obstacle can hold it back
  // while animPos and the handle move on.
  Vector2 force =
      VelocityMatchingForce({at.x, at.y, 0}, {target.x, target.y, 0}, body->velocity(),
                            body->mass(), config.ForceRatio, config.MaxMovementSpeed, dt);
  if (body->velocity().magnitude() > kLeverHapticSpeed) mechanics::VibrateLight(false);
  body->AddForce(force);
}

// Resets the knob's world rotation after the handle may have tilted in this frame's physics steps,
// which would otherwise carry a child knob with it.
void LeverActor::LateUpdate() {
  if (platform::GameObject* knob = Knob.Get())
    knob->transform()->setRotation(platform::Quaternion::identity());
}

// Also runs when this lever was not held, where it just repeats the idle state. animPos is kept,
// so the next hold continues from the same handle position.
void LeverActor::OnButtonUp(Vector3 /*pos*/) {
  _isSelected = false;
  if (Rigidbody2D* body = ConnectedRigidbody2D.Get()) {
    body->setVelocity({});
    body->setConstraints(IdleConstraints());
  }
}

// ---- PinController

void PinController::Awake() {
  // A body assigned by the template wins; the lookup is only the fallback.
  if (!Rigidbody) Rigidbody = GetComponent<Rigidbody2D>();
}

void PinController::Start() {
  if (Rigidbody2D* body = Rigidbody.Get()) body->setConstraints(RigidbodyConstraints2D::FreezeAll);
}

void PinController::OnEnable() {
  upToken_ =
      InputController::UserButtonUp.Subscribe(this, [this](Vector3 pos) { OnButtonUp(pos); });
}

void PinController::OnDisable() {
  upToken_.Unsubscribe();
}

void PinController::OnSelected() {
  Rigidbody2D* body = Rigidbody.Get();
  LevelManager* levels = mechanics::Levels();
  // Checked before _isSelected is set, so a pin without a body or level manager never counts as
  // held.
  if (!body || !levels) return;
  _isSelected = true;
  Vector3 board = levels->CameraPos2BoardPos();
  Vector2 at = body->position();
  // Remembers where on the pin the finger landed, so grabbing it away from its centre does not
  // pull it at once. With the body at (2, 1) and the finger at (2.5, 1) the offset is (0.5, 0).
  _clickedPos = {board.x - at.x, board.y - at.y, 0};
  body->setConstraints(HeldConstraints());
}

// Evaluated once per grab; that is enough because the held set freezes the rotation the choice
// depends on.
RigidbodyConstraints2D PinController::HeldConstraints() const {
  RigidbodyConstraints2D held = RigidbodyConstraints2D::FreezeRotation;
  Rigidbody2D* body = Rigidbody.Get();
  if (!body) return held;
  // Rotation alone would let a weight resting on the pin push it off its line while it is held;
  // a pin along a world axis is kept on its line (a slanted one has only the rotation lock).
  const float angle = std::fabs(platform::Mathf::DeltaAngle(0, body->rotation()));
  // Folds the angle so that a pin turned half round counts as horizontal too: 179.8 degrees is 0.2
  // off and gets its y frozen, 90.3 gets its x frozen, and 45 gets neither.
  const float offHorizontal = std::min(angle, 180 - angle);
  if (offHorizontal < kPinAxisTolerance) return held | RigidbodyConstraints2D::FreezePositionY;
  if (std::fabs(90 - angle) < kPinAxisTolerance)
    return held | RigidbodyConstraints2D::FreezePositionX;
  return held;
}

// Measures how far the finger has left the grabbed point, keeps only the part along the pin's axis
// and scales it into a force. The sign of that part gives the direction; sideways movement adds
// nothing.
Vector2 PinController::PullForce(Vector3 boardPoint, float dt) const {
  Rigidbody2D* body = Rigidbody.Get();
  if (!body) return {};
  Vector2 at = body->position();
  Vector2 d{boardPoint.x - (at.x + _clickedPos.x), boardPoint.y - (at.y + _clickedPos.y)};
  const float angle = body->rotation() * 0.0174532925f;
  const Vector2 axis{std::cos(angle), std::sin(angle)};
  const float x = Vector2::Dot(d, axis);
  if (std::fabs(x) < kPinDeadZone) return {};
  // With x at 0.5, a dt of 0.02 and a forcePower of 1000 the force is 10. It does not ramp up from
  // zero: at the edge of the dead zone it is already 4.
  return axis * (x * dt * forcePower);
}

void PinController::FixedUpdate() {
  if (!_isSelected) return;
  Rigidbody2D* body = Rigidbody.Get();
  LevelManager* levels = mechanics::Levels();
  if (!body || !levels) return;
  body->AddForce(PullForce(levels->CameraPos2BoardPos(), platform::Time::fixedDeltaTime()));
}

// Returns the pin to the fully frozen state that Start gave it, so a lift that concerns some other
// object changes nothing here.
void PinController::OnButtonUp(Vector3 /*pos*/) {
  _isSelected = false;
  if (Rigidbody2D* body = Rigidbody.Get()) body->setConstraints(RigidbodyConstraints2D::FreezeAll);
}

// ---- registration

void RegisterLeverTypes() {
  using platform::TypeRegistry;
  // animPos is exposed as the start value and later changes at runtime; _initialConstraints is
  // not, because Setup reads it from the body.
  TypeRegistry::RegisterComponent<LeverActor>("LeverActor", [](auto& f) {
    f.Field("Spline", &LeverActor::Spline);
    f.Field("animPos", &LeverActor::animPos);
    f.Field("LeverMesh", &LeverActor::LeverMesh);
    f.Field("Knob", &LeverActor::Knob);
    f.Field("ConnectedRigidbody2D", &LeverActor::ConnectedRigidbody2D);
    f.Field("StartPos", &LeverActor::StartPos);
    f.Field("EndPos", &LeverActor::EndPos);
  });
  TypeRegistry::RegisterComponent<PinController>("PinController", [](auto& f) {
    f.Field("Rigidbody", &PinController::Rigidbody);
    f.Field("forcePower", &PinController::forcePower);
  });
}

}  // namespace game
