/*
 * Turns colliders into Box2D fixtures and keeps those in step with transforms and rigidbodies. A
 * collider describes its shape as circles and convex pieces in its own space; BuildCollider
 * converts them to the frame of a body and creates the fixtures there. That body is the one of the
 * nearest active rigidbody up the hierarchy, or else a static body owned by the collider. Shape
 * setters just mark and queue the collider, so several changes in a row cost one rebuild. Concave
 * outlines are cut into triangles and merged back into larger convex pieces, with the convex hull
 * as the fallback.
 */
#include "platform/physics/collider2d.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/engine/log.h"
#include "platform/physics/physics_internal.h"

namespace platform {

// ---- Collider2D

Collider2D::~Collider2D() {
  // Fixtures carry a raw pointer to their collider in the user data, so they must be gone before
  // the object is.
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->RemoveCollider(this);
}

void Collider2D::OnEnable() {
  if (!world_) PhysicsWorldImpl::Of(&PhysicsWorld::Current())->AddCollider(this);
}

void Collider2D::OnDisable() {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->RemoveCollider(this);
}

void Collider2D::OnDestroy() {
  OnDisable();
}

// Without a world there is nothing to mark; AddCollider marks the shape as changed when the
// collider joins one.
void Collider2D::ShapeChanged() {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->MarkCollider(this, true);
}

void Collider2D::setIsTrigger(bool t) {
  // A rebuild destroys the fixtures and their contacts, so setting the same value again must not
  // cause one.
  if (isTrigger_ == t) return;
  isTrigger_ = t;
  ShapeChanged();
}

void Collider2D::setOffset(Vector2 o) {
  offset_ = o;
  ShapeChanged();
}

void Collider2D::setDensity(float d) {
  density_ = std::max(0.f, d);
  ShapeChanged();
}

void Collider2D::setSharedMaterial(PhysicsMaterial2D m) {
  material_ = m;
  ShapeChanged();
}

void Collider2D::setFriction(float f) {
  material_.friction = f;
  ShapeChanged();
}

void Collider2D::setBounciness(float b) {
  material_.bounciness = b;
  ShapeChanged();
}

// The search starts at the collider's own object, so a body there wins over one on a parent.
// Disabled bodies and those about to be destroyed are passed over and the search goes on upwards.
Rigidbody2D* Collider2D::FindRigidbody() const {
  // Runs whenever a child collider's transform changes, so it allocates nothing.
  for (Transform* t = transform(); t; t = t->parent())
    for (auto& c : t->gameObject()->components())
      if (auto* rb = dynamic_cast<Rigidbody2D*>(c.get());
          rb && !rb->IsPendingDestroy() && rb->isActiveAndEnabled())
        return rb;
  return nullptr;
}

Rigidbody2D* Collider2D::attachedRigidbody() const {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) {
    impl->Flush();
    // Once built, a null attachedRb_ is a real answer: the collider sits on its own static body.
    if (built_) return attachedRb_;
  }
  return FindRigidbody();
}

bool Collider2D::OverlapPoint(Vector2 point) const {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->Flush();
  for (b2Fixture* f : fixtures_)
    if (f->TestPoint(ToB2(point))) return true;
  return false;
}

Bounds Collider2D::bounds() const {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->Flush();
  Vector3 p = transform()->position();
  // With no fixtures the result is a box of no size at the transform's position.
  if (fixtures_.empty() || !body_) return {p, {}};
  b2AABB box;
  // b2AABB does not initialise its corners, so the box is seeded with a real shape before the
  // others are combined into it. The loop visits that shape again, which changes nothing.
  fixtures_.front()->GetShape()->ComputeAABB(&box, body_->GetTransform(), 0);
  for (b2Fixture* f : fixtures_)
    for (int32 i = 0; i < f->GetShape()->GetChildCount(); ++i) {
      b2AABB b;
      f->GetShape()->ComputeAABB(&b, body_->GetTransform(), i);
      box.Combine(b);
    }
  b2Vec2 c = box.GetCenter(), e = box.GetExtents();
  return {{c.x, c.y, p.z}, {e.x, e.y, 0}};
}

