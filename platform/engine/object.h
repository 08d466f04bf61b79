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
  void setName(std::string n) { name_ = std::move(n); }
  int GetInstanceID() const { return instanceId_; }
  const std::shared_ptr<ObjectLife>& life() const { return life_; }
  // True once destruction has been requested (deferred) or done.
  bool IsPendingDestroy() const { return pendingDestroy_; }

  // Deferred to the end of the frame (or after `delay` seconds of scaled time).
  static void Destroy(Object* obj, float delay = 0.f);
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

  bool IsAlive() const { return life_ && life_->object != nullptr; }
  T* Get() const { return IsAlive() ? ptr_ : nullptr; }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return IsAlive(); }
  bool operator==(std::nullptr_t) const { return !IsAlive(); }
  bool operator==(const Handle& o) const { return Get() == o.Get(); }
  bool operator==(const T* o) const { return Get() == o; }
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
  Transform* transform() const;
  const std::string& tag() const;
  bool CompareTag(const std::string& t) const;

  // Behaviour enable flag; hooks of a disabled component (but OnDestroy) do not run.
  bool enabled() const { return enabled_; }
  void setEnabled(bool e);
  bool isActiveAndEnabled() const;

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

  bool started() const { return started_; }

  // Tokens of subscriptions tied to this component; ended when it is destroyed.
  void OwnSubscription(std::weak_ptr<detail::SlotState> slot) { ownedSlots_.push_back(slot); }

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

class Transform : public Component {
 public:
  Vector3 localPosition() const { return localPosition_; }
  void setLocalPosition(Vector3 p);
  Quaternion localRotation() const { return localRotation_; }
  void setLocalRotation(Quaternion q);
  Vector3 localScale() const { return localScale_; }
  void setLocalScale(Vector3 s);
  Vector3 localEulerAngles() const { return localRotation_.eulerAngles(); }
  void setLocalEulerAngles(Vector3 e) { setLocalRotation(Quaternion::Euler(e)); }

  Vector3 position() const;
  void setPosition(Vector3 p);
  Quaternion rotation() const;
  void setRotation(Quaternion q);
  Vector3 eulerAngles() const { return rotation().eulerAngles(); }
  void setEulerAngles(Vector3 e) { setRotation(Quaternion::Euler(e)); }
  Vector3 lossyScale() const;

  Vector3 TransformPoint(Vector3 local) const;
  Vector3 InverseTransformPoint(Vector3 world) const;
  Vector3 TransformDirection(Vector3 d) const { return rotation() * d; }
  Vector3 right() const { return rotation() * Vector3{1, 0, 0}; }
  Vector3 up() const { return rotation() * Vector3{0, 1, 0}; }
  Vector3 forward() const { return rotation() * Vector3{0, 0, 1}; }
  void Translate(Vector3 d) { setPosition(position() + d); }
  void Rotate(Vector3 eulerDegrees) {
    setLocalRotation(localRotation_ * Quaternion::Euler(eulerDegrees));
  }

  Transform* parent() const { return parent_; }
  // Keeps the world pose when `worldPositionStays`, else keeps the local values.
  void SetParent(Transform* p, bool worldPositionStays = true);
  const std::vector<Transform*>& children() const { return children_; }
  int childCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int i) const { return children_.at(i); }
  Transform* Find(const std::string& childName) const;
  Transform* root();
  int GetSiblingIndex() const;
  void SetSiblingIndex(int i);

  // Bumped on every change to this transform or an ancestor; physics uses it to notice moves.
  uint64_t version() const { return parent_ ? VersionWithAncestors() : version_; }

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

class GameObject : public Object {
 public:
  // Creates an active object in the current scene.
  static GameObject* Create(const std::string& name = "GameObject");
  static GameObject* Find(const std::string& name);
  static GameObject* FindWithTag(const std::string& tag);

  Transform* transform() const { return transform_; }
  const std::string& tag() const { return tag_; }
  void setTag(std::string t) { tag_ = std::move(t); }
  bool CompareTag(const std::string& t) const { return tag_ == t; }
  int layer() const { return layer_; }
  void setLayer(int l) {
    if (l != layer_) ++layerChanges_;
    layer_ = l;
  }
  // Counts layer changes of every object, so physics looks for one only when there was one.
  static uint64_t LayerChanges() { return layerChanges_; }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool active);

  template <class T, class... A>
  T* AddComponent(A&&... args) {
    auto c = MakeComponent<T>(std::forward<A>(args)...);
    T* raw = c.get();
    Attach(std::move(c));
    return raw;
  }
  Component* AddComponent(std::unique_ptr<Component> c) { return Attach(std::move(c)); }

  template <class T>
  T* GetComponent() const {
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsPendingDestroy()) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsPendingDestroy()) out.push_back(t);
    return out;
  }
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
  template <class T>
  T* GetComponentInParent() const;

  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  bool dontDestroyOnLoad() const { return dontDestroyOnLoad_; }
  int sceneIndex() const { return sceneIndex_; }

 private:
  friend class Engine;
  friend class Transform;
  friend class Component;
  friend void DontDestroyOnLoad(Object* obj);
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

// Keeps `obj` (a game object, or a component's object) alive across scene loads.
void DontDestroyOnLoad(Object* obj);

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
