#pragma once
// Pointer input: the InputController turns the primary pointer into press, drag and release
// events (static, shared by every subscriber, handlers in subscription order). The LevelManager
// routes them to level actors; tapped actors and switch targets implement the interfaces below.
#include "platform/engine/event.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace game {

// A tapped actor without a MovableObject (levers, pins, zippers, cars): the router calls
// OnSelected() on a press on it; the actor hears the lift through InputController::UserButtonUp.
class ISelectable {
 public:
  virtual ~ISelectable() = default;
  virtual void OnSelected() = 0;
};

// A switch target (doors, trains, enemy saws).
class IToggleable {
 public:
  virtual ~IToggleable() = default;
  virtual void OnToggle(bool isActivated) = 0;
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