bool Collider2D::IsTouching(const Collider2D* other) const {
  auto* impl = PhysicsWorldImpl::Of(world_);
  if (!impl || !other || other == this) return false;
  // Answers from the recorded pairs without a Flush, so shape changes still in the queue do not
  // show here.
  auto it = impl->pairs.find(KeyOf(this, other));
  return it != impl->pairs.end() && (it->second.touching > 0 || it->second.reported);
}

bool Collider2D::IsTouchingLayers(int layerMask) const {
  auto* impl = PhysicsWorldImpl::Of(world_);
  if (!impl) return false;
  int id = GetInstanceID();
  // Walks the pairs of the whole world, so the cost grows with the contacts of the scene and not
  // just with those of this collider.
  for (auto& [key, p] : impl->pairs) {
    if (key.first != id && key.second != id) continue;
    if (!(p.touching > 0 || p.reported)) continue;
    Collider2D* other = key.first == id ? p.b.Get() : p.a.Get();
    // The mask has one bit a layer: layer 3 is matched by a mask containing 8. The handle of the
    // other collider may be empty, hence the null check.
    if (other && (layerMask & (1 << other->layer_))) return true;
  }
  return false;
}

// ---- shapes

void CircleCollider2D::setRadius(float r) {
  radius_ = std::max(0.f, r);
  ShapeChanged();
}

void CircleCollider2D::GetPieces(std::vector<ShapePiece>& out) const {
  ShapePiece p;
  p.circle = true;
  p.center = offset();
  p.radius = radius_;
  out.push_back(std::move(p));
}

void BoxCollider2D::setSize(Vector2 s) {
  size_ = s;
  ShapeChanged();
}

void BoxCollider2D::setAngle(float degrees) {
  angle_ = degrees;
  ShapeChanged();
}

void BoxCollider2D::GetPieces(std::vector<ShapePiece>& out) const {
  float hx = std::max(std::fabs(size_.x) * 0.5f, 5e-4f);
  float hy = std::max(std::fabs(size_.y) * 0.5f, 5e-4f);
  float c = std::cos(angle_ * kDeg2Rad), s = std::sin(angle_ * kDeg2Rad);
  ShapePiece p;
  const Vector2 corners[4] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
  // Corners turn about the box's centre and the offset is added afterwards, so the angle does not
  // move the centre. At 90 degrees the corner (1, 0.5) goes to (-0.5, 1).
  for (Vector2 k : corners)
    p.points.push_back(offset() + Vector2{c * k.x - s * k.y, s * k.x + c * k.y});
  out.push_back(std::move(p));
}

void PolygonCollider2D::setPoints(std::vector<Vector2> points) {
  points_ = std::move(points);
  ShapeChanged();
}

void PolygonCollider2D::GetPieces(std::vector<ShapePiece>& out) const {
  std::vector<std::vector<Vector2>> pieces;
  // The pieces can be used even when this returns false; the result just says that they no longer
  // follow the outline. The offset is added after the split, so it has no influence on how the
  // outline is cut.
  if (!DecomposePolygon(points_, b2_maxPolygonVertices, pieces))
    Debug::LogWarning("PolygonCollider2D on " + gameObject()->name() +
                      ": the outline crosses itself; using its convex hull");
  for (auto& piece : pieces) {
    ShapePiece p;
    for (Vector2 v : piece) p.points.push_back(v + offset());
    out.push_back(std::move(p));
  }
}

void GearCollider2D::setTeeth(int teeth) {
  teeth_ = std::max(teeth, 3);
  ShapeChanged();
}

void GearCollider2D::setRootRadius(float r) {
  rootRadius_ = std::max(r, 0.01f);
  ShapeChanged();
}

void GearCollider2D::setTipRadius(float r) {
  tipRadius_ = r;
  ShapeChanged();
}

