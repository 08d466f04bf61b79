#pragma once
// Doors, locks and keys. A door leaf blocks a passage and is pushed towards its target place by a
// force of constant size (DoorShutSpeed), so it settles by damping and contacts, not by a spring.
// Four kinds: a hinged door hangs on a hinge body that rope heads hook onto and that is itself
// sprung back to its rest place; a gear door slides open while its gear spins fast; a lock door
// opens for good once its lock takes a key; a switch door opens and shuts at every switch press.
// A key is a draggable body: pulled into a lock it is taken from the finger and slides in, and
// 0.3 s later the lock unlocks its connected object.
#include <cstdint>

#include "game/flow/input_controller.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/engine/tween.h"
#include "platform/physics/rigidbody2d.h"

namespace game {

class KeyController;

enum class DoorType : int32_t { Hinge = 0, Gear = 1, Lock = 2, Switch = 3 };

class DoorController : public platform::Component, public IToggleable, public IUnlockable {
 public:
  game::DoorType DoorType = game::DoorType::Hinge;
  // The leaf.
  platform::Handle<platform::Rigidbody2D> DoorRigidbody2D;
  // Size of the force that moves the leaf (newtons per second of step).
  float DoorShutSpeed = 5;
  // Open place minus rest place, in the leaf's parent space.
  platform::Vector3 DoorMovementOnToggle;
  // The hinge body of a hinged door; the lock's mount of a lock door.
  platform::Handle<platform::GameObject> DoorHinge;
  platform::Handle<platform::GameObject> SwitchObject;
  platform::Handle<platform::GameObject> LockObject;
  platform::Handle<platform::Rigidbody2D> GearRigidbody2D;
  // The leaf's local position before the first frame.
  platform::Vector3 _doorStartPosition;
  // How far a gear door has opened, 0 to 1; never decreases.
  float _gearLerp = 0;
  // Open (switch and lock doors).
  bool _isToggled = false;

  void Awake() override;
  void Start() override;
  void FixedUpdate() override;

  // A switch press: flips the door whatever the switch's state.
  void OnToggle(bool isActivated) override;
  // The lock took its key: open for good, the lock's mount riding on the leaf.
  void Unlock() override;
  // Applies the kind's display: joint, hinge collider, switch, lock and gear shown or hidden.
  void OnValidate();

  // Where the force pushes the leaf this step, in the leaf's parent space.
  platform::Vector3 TargetPosition() const;
  // One physics step of the kind's rule; public for the tests.
  void Step(float dt);
};

// On the hinge body of a hinged door (beside a RopeCapturerController): pulls the body back to its
// rest place with a constant force, weaker while the finger holds anything.
class DoorHingeController : public platform::Component {
 public:
  platform::Handle<platform::Rigidbody2D> _rigidbody2D;
  platform::Vector3 _startPos;

  void Awake() override;
  void Start() override;
  void FixedUpdate() override;
};

class LockController : public platform::Component {
 public:
  bool isUnlocked = false;
  // Turns as the key goes in.
  platform::Handle<platform::Transform> LockMesh;
  // The object whose IUnlockable the lock opens.
  platform::Handle<platform::GameObject> ConnectedObject;

  void OnTriggerEnter2D(platform::Collider2D* other) override;
  // Takes the key from the finger, slides it in, then unlocks the connected object.
  void Unlock(KeyController* key);

 private:
  platform::Sequence sequence_;
};

// On a key (its collider's object or a parent of it; the collider is tagged "Key").
class KeyController : public platform::Component {
 public:
  platform::Handle<platform::Rigidbody2D> _rigidbody2D;
  // Turns as the key goes in.
  platform::Handle<platform::Transform> Mesh;

  void Awake() override;
  // Called by the lock: no longer draggable, kinematic and still.
  void OnUnlock();
};

// Registers the door, hinge, lock and key types for templates. Idempotent.
void RegisterDoorTypes();

}  // namespace game
