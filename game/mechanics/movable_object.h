#pragma once
// Draggable level bodies. The finger never moves a body directly: each physics step a force
// steers the grabbed point towards the finger (the velocity-matching pull), so a held body still
// collides, swings on its joints and pulls whatever hangs on it.
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/physics/collider2d.h"
#include "platform/physics/rigidbody2d.h"

namespace game {

// The steering rule shared by draggable bodies, the picker's return spring and the lever: the
// wanted velocity carries `point` to `target` in one step of `dt`, capped in length at `maxSpeed`
// (all three components count); the force is (wanted - velocity) * mass * gain, in the plane.
platform::Vector2 VelocityMatchingForce(platform::Vector3 point, platform::Vector3 target,
                                        platform::Vector2 velocity, float mass, float gain,
                                        float maxSpeed, float dt);

class MovableObject : public platform::Component {
 public:
  platform::Handle<platform::Rigidbody2D> _rigidbody2D;
  bool isRigidBodyGet = false;
  // The body's constraints as authored; restored on release.
  platform::RigidbodyConstraints2D initials = platform::RigidbodyConstraints2D::None;
  // Clear: the body cannot be pulled (sticks, gears and keys switch it at run time).
  bool isEnabled = true;
  bool isFreezerotation = false;
  // Pull at the centre of mass with a grab offset fixed in world axes (holding never turns the
  // body); clear: pull at the grabbed point, the offset turning with the body.
  bool isRotateAroundCenter = false;
  platform::Vector3 initialClickPointLocal;
  platform::Vector3 initialClickPointWorld;
  float initialMass = 1;
  // Taking hold leaves the constraints and the haptics alone.
  bool isChangeInitialConstrains = false;
  // Extra shape (tag "MoveCollider") switched between "UserMovement" (held) and "NoCollision".
  platform::Handle<platform::CircleCollider2D> _userMoveCollider;

  // The body on this object, looked up once.
  platform::Rigidbody2D* MyRigidbody2D();

  void Awake() override;
  void Start() override;

  // The finger took hold; `newinitialClickPoint` is the world point the pick ray hit.
  void OnSelected(platform::Vector3 newinitialClickPoint);
  // One physics step of holding; `pos` is the board point under the finger.
  void Move(platform::Vector3 pos);
  void OnDeselected();

  // The world point the pull acts on (the grabbed point).
  platform::Vector3 GrabPoint() const;
};

// Registers the draggable-body types for templates. Idempotent.
void RegisterMovableTypes();

}  // namespace game