void GearCollider2D::GetPieces(std::vector<ShapePiece>& out) const {
  ShapePiece disc;
  disc.circle = true;
  disc.center = offset();
  disc.radius = rootRadius_;
  out.push_back(std::move(disc));
  // A tip radius at or below the root radius leaves a plain disc.
  if (tipRadius_ <= rootRadius_) return;
  constexpr float kTwoPi = 6.28318530718f;
  const float period = kTwoPi / static_cast<float>(teeth_);
  // The tooth's foot sinks a little into the disc so no seam can catch a mating tip.
  const float foot = rootRadius_ * 0.92f;
  auto at = [&](float angle, float radius) {
    return Vector2{radius * std::cos(angle), radius * std::sin(angle)} + offset();
  };
  // One convex piece a tooth. With 12 teeth the period is 30 degrees, so the foot reaches 7.8
  // degrees to either side of the centre line and the tip 4.8. The order of the points is free,
  // since b2PolygonShape::Set builds the hull itself.
  for (int t = 0; t < teeth_; ++t) {
    float c = period * static_cast<float>(t);
    ShapePiece tooth;
    // A little narrower than drawn, so meshing wheels keep some play and never wedge.
    tooth.points = {at(c - 0.26f * period, foot), at(c + 0.26f * period, foot),
                    at(c + 0.16f * period, tipRadius_), at(c, tipRadius_ * 1.005f),
                    at(c - 0.16f * period, tipRadius_)};
    out.push_back(std::move(tooth));
  }
}

// ---- convex decomposition

namespace {

// Positive when b lies counter-clockwise from a. The convexity, ear and hull tests below rest on
// this sign.
float Cross(Vector2 a, Vector2 b) {
  return a.x * b.y - a.y * b.x;
}

// Positive for a counter-clockwise outline, negative for a clockwise one.
float SignedArea(const std::vector<Vector2>& p) {
  float a = 0;
  for (size_t i = 0; i < p.size(); ++i) a += Cross(p[i], p[(i + 1) % p.size()]);
  return 0.5f * a;
}

// Counts proper crossings alone: each segment must have its ends strictly on both sides of the
// other. Touching at an end or lying on one line gives a zero and so no crossing.
bool SegmentsCross(Vector2 a, Vector2 b, Vector2 c, Vector2 d) {
  auto orient = [](Vector2 p, Vector2 q, Vector2 r) { return Cross(q - p, r - p); };
  float d1 = orient(c, d, a), d2 = orient(c, d, b), d3 = orient(a, b, c), d4 = orient(a, b, d);
  return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0)) && d1 != 0 && d2 != 0 && d3 != 0 &&
         d4 != 0;
}

