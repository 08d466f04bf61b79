#pragma once
// Vehicles, the zipper and the measure tape. The train runs along a spline path at one of two
// speeds chosen by a switch. The wind-up car stands still until tapped, winds its key for a second
// of physics time and then drives straight along its own -y axis until it hits something. The
// zipper opens as the finger pulls its slider down and brings the object behind it forward; past
// 0.8 open it can no longer be taken. The measure tape stretches its tape out to its head.
#include "game/flow/input_controller.h"
#include "platform/engine/animator.h"
#include "platform/engine/object.h"
#include "platform/engine/spline.h"
#include "platform/physics/pick.h"
#include "platform/physics/rigidbody2d.h"

namespace game {

class SwitchButtonController;

// On the train's object, beside the path follower that moves it (and the train's kinematic body,
// when it has one: the follower then moves the body, so contacts see the motion).
class TrainController : public platform::Component, public IToggleable {
 public:
  float StartSpeed = 1;
  float ToggledSpeed = 2;
  platform::Handle<platform::SplineFollower> SplineFollower;

  void Awake() override;
  void Start() override;
  // ToggledSpeed while the switch is on, StartSpeed while it is off.
  void OnToggle(bool isActivated) override;
};

// On the train's body: a bump while its switch is on turns the switch off, which tells every
// target of the switch, this train included (back to StartSpeed).
class TrainActor : public platform::Component {
 public:
  platform::Handle<SwitchButtonController> Swich;

  void OnCollisionEnter2D(const platform::Collision2D& collision) override;
};

// The wind-up car; its nose is its local -y.
class CarActor : public platform::Component, public ISelectable {
 public:
  // The wind-up key's visual object; turns about its own y axis.
  platform::Handle<platform::GameObject> Crank;
  platform::Handle<platform::Rigidbody2D> _rigidbody2D;
  // Seconds of winding so far; above 1 the car drives.
  float _turnedAmount = 0;
  bool _isSelected = false;

  void Start() override;
  void FixedUpdate() override;
  void OnCollisionEnter2D(const platform::Collision2D& collision) override;

  // Tapped: the body goes dynamic and the winding starts over.
  void OnSelected() override;
  // Once tapped the car goes on its own; a release changes nothing.
  void OnButtonUp(platform::Vector3 pos);
  void OnReleased() override { OnButtonUp({}); }

  bool IsDriving() const { return _isSelected && _turnedAmount > 1; }
};

class ZipperActor : public platform::Component, public ISelectable {
 public:
  // Plays the opening; its clip time is the "_animTime" parameter.
  platform::Handle<platform::Animator> Animator;
  // Lets the finger take the slider; off once the zipper is open past 0.8.
  platform::Handle<platform::ClickCollider> ClickCollider;
  // 0 closed, 1 open.
  float animPos = 0;
  // The object behind the zipper; forgotten once the zipper is open.
  platform::Handle<platform::GameObject> InnerObject;
  // The inner object's depth while the zipper is closed.
  float ZOffsetValue = 0.5f;
  bool _isSelected = false;
  static inline const int AnimTimer = platform::Animator::StringToHash("_animTime");

  void FixedUpdate() override;

  void OnSelected() override;
  // The finger lets go of the slider (also when the level ends the hold).
  void OnButtonUp(platform::Vector3 pos);
  void OnReleased() override { OnButtonUp({}); }

  // One physics step of pulling with the finger at `boardPoint`.
  void Pull(platform::Vector3 boardPoint, float dt);
};

// The tape lies along the controller's local up axis from its origin.
class MeasureTapeController : public platform::Component {
 public:
  platform::Handle<platform::GameObject> HeadObject;
  platform::Handle<platform::GameObject> TapeObject;
  float Distance = 1;

  void Awake() override;
  void FixedUpdate() override;
  void SetDistance(float newDistance);
  // Lays the tape out to the authored Distance.
  void OnValidate();
};

// Registers the vehicle, zipper and tape types for templates. Idempotent.
void RegisterVehicleTypes();

}  // namespace game
