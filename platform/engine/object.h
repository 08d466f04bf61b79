#pragma once
// The object model: game objects with a transform and components, liveness handles, lifecycle.
//
// Hook order for one object: Awake and OnEnable of each component when the object first becomes
// active (after a whole template is wired); Start once, before the component's first FixedUpdate or
// Update; then every frame FixedUpdate (zero or more), Update, LateUpdate; OnDisable when disabled;
// OnDestroy when destroyed. Destroy() is deferred to the end of the frame, DestroyImmediate() acts
// at once; both are safe inside hooks.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/math.h"

namespace platform {

class GameObject;
class Transform;
class Component;
class Collider2D;
struct Collision2D;
class Engine;
class Object;

// Shared between an object and every handle to it; `object` is cleared on destruction.
struct ObjectLife {
  class Object* object = nullptr;
};

class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const std::string& name() const { return name_; }
  void setName(std::string n);
  // Unique for the process, never reused; contact pairs and registries key on it.
  int GetInstanceID() const { return instanceId_; }
  // The liveness record every Handle to this object shares.
  const std::shared_ptr<ObjectLife>& life() const { return life_; }
  // True once the object is being or has been destroyed: at once for DestroyImmediate, at the end
  // of the frame (or after the delay) for Destroy. A Destroy still waiting reads false.
  bool IsPendingDestroy() const { return pendingDestroy_; }

  // Deferred to the end of the frame (or after `delay` seconds of scaled time).
  static void Destroy(Object* obj, float delay = 0.f);
  // Destroys now, hooks included; a second call, or one on an object already going, does nothing.
  static void DestroyImmediate(Object* obj);

 protected:
  friend class Engine;
  std::string name_;
  int instanceId_;
  bool pendingDestroy_ = false;
  std::shared_ptr<ObjectLife> life_;
};

// A reference that knows whether its object still exists. Compare with nullptr like a pointer.
template <class T>
class Handle {
 public:
  Handle() = default;
  Handle(std::nullptr_t) {}  // NOLINT
  Handle(T* obj) {           // NOLINT
    if (obj) {
      life_ = obj->life();
      ptr_ = obj;
    }
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Handle(const Handle<U>& o) : life_(o.life_), ptr_(o.ptr_) {}  // NOLINT

  // False once the object is destroyed (not merely pending) or for an empty handle.
  bool IsAlive() const { return life_ && life_->object != nullptr; }
  // The object, or null once it is gone.
  T* Get() const { return IsAlive() ? ptr_ : nullptr; }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return IsAlive(); }
  bool operator==(std::nullptr_t) const { return !IsAlive(); }
  bool operator==(const Handle& o) const { return Get() == o.Get(); }
  bool operator==(const T* o) const { return Get() == o; }
  // Empties the handle (it then compares equal to nullptr).
  void Reset() {
    life_.reset();
    ptr_ = nullptr;
  }

 private:
  template <class U>
  friend class Handle;
  std::shared_ptr<ObjectLife> life_;
  T* ptr_ = nullptr;
};

// `h` as a handle to T when its object is a T, else an empty handle.
template <class T, class U>
Handle<T> HandleCast(const Handle<U>& h) {
  return Handle<T>(dynamic_cast<T*>(h.Get()));
}

// The per-frame hooks, as bits: the frame loops visit only components whose type overrides one.
enum FrameHook : uint8_t {
  kFixedUpdateHook = 1,
  kUpdateHook = 2,
  kLateUpdateHook = 4,
  kAllFrameHooks = 7,
};

template <class T, class... A>
std::unique_ptr<T> MakeComponent(A&&... args);

class Component : public Object {
 public:
  Component() = default;
  ~Component() override;

  GameObject* gameObject() const { return gameObject_; }
  // Its object's transform, tag and tag test.
  Transform* transform() const;
  const std::string& tag() const;
  bool CompareTag(const std::string& t) const;

  // Behaviour enable flag; hooks of a disabled component (but OnDestroy) do not run.
  bool enabled() const { return enabled_; }
  // Runs OnEnable or OnDisable when the object is active.
  void setEnabled(bool e);
  // Enabled, on an object active in the hierarchy.
  bool isActiveAndEnabled() const;

  // The same lookups as on its object (GameObject::GetComponent and the others).
  template <class T>
  T* GetComponent() const;
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;

  // Lifecycle hooks.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnTriggerEnter2D(Collider2D* /*other*/) {}
  virtual void OnTriggerStay2D(Collider2D* /*other*/) {}
  virtual void OnTriggerExit2D(Collider2D* /*other*/) {}
  virtual void OnCollisionEnter2D(const Collision2D& /*c*/) {}
  virtual void OnCollisionStay2D(const Collision2D& /*c*/) {}
  virtual void OnCollisionExit2D(const Collision2D& /*c*/) {}
  // The pointer went down on one of this object's click colliders.
  virtual void OnPointerDown() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationQuit() {}