bool IsSimple(const std::vector<Vector2>& p) {
  size_t n = p.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      if (j == i + 1 || (i == 0 && j == n - 1)) continue;  // neighbours share a vertex
      if (SegmentsCross(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return false;
    }
  return true;
}

// Expects a counter-clockwise outline that passed IsSimple. The turn test alone is not enough, as
// a five-pointed star drawn in one stroke also turns left at each corner.
bool IsConvex(const std::vector<Vector2>& p) {
  size_t n = p.size();
  for (size_t i = 0; i < n; ++i)
    if (Cross(p[(i + 1) % n] - p[i], p[(i + 2) % n] - p[(i + 1) % n]) < -1e-9f) return false;
  return true;
}

// Monotone chain: the lower hull is built from left to right, then the upper one back. Popping on
// a zero cross product also drops points along a straight edge, and the result is
// counter-clockwise.
std::vector<Vector2> ConvexHull(std::vector<Vector2> p) {
  std::sort(p.begin(), p.end(),
            [](Vector2 a, Vector2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  if (p.size() < 3) return p;
  std::vector<Vector2> h(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && Cross(h[k - 1] - h[k - 2], p[i] - h[k - 2]) <= 0) --k;
    h[k++] = p[i];
  }
  // The limit t protects the finished lower hull from being popped while the upper one grows.
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && Cross(h[k - 1] - h[k - 2], p[i - 1] - h[k - 2]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  // The upper pass ends on the starting point, which is already in the list, so the last entry is
  // cut off.
  h.resize(k - 1);
  return h;
}

// Splits a convex counter-clockwise outline into fans of at most `max` vertices.
void FanSplit(const std::vector<Vector2>& p, int max, std::vector<std::vector<Vector2>>& out) {
  size_t n = p.size();
  if (n < 3) return;
  if (static_cast<int>(n) <= max) {
    out.push_back(p);
    return;
  }
  // The pieces share p[0], and each begins at the vertex where the one before ended. Ten vertices
  // with a limit of eight give 0 to 7 and then 0, 7, 8, 9.
  for (size_t start = 1; start + 1 < n;) {
    size_t end = std::min(start + static_cast<size_t>(max) - 2, n - 1);
    std::vector<Vector2> piece{p[0]};
    for (size_t i = start; i <= end; ++i) piece.push_back(p[i]);
    out.push_back(std::move(piece));
    start = end;
  }
}

// For a counter-clockwise triangle. The border counts as inside, so a vertex on the edge of a
// possible ear blocks it.
bool InTriangle(Vector2 q, Vector2 a, Vector2 b, Vector2 c) {
  return Cross(b - a, q - a) >= 0 && Cross(c - b, q - b) >= 0 && Cross(a - c, q - c) >= 0;
}

// Expects a simple, counter-clockwise outline. The triangles hold indices into p rather than
// points, which lets MergePieces recognise a shared edge by comparing integers.
bool EarClip(const std::vector<Vector2>& p, std::vector<std::array<int, 3>>& tris) {
  std::vector<int> idx(p.size());
  for (size_t i = 0; i < p.size(); ++i) idx[i] = static_cast<int>(i);
  while (idx.size() > 3) {
    size_t m = idx.size();
    bool clipped = false;
    for (size_t i = 0; i < m && !clipped; ++i) {
      int a = idx[(i + m - 1) % m], b = idx[i], c = idx[(i + 1) % m];
      // A corner that turns right or runs straight on is no ear.
      if (Cross(p[b] - p[a], p[c] - p[b]) <= 1e-12f) continue;
      bool blocked = false;
      for (int k : idx)
        if (k != a && k != b && k != c && InTriangle(p[k], p[a], p[b], p[c])) {
          blocked = true;
          break;
        }
      if (blocked) continue;
      tris.push_back({a, b, c});
      idx.erase(idx.begin() + static_cast<long>(i));
      clipped = true;
    }
    if (clipped) continue;
    // Only straight (collinear) corners left to drop, or the outline is broken.
    for (size_t i = 0; i < m && !clipped; ++i) {
      int a = idx[(i + m - 1) % m], b = idx[i], c = idx[(i + 1) % m];
      // A straight corner encloses no area, so it is dropped without a triangle. If there is none
      // to drop either, the outline cannot be finished and the caller falls back to the hull.
      if (std::fabs(Cross(p[b] - p[a], p[c] - p[b])) <= 1e-12f) {
        idx.erase(idx.begin() + static_cast<long>(i));
        clipped = true;
      }
    }
    if (!clipped) return false;
  }
  if (idx.size() == 3) tris.push_back({idx[0], idx[1], idx[2]});
  return true;
}

bool ConvexIndices(const std::vector<Vector2>& p, const std::vector<int>& poly) {
  size_t n = poly.size();
  for (size_t i = 0; i < n; ++i) {
    Vector2 a = p[poly[i]], b = p[poly[(i + 1) % n]], c = p[poly[(i + 2) % n]];
    if (Cross(b - a, c - b) < -1e-9f) return false;
  }
  return true;
}

// Hertel-Mehlhorn: merge neighbouring pieces while the union stays convex and small enough.
void MergePieces(const std::vector<Vector2>& p, std::vector<std::vector<int>>& polys, int max) {
  bool merged = true;
  // A merge changes the list under the loops, so the search starts over after it. Each merge
  // removes one piece, so this ends.
  while (merged) {
    merged = false;
    for (size_t i = 0; i < polys.size() && !merged; ++i)
      for (size_t j = i + 1; j < polys.size() && !merged; ++j) {
        auto& A = polys[i];
        auto& B = polys[j];
        for (size_t ia = 0; ia < A.size() && !merged; ++ia) {
          int a = A[ia], b = A[(ia + 1) % A.size()];
          for (size_t jb = 0; jb < B.size(); ++jb) {
            // Both pieces run counter-clockwise, so a shared edge appears as a to b in one and b
            // to a in the other.
            if (B[jb] != b || B[(jb + 1) % B.size()] != a) continue;
            std::vector<int> u;
            // Takes A from b round to a, then the rest of B after a. Triangles 0 1 2 and 0 2 3
            // share the edge between 2 and 0 and give 0 1 2 3.
            for (size_t k = 0; k < A.size(); ++k) u.push_back(A[(ia + 1 + k) % A.size()]);
            for (size_t k = 2; k < B.size(); ++k) u.push_back(B[(jb + k) % B.size()]);
            if (static_cast<int>(u.size()) <= max && ConvexIndices(p, u)) {
              A = std::move(u);
              polys.erase(polys.begin() + static_cast<long>(j));
              merged = true;
            }
            break;
          }
        }
      }
  }
}

}  // namespace

// Returns false when the hull had to stand in for the outline. True with no pieces means that the
// outline encloses no area worth a shape. Points that are not finite or that repeat the one before
// are ignored.
bool DecomposePolygon(const std::vector<Vector2>& outline, int maxVertices,
                      std::vector<std::vector<Vector2>>& pieces) {
  pieces.clear();
  maxVertices = std::max(3, maxVertices);
  std::vector<Vector2> p;
  for (Vector2 v : outline)
    if (std::isfinite(v.x) && std::isfinite(v.y) &&
        (p.empty() || (v - p.back()).sqrMagnitude() > 1e-12f))
      p.push_back(v);
  // The outline closes itself, so a last point equal to the first would add an edge of no length.
  if (p.size() > 1 && (p.front() - p.back()).sqrMagnitude() <= 1e-12f) p.pop_back();
  // Drops straight corners. Removing one changes the angles at its neighbours, so the scan
  // restarts after each removal.
  for (bool removed = true; removed && p.size() >= 3;) {
    removed = false;
    for (size_t i = 0; i < p.size(); ++i) {
      Vector2 a = p[(i + p.size() - 1) % p.size()], b = p[i], c = p[(i + 1) % p.size()];
      if (std::fabs(Cross(b - a, c - b)) <= 1e-12f) {
        p.erase(p.begin() + static_cast<long>(i));
        removed = true;
        break;
      }
    }
  }
  if (p.size() < 3) return true;
  // Tested before the area, because the two halves of a figure of eight can cancel to zero and the
  // shape would be lost instead of getting its hull.
  if (!IsSimple(p)) {
    FanSplit(ConvexHull(p), maxVertices, pieces);
    return false;
  }
  if (std::fabs(SignedArea(p)) < 1e-9f) return true;
  // IsConvex, FanSplit and EarClip below need counter-clockwise order.
  if (SignedArea(p) < 0) std::reverse(p.begin(), p.end());
  if (IsConvex(p)) {
    FanSplit(p, maxVertices, pieces);
    return true;
  }
  std::vector<std::array<int, 3>> tris;
  if (!EarClip(p, tris)) {
    FanSplit(ConvexHull(p), maxVertices, pieces);
    return false;
  }
  std::vector<std::vector<int>> polys;
  for (auto& t : tris) polys.push_back({t[0], t[1], t[2]});
  MergePieces(p, polys, maxVertices);
  for (auto& poly : polys) {
    std::vector<Vector2> piece;
    for (int i : poly) piece.push_back(p[i]);
    pieces.push_back(std::move(piece));
  }
  return true;
}

// ---- the world's side of a collider: fixtures on the body that carries it

namespace {

// A convex outline Box2D accepts: three points apart from each other and a real area.
bool UsablePolygon(const b2Vec2* v, int n) {
  if (n < 3 || n > b2_maxPolygonVertices) return false;
  // The distance below which b2PolygonShape::Set welds points together. Counting distinct points
  // the same way keeps degenerate outlines from reaching its assertions.
  const float weld = 0.5f * b2_linearSlop;
  int distinct = 0;
  for (int i = 0; i < n; ++i) {
    bool unique = true;
    for (int j = 0; j < i; ++j)
      if (b2DistanceSquared(v[i], v[j]) < weld * weld) unique = false;
    if (unique) ++distinct;
  }
  if (distinct < 3) return false;
  float area = 0;
  for (int i = 0; i < n; ++i) area += b2Cross(v[i], v[(i + 1) % n]);
  return std::fabs(area) * 0.5f > 1e-6f;
}

}  // namespace

void PhysicsWorldImpl::AddCollider(Collider2D* c) {
  Register(colliders, c);
  MarkCollider(c, true);
}

// Queues a collider once however often it is marked, while shapeDirty_ stays set until the next
// build. With shapeChanged false, BuildCollider may find the fixtures still right and keep them.
void PhysicsWorldImpl::MarkCollider(Collider2D* c, bool shapeChanged) {
  if (shapeChanged) c->shapeDirty_ = true;
  if (!c->pending_) {
    c->pending_ = true;
    pendingColliders.emplace_back(c);
  }
}

void PhysicsWorldImpl::RemoveCollider(Collider2D* c) {
  std::vector<ContactEvent> events;
  // The exit events are collected while the collider is still in place and raised as the last
  // step, so handlers run when its fixtures and own body are gone and it is unregistered.
  TakeExits(c, events);
  DestroyFixtures(c);
  if (c->ownStatic_) {
    world.DestroyBody(c->ownStatic_);
    c->ownStatic_ = nullptr;
  }
  c->pending_ = false;
  Unregister(colliders, c);
  looseDirty = true;
  Invoke(events);
}

void PhysicsWorldImpl::DestroyFixtures(Collider2D* c) {
  if (c->body_)
    for (b2Fixture* f : c->fixtures_) c->body_->DestroyFixture(f);
  c->fixtures_.clear();
  // The body loses the mass these fixtures gave it, so its mass is worked out again. The
  // collider's own static body is not touched here, which lets BuildCollider reuse it.
  if (Rigidbody2D* rb = c->attachedRb_) {
    std::erase(rb->attached_, c);
    rb->shapeMassDirty_ = true;
    ApplyMass(rb);
  }
  c->attachedRb_ = nullptr;
  c->body_ = nullptr;
  c->built_ = false;
  looseDirty = true;
}

// Makes Box2D filter existing contacts again and look for new pairs without rebuilding the shapes.
void PhysicsWorldImpl::Refilter(Collider2D* c) {
  for (b2Fixture* f : c->fixtures_) f->Refilter();
  // A sleeping body would keep resting on what it may no longer touch.
  if (c->body_ && !c->fixtures_.empty() && c->body_->GetType() != b2_staticBody)
    c->body_->SetAwake(true);
}

void PhysicsWorldImpl::BuildCollider(Collider2D* c) {
  c->pending_ = false;
  // A queue entry can outlive its reason: the collider may have been disabled, destroyed or moved
  // to another world since it was marked.
  if (c->world_ != &owner || c->IsPendingDestroy() || !c->isActiveAndEnabled()) return;
  Rigidbody2D* rb = c->FindRigidbody();
  b2Body* target = nullptr;
  if (rb && rb->world_ == &owner) target = EnsureBody(rb);
  // A rigidbody that has no body in this world counts as none, and the collider becomes static.
  if (!target) rb = nullptr;
  // The body must stand where its transform is before points are converted into its frame, or the
  // shapes would be offset by the move it has not made yet.
  if (rb && rb->transform()->version() != rb->syncedVersion_) TeleportFromTransform(rb);
  // With the shape unchanged, the fixtures are kept if they already sit on the right body.
  if (c->built_ && !c->shapeDirty_) {
    if (rb && c->attachedRb_ == rb && c->body_ == target) return;
    if (!rb && !c->attachedRb_ && c->ownStatic_ && c->body_ == c->ownStatic_) return;
  }
  DestroyFixtures(c);
  Transform* t = c->transform();
  if (!rb) {
    Vector3 p = t->position();
    float a = ZAngleDegrees(t->rotation()) * kDeg2Rad;
    if (!c->ownStatic_) {
      b2BodyDef d;
      d.type = b2_staticBody;
      d.position.Set(p.x, p.y);
      d.angle = a;
      c->ownStatic_ = world.CreateBody(&d);
    } else {
      c->ownStatic_->SetTransform({p.x, p.y}, a);
    }
    target = c->ownStatic_;
  } else if (c->ownStatic_) {
    // The fixtures now go on the rigidbody's body, so a static body from an earlier build is no
    // longer needed.
    world.DestroyBody(c->ownStatic_);
    c->ownStatic_ = nullptr;
  }

  std::vector<Collider2D::ShapePiece> pieces;
  c->GetPieces(pieces);
  const b2Transform xf = target->GetTransform();
  Vector3 scale = t->lossyScale();
  // A Box2D circle cannot become an ellipse, so it grows by the larger axis: scale (2, -3) turns
  // radius 0.5 into 1.5.
  float radiusScale = std::max(std::fabs(scale.x), std::fabs(scale.y));
  // Goes through world space into the body's frame, which bakes scale and the pose of a child
  // object into the vertices. For an unrotated body at (2, 0) the world point (3, 1) becomes (1,
  // 1).
  auto toBody = [&](Vector2 local) {
    Vector3 w = t->TransformPoint({local.x, local.y, 0});
    return b2MulT(xf, b2Vec2(w.x, w.y));
  };
  c->layer_ = ClampLayer(c->gameObject()->layer());
  b2FixtureDef fd;
  // The setters store friction and bounciness as given, so negative values are cut to 0 here.
  fd.density = std::max(0.f, c->density_);
  fd.friction = std::max(0.f, c->material_.friction);
  fd.restitution = std::max(0.f, c->material_.bounciness);
  fd.isSensor = c->isTrigger_;
  fd.userData.pointer = reinterpret_cast<uintptr_t>(c);
  bool skipped = false;
  for (const auto& piece : pieces) {
    if (piece.circle) {
      b2CircleShape s;
      s.m_p = toBody(piece.center);
      s.m_radius = std::max(piece.radius * radiusScale, 1e-3f);
      fd.shape = &s;
      c->fixtures_.push_back(target->CreateFixture(&fd));
      continue;
    }
    b2Vec2 v[b2_maxPolygonVertices];
    int n = static_cast<int>(std::min<size_t>(piece.points.size(), b2_maxPolygonVertices));
    for (int i = 0; i < n; ++i) v[i] = toBody(piece.points[i]);
    if (!UsablePolygon(v, n)) {
      skipped = true;
      continue;
    }
    b2PolygonShape s;
    s.Set(v, n);
    fd.shape = &s;
    // CreateFixture copies the shape, so a local one is enough.
    c->fixtures_.push_back(target->CreateFixture(&fd));
  }
  if (skipped)
    Debug::LogWarning("Collider2D on " + c->gameObject()->name() +
                      ": a degenerate shape piece was left out");
  c->body_ = target;
  c->attachedRb_ = rb;
  c->built_ = true;
  looseDirty = true;
  c->shapeDirty_ = false;
  // Kept because the scale is part of the vertices: CheckColliderPose asks for a rebuild when it
  // differs.
  c->builtScale_ = scale;
  c->syncedVersion_ = t->version();
  if (rb) {
    // Creating fixtures makes Box2D derive the mass from their densities, so ApplyMass has to come
    // after the last one.
    rb->attached_.push_back(c);
    rb->shapeMassDirty_ = true;
    ApplyMass(rb);
    if (rb->gameObject() != c->gameObject()) {
      Vector3 p = t->position();
      // The pose relative to the body, by which CheckColliderPose tells a collider that moved on
      // its own from one carried along.
      c->relPosition_ = FromB2(b2MulT(xf, b2Vec2(p.x, p.y)));
      c->relAngle_ = ZAngleDegrees(t->rotation()) - xf.q.GetAngle() * kRad2Deg;
    }
  }
}

void PhysicsWorldImpl::CheckColliderPose(Collider2D* c) {
  Transform* t = c->transform();
  uint64_t v = t->version();
  // The version number makes the common case of an unmoved transform cheap.
  if (v == c->syncedVersion_) return;
  c->syncedVersion_ = v;
  Rigidbody2D* rb = c->FindRigidbody();
  if (rb && (rb->world_ != &owner || !rb->body_)) rb = nullptr;
  // A different body or scale cannot be fixed by moving anything, as the vertices were computed
  // for the old one.
  if (rb != c->attachedRb_ || !(t->lossyScale() == c->builtScale_)) {
    MarkCollider(c, true);
    return;
  }
  Vector3 p = t->position();
  float a = ZAngleDegrees(t->rotation());
  if (!rb) {
    // The vertices are relative to this body, so a static collider moves without a rebuild.
    if (c->ownStatic_) c->ownStatic_->SetTransform({p.x, p.y}, a * kDeg2Rad);
    return;
  }
  // A child carried by its body keeps its relative pose: if the body goes from (0, 0) to (5, 0)
  // and the child from (1, 0) to (6, 0), rel stays (1, 0). The tolerances below absorb rounding,
  // and DeltaAngle treats angles a full turn apart as equal.
  b2Vec2 rel = b2MulT(rb->body_->GetTransform(), b2Vec2(p.x, p.y));
  float relAngle = a - rb->body_->GetAngle() * kRad2Deg;
  if (std::fabs(rel.x - c->relPosition_.x) > 1e-4f ||
      std::fabs(rel.y - c->relPosition_.y) > 1e-4f ||
      std::fabs(Mathf::DeltaAngle(relAngle, c->relAngle_)) > 1e-2f)
    MarkCollider(c, true);
}

}  // namespace platform
