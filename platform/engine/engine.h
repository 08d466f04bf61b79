#pragma once
// The engine: owns every object, runs the frame loop and the fixed step, loads scenes by build
// index. One engine is current at a time (tests make their own).
//
// One frame: FrameStart systems (input, web) -> fixed steps (each: pending Starts, FixedUpdate,
// FixedUpdate systems such as fixed-step routines, Physics systems: step and contact dispatch) ->
// pending Starts -> Update -> Update systems (routines) -> Tween systems -> LateUpdate ->
// Render systems -> deferred destroys and scene loads -> FrameEnd systems.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/object.h"

namespace platform {

enum class EnginePhase {
  FrameStart,
  FixedUpdate,
  Physics,
  Update,
  Tweens,
  LateUpdate,
  Render,
  FrameEnd
};

struct EngineOptions {
  float fixedDeltaTime = 0.02f;
  float maximumDeltaTime = 1.f / 3.f;
};

class Time {
 public:
  static float time();       // scaled seconds; inside a fixed step the fixed time
  static float deltaTime();  // scaled; inside a fixed step the fixed step
  static float unscaledTime();
  static float unscaledDeltaTime();
  static float fixedDeltaTime();
  static void setFixedDeltaTime(float dt);
  static float fixedTime();
  static float timeScale();
  static void setTimeScale(float s);
  static int frameCount();
  static double realtimeSinceStartup();
  static bool inFixedTimeStep();
};

class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static Engine& Current();
  static Engine* CurrentOrNull();

  // Runs one frame that lasted `unscaledDelta` seconds of real time.
  void Frame(float unscaledDelta);
  // Runs `n` frames of `dt` each (tests and headless replays).
  void RunFrames(int n, float dt);

  // Systems are run in each phase in ascending order, then by registration.
  int AddSystem(EnginePhase phase, std::function<void()> fn, int order = 0);
  void RemoveSystem(int id);

  // Scenes by build index. Loading is deferred to the end of the current frame; outside a frame it
  // happens at once.
  void RegisterScene(int buildIndex, std::string name, std::function<void()> build);
  void LoadScene(int buildIndex);
  int activeSceneIndex() const { return activeScene_; }
  std::string activeSceneName() const;
  Event<int>& sceneLoaded() { return sceneLoaded_; }
  // Runs once before the first scene is built (SDK placement hooks).
  static void RegisterBeforeSceneLoad(std::function<void()> fn);

  void SetPaused(bool paused);
  bool paused() const { return paused_; }
  // Sends OnApplicationQuit, then destroys everything. Further frames do nothing.
  void Quit();
  bool quitRequested() const { return quitRequested_; }
  void RequestQuit() { quitRequested_ = true; }

  // Lookup of live objects in creation order. The components of each type are found by a walk of
  // every component once per change of the set (the renderer and the UI look up theirs every
  // frame, and a cast to a type a component is not is slow).
  template <class T>
  T* FindObjectOfType(bool includeInactive = false) const {
    const TypeScan& s = ScanOf(TypeSlot<T>(), &CastTo<T>);
    for (size_t i = 0; i < s.components.size(); ++i) {
      Component* c = s.components[i];
      if (!c->IsPendingDestroy() && (includeInactive || c->isActiveAndEnabled()))
        return static_cast<T*>(s.cast[i]);
    }
    return nullptr;
  }
  template <class T>
  std::vector<T*> FindObjectsOfType(bool includeInactive = false) const {
    const TypeScan& s = ScanOf(TypeSlot<T>(), &CastTo<T>);
    std::vector<T*> out;
    for (size_t i = 0; i < s.components.size(); ++i) {
      Component* c = s.components[i];
      if (!c->IsPendingDestroy() && (includeInactive || c->isActiveAndEnabled()))
        out.push_back(static_cast<T*>(s.cast[i]));
    }
    return out;
  }
  const std::vector<std::unique_ptr<GameObject>>& objects() const { return objects_; }
  size_t componentCount() const;

  // Fired whenever a component is destroyed, before its memory goes (routines, tweens listen).
  Event<Component*>& componentDestroyed() { return componentDestroyed_; }
  // Fired when an object leaves the active hierarchy.
  Event<GameObject*>& objectDeactivated() { return objectDeactivated_; }

  // While a batch is open, newly added components wait for Awake/OnEnable until it closes, so a
  // template's references are wired before any hook sees them.
  void BeginAwakeBatch();
  void EndAwakeBatch();

