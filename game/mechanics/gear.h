#pragma once
// Gears and cranks. A gear is a toothed disc whose position is frozen and whose rotation is free;
// meshing gears turn each other only through the contacts of their teeth. A gear may carry a
// motor (a torque towards a set angular speed each physics step), may be locked against being
// taken hold of (a screw is drawn on it), pulses its arrows while it may be taken hold of, and
// seats the stick capturers of coupling rods. A crank on a gear turns the gear to face the finger
// while it is held.
#include <cstdint>
#include <set>

#include "game/flow/input_controller.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/engine/tween.h"
#include "platform/physics/rigidbody2d.h"

namespace game {

class CrankableObject;
class MovableObject;
class StickCapturer;

// The motor; positive is the physics engine's positive (counter-clockwise) direction.
enum class GearType : int32_t { Standby = 0, RightRotating = 1, LeftRotating = 2 };

class GearController : public platform::Component, public IUnlockable {
 public:
  // The crank handle, if the gear has one.
  platform::Handle<platform::GameObject> Crank;
  platform::Handle<CrankableObject> _crankableObject;
  // `isStatic` as authored, recorded before the first frame.
  bool initialStaticState = false;
  platform::Sequence _arrowSeq;
  std::set<platform::Component*> _collisions;
  bool _selected = false;
  // Locked: not draggable; arrows hidden or the screw shown.
  bool isStatic = false;
  platform::Handle<platform::GameObject> ScrewObject;
  // Parent of the four arrow shapes.
  platform::Handle<platform::GameObject> Arrows;
  GearType gearType = GearType::Standby;
  platform::Handle<platform::Rigidbody2D> _rigidbody2D;
  bool isRigidBodyGet = false;
  platform::Handle<MovableObject> _movableObject;
  // Per-gear factor on the motor's target speed.
  float RotationCoff = 1;

  void Start() override;
  void Update() override;
  void FixedUpdate() override;
  void OnDestroy() override;
  void OnCollisionEnter2D(const platform::Collision2D& collision) override;
  void OnCollisionExit2D(const platform::Collision2D& collision) override;

  // The gear's body (the host body of the stick capturers seated on it).
  platform::Rigidbody2D* Rigidbody();
  // The finger holds some level object (the motors slow down).
  bool isUserDown() const;

  // Called by the gear's MovableObject when the finger takes hold or lets go.
  void OnSelected();
  void OnDeselected();
  // Called by a coupling rod whose end hinged onto or left one of this gear's capturers.
  void OnStickAttached(bool isDouble);
  void OnStickDettached();

  // A lock connected to a locked gear took its key: the gear may be taken hold of from now on,
  // also after a coupling rod leaves it.
  void Unlock() override;

  // Applies the lock state (arrows, screw, draggable) and freezes the position.
  void UpdateScrew();
  void StartArrowAnimation();
  // Restarts the arrow animation in the current theme's arrow colour.
  void SetColor();
  // Authoring: shows or hides the crank handle and switches the crank with it.
  void ToggleCrank();
  // Authoring: a new stick capturer seated on this gear; null (logged) when the template fails.
  StickCapturer* AddStickCapturer();

  // One physics step of the motor towards its target; public for the level tools and tests.
  void ApplyMotor(float dt);

  // How fast the gear turns (degrees per second). A crank turns its body by kinematic rotations,
  // which leave the body's own angular velocity as it was before, so while the crank is turned
  // its turning rate counts.
  float AngularSpeed();
};

class CrankableObject : public platform::Component, public ISelectable {
 public:
  platform::Handle<platform::Rigidbody2D> _rigidbody2D;
  bool _isSelected = false;
  // Authored: the crank works.
  bool IsEnabled = true;
  // The board point of the previous physics step.
  platform::Vector3 _oldClickPos;
  // Degrees per second the crank turns its body this step; 0 while it is not turned.
  float _turnSpeed = 0;

  bool IsSelected() const { return _isSelected; }
  // The finger turns the crank.
  bool IsTurning() const { return _isSelected && IsEnabled; }

  void Awake() override;
  void FixedUpdate() override;

  // Called by the pointer router right after it took hold of the crank's object.
  void OnSelected() override;
  void OnReleased() override { OnButtonUp(platform::Vector3::zero()); }
  bool DrivesHeldObject() const override { return IsEnabled; }
  void OnButtonUp(platform::Vector3 pos);

  // The body angle (degrees) that points the crank handle at `boardPoint`.
  float GoalAngle(platform::Vector3 boardPoint);
};

// Registers the gear types for templates. Idempotent.
void RegisterGearTypes();

}  // namespace game
