/*
 * Casts 3D rays against simple click shapes and delivers mouse presses to the object that is hit.
 * Enabled click colliders sit in the physics world's clicks list, but the hit tests are worked out
 * here and do not go through Box2D. A press turns the pointer into a camera ray, the nearest
 * collider wins, and the components on its object get OnPointerDown. Shapes are tested in their
 * own local space, and rays that start inside one do not hit it.
 */
#include "platform/physics/pick.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/input/input.h"
#include "platform/physics/physics_internal.h"

namespace platform {

GameObject* RaycastHit::gameObject() const {
  return transform ? transform->gameObject() : nullptr;
}

void ClickCollider::OnEnable() {
  // A collider that already belongs to a world is not listed twice.
  if (world_) return;
  PhysicsWorld& w = PhysicsWorld::Current();
  auto* impl = PhysicsWorldImpl::Of(&w);
  impl->Register(impl->clicks, this);
}

void ClickCollider::OnDisable() {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->Unregister(impl->clicks, this);
}

void ClickCollider::OnDestroy() {
  // The list holds raw pointers, so a destroyed collider must leave it even if it was not disabled
  // before.
  OnDisable();
}

namespace {

// Threshold below which a direction component, or a squared length, counts as zero, so that
// nothing is divided by it.
constexpr float kParallel = 1e-12f;

// Entry of the ray o + t d into the slab [lo, hi] on one axis. Returns false when it misses.
bool Slab(float o, float d, float lo, float hi, float& tEnter, float& tExit, int axis,
          int& enterAxis, float& enterSign) {
  // A ray parallel to the slab has no entry point: it is inside all along or misses, and tEnter
  // and tExit stay as they were.
  if (std::fabs(d) < kParallel) return o >= lo && o <= hi;
  float t1 = (lo - o) / d, t2 = (hi - o) / d;
  float sign = -1.f;  // entering through the low face: normal points to -axis
  if (t1 > t2) {
    std::swap(t1, t2);
    sign = 1.f;
  }
  // The latest entry over all axes is where the ray gets inside the shape, so that axis supplies
  // the normal. For the slab [-1, 1] with o = -3 and d = 1, t runs from 2 to 4 and the sign is -1.
  if (t1 > tEnter) {
    tEnter = t1;
    enterAxis = axis;
    enterSign = sign;
  }
  tExit = std::min(tExit, t2);
  return tEnter <= tExit;
}

float Axis(Vector3 v, int i) {
  return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}

}  // namespace

// Tests one shape; hit is written only on success. Distances are in lengths of ray.direction, so
// they are world units when that is a unit vector.
bool ClickCollider::Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const {
  Transform* t = transform();
  // In local space the ray keeps its parameter: o + t d maps to world origin + t direction.
  Vector3 o = t->InverseTransformPoint(ray.origin);
  // Left unnormalized on purpose: at scale 2 a unit direction becomes 0.5, and a face 5 units away
  // is 2.5 / 0.5 = 5 in t, the same as in the world.
  Vector3 d = t->InverseTransformPoint(ray.origin + ray.direction) - o;
  float tHit = 0;
  Vector3 nLocal;
  switch (shape) {
    case ClickShape::Box: {
      // Absolute values keep the low face below the high one when a size is negative.
      Vector3 half{std::fabs(size.x) * 0.5f, std::fabs(size.y) * 0.5f, std::fabs(size.z) * 0.5f};
      float tEnter = -std::numeric_limits<float>::infinity();
      float tExit = std::numeric_limits<float>::infinity();
      int axis = -1;
      float sign = 0;
      for (int i = 0; i < 3; ++i)
        if (!Slab(Axis(o, i), Axis(d, i), Axis(center, i) - Axis(half, i),
                  Axis(center, i) + Axis(half, i), tEnter, tExit, i, axis, sign))
          return false;
      if (axis < 0 || tEnter < 0) return false;  // parallel inside, or the origin is inside
      tHit = tEnter;
      nLocal = {axis == 0 ? sign : 0.f, axis == 1 ? sign : 0.f, axis == 2 ? sign : 0.f};
      break;
    }
    case ClickShape::Sphere: {
      Vector3 m = o - center;
      float a = Vector3::Dot(d, d);
      float b = 2.f * Vector3::Dot(m, d);
      float c = Vector3::Dot(m, m) - radius * radius;
      // c <= 0 means that the origin is inside or on the sphere, which is no hit; a vanishing
      // direction would divide by zero below.
      if (c <= 0 || a < kParallel) return false;
      float disc = b * b - 4.f * a * c;
      if (disc < 0) return false;
      // The smaller root is the entry. With m = (-5, 0, 0), d = (1, 0, 0) and radius 1: b = -10, c
      // = 24, disc = 4, so t = (10 - 2) / 2 = 4.
      tHit = (-b - std::sqrt(disc)) / (2.f * a);
      if (tHit < 0) return false;
      nLocal = (m + d * tHit).normalized();
      break;
    }
    case ClickShape::Cylinder: {
      float halfH = std::fabs(height) * 0.5f;
      float tEnter = -std::numeric_limits<float>::infinity();
      float tExit = std::numeric_limits<float>::infinity();
      int axis = -1;
      float sign = 0;
      // The cylinder stands along local z. The caps are a slab on that axis and the wall is a
      // circle in xy; the ray hits where it is first inside both.
      if (!Slab(o.z, d.z, center.z - halfH, center.z + halfH, tEnter, tExit, 2, axis, sign))
        return false;
      float mx = o.x - center.x, my = o.y - center.y;
      float a = d.x * d.x + d.y * d.y;
      float c = mx * mx + my * my - radius * radius;
      bool fromSide = false;
      // A ray along the axis cannot cross the wall, so it must lie within the circle and can enter
      // only through a cap.
      if (a < kParallel) {
        if (c > 0) return false;
      } else {
        float b = 2.f * (mx * d.x + my * d.y);
        float disc = b * b - 4.f * a * c;
        if (disc < 0) return false;
        float s = std::sqrt(disc);
        float t1 = (-b - s) / (2.f * a), t2 = (-b + s) / (2.f * a);
        // Entering the circle after the slab means that the wall was hit, and the normal then
        // points outward from the axis; otherwise it is the cap's.
        if (t1 > tEnter) {
          tEnter = t1;
          fromSide = true;
        }
        tExit = std::min(tExit, t2);
      }
      if (tEnter > tExit || tEnter < 0 || (!fromSide && axis < 0)) return false;
      tHit = tEnter;
      if (fromSide)
        nLocal = Vector3{mx + d.x * tHit, my + d.y * tHit, 0}.normalized();
      else
        nLocal = {0, 0, sign};
      break;
    }
  }
  if (tHit > maxDistance) return false;
  hit.point = ray.GetPoint(tHit);
  hit.distance = tHit;
  // Normals go through the inverse transpose of the local-to-world map.
  Vector3 s = t->lossyScale();
  // A flattened axis with scale 0 contributes nothing instead of an infinite component.
  auto inv = [](float v) { return std::fabs(v) > 1e-9f ? 1.f / v : 0.f; };
  Vector3 n =
      t->TransformDirection({nLocal.x * inv(s.x), nLocal.y * inv(s.y), nLocal.z * inv(s.z)});
  hit.normal = n.normalized();
  hit.collider = const_cast<ClickCollider*>(this);
  hit.transform = t;
  return true;
}

namespace {
// Calls f for each enabled click collider whose layer is in the mask. It does nothing when there
// is no world, and does not create one.
template <class F>
void ForEachCandidate(int layerMask, F&& f) {
  PhysicsWorld* w = PhysicsWorld::CurrentIfExists();
  auto* impl = PhysicsWorldImpl::Of(w);
  if (!impl) return;
  // Hooks never run here, so the list cannot change while we walk it.
  for (ClickCollider* c : impl->clicks) {
    if (!c->isActiveAndEnabled() || c->IsPendingDestroy()) continue;
    int layer = std::clamp(c->gameObject()->layer(), 0, LayerMask::kMaxLayers - 1);
    if ((layerMask & (1 << layer)) == 0) continue;
    f(c);
  }
}
}  // namespace

bool Physics::Raycast(const Ray& ray, float maxDistance, int layerMask, RaycastHit& hit) {
  bool found = false;
  RaycastHit h;
  ForEachCandidate(layerMask, [&](ClickCollider* c) {
    // Keeps the nearest hit; at equal distances the one listed first stays. Without a hit the
    // caller's value is untouched.
    if (c->Raycast(ray, maxDistance, h) && (!found || h.distance < hit.distance)) {
      hit = h;
      found = true;
    }
  });
  return found;
}

bool Physics::Raycast(const Ray& ray, RaycastHit& hit, float maxDistance, int layerMask) {
  return Raycast(ray, maxDistance, layerMask, hit);
}

std::vector<RaycastHit> Physics::RaycastAll(const Ray& ray, float maxDistance, int layerMask) {
  std::vector<RaycastHit> hits;
  RaycastHit h;
  ForEachCandidate(layerMask, [&](ClickCollider* c) {
    if (c->Raycast(ray, maxDistance, h)) hits.push_back(h);
  });
  std::stable_sort(hits.begin(), hits.end(), [](const RaycastHit& a, const RaycastHit& b) {
    return a.distance < b.distance;
  });
  return hits;
}

// Handles a press of button 0 unless the pointer is over an event system object, which takes the
// press instead. Only the nearest collider's object is told.
void PointerPress::Dispatch() {
  if (!Input::GetMouseButtonDown(0) || EventSystem::IsPointerOverGameObject()) return;
  Camera* camera = Camera::main();
  if (!camera) return;
  Vector3 pointer = Input::mousePosition();
  RaycastHit hit;
  if (!Physics::Raycast(camera->ScreenPointToRay({pointer.x, pointer.y}), hit)) return;
  GameObject* go = hit.gameObject();
  if (!go) return;
  // A hook may add or destroy components: walk a snapshot.
  std::vector<Handle<Component>> targets;
  for (auto& c : go->components()) targets.emplace_back(c.get());
  for (auto& h : targets) {
    Component* c = h.Get();
    // Checked just before each call, because an earlier hook may have destroyed or disabled this
    // component.
    if (!c || c->IsPendingDestroy() || !c->isActiveAndEnabled()) continue;
    // An exception is logged and contained here, so the remaining components still get their
    // press.
    try {
      c->OnPointerDown();
    } catch (const std::exception& e) {
      Debug::LogException("OnPointerDown of " + c->name() + " threw: " + e.what());
    } catch (...) {
      Debug::LogException("OnPointerDown of " + c->name() + " threw");
    }
  }
}

}  // namespace platform