  // Start has run.
  bool started() const { return started_; }

  // Tokens of subscriptions tied to this component; ended when it is destroyed.
  void OwnSubscription(std::weak_ptr<detail::SlotState> slot);

 private:
  friend class GameObject;
  friend class Engine;
  GameObject* gameObject_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enabledCalled_ = false;  // OnEnable ran without a matching OnDisable
  int32_t registryIndex_ = -1;
  int32_t hookIndex_[3] = {-1, -1, -1};  // places in the engine's per-hook lists
  // What the type overrides; made outside MakeComponent, a component is assumed to have all.
  uint8_t frameHooks_ = kAllFrameHooks;
  std::vector<std::weak_ptr<detail::SlotState>> ownedSlots_;

  template <class T, class... A>
  friend std::unique_ptr<T> MakeComponent(A&&... args);
};

namespace detail {
// True when T's hook is visibly Component's own. An override the compiler cannot name from
// here (private, overloaded) counts as an override.
template <class T>
constexpr bool KeepsFixedUpdate = requires {
  requires std::is_same_v<decltype(&T::FixedUpdate), void (Component::*)()>;
};
template <class T>
constexpr bool KeepsUpdate = requires {
  requires std::is_same_v<decltype(&T::Update), void (Component::*)()>;
};
template <class T>
constexpr bool KeepsLateUpdate = requires {
  requires std::is_same_v<decltype(&T::LateUpdate), void (Component::*)()>;
};
}  // namespace detail

// A new component of type T that records which per-frame hooks T overrides.
template <class T, class... A>
std::unique_ptr<T> MakeComponent(A&&... args) {
  static_assert(std::is_base_of_v<Component, T>);
  auto c = std::make_unique<T>(std::forward<A>(args)...);
  c->frameHooks_ = static_cast<uint8_t>((detail::KeepsFixedUpdate<T> ? 0 : kFixedUpdateHook) |
                                        (detail::KeepsUpdate<T> ? 0 : kUpdateHook) |
                                        (detail::KeepsLateUpdate<T> ? 0 : kLateUpdateHook));
  return c;
}

// Position, rotation and scale relative to the parent; world values are composed on demand.
// Euler angles are degrees, applied z, then x, then y (the engine convention).
class Transform : public Component {
 public:
  // Local pose, relative to the parent (the world for a root).
  Vector3 localPosition() const { return localPosition_; }
  void setLocalPosition(Vector3 p);
  Quaternion localRotation() const { return localRotation_; }
  void setLocalRotation(Quaternion q);
  Vector3 localScale() const { return localScale_; }
  void setLocalScale(Vector3 s);
  Vector3 localEulerAngles() const;
  void setLocalEulerAngles(Vector3 e);

  // World pose, through every ancestor.
  Vector3 position() const;
  void setPosition(Vector3 p);
  Quaternion rotation() const;
  void setRotation(Quaternion q);
  Vector3 eulerAngles() const;
  void setEulerAngles(Vector3 e);
  // The product of the local scales up to the root (exact unless a rotated parent skews it).
  Vector3 lossyScale() const;

  // Local point to world and back.
  Vector3 TransformPoint(Vector3 local) const;
  Vector3 InverseTransformPoint(Vector3 world) const;
  // Local direction to world: rotated, not scaled.
  Vector3 TransformDirection(Vector3 d) const;
  // The local x, y and z axes in world space.
  Vector3 right() const;
  Vector3 up() const;
  Vector3 forward() const;
  // Moves by `d` in world space.
  void Translate(Vector3 d);
  // Turns by `eulerDegrees` about the local axes.
  void Rotate(Vector3 eulerDegrees);

  Transform* parent() const { return parent_; }
  // Keeps the world pose when `worldPositionStays`, else keeps the local values.
  void SetParent(Transform* p, bool worldPositionStays = true);
  // Children in sibling order.
  const std::vector<Transform*>& children() const { return children_; }
  int childCount() const { return static_cast<int>(children_.size()); }
  // The child at sibling index `i`; throws std::out_of_range past the last.
  Transform* GetChild(int i) const;
  // The direct child of that object name, or null.
  Transform* Find(const std::string& childName) const;
  // The topmost ancestor (this one for a root).
  Transform* root();
  // Place among the parent's children; a root reads 0 and is not moved.
  int GetSiblingIndex() const;
  void SetSiblingIndex(int i);

  // Bumped on every change to this transform or an ancestor; physics uses it to notice moves.
  uint64_t version() const;

 private:
  friend class GameObject;
  friend class Engine;
  void Touch();
  uint64_t VersionWithAncestors() const;
  Vector3 localPosition_;
  Quaternion localRotation_;
  Vector3 localScale_{1, 1, 1};
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  uint64_t version_ = 0;
};

