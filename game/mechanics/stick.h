#pragma once
// Sticks. A stick is a rigid bar with a head at each end; the player drags it (a MovableObject)
// until a head touches a stick capturer, a point that sits on a gear at a set angle and distance
// from its centre, or on another body. That head then hinges onto the capturer and the stick
// hangs from it. When the second head hinges on too the stick is the coupling rod of a
// parallelogram: it stretches to the distance between the two hosts, keeps its orientation, is no
// longer draggable, and locks the gears it joins; pinned to both gears off their centres it
// carries either gear's turning over to the other. A tap on a head unhooks that end, and the head
// ignores capturers for 0.2 s (unscaled) so it is not caught again where it lies.
//
// The stick floats in front of the machine: its only colliders are the heads' triggers, so it
// never jams the gears it couples, and it has no weight that would turn them.
#include "game/flow/input_controller.h"
#include "platform/engine/object.h"
#include "platform/engine/tween.h"
#include "platform/physics/collider2d.h"
#include "platform/physics/joint2d.h"
#include "platform/physics/rigidbody2d.h"

namespace game {

class GearController;
class MovableObject;
class StickCapturer;
class StickHeadController;

class StickController : public platform::Component {
 public:
  platform::Handle<StickHeadController> rightStickHead;
  platform::Handle<StickHeadController> leftStickHead;
  // The bar's look, scaled in x with the length.
  platform::Handle<platform::GameObject> Body;
  // Distance between the heads.
  float Lenght = 2;
  // Taken off the bar's look so that it ends inside the heads.
  float Ofset = 0.1f;
  // One per end, authored disabled.
  platform::Handle<platform::HingeJoint2D> rightHingeJoint2D;
  platform::Handle<platform::HingeJoint2D> leftHingeJoint2D;
  platform::Handle<platform::Rigidbody2D> _rigidbody2D;
  platform::Handle<MovableObject> _movableObject;

  void Awake() override;
  void Start() override;

  // Hinges `head` onto `capturer`: the first end hangs the stick there, the second end makes it
  // the coupling rod. Called by the head.
  void Attach(StickCapturer* capturer, StickHeadController* head);
  // Unhooks the end of `head`; the other end, if hinged, stays.
  void Reliase(StickHeadController* head);
  // Lays out heads and bar from Lenght.
  void UpdateLenght();

  platform::HingeJoint2D* JointOf(const StickHeadController* head) const;
  StickHeadController* OtherHead(const StickHeadController* head) const;

 private:
  platform::Rigidbody2D* MyRigidbody2D();
  MovableObject* Movable();
  // Enables the joint of `head` at its capturer, on the capturer's host.
  void HingeAt(StickHeadController* head, StickCapturer* capturer);
};

class StickHeadController : public platform::Component {
 public:
  platform::Handle<StickController> MotherStick;
  bool isConnected = false;
  // The capturer the head last hinged onto (kept after unhooking).
  platform::Handle<StickCapturer> CapturedStick;
  bool IsRight = false;
  // Optional: a head whose connection state this head takes over at start.
  platform::Handle<StickHeadController> PrevStickHeadController;

  void Start() override;
  void OnDestroy() override;
  void OnTriggerEnter2D(platform::Collider2D* other) override;

  // Called by the pointer router after it took hold of the stick: a hinged head unhooks.
  void OnClicked();
  void DeConnect();
  // Hinged onto its capturer now (connected, and not in the re-arm time after an unhook).
  bool IsHinged() const { return isConnected && !rearming_; }

 private:
  bool rearming_ = false;
  platform::Tween rearm_;
};

// On a head's click collider (tagged "StickHead"): a press there reaches the head.
class StickHeadReference : public platform::Component, public ISelectable {
 public:
  platform::Handle<game::StickHeadController> StickHeadController;

  void OnSelected() override;
};

class StickCapturer : public platform::Component {
 public:
  // Radians from the gear's local up axis towards its local right axis.
  float angle = 0;
  platform::Handle<GearController> ConnectedGear;
  // The host body when there is no gear.
  platform::Handle<platform::Rigidbody2D> ConnectedObject;
  // Used instead of GameConfig.StickCapturerDistance while isTest is set.
  float TestDistance = 1;
  bool isTest = false;
  bool isCaptured = false;

  // Instantiates the StickCapturer template; null (logged) when it does not load.
  static StickCapturer* GenerateStickCapturer();

  void Awake() override;

  // Taken by / freed from a head; each gives a light haptic.
  void Attach(StickController* stick, StickHeadController* head);
  void DeAttach();
  // Seats the capturer on `gear`: records it and becomes its child, keeping the world position.
  void Initialize(GearController* gear);
  void SetAngle(float newAngle);
  // Places the capturer on its gear at `angle`; one without a gear is never moved.
  void UpdateAngle();
  // The gear's body, else ConnectedObject; null pins to the world.
  platform::Rigidbody2D* Host() const;
};

// Registers the stick types for templates. Idempotent.
void RegisterStickTypes();

}  // namespace game
