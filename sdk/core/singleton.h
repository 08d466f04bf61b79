#pragma once
// Lazy singleton bases of the SDK.
//
// AutoSingleton<T>: a plain object made on first access through T's parameterless constructor
// (declare `friend class rix::AutoSingleton<T>;` when it is private). A concurrent first access
// from two threads still makes exactly one instance. The instance is never destroyed, so code that
// runs during process exit may still use it.
//
// AutoComponentSingleton<T>: a component registered in a per-class slot. The first component that
// wakes up registers itself (a placed one, or one made by Instance()); later ones stay alive but
// unregistered. A registered component whose object was destroyed counts as absent. Hosts survive
// scene loads; application quit clears the slot.
#include <string>
#include <typeinfo>

#include "platform/engine/engine.h"
#include "platform/engine/object.h"
#include "sdk/core/rix_component.h"

namespace rix {

template <class T>
class AutoSingleton {
 public:
  static T& Instance() {
    // Function-local statics are initialised once even under concurrent first calls.
    static T* const instance = Create();
    return *instance;
  }

 protected:
  AutoSingleton() = default;
  ~AutoSingleton() = default;

 private:
  static T* Create() { return new T(); }  // deliberately leaked: lives until the process ends
};

namespace detail {
// "RequestRunner" for rix::RequestRunner: the class name without namespaces.
std::string SimpleTypeName(const std::type_info& type);
// Whether an engine is current and not shutting down.
bool GameIsRunning();
}  // namespace detail

template <class T>
class AutoComponentSingleton : public RixComponent {
 public:
  // The registered component; when there is none and the game runs, a new host object named
  // "_RIX_" + the class name is made and given a T. Null when the game is not running.
  static T* Instance() {
    if (T* t = Slot().Get()) return t;
    if (!detail::GameIsRunning()) return nullptr;
    auto* host = platform::GameObject::Create(HostName());
    T* created = host->template AddComponent<T>();
    // Inside an awake batch the hook runs later; the slot must hold the new one already.
    if (!Slot().IsAlive()) Register(created);
    return Slot().Get();
  }

  // True when a live component is registered.
  static bool Exists() { return Slot().IsAlive(); }

  static std::string HostName() { return "_RIX_" + detail::SimpleTypeName(typeid(T)); }

  // Creation hook: the first live component wins; every host survives scene loads. Subclasses
  // that override it call this first.
  void Awake() override {
    if (!Slot().IsAlive()) Register(static_cast<T*>(this));
    platform::DontDestroyOnLoad(gameObject());
  }

  void OnApplicationQuit() override { Slot().Reset(); }

 protected:
  AutoComponentSingleton() = default;

 private:
  static platform::Handle<T>& Slot() {
    static platform::Handle<T> slot;
    return slot;
  }
  static void Register(T* t) {
    Slot() = platform::Handle<T>(t);
    platform::DontDestroyOnLoad(t->gameObject());
  }
};

}  // namespace rix
