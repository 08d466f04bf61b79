#pragma once
// 2D colliders and the contact records handed to OnCollision*/OnTrigger* hooks.
//
// A collider becomes Box2D fixtures of the nearest active Rigidbody2D on its own object or a parent
// (a child's collider keeps its pose relative to that body), or of a static holder body of its own
// when there is none. Shapes follow the transform's scale. The object's layer decides, through the
// collision matrix, what it touches; a layer changed at run time takes effect at the next step.
#include <cstdint>
#include <vector>

#include "platform/engine/object.h"

class b2Body;
class b2Fixture;

namespace platform {

class PhysicsWorld;
class Rigidbody2D;
struct PhysicsWorldImpl;

struct Bounds {
  Vector3 center;
  Vector3 extents;
  Vector3 size() const { return extents * 2.f; }
  Vector3 min() const { return center - extents; }
  Vector3 max() const { return center + extents; }
  bool Contains(Vector3 p) const {
    return std::fabs(p.x - center.x) <= extents.x && std::fabs(p.y - center.y) <= extents.y &&
           std::fabs(p.z - center.z) <= extents.z;
  }
};

struct PhysicsMaterial2D {
  float friction = 0.4f;
  float bounciness = 0.f;
};

struct ContactPoint2D {
  Vector2 point;
  Vector2 normal;  // from the other collider towards the receiving one
  float separation = 0;
  float normalImpulse = 0;
  float tangentImpulse = 0;
};

// What a collision hook receives. `collider`, `rigidbody`, `gameObject` and `transform` are the
// other side's; `otherCollider` and `otherRigidbody` the receiving side's (engine convention).
struct Collision2D {
  Collider2D* collider = nullptr;
  Collider2D* otherCollider = nullptr;
  Rigidbody2D* rigidbody = nullptr;
  Rigidbody2D* otherRigidbody = nullptr;
  GameObject* gameObject = nullptr;  // the other rigidbody's object, else the other collider's
  Transform* transform = nullptr;
  // Velocity of the other side minus the receiving side's at the contact; for Enter, taken before
  // the step resolved the impact.
  Vector2 relativeVelocity;
  std::vector<ContactPoint2D> contacts;
  bool enabled = true;  // false when the contact is reported without being resolved
  int contactCount() const { return static_cast<int>(contacts.size()); }
  const ContactPoint2D& GetContact(int i) const { return contacts.at(i); }
};

class Collider2D : public Component {
 public:
  ~Collider2D() override;

  bool isTrigger() const { return isTrigger_; }
  void setIsTrigger(bool t);
  Vector2 offset() const { return offset_; }
  void setOffset(Vector2 o);
  // Density only distributes the body's set mass between its colliders.
  float density() const { return density_; }
  void setDensity(float d);
  PhysicsMaterial2D sharedMaterial() const { return material_; }
  void setSharedMaterial(PhysicsMaterial2D m);
  float friction() const { return material_.friction; }
  void setFriction(float f);
  float bounciness() const { return material_.bounciness; }
  void setBounciness(float b);
  // When false, contacts are still reported as collisions but never pushed apart.
  bool contactResponse() const { return contactResponse_; }
  void setContactResponse(bool r) { contactResponse_ = r; }

  Rigidbody2D* attachedRigidbody() const;
  bool OverlapPoint(Vector2 point) const;
  // World-space box around the shapes (z extent 0 at the transform's depth).
  Bounds bounds() const;
  bool IsTouching(const Collider2D* other) const;
  bool IsTouchingLayers(int layerMask = ~0) const;
  int shapeCount() const { return static_cast<int>(fixtures_.size()); }

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 protected:
  // One convex piece in the collider's own local space (offset included, before scale).
  struct ShapePiece {
    bool circle = false;
    Vector2 center;
    float radius = 0;
    std::vector<Vector2> points;
  };
  virtual void GetPieces(std::vector<ShapePiece>& out) const = 0;
  // Rebuilds the fixtures at the next step (or query).
  void ShapeChanged();

 private:
  friend struct PhysicsWorldImpl;
  friend class Rigidbody2D;
  Rigidbody2D* FindRigidbody() const;

  PhysicsWorld* world_ = nullptr;
  int worldIndex_ = -1;
  b2Body* body_ = nullptr;       // body the fixtures are on
  b2Body* ownStatic_ = nullptr;  // holder body when no rigidbody
  Rigidbody2D* attachedRb_ = nullptr;
  std::vector<b2Fixture*> fixtures_;
  bool built_ = false;
  bool pending_ = false;
  bool shapeDirty_ = true;
  int layer_ = 0;
  uint64_t syncedVersion_ = 0;
  Vector3 builtScale_{1, 1, 1};
  Vector2 relPosition_;  // pose relative to the body, for colliders on child objects
  float relAngle_ = 0;

  bool isTrigger_ = false;
  Vector2 offset_;
  float density_ = 1.f;
  PhysicsMaterial2D material_;
  bool contactResponse_ = true;
};

class CircleCollider2D : public Collider2D {
 public:
  float radius() const { return radius_; }
  void setRadius(float r);

 protected:
  void GetPieces(std::vector<ShapePiece>& out) const override;

 private:
  float radius_ = 0.5f;
};

class BoxCollider2D : public Collider2D {
 public:
  Vector2 size() const { return size_; }
  void setSize(Vector2 s);
  float angle() const { return angle_; }  // degrees, about the offset
  void setAngle(float degrees);

 protected:
  void GetPieces(std::vector<ShapePiece>& out) const override;

 private:
  Vector2 size_{1, 1};
  float angle_ = 0;
};

// A simple polygon (either winding). Concave outlines are split into convex pieces of at most 8
// vertices; a self-intersecting outline falls back to its convex hull with a warning.
class PolygonCollider2D : public Collider2D {
 public:
  const std::vector<Vector2>& points() const { return points_; }
  void setPoints(std::vector<Vector2> points);

 protected:
  void GetPieces(std::vector<ShapePiece>& out) const override;

 private:
  std::vector<Vector2> points_;
};

// A toothed wheel: a disc at the root radius and one convex tooth per period, shaped like the
// drawn gear outline (tip over about a third of the period) but a little narrower, so meshing
// wheels turn each other through ordinary contacts and keep some play. Tooth 0 is centred on the
// local +x axis.
class GearCollider2D : public Collider2D {
 public:
  int teeth() const { return teeth_; }
  void setTeeth(int teeth);
  float rootRadius() const { return rootRadius_; }
  void setRootRadius(float r);
  float tipRadius() const { return tipRadius_; }
  void setTipRadius(float r);

 protected:
  void GetPieces(std::vector<ShapePiece>& out) const override;

 private:
  int teeth_ = 12;
  float rootRadius_ = 0.4f;
  float tipRadius_ = 0.5f;
};

// Splits a simple polygon into convex pieces of at most `maxVertices` vertices, each
// counter-clockwise. Returns false (and the convex hull as the only piece) when the outline is not
// simple; an empty result means the outline is degenerate.
bool DecomposePolygon(const std::vector<Vector2>& outline, int maxVertices,
                      std::vector<std::vector<Vector2>>& pieces);

}  // namespace platform
