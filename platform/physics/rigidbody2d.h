#pragma once
// Rigidbody2D: a Box2D body driven by a GameObject's transform.
//
// The body is built lazily (at the next physics step, or at once when a method needs it) from the
// transform's position and rotation about z. After each step the body's pose is written back to
// the transform (x and y; z is kept), and a transform moved by code in between teleports the body.
// Angles are degrees, angular velocities degrees per second.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/object.h"

class b2Body;
class b2Joint;

namespace platform {

class PhysicsWorld;
class Collider2D;
struct PhysicsWorldImpl;
struct BodyStep;

enum class RigidbodyType2D { Dynamic = 0, Kinematic = 1, Static = 2 };
enum class ForceMode2D { Force = 0, Impulse = 1 };

// Bit flags with the engine's values: 1 X, 2 Y, 4 rotation.
enum class RigidbodyConstraints2D : int {
  None = 0,
  FreezePositionX = 1,
  FreezePositionY = 2,
  FreezePosition = 3,
  FreezeRotation = 4,
  FreezeAll = 7,
};
constexpr RigidbodyConstraints2D operator|(RigidbodyConstraints2D a, RigidbodyConstraints2D b) {
  return static_cast<RigidbodyConstraints2D>(static_cast<int>(a) | static_cast<int>(b));
}
constexpr RigidbodyConstraints2D operator&(RigidbodyConstraints2D a, RigidbodyConstraints2D b) {
  return static_cast<RigidbodyConstraints2D>(static_cast<int>(a) & static_cast<int>(b));
}
constexpr bool HasConstraint(RigidbodyConstraints2D set, RigidbodyConstraints2D flag) {
  return (static_cast<int>(set) & static_cast<int>(flag)) != 0;
}

class Rigidbody2D : public Component {
 public:
  Rigidbody2D();
  ~Rigidbody2D() override;

  // Dynamic, kinematic or static; a change rebuilds the mass and the freeze joint.
  RigidbodyType2D bodyType() const { return bodyType_; }
  void setBodyType(RigidbodyType2D type);
  // Kinematic, or back to dynamic.
  bool isKinematic() const { return bodyType_ == RigidbodyType2D::Kinematic; }
  void setIsKinematic(bool k);

  // The mass stays this value whatever colliders are attached; they only shape the inertia and
  // the centre of mass (a body without solid colliders gets the inertia of a 1 m disk).
  float mass() const { return mass_; }
  void setMass(float mass);
  // Rotational inertia about the centre of mass, kg m^2 (0 while rotation is frozen).
  float inertia() const;
  Vector2 centerOfMass() const;  // local to the body
  Vector2 worldCenterOfMass() const;

  // Multiplies the world's gravity for this body.
  float gravityScale() const { return gravityScale_; }
  void setGravityScale(float s);
  // Box2D's linear and angular damping.
  float drag() const { return drag_; }
  void setDrag(float d);
  float angularDrag() const { return angularDrag_; }
  void setAngularDrag(float d);

  Vector2 velocity() const;  // of the centre of mass, m/s
  void setVelocity(Vector2 v);
  float angularVelocity() const;  // degrees per second
  void setAngularVelocity(float degreesPerSecond);

  // Body origin and angle. Setting them teleports the body and its transform at once.
  Vector2 position() const;
  void setPosition(Vector2 p);
  float rotation() const;  // degrees, not wrapped
  void setRotation(float degrees);

  // Rotation frozen is Box2D's fixed rotation. A frozen position is held by a joint to the static
  // ground at the body's origin (a revolute joint for both axes, a wheel joint along the free axis
  // for one), so the body still turns and still pushes back on what presses it; after each step the
  // frozen coordinates are also snapped back exactly. Only dynamic bodies need it.
  RigidbodyConstraints2D constraints() const { return constraints_; }
  void setConstraints(RigidbodyConstraints2D c);
  // The rotation flag of the constraints alone.
  bool freezeRotation() const;
  void setFreezeRotation(bool f);

  // A body that is not simulated keeps its state but takes no part in the world (contacts end).
  bool simulated() const { return simulated_; }
  void setSimulated(bool s);

  // Kinematic bodies also report contacts with static and kinematic colliders (overlap tests after
  // each step; Box2D itself only pairs bodies of which one is dynamic).
  bool useFullKinematicContacts() const { return fullKinematicContacts_; }
  void setUseFullKinematicContacts(bool f) { fullKinematicContacts_ = f; }

  // Continuous forces and torques accumulate until the next step; impulses act at once.
  void AddForce(Vector2 force, ForceMode2D mode = ForceMode2D::Force);
  void AddRelativeForce(Vector2 relativeForce, ForceMode2D mode = ForceMode2D::Force);
  void AddForceAtPosition(Vector2 force, Vector2 position, ForceMode2D mode = ForceMode2D::Force);
  void AddTorque(float torque, ForceMode2D mode = ForceMode2D::Force);

  // The body reaches the pose in the next step: for that step its velocity is set so that it
  // arrives (so contacts and joints see the motion), then it is placed exactly and gets back the
  // velocity it had before the move (a kinematic body at rest stops again).
  void MovePosition(Vector2 position);
  void MoveRotation(float degrees);

  // Box2D's sleep: a sleeping body is not simulated until something touches or wakes it.
  bool IsSleeping() const;
  bool IsAwake() const { return !IsSleeping(); }
  void WakeUp();
  void Sleep();

  // Velocity of a point fixed to the body, given in world or in body-local coordinates.
  Vector2 GetPointVelocity(Vector2 worldPoint) const;
  Vector2 GetRelativePointVelocity(Vector2 localPoint) const;
  // Points and vectors between world and body-local coordinates.
  Vector2 GetPoint(Vector2 worldPoint) const;          // world -> body local
  Vector2 GetRelativePoint(Vector2 localPoint) const;  // body local -> world
  Vector2 GetVector(Vector2 worldVector) const;
  Vector2 GetRelativeVector(Vector2 localVector) const;

  // The colliders whose fixtures are on this body now: its object's and those of children
  // that no nearer body holds.
  int attachedColliderCount() const;
  std::vector<Collider2D*> GetAttachedColliders() const;

  // The body joins the world when enabled and leaves it (contacts end) when disabled or destroyed.
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend struct PhysicsWorldImpl;
  friend class Collider2D;
  friend class Joint2D;
  b2Body* EnsureBody() const;

  PhysicsWorld* world_ = nullptr;
  int worldIndex_ = -1;
  b2Body* body_ = nullptr;
  Transform* tf_ = nullptr;  // cached while the body exists
  b2Joint* freezeJoint_ = nullptr;
  std::vector<Collider2D*> attached_;
  bool pending_ = false;
  bool shapeMassDirty_ = true;
  uint64_t syncedVersion_ = 0;
  // Moves and the pose of the last step; the world's business alone.
  std::unique_ptr<BodyStep> step_;
  // Mass distribution of the attached colliders, per unit of mass.
  float unitInertia_ = 0.125f;
  Vector2 unitCenter_;

  RigidbodyType2D bodyType_ = RigidbodyType2D::Dynamic;
  float mass_ = 1.f;
  float gravityScale_ = 1.f;
  float drag_ = 0.f;
  float angularDrag_ = 0.05f;
  RigidbodyConstraints2D constraints_ = RigidbodyConstraints2D::None;
  bool simulated_ = true;
  bool fullKinematicContacts_ = false;
  Vector2 velocity_;  // kept while there is no body
  float angularVelocity_ = 0;
};

}  // namespace platform
