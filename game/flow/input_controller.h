#pragma once
// Pointer input: the InputController turns the primary pointer into press, drag and release
// events (static, shared by every subscriber, handlers in subscription order). The LevelManager
// routes them to level actors; tapped actors, switch targets and lock targets implement the
// interfaces below.
#include "platform/engine/event.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace game {

// A level actor that takes part in a press. The router looks for it on the object the touched
// collider's ClickableContainer names and on the touched collider's own object, so a new actor
// needs no router edit. Without a MovableObject there the actor selects itself (levers, pins,
// zippers, cars); with one, the router has taken hold of the object first (cranks, rope heads,
// stick heads). Implemented by components only.
class ISelectable {
 public:
  virtual ~ISelectable() = default;
  virtual void OnSelected() = 0;
  // The press ended: the finger lifted, or the level let go (won, a lock opened, a head hooked).
  // Once per OnSelected, and never after the actor is destroyed.
  virtual void OnReleased() {}
  // Read before OnSelected: this actor, not the finger, drives the held object (an enabled crank).
  virtual bool DrivesHeldObject() const { return false; }
};

// A switch target (doors, trains, enemy saws).
class IToggleable {
 public:
  virtual ~IToggleable() = default;
  virtual void OnToggle(bool isActivated) = 0;
};

// A lock target (lock doors, locked gears): opened for good when its lock takes a key.
class IUnlockable {
 public:
  virtual ~IUnlockable() = default;
  virtual void Unlock() = 0;
};

// On every pickable collider (layer "ClickLayer"): the object whose components handle the pick.
class ClickableContainer : public platform::Component {
 public:
  platform::Handle<platform::GameObject> Ref;
};

// A plain object owned by GameController, which calls OnUpdate every frame and OnFixedUpdate every
// physics step. The argument of every event is the pointer position in screen pixels (z = 0).
class InputController {
 public:
  // Every physics step while a caught press is held.
  static inline platform::Event<platform::Vector3> UserDragged;
  // When a caught press is released.
  static inline platform::Event<platform::Vector3> UserButtonUp;
  // When a press starts outside the UI.
  static inline platform::Event<platform::Vector3> UserButtonDown;

  bool _hasCatchedOnInputDown = false;

  void OnUpdate();
  void OnFixedUpdate();
  // Whether the first touch (or, without touches, the mouse) is over a UI element.
  bool IsOverUiElement() const;
};

}  // namespace game
