#pragma once
// Pick rays: 3D click shapes with depth, tested by a ray in world space (a camera's
// ScreenPointToRay). They are plain geometry beside the 2D simulation: the pointer finds actors on
// "ClickLayer", and a large thin box at z = 0 on "BackGroundLayer" gives the board point under the
// finger. A ray that starts inside a shape does not hit it.
#include <limits>
#include <vector>

#include "platform/engine/camera.h"
#include "platform/engine/object.h"

namespace platform {

class PhysicsWorld;
struct PhysicsWorldImpl;
class ClickCollider;

enum class ClickShape {
  Box = 0,       // `size` is the full extent on each local axis
  Sphere = 1,    // `radius`
  Cylinder = 2,  // `radius` in the local x-y plane, `height` along local z (a disk with depth)
};

struct RaycastHit {
  Vector3 point;
  Vector3 normal;
  float distance = 0;
  ClickCollider* collider = nullptr;
  Transform* transform = nullptr;
  GameObject* gameObject() const;
};

// A pick shape in the object's local space (its transform's position, rotation and scale apply).
class ClickCollider : public Component {
 public:
  ClickShape shape = ClickShape::Box;
  Vector3 center;
  Vector3 size{1, 1, 1};
  float radius = 0.5f;
  float height = 1.f;

  // Nearest entry point of `ray` within maxDistance.
  bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend struct PhysicsWorldImpl;
  PhysicsWorld* world_ = nullptr;
  int worldIndex_ = -1;
};

class Physics {
 public:
  static constexpr int AllLayers = ~0;
  static constexpr int DefaultRaycastLayers = ~(1 << 2);  // all but "Ignore Raycast"
  static constexpr float Infinity = std::numeric_limits<float>::infinity();

  // Nearest hit among enabled click colliders on the layers of `layerMask`.
  static bool Raycast(const Ray& ray, float maxDistance, int layerMask, RaycastHit& hit);
  static bool Raycast(const Ray& ray, RaycastHit& hit, float maxDistance = Infinity,
                      int layerMask = DefaultRaycastLayers);
  // Every hit, nearest first.
  static std::vector<RaycastHit> RaycastAll(const Ray& ray, float maxDistance = Infinity,
                                            int layerMask = DefaultRaycastLayers);
};

// The per-object press notification (Component::OnPointerDown): in the frame the primary pointer
// goes down, not over the UI nor a covering panel, the components of the object of the nearest
// click collider under it (the main camera's ray, every layer but "Ignore Raycast") hear it. Each
// physics world runs it in its engine's FrameStart, after the input update and the UI pass.
class PointerPress {
 public:
  static constexpr int kOrder = 0;
  static void Dispatch();
};

}  // namespace platform
