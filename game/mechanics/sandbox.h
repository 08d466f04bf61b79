#pragma once
// The experimental attachment model: sticks built from attachable points instead of capturers.
// An Attachable is a point at a radius and angle on its parent body; attaching two points hinges
// their bodies together one physics step later. The prototype Stick joins two bodies through its
// two heads and, once both are attached, copies one body's angular velocity onto the other every
// frame; the Rotater drives a body towards an angular speed like a gear motor. Nothing in the game
// depends on it; the sandbox scene shows it, driven from the keyboard by Test (A / S attach and
// detach the first pair, D / F the second).
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "platform/physics/joint2d.h"
#include "platform/physics/rigidbody2d.h"

namespace game::Sandbox {

class Attachable;

// (the point the event concerns, the point it is or was joined to).
using AttachableEvent = platform::Event<Attachable*, Attachable*>;

class Attachable : public platform::Component {
 public:
  bool IsAttached = false;
  platform::Handle<Attachable> Attached;
  // The body the point sits on: the nearest body at or above it unless authored.
  platform::Handle<platform::Rigidbody2D> _parentBody;
  // Degrees.
  float _relativeAngle = 0;
  float _radius = 0.5f;
  AttachableEvent _onBeforeAttached;
  AttachableEvent _onAfterAttached;
  AttachableEvent _onDetach;
  platform::Handle<platform::HingeJoint2D> _joint;

  void Awake() override;
  void OnDestroy() override;

  // Joins this point to `other`; the hinge is added after the next physics step.
  void Attach(Attachable* other);
  void Detach();
  // Places the point at `angle` degrees on its radius, measured from the parent's right axis.
  void SetLocalRotation(float angle);
  // Places the point at `angle` degrees clockwise from up around the parent body, in world axes.
  void SetGlobalRotation(float angle);
  // The angle SetGlobalRotation would take to put the point where it is, in [0, 360).
  float GetGlobalAngle() const;

 private:
  platform::RoutineHandle pending_;
};

class Stick : public platform::Component {
 public:
  bool IsBothSidesConnected = false;
  platform::Handle<Attachable> _leftHead;
  platform::Handle<Attachable> _rightHead;
  platform::Handle<platform::Transform> _body;
  float _initialDistance = 0;
  float _initialBodyScaleX = 1;

  void Start() override;
  void OnDestroy() override;

  void OnBeforeAttached(Attachable* attached, Attachable* connected);
  void OnAfterAttached(Attachable* attached, Attachable* connected);
  void OnDetach(Attachable* attached, Attachable* connected);

 private:
  void ReArrange(Attachable* a, Attachable* b);
  platform::Routine Couple(platform::Handle<platform::Rigidbody2D> bodyA,
                           platform::Handle<platform::Rigidbody2D> bodyB);
  platform::RoutineHandle coupling_;
  std::vector<platform::EventToken> tokens_;
};

// A motor: a torque towards `_angularSpeed` (degrees per second) every physics step.
class Rotater : public platform::Component {
 public:
  float _angularSpeed = 2;
  platform::Handle<platform::Rigidbody2D> _rigidbody2D;

  void FixedUpdate() override;
};

// The keyboard harness: A attaches the first attachable to the second, S detaches the first, D
// attaches the third to the fourth, F detaches the third.
class Test : public platform::Component {
 public:
  std::vector<platform::Handle<Attachable>> _attachables;

  void Update() override;
};

// Pointer placeholders of the prototype: they take presses and do nothing with them.
class Draggable : public platform::Component {
 public:
  void OnPointerDown() override {}
};

class MouseDownBehaviour : public platform::Component {
 public:
  platform::Event<> _onMouseDown;
  void OnPointerDown() override {}
};

// Registers the prototype's types for templates ("Sandbox.Attachable", ...). Idempotent.
void RegisterSandboxTypes();

}  // namespace game::Sandbox
