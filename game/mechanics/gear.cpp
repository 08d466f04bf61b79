/*
 * Drives motor gears by adding torque to their bodies and turns cranked ones by rotating the body
 * towards the finger, both in the physics step. GearController::ApplyMotor works from the body's
 * measured angular velocity, while CrankableObject::FixedUpdate publishes its rate in _turnSpeed,
 * which AngularSpeed prefers while the crank is turned. The lock state isStatic changes on a
 * double stick attachment, on detachment and in Unlock; each then calls UpdateScrew to carry it to
 * the arrows, the screw and the MovableObject. The arrow pulse lives in _arrowSeq, which must be
 * killed before another is started.
 */
#include "game/mechanics/gear.h"

#include <algorithm>
#include <cmath>

#include "game/flow/game_config.h"
#include "game/flow/input_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/mechanics/mechanics.h"
#include "game/mechanics/movable_object.h"
#include "game/mechanics/stick.h"
#include "platform/engine/engine.h"
#include "platform/engine/reflect.h"
#include "platform/render/shape_renderer.h"

namespace game {

using platform::Handle;
using platform::ShapeRenderer;

namespace {

constexpr float kArrowAlpha = 144.f / 255.f;
constexpr float kArrowFade = 0.6f;

// The arrow shapes: the active renderers under `Arrows`, in hierarchy order.
std::vector<ShapeRenderer*> ArrowRenderers(platform::GameObject* arrows) {
  std::vector<ShapeRenderer*> out;
  if (!arrows) return out;
  // The search can return a renderer on the parent itself, which is no arrow, hence the check
  // against `arrows`.
  for (ShapeRenderer* r : arrows->GetComponentsInChildren<ShapeRenderer>(false))
    if (r->gameObject() != arrows) out.push_back(r);
  return out;
}

}  // namespace

// ---- GearController

void GearController::Start() {
  // OnStickDettached restores isStatic from this copy, so it has to be taken before a rod can lock
  // the gear.
  initialStaticState = isStatic;
  StartArrowAnimation();
  if (Crank) _crankableObject = GetComponent<CrankableObject>();
}

void GearController::Update() {
  // The arrows stay upright while the gear turns.
  if (platform::GameObject* arrows = Arrows.Get())
    arrows->transform()->setRotation(platform::Quaternion::identity());
}

void GearController::FixedUpdate() {
  ApplyMotor(platform::Time::fixedDeltaTime());
  // _collisions holds each touching collider once, so a held gear gives haptics for as long as at
  // least one contact remains.
  if (_selected && !_collisions.empty()) mechanics::VibrateLight(false);
}

void GearController::OnDestroy() {
  // The pulse loops without end, so nothing but a kill stops it.
  _arrowSeq.Kill();
}

void GearController::OnCollisionEnter2D(const platform::Collision2D& collision) {
  if (collision.collider) _collisions.insert(collision.collider);
}

void GearController::OnCollisionExit2D(const platform::Collision2D& collision) {
  if (collision.collider) _collisions.erase(collision.collider);
}

platform::Rigidbody2D* GearController::Rigidbody() {
  // The body is cached after the first lookup; an empty handle triggers another lookup, so a body
  // added later is still found.
  if (!isRigidBodyGet || !_rigidbody2D) {
    _rigidbody2D = GetComponent<platform::Rigidbody2D>();
    isRigidBodyGet = true;
  }
  return _rigidbody2D.Get();
}

bool GearController::isUserDown() const {
  LevelManager* levels = mechanics::Levels();
  return levels && levels->isUserControlling;
}

// Takes one torque step towards a signed target speed: positive for RightRotating, negative for
// LeftRotating. A Standby gear gets no torque at all and turns only by what pushes it.
void GearController::ApplyMotor(float dt) {
  if (gearType == GearType::Standby) return;
  platform::Rigidbody2D* body = Rigidbody();
  if (!body) return;
  const GameConfig& config = mechanics::Config();
  const float speed = config.GearRotationSpeed;
  float t = gearType == GearType::RightRotating ? speed : -speed;
  const float w = body->angularVelocity();
  const float maxStep = config.GearRotationSpeedMaxTorque;
  // Caps the target to maxStep away from the present speed, so a slow gear is not wrenched up to
  // speed. With a speed of 100, w at 0 and a maxStep of 30, t becomes 30. The slowdown and
  // per-gear factors below scale this capped value.
  if (std::fabs(t - w) > maxStep) t = w + (t > w ? maxStep : -maxStep);
  if (isUserDown()) t *= config.SlowDownCoeff;
  // Zeroed after the cap, so the error becomes -w and the torque brakes the gear towards a full
  // stop instead of stepping down.
  if (LevelManager* levels = mechanics::Levels(); levels && levels->isLevelCompleted) t = 0;
  // The torque closes the speed error in about 1 / GearForceRatio seconds, whatever the gear's
  // size; angular values are in degrees, as the body reports them.
  const float error = t * PlayerConfig::SpeedCoeff * RotationCoff / 10.f - w;
  // Multiplying by the inertia cancels the body's resistance to turning, so large and small gears
  // accelerate alike for the same error.
  body->AddTorque(config.GearForceRatio * dt * error * body->inertia());
}

float GearController::AngularSpeed() {
  CrankableObject* crank = _crankableObject.Get();
  if (!crank && Crank) _crankableObject = crank = GetComponent<CrankableObject>();
  if (crank && crank->IsTurning()) return crank->_turnSpeed;
  platform::Rigidbody2D* body = Rigidbody();
  return body ? body->angularVelocity() : 0.f;
}

void GearController::OnSelected() {
  if (isStatic) return;
  _selected = true;
  if (Arrows) Arrows->SetActive(false);
  mechanics::VibrateLight(true);
}

void GearController::OnDeselected() {
  if (isStatic) return;
  _selected = false;
  if (Arrows) Arrows->SetActive(true);
  mechanics::VibrateLight(true);
}

// Only a double attachment locks the gear; a single one just gives the haptic tick.
void GearController::OnStickAttached(bool isDouble) {
  if (isDouble) {
    isStatic = true;
    UpdateScrew();
  }
  mechanics::VibrateLight(true);
}

// Goes back to the recorded lock state, not simply to unlocked: a gear that was authored locked
// stays locked.
void GearController::OnStickDettached() {
  isStatic = initialStaticState;
  UpdateScrew();
}

void GearController::Unlock() {
  const bool wasLocked = isStatic;
  isStatic = false;
  // Cleared as well, or the next OnStickDettached would lock the gear again.
  initialStaticState = false;
  UpdateScrew();
  // The arrows did not pulse while it was locked.
  if (wasLocked) SetColor();
}

void GearController::UpdateScrew() {
  MovableObject* movable = _movableObject.Get();
  if (!movable) _movableObject = movable = GetComponent<MovableObject>();
  const bool arrowsEnabled = PlayerConfig::ArrowsEnabled();
  // Read before isEnabled is overwritten below, so it tells whether the gear was draggable on
  // entry.
  const bool wasDraggable = movable && movable->isEnabled;
  bool showArrows = false;
  bool showScrew = false;
  if (isStatic) {
    showArrows = arrowsEnabled && wasDraggable;
    showScrew = !arrowsEnabled;
  } else {
    showArrows = arrowsEnabled;
  }
  if (Arrows) Arrows->SetActive(showArrows);
  if (ScrewObject) ScrewObject->SetActive(showScrew);
  if (movable) movable->isEnabled = !isStatic;
  // Replaces the body's whole constraint set, which leaves the rotation free for the motor and the
  // meshing teeth.
  if (platform::Rigidbody2D* body = Rigidbody())
    body->setConstraints(platform::RigidbodyConstraints2D::FreezePosition);
}

// Colours the arrows at zero alpha, then pulses the first four together between 0 and kArrowAlpha.
// A locked gear returns before its arrows are touched.
void GearController::StartArrowAnimation() {
  if (isStatic) return;
  std::vector<ShapeRenderer*> renderers = ArrowRenderers(Arrows.Get());
  platform::Color arrow = mechanics::ArrowColor();
  arrow.a = 0;
  for (ShapeRenderer* r : renderers) r->color = arrow;
  // With fewer than four renderers no sequence starts and those found stay at zero alpha, so they
  // are invisible.
  if (renderers.size() < 4) return;
  _arrowSeq = platform::Tweens::NewSequence();
  for (size_t i = 0; i < 4; ++i) {
    // The tween keeps a handle and tests it on each access, because the sequence may outlive a
    // renderer.
    Handle<ShapeRenderer> h(renderers[i]);
    _arrowSeq.Join(platform::Tweens::To<float>([h] { return h ? h->color.a : 0.f; },
                                               [h](float a) {
                                                 if (h) h->color.a = a;
                                               },
                                               kArrowAlpha, kArrowFade));
  }
  _arrowSeq.SetLoops(-1, platform::LoopType::Yoyo).SetTarget(gameObject());
}

// Kills first because StartArrowAnimation overwrites _arrowSeq, and an old sequence would go on
// writing the same alphas. On a locked gear this only stops the pulse.
void GearController::SetColor() {
  _arrowSeq.Kill();
  StartArrowAnimation();
}

// Flips the handle's visibility and the crank's IsEnabled separately, so they agree afterwards
// only if they agreed before.
void GearController::ToggleCrank() {
  if (platform::GameObject* crank = Crank.Get()) crank->SetActive(!crank->activeSelf());
  CrankableObject* c = _crankableObject.Get();
  if (!c) _crankableObject = c = GetComponent<CrankableObject>();
  if (c) c->IsEnabled = !c->IsEnabled;
}

StickCapturer* GearController::AddStickCapturer() {
  StickCapturer* capturer = StickCapturer::GenerateStickCapturer();
  if (!capturer) return nullptr;
  // Placed at the gear's position first, so that Initialize and UpdateAngle already find the
  // capturer there.
  capturer->transform()->setPosition(transform()->position());
  capturer->Initialize(this);
  capturer->UpdateAngle();
  return capturer;
}

// ---- CrankableObject

void CrankableObject::Awake() {
  _rigidbody2D = GetComponent<platform::Rigidbody2D>();
}

void CrankableObject::OnSelected() {
  _isSelected = true;
  // Seeds the previous point with the grab point; otherwise the first step would measure finger
  // movement from the last hold and could vibrate for nothing.
  if (LevelManager* levels = mechanics::Levels()) _oldClickPos = levels->CameraPos2BoardPos();
}

void CrankableObject::OnButtonUp(platform::Vector3 /*pos*/) {
  _isSelected = false;
  _turnSpeed = 0;
}

// Subtracts the handle's own angle from the direction to the finger. A handle at local (0, 1) sits
// at 90 degrees, so a finger straight to the right of the body gives a goal of -90. The result may
// lie beyond 180 either way; the caller wraps it.
float CrankableObject::GoalAngle(platform::Vector3 boardPoint) {
  platform::Rigidbody2D* body = _rigidbody2D.Get();
  if (!body) return 0;
  // The handle's direction in the body's own axes; a crank without a handle faces with +x.
  platform::Vector2 handle{1, 0};
  if (GearController* gear = GetComponent<GearController>(); gear && gear->Crank) {
    platform::Vector3 local = gear->Crank->transform()->localPosition();
    // A handle closer than 0.0001 to the centre has no usable direction, so the +x default stands.
    if (local.x * local.x + local.y * local.y > 1e-8f) handle = {local.x, local.y};
  }
  const platform::Vector2 pos = body->position();
  const float toFinger = std::atan2(boardPoint.y - pos.y, boardPoint.x - pos.x);
  const float handleAngle = std::atan2(handle.y, handle.x);
  return (toFinger - handleAngle) * 57.2957795f;
}

void CrankableObject::FixedUpdate() {
  // Cleared before the early returns, so a crank that is released or disabled reports no speed.
  _turnSpeed = 0;
  if (!_isSelected || !IsEnabled) return;
  platform::Rigidbody2D* body = _rigidbody2D.Get();
  LevelManager* levels = mechanics::Levels();
  if (!body || !levels) return;
  const platform::Vector3 p = levels->CameraPos2BoardPos();
  const float dt = platform::Time::fixedDeltaTime();
  const float current = body->rotation();
  const float goal = GoalAngle(p);
  // Closes a share of the shortest way round each step. At a dt of 0.02 the share is 0.12, so a
  // gap of 90 degrees turns 10.8 and gives a _turnSpeed of 540. The cap at 1 keeps a long step
  // from overshooting the goal.
  const float turn = platform::Mathf::DeltaAngle(current, goal) * std::min(1.f, 6.f * dt);
  body->MoveRotation(current + turn);
  if (dt > 0) _turnSpeed = turn / dt;
  const platform::Vector3 moved = p - _oldClickPos;
  // Vibrates only when the finger moved more than 0.03 units since the last step; slower movement
  // does not add up, as the old point is renewed each step.
  if (moved.x * moved.x + moved.y * moved.y + moved.z * moved.z > 0.03f * 0.03f)
    mechanics::VibrateLight(false);
  _oldClickPos = p;
}

// ---- registration

void RegisterGearTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterEnum<GearType>("GearType", {{"Standby", GearType::Standby},
                                                    {"RightRotating", GearType::RightRotating},
                                                    {"LeftRotating", GearType::LeftRotating}});
  // These strings are the names under which templates set the fields. Runtime state such as
  // initialStaticState is left out because Start derives it.
  TypeRegistry::RegisterComponent<GearController>("GearController", [](auto& f) {
    f.Field("Crank", &GearController::Crank);
    f.Field("isStatic", &GearController::isStatic);
    f.Field("ScrewObject", &GearController::ScrewObject);
    f.Field("Arrows", &GearController::Arrows);
    f.Field("gearType", &GearController::gearType);
    f.Field("_movableObject", &GearController::_movableObject);
    f.Field("RotationCoff", &GearController::RotationCoff);
  });
  TypeRegistry::RegisterComponent<CrankableObject>(
      "CrankableObject", [](auto& f) { f.Field("IsEnabled", &CrankableObject::IsEnabled); });
}

}  // namespace game
