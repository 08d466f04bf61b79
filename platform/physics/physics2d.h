#pragma once
// The 2D physics world: one Box2D world per engine, made on first use and stepped in the engine's
// Physics phase every fixed step. One world unit is one metre.
//
// One step: pending bodies, fixtures and joints are built; transforms moved by code teleport their
// bodies; layer changes are re-filtered; kinematic moves set their velocities; Box2D steps
// (`substeps` times with dt / substeps); poses are written back to the transforms; then the
// contacts collected during the step are dispatched to the components of both objects (and of each
// collider's rigidbody object): Enter once, Stay every step while touching, Exit when they part.
//
// No game code runs while Box2D's world is locked: the listener only records, and dispatch follows
// the step, so bodies, colliders and joints may be created or destroyed from any hook. New ones
// take part from the next step. A collider or body that is disabled or destroyed while touching
// sends its Exit hooks at once, while it still exists.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/engine/math.h"
#include "platform/physics/collider2d.h"
#include "platform/physics/joint2d.h"
#include "platform/physics/rigidbody2d.h"

namespace platform {

class Engine;

struct RaycastHit2D {
  Collider2D* collider = nullptr;
  Rigidbody2D* rigidbody = nullptr;
  Transform* transform = nullptr;
  Vector2 point;
  Vector2 normal;
  float distance = 0;
  float fraction = 0;
  explicit operator bool() const { return collider != nullptr; }
};

class PhysicsWorld {
 public:
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // The world of the current engine, made (with its Physics-phase system) when first asked for.
  static PhysicsWorld& Current();
  static PhysicsWorld* CurrentIfExists();

  Vector2 gravity() const;
  void setGravity(Vector2 g);
  int velocityIterations() const;
  void setVelocityIterations(int n);
  int positionIterations() const;
  void setPositionIterations(int n);
  // Box2D steps per fixed step (1 by default); two halve the joint drift of long chains.
  int substeps() const;
  void setSubsteps(int n);
  bool queriesHitTriggers() const;
  void setQueriesHitTriggers(bool q);

  // One step of `dt` seconds (the engine calls it with the fixed step).
  void Step(float dt);
  // Builds pending bodies, fixtures and joints now.
  void Flush();

  // Collision matrix by layer: everything collides unless told otherwise. Changes re-filter the
  // existing contacts at the next step.
  void IgnoreLayerCollision(int layerA, int layerB, bool ignore = true);
  bool GetIgnoreLayerCollision(int layerA, int layerB) const;
  uint32_t GetLayerCollisionMask(int layer) const;
  void IgnoreCollision(const Collider2D* a, const Collider2D* b, bool ignore = true);
  bool GetIgnoreCollision(const Collider2D* a, const Collider2D* b) const;

  Collider2D* OverlapPoint(Vector2 point, int layerMask) const;
  std::vector<Collider2D*> OverlapPointAll(Vector2 point, int layerMask) const;
  Collider2D* OverlapCircle(Vector2 center, float radius, int layerMask) const;
  std::vector<Collider2D*> OverlapCircleAll(Vector2 center, float radius, int layerMask) const;
  RaycastHit2D Raycast(Vector2 origin, Vector2 direction, float distance, int layerMask) const;
  // Every collider hit (the nearest point of each), nearest first.
  std::vector<RaycastHit2D> RaycastAll(Vector2 origin, Vector2 direction, float distance,
                                       int layerMask) const;

  int stepCount() const;
  int bodyCount() const;  // Box2D bodies, including the ground and static holders
  int jointCount() const;
  int contactPairCount() const;

 private:
  friend struct PhysicsWorldImpl;
  friend class Rigidbody2D;
  friend class Collider2D;
  friend class Joint2D;
  friend class AnchoredJoint2D;
  friend class ClickCollider;
  friend class Physics;
  friend struct PhysicsWorldFactory;
  explicit PhysicsWorld(Engine& engine);
  Engine* engine_;
  int systemId_ = 0;
  int pressSystemId_ = 0;
  std::unique_ptr<PhysicsWorldImpl> impl_;
};

// Registers the physics components, their enums and records with TypeRegistry, so templates can
// name them (field names as the setters: "mass", "bodyType", "connectedBody", "limits", ...).
// Fields are applied in the order a template lists them.
void RegisterPhysicsTypes();

// Static facade over the current engine's world.
class Physics2D {
 public:
  static constexpr int AllLayers = ~0;
  static constexpr int DefaultRaycastLayers = ~(1 << 2);  // all but "Ignore Raycast"

  static Vector2 gravity();
  static void setGravity(Vector2 g);
  static int velocityIterations();
  static void setVelocityIterations(int n);
  static int positionIterations();
  static void setPositionIterations(int n);
  static int substeps();
  static void setSubsteps(int n);
  static bool queriesHitTriggers();
  static void setQueriesHitTriggers(bool q);

  static void IgnoreLayerCollision(int layerA, int layerB, bool ignore = true);
  static bool GetIgnoreLayerCollision(int layerA, int layerB);
  static uint32_t GetLayerCollisionMask(int layer);
  static void IgnoreCollision(const Collider2D* a, const Collider2D* b, bool ignore = true);
  static bool GetIgnoreCollision(const Collider2D* a, const Collider2D* b);

  static Collider2D* OverlapPoint(Vector2 point, int layerMask = DefaultRaycastLayers);
  static std::vector<Collider2D*> OverlapPointAll(Vector2 point,
                                                  int layerMask = DefaultRaycastLayers);
  static Collider2D* OverlapCircle(Vector2 center, float radius,
                                   int layerMask = DefaultRaycastLayers);
  static std::vector<Collider2D*> OverlapCircleAll(Vector2 center, float radius,
                                                   int layerMask = DefaultRaycastLayers);
  static RaycastHit2D Raycast(Vector2 origin, Vector2 direction,
                              float distance = std::numeric_limits<float>::infinity(),
                              int layerMask = DefaultRaycastLayers);
  static std::vector<RaycastHit2D> RaycastAll(
      Vector2 origin, Vector2 direction, float distance = std::numeric_limits<float>::infinity(),
      int layerMask = DefaultRaycastLayers);
  // The receiving side's collider of the contact hook now running, null outside one. A component
  // hears the hooks of every collider on its object and its body's children; this tells them apart.
  static Collider2D* ReceivingCollider();
};

}  // namespace platform
