#pragma once
// Private to platform/physics: the Box2D side of the world and the bookkeeping shared by the
// components. Nothing outside this folder includes it.
#include <box2d/b2_distance.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/physics/physics2d.h"
#include "platform/physics/pick.h"

namespace platform {

inline b2Vec2 ToB2(Vector2 v) {
  return {v.x, v.y};
}
inline Vector2 FromB2(const b2Vec2& v) {
  return {v.x, v.y};
}
b2BodyType ToB2(RigidbodyType2D t);

// Angle about z in degrees of a world rotation.
float ZAngleDegrees(const Quaternion& q);

// What the step keeps of a body between steps, private to the world.
struct BodyStep {
  // Pose after the last step: a difference means the step moved the body.
  float lastX = 0, lastY = 0, lastAngle = 0;
  int depth = 0;              // ancestors, so poses are written parents first
  bool hasBodyBelow = false;  // another body sits on a child object
  // The move asked for the next step (MovePosition, MoveRotation).
  bool hasMovePosition = false, hasMoveRotation = false;
  Vector2 movePosition;
  float moveRotation = 0;
  // The move applied to the running step and the velocities to give back after it.
  bool moveActive = false;
  Vector2 moveTarget;
  float moveTargetAngle = 0;
  bool moveHadPosition = false, moveHadRotation = false;
  Vector2 savedVelocity;
  float savedAngularVelocity = 0;
};

struct JointBuildContext {
  PhysicsWorldImpl& impl;
  b2Body* own;    // body B
  b2Body* other;  // body A: the connected body or the ground
  Rigidbody2D* ownRb;
  Rigidbody2D* connectedRb;  // null = the world
};

// Two colliders that touch; key = their instance ids, lower first.
struct ContactPair {
  Handle<Collider2D> a, b;
  int touching = 0;                  // Box2D contacts of the pair that touch now
  std::vector<b2Contact*> contacts;  // those contacts
  bool manual = false;               // found by the kinematic overlap test this step
  bool touchedThisStep = false;
  bool trigger = false;
  bool reported = false;  // Enter was sent
  bool reportedTrigger = false;
  Vector2 enterVelocityA;  // velocity of b minus a when they met
};
using PairKey = std::pair<int, int>;

inline PairKey KeyOf(const Collider2D* a, const Collider2D* b) {
  int x = a->GetInstanceID(), y = b->GetInstanceID();
  return x < y ? PairKey{x, y} : PairKey{y, x};
}

// Layer masks are 32 bits wide: a layer out of range is clamped rather than shifted past them.
inline int ClampLayer(int layer) {
  return std::clamp(layer, 0, LayerMask::kMaxLayers - 1);
}

struct ContactEvent {
  enum Kind : uint8_t { Enter, Stay, Exit };
  Kind kind = Enter;
  bool trigger = false;
  Handle<Collider2D> self, other;
  Handle<Rigidbody2D> selfRb, otherRb;
  Collision2D collision;
};

struct PhysicsWorldImpl final : b2ContactListener, b2ContactFilter, b2DestructionListener {
  explicit PhysicsWorldImpl(PhysicsWorld& owner);
  ~PhysicsWorldImpl() override;
  static PhysicsWorldImpl* Of(PhysicsWorld* w) { return w ? w->impl_.get() : nullptr; }

  PhysicsWorld& owner;
  b2World world;
  b2Body* ground = nullptr;
  int velocityIterations = 8;
  int positionIterations = 3;
  int substeps = 1;
  bool queriesHitTriggers = true;
  uint32_t collideMask[32];
  std::set<PairKey> ignoredPairs;
  float lastDt = 0.02f;
  int stepCount = 0;
  bool inStep = false;

