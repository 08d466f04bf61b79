#pragma once
// The game's singleton bases.
//
// SceneSingleton<T>: an actor placed once in a scene. Instance() finds it on first use and never
// creates one; a missing actor is logged and Instance() returns null, so callers that can run
// without it check the result.
//
// LazyComponentSingleton<T>: a service actor that makes its own host object ("~" + class name) the
// first time it is needed.
//
// DataAssetSingleton<T>: a data asset reached through the first loaded asset of its type.
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/engine/engine.h"
#include "platform/engine/object.h"
#include "platform/engine/reflect.h"
#include "platform/engine/resources.h"

namespace game {

namespace detail {
// "game::GameController" for game::GameController.
std::string FullTypeName(const std::type_info& type);
// "GameController" for game::GameController.
std::string SimpleTypeName(const std::type_info& type);
void LogSingletonDuplicate();
void LogSingletonMissing(const std::type_info& type);
}  // namespace detail

template <class T>
class SceneSingleton : public platform::Component {
 public:
  // The placed actor, or null (logged) when the loaded scenes hold none.
  static T* Instance() {
    if (T* cached = _sInstance.Get(); cached && !cached->IsPendingDestroy()) return cached;
    platform::Engine* engine = platform::Engine::CurrentOrNull();
    if (!engine) return nullptr;
    // Hidden panels are disabled components; they still count as placed.
    auto all = engine->template FindObjectsOfType<T>(true);
    _sInstance = all.empty() ? platform::Handle<T>() : platform::Handle<T>(all.front());
    if (all.size() >= 2)
      detail::LogSingletonDuplicate();
    else if (all.empty())
      detail::LogSingletonMissing(typeid(T));
    return _sInstance.Get();
  }
  // Fills the cache; nothing else.
  static void Initialize() { (void)Instance(); }

 protected:
  SceneSingleton() = default;
  static inline platform::Handle<T> _sInstance;
};

template <class T>
class LazyComponentSingleton : public platform::Component {
 public:
  // The live actor; made on a new object when there is none (null only when no engine runs).
  static T* Instance() {
    if (T* cached = _instance.Get(); cached && !cached->IsPendingDestroy()) return cached;
    platform::Engine* engine = platform::Engine::CurrentOrNull();
    if (!engine) return nullptr;
    T* found = engine->template FindObjectOfType<T>(true);
    if (!found) {
      auto* host = platform::GameObject::Create("~" + detail::SimpleTypeName(typeid(T)));
      found = host->template AddComponent<T>();
    }
    _instance = platform::Handle<T>(found);
    found->Init();
    return found;
  }
  // Called each time the cache is filled.
  virtual void Init() {}
  // Destroys the cached actor and forgets it.
  static void Dispose() {
    if (T* t = _instance.Get()) platform::Object::Destroy(t);
    _instance.Reset();
  }

 protected:
  LazyComponentSingleton() = default;
  static inline platform::Handle<T> _instance;
};

template <class T>
class DataAssetSingleton : public platform::DataAsset {
 public:
  static T* instance() {
    if (_latest) {
      for (auto& a : platform::Resources::LoadedAssets())
        if (a.get() == _latest) _instance = std::dynamic_pointer_cast<T>(a);
      _latest = nullptr;
    }
    if (!_instance) _instance = platform::Resources::FindLoaded<T>();
    return _instance.get();
  }
  // A newly loaded asset of this type becomes the instance.
  void OnLoad() override { _latest = static_cast<T*>(this); }

 protected:
  DataAssetSingleton() = default;
  static inline std::shared_ptr<T> _instance;
  static inline const T* _latest = nullptr;
};

}  // namespace game
