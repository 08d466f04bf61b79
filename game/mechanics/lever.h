#pragma once
// Levers and pins: controls the finger works in place rather than pulls about. The router finds
// them through their click collider (ISelectable, no MovableObject); both hear every lift of the
// finger in the level, held or not, and freeze their bodies again then.
//
// A lever slides a connected body along a straight track between StartPos and EndPos while the
// finger holds it and moves up or down across it; the handle tilts with the position and a spline
// draws the track. A pin is a bar frozen in place until held; held, it slides along its own x axis
// towards the finger once the finger is 0.2 or more from the grabbed point along that axis.
#include "game/flow/input_controller.h"
#include "platform/engine/event.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/engine/spline.h"
#include "platform/physics/rigidbody2d.h"

namespace game {

class LeverActor : public platform::Component, public ISelectable {
 public:
  bool _isSelected = false;
  // Draws the track; its three points are set in world space from EndPos to StartPos.
  platform::Handle<platform::SplinePath> Spline;
  // 0 at StartPos, 1 at EndPos; authored start value.
  float animPos = 0;
  // The handle; tilts about its local x axis from +60 degrees (StartPos) to -60 (EndPos).
  platform::Handle<platform::GameObject> LeverMesh;
  // Kept facing the camera while the handle tilts (the knob at the handle's end); optional.
  platform::Handle<platform::GameObject> Knob;
  platform::Handle<platform::Rigidbody2D> ConnectedRigidbody2D;
  // World points.
  platform::Vector2 StartPos;
  platform::Vector2 EndPos;
  platform::RigidbodyConstraints2D _initialConstraints = platform::RigidbodyConstraints2D::None;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void FixedUpdate() override;
  void LateUpdate() override;

  // Places the handle, the connected body and the track from the authored values.
  void Setup();
  void OnSelected() override;
  // A forced release (the win, a lock opening) ends the hold as a lift does.
  void OnReleased() override { OnButtonUp(platform::Vector3::zero()); }
  // Every lift of the finger in the level, held or not.
  void OnButtonUp(platform::Vector3 pos);

  // Where the connected body belongs at `t` (0 StartPos, 1 EndPos).
  platform::Vector2 TrackPoint(float t) const;
  // The position the finger at world point `boardPoint` asks for: 0 one unit or more above the
  // lever's centre in its local space, 1 one unit or more below.
  float WantedPos(platform::Vector3 boardPoint) const;

 private:
  void TiltHandle();
  // Held: free to move (rotation kept frozen when authored so); idle: position frozen.
  platform::RigidbodyConstraints2D HeldConstraints() const;
  platform::RigidbodyConstraints2D IdleConstraints() const;

  platform::EventToken upToken_;
};

class PinController : public platform::Component, public ISelectable {
 public:
  platform::Handle<platform::Rigidbody2D> Rigidbody;
  // Force per unit of distance along the axis, per second of step.
  float forcePower = 1000;
  bool _isSelected = false;
  // Grab offset from the body's position.
  platform::Vector3 _clickedPos;

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void FixedUpdate() override;

  void OnSelected() override;
  void OnReleased() override { OnButtonUp(platform::Vector3::zero()); }
  void OnButtonUp(platform::Vector3 pos);

  // The continuous force one held step applies with the finger at `boardPoint` over `dt`: zero
  // while the finger is less than 0.2 from the grabbed point along the pin's axis.
  platform::Vector2 PullForce(platform::Vector3 boardPoint, float dt) const;
  // Rotation frozen, and for a pin along a world axis the position across it too.
  platform::RigidbodyConstraints2D HeldConstraints() const;

 private:
  platform::EventToken upToken_;
};

// Registers the lever and pin types for templates. Idempotent.
void RegisterLeverTypes();

}  // namespace game