// Keeps `obj` (a game object, or a component's object) alive across scene loads: it marks the
// object's root, so the whole tree stays.
void DontDestroyOnLoad(Object* obj);

class GameObject : public Object {
 public:
  // Creates an active object in the current scene.
  static GameObject* Create(const std::string& name = "GameObject");
  // The first object active in the hierarchy with that name, or tag, in creation order; or null.
  static GameObject* Find(const std::string& name);
  static GameObject* FindWithTag(const std::string& tag);

  Transform* transform() const { return transform_; }
  const std::string& tag() const { return tag_; }
  void setTag(std::string t);
  bool CompareTag(const std::string& t) const;
  // The physics layer (0..31; "Default" is 0).
  int layer() const { return layer_; }
  void setLayer(int l);
  // Counts layer changes of every object, so physics looks for one only when there was one.
  static uint64_t LayerChanges() { return layerChanges_; }

  // Its own flag, and whether it and every ancestor are active.
  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  // Runs OnEnable / OnDisable (and a first Awake) down the tree where activity changes.
  void SetActive(bool active);

  // A new component; on an active object Awake and OnEnable run before this returns.
  template <class T, class... A>
  T* AddComponent(A&&... args);
  Component* AddComponent(std::unique_ptr<Component> c);

  // The first component of type T (or derived) not being destroyed, or null.
  template <class T>
  T* GetComponent() const;
  // Every such component, in the order they were added.
  template <class T>
  std::vector<T*> GetComponents() const;
  // Depth first, this object first; inactive objects are skipped unless `includeInactive`.
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
  // This object, then each ancestor up to the root.
  template <class T>
  T* GetComponentInParent() const;

  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  // Marked by DontDestroyOnLoad (on a root).
  bool dontDestroyOnLoad() const { return dontDestroyOnLoad_; }
  // The scene it was created in.
  int sceneIndex() const { return sceneIndex_; }

 private:
  friend class Engine;
  friend class Transform;
  friend class Component;
  friend void platform::DontDestroyOnLoad(Object* obj);
  GameObject() = default;
  Component* Attach(std::unique_ptr<Component> c);
  template <class T>
  void CollectInChildren(std::vector<T*>& out, bool includeInactive, bool firstOnly) const;

  Transform* transform_ = nullptr;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  static inline uint64_t layerChanges_ = 0;
  bool ComputeActiveInHierarchy() const;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;  // kept in step by the engine on every activation change
  bool dontDestroyOnLoad_ = false;
  int sceneIndex_ = -1;
  std::vector<std::unique_ptr<Component>> components_;
};

template <class T, class... A>
T* GameObject::AddComponent(A&&... args) {
  auto c = MakeComponent<T>(std::forward<A>(args)...);
  T* raw = c.get();
  Attach(std::move(c));
  return raw;
}

template <class T>
T* GameObject::GetComponent() const {
  for (auto& c : components_)
    if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsPendingDestroy()) return t;
  return nullptr;
}
template <class T>
std::vector<T*> GameObject::GetComponents() const {
  std::vector<T*> out;
  for (auto& c : components_)
    if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsPendingDestroy()) out.push_back(t);
  return out;
}

template <class T>
void GameObject::CollectInChildren(std::vector<T*>& out, bool includeInactive,
                                   bool firstOnly) const {
  if (!includeInactive && !activeInHierarchy()) return;
  for (auto& c : components_) {
    if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsPendingDestroy()) {
      out.push_back(t);
      if (firstOnly) return;
    }
  }
  for (Transform* ch : transform_->children()) {
    ch->gameObject()->CollectInChildren(out, includeInactive, firstOnly);
    if (firstOnly && !out.empty()) return;
  }
}

template <class T>
T* GameObject::GetComponentInChildren(bool includeInactive) const {
  std::vector<T*> out;
  CollectInChildren(out, includeInactive, true);
  return out.empty() ? nullptr : out.front();
}
template <class T>
std::vector<T*> GameObject::GetComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  CollectInChildren(out, includeInactive, false);
  return out;
}
template <class T>
T* GameObject::GetComponentInParent() const {
  for (Transform* t = transform_; t; t = t->parent())
    if (T* c = t->gameObject()->GetComponent<T>()) return c;
  return nullptr;
}

template <class T>
T* Component::GetComponent() const {
  return gameObject_->GetComponent<T>();
}
template <class T>
T* Component::GetComponentInChildren(bool includeInactive) const {
  return gameObject_->GetComponentInChildren<T>(includeInactive);
}
template <class T>
std::vector<T*> Component::GetComponentsInChildren(bool includeInactive) const {
  return gameObject_->GetComponentsInChildren<T>(includeInactive);
}

}  // namespace platform