  std::vector<Rigidbody2D*> bodies;
  std::vector<Rigidbody2D*> bodyOrder;  // parents before children, for writing poses
  bool bodyOrderDirty = false;
  std::vector<Collider2D*> colliders;
  // Built colliders whose pose is not their own body's (on a child object, or a body of their
  // own); the only ones a step must check for moves. Rebuilt when a collider is built or undone.
  std::vector<Collider2D*> looseColliders;
  bool looseDirty = true;
  uint64_t seenLayerChanges = 0;
  std::vector<Joint2D*> joints;
  std::vector<ClickCollider*> clicks;
  std::vector<Handle<Collider2D>> pendingColliders;
  std::vector<Handle<Joint2D>> pendingJoints;
  std::vector<Handle<Joint2D>> refreshers;      // springs and targets
  std::vector<Handle<Joint2D>> breakables;      // joints with a finite break force or torque
  std::vector<Rigidbody2D*> kinematicScanners;  // this step's full-kinematic-contact bodies
  std::vector<Rigidbody2D*> movedBodies;        // this step's dynamic bodies with a move
  std::vector<ContactEvent> dispatchEvents;
  std::vector<std::vector<Handle<Component>>> targetPool;  // per hook nesting depth
  int invokeDepth = 0;
  bool bodiesPending = false;
  Collider2D* receiving = nullptr;  // self of the contact hooks running now
  std::map<PairKey, ContactPair> pairs;

  // Registry (swap-remove by index).
  template <class T>
  void Register(std::vector<T*>& v, T* c) {
    c->worldIndex_ = static_cast<int>(v.size());
    c->world_ = &owner;
    v.push_back(c);
  }
  template <class T>
  void Unregister(std::vector<T*>& v, T* c) {
    int i = c->worldIndex_;
    if (i >= 0 && i < static_cast<int>(v.size()) && v[i] == c) {
      v[i] = v.back();
      v[i]->worldIndex_ = i;
      v.pop_back();
    }
    c->worldIndex_ = -1;
    c->world_ = nullptr;
  }

  // Bodies.
  void AddBody(Rigidbody2D* rb);
  void RemoveBody(Rigidbody2D* rb, bool unregister);
  void CreateBody(Rigidbody2D* rb);
  b2Body* EnsureBody(Rigidbody2D* rb);
  void ApplyMass(Rigidbody2D* rb);
  void RebuildFreeze(Rigidbody2D* rb);
  void WritePose(Rigidbody2D* rb);
  void TeleportFromTransform(Rigidbody2D* rb);
  void SetSimulated(Rigidbody2D* rb, bool simulated);

  // Colliders.
  void AddCollider(Collider2D* c);
  void RemoveCollider(Collider2D* c);
  void MarkCollider(Collider2D* c, bool shapeChanged);
  void BuildCollider(Collider2D* c);
  void DestroyFixtures(Collider2D* c);
  void Refilter(Collider2D* c);
  void CheckColliderPose(Collider2D* c);

  // Joints.
  void AddJoint(Joint2D* j);
  void TrackBreakable(Joint2D* j);
  void RemoveJoint(Joint2D* j);
  void MarkJoint(Joint2D* j);
  bool BuildJoint(Joint2D* j);  // false: cannot be built yet, retry later
  void DestroyJoint(Joint2D* j);

  void Flush();
  void Step(float dt);
  void PreStep(float dt);
  void ApplyMove(Rigidbody2D* rb, float dt);
  void SteerMoves(float remaining);
  void PostStep(float dt);
  void KinematicOverlaps();
  void CheckBreaks(float dt);
  void Dispatch();
  void DetachAll();

  // Contacts.
  static Collider2D* ColliderOf(const b2Fixture* f);
  bool LayersCollide(const Collider2D* a, const Collider2D* b) const;
  ContactPair& PairFor(Collider2D* a, Collider2D* b, bool trigger);
  // Ends every pair of `c`: appends the Exit events of pairs that were reported and erases them.
  void TakeExits(Collider2D* c, std::vector<ContactEvent>& out);
  void MakeEvents(ContactPair& p, ContactEvent::Kind kind, bool trigger,
                  std::vector<ContactEvent>& out);
  void FillCollision(ContactPair& p, bool sideA, Collision2D& c);
  void Invoke(std::vector<ContactEvent>& events);
  void InvokeOne(ContactEvent& e);
  void CallHooks(ContactEvent& e, Collider2D* self, std::vector<Handle<Component>>& targets);
  void CallHooksOf(ContactEvent& e, Collider2D* self, std::vector<Handle<Component>>& targets);

  // b2ContactListener / b2ContactFilter / b2DestructionListener
  void BeginContact(b2Contact* contact) override;
  void EndContact(b2Contact* contact) override;
  void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override;
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
  void SayGoodbye(b2Joint* joint) override;
  void SayGoodbye(b2Fixture* fixture) override;
};

}  // namespace platform