  // Internal: used by the object model.
  GameObject* NewGameObject(const std::string& name);
  void Register(Component* c);
  void ActivateComponent(Component* c);
  void OnHierarchyActiveChanged(GameObject* go, bool nowActive);
  void DestroyNow(Object* obj);
  void DestroyLater(Object* obj, float delay);
  void ComponentEnabledChanged(Component* c, bool nowEnabled);

  struct Clock {
    double time = 0, unscaledTime = 0, fixedTime = 0;
    float deltaTime = 0, unscaledDeltaTime = 0, fixedDeltaTime = 0.02f, timeScale = 1;
    float maximumDeltaTime = 1.f / 3.f;
    double accumulator = 0;
    int frameCount = 0;
    bool inFixedStep = false;
    double realtimeStart = 0;
  };
  Clock& clock() { return clock_; }

 private:
  static void SetSubtreeActiveFlag(GameObject* go, bool nowActive);
  void RunActivationHooks(GameObject* go, bool nowActive);
  void RunSystems(EnginePhase phase);
  void RunStarts();
  void FixedStep();
  void FlushDestroys();
  void DoLoadScene(int index);
  void DestroyGameObjectTree(GameObject* go);
  void DestroyComponentNow(Component* c, bool removeFromOwner);
  void Compact();
  void SendToAll(void (Component::*hook)());

  EngineOptions options_;
  Clock clock_;
  std::vector<std::unique_ptr<GameObject>> objects_;
  std::vector<Component*> registry_;  // every live component, creation order; null = removed
  size_t registryHoles_ = 0;
  uint64_t registryChanges_ = 0;  // bumped when a component comes, goes or moves in the registry
  struct TypeScan {
    uint64_t changes = ~uint64_t{0};
    std::vector<Component*> components;
    std::vector<void*> cast;  // each as the type scanned for
  };
  mutable std::vector<TypeScan> scans_;  // by TypeSlot
  static int NextTypeSlot();
  template <class T>
  static int TypeSlot() {
    static const int slot = NextTypeSlot();
    return slot;
  }
  template <class T>
  static void* CastTo(Component* c) {
    return dynamic_cast<T*>(c);
  }
  const TypeScan& ScanOf(int slot, void* (*cast)(Component*)) const;
  // Per frame hook, the components whose type overrides it, in creation order; null = removed.
  static constexpr int kFixedUpdateList = 0, kUpdateList = 1, kLateUpdateList = 2, kHookLists = 3;
  std::vector<Component*> hookLists_[kHookLists];
  size_t hookHoles_ = 0;
  std::vector<Handle<Component>> pendingStart_;
  std::vector<Component*> awakeBatch_;
  int awakeBatchDepth_ = 0;
  struct DelayedDestroy {
    std::shared_ptr<ObjectLife> life;
    double at;
  };
  std::vector<DelayedDestroy> delayedDestroys_;
  std::vector<std::shared_ptr<ObjectLife>> endOfFrameDestroys_;
  struct System {
    int id;
    int order;
    std::function<void()> fn;
  };
  static constexpr int kPhases = static_cast<int>(EnginePhase::FrameEnd) + 1;
  std::vector<System> systems_[kPhases];
  bool systemsRemoved_[kPhases] = {};  // a removed system waits for its phase's sweep
  int nextSystemId_ = 1;
  struct SceneEntry {
    std::string name;
    std::function<void()> build;
  };
  std::map<int, SceneEntry> scenes_;
  int activeScene_ = -1;
  int pendingScene_ = -1;
  bool inFrame_ = false;
  bool paused_ = false;
  bool quitRequested_ = false;
  bool quit_ = false;
  bool beforeSceneDone_ = false;
  Event<int> sceneLoaded_;
  Event<Component*> componentDestroyed_;
  Event<GameObject*> objectDeactivated_;
  Engine* previous_ = nullptr;
};

// Named layers with fixed indices; "Default" is 0.
class LayerMask {
 public:
  static int NameToLayer(const std::string& name);  // -1 if unknown
  static std::string LayerToName(int layer);
  static int GetMask(std::initializer_list<const char*> names);
  static constexpr int kMaxLayers = 32;
};

template <class T>
T* FindObjectOfType(bool includeInactive = false) {
  return Engine::Current().FindObjectOfType<T>(includeInactive);
}

}  // namespace platform
