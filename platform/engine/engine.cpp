/*
 * Runs the object and component life cycle, the frame loop, scene loading and the clock behind
 * Time. Frame drives it all: fixed steps, Start, Update, systems and LateUpdate, then deferred
 * destruction and a requested scene load. Components enter through Register and ActivateComponent,
 * and leave through DestroyComponentNow, which blanks their list entries so running loops keep
 * their indexes until Compact closes the holes. Because hooks can create or destroy objects at
 * many points, lists are often copied as ObjectLife records whose object pointer turns null on
 * destruction.
 */
#include "platform/engine/engine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/engine/guarded.h"
#include "platform/engine/log.h"

namespace platform {

namespace {
// The engine constructed last. Each engine remembers its predecessor in previous_ and restores it
// when destroyed, so nested engines must be destroyed in reverse order of creation.
Engine* g_current = nullptr;

// A function-local static exists from its first use, so hooks can be registered during static
// initialisation. The list belongs to the process and is shared by all engines.
std::vector<std::function<void()>>& BeforeSceneHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

// The steady clock does not jump when the system time is changed; its zero point is arbitrary, so
// just differences between two readings mean anything.
double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Pass null as what when the thrown value carries no message; the line then ends at "threw".
void ReportHookThrow(const Component* c, const char* hook, const char* what) {
  std::string line = std::string(hook) + " of " + c->name() + " threw";
  if (what) line += std::string(": ") + what;
  Debug::LogException(line);
}

// ---- Time

static Engine::Clock* Clk() {
  // Null when no engine exists, which lets the Time getters return neutral defaults instead of
  // throwing as Engine::Current does.
  return g_current ? &g_current->clock() : nullptr;
}

float Time::time() {
  auto* c = Clk();
  // Inside a fixed step the fixed clock is reported, so the same code gets consistent values from
  // Update and FixedUpdate; deltaTime switches in the same way.
  return c ? static_cast<float>(c->inFixedStep ? c->fixedTime : c->time) : 0.f;
}
float Time::deltaTime() {
  auto* c = Clk();
  return c ? (c->inFixedStep ? c->fixedDeltaTime : c->deltaTime) : 0.f;
}
float Time::unscaledTime() {
  auto* c = Clk();
  return c ? static_cast<float>(c->unscaledTime) : 0.f;
}
float Time::unscaledDeltaTime() {
  auto* c = Clk();
  return c ? c->unscaledDeltaTime : 0.f;
}
float Time::fixedDeltaTime() {
  auto* c = Clk();
  return c ? c->fixedDeltaTime : 0.02f;
}
void Time::setFixedDeltaTime(float dt) {
  // Zero and negative steps are ignored, because the accumulator loop in Frame needs a positive
  // step to make progress.
  if (auto* c = Clk(); c && dt > 0) c->fixedDeltaTime = dt;
}
float Time::fixedTime() {
  auto* c = Clk();
  return c ? static_cast<float>(c->fixedTime) : 0.f;
}
float Time::timeScale() {
  auto* c = Clk();
  return c ? c->timeScale : 1.f;
}
void Time::setTimeScale(float s) {
  // Negative scales become 0. At 0 deltaTime is 0, so scaled time stands still while unscaledTime
  // goes on.
  if (auto* c = Clk()) c->timeScale = std::max(0.f, s);
}
int Time::frameCount() {
  auto* c = Clk();
  return c ? c->frameCount : 0;
}
double Time::realtimeSinceStartup() {
  auto* c = Clk();
  // Read from the real clock on each call, so it advances even within a frame, unlike the other
  // times.
  return c ? NowSeconds() - c->realtimeStart : 0.0;
}
bool Time::inFixedTimeStep() {
  auto* c = Clk();
  return c && c->inFixedStep;
}

// ---- Engine

Engine::Engine(EngineOptions options) : options_(options) {
  clock_.fixedDeltaTime = options.fixedDeltaTime;
  clock_.maximumDeltaTime = options.maximumDeltaTime;
  clock_.realtimeStart = NowSeconds();
  previous_ = g_current;
  g_current = this;
}

Engine::~Engine() {
  // After Quit the objects have already been torn down. Otherwise they are destroyed here, without
  // OnApplicationQuit being sent.
  if (!quit_) {
    quit_ = true;
    std::vector<GameObject*> roots;
    for (auto& go : objects_)
      if (!go->transform()->parent()) roots.push_back(go.get());
    for (GameObject* r : roots)
      if (r->life()->object && !r->IsPendingDestroy()) DestroyGameObjectTree(r);
  }
  objects_.clear();
  // Restored last, so hooks that run during the teardown above still find this engine through
  // Current().
  g_current = previous_;
}

Engine& Engine::Current() {
  if (!g_current) throw std::logic_error("no engine is running");
  return *g_current;
}

Engine* Engine::CurrentOrNull() {
  return g_current;
}

size_t Engine::componentCount() const {
  // Destroyed components leave null entries in the registry until Compact, so those are
  // subtracted.
  return registry_.size() - registryHoles_;
}

GameObject* Engine::NewGameObject(const std::string& name) {
  std::unique_ptr<GameObject> go(new GameObject());  // GameObject's constructor is private
  go->name_ = name;
  // Stamps the scene active now; DoLoadScene therefore sets activeScene_ before it builds.
  go->sceneIndex_ = activeScene_;
  GameObject* raw = go.get();
  objects_.push_back(std::move(go));
  auto t = MakeComponent<Transform>();
  // Set before Attach, so the object already knows its transform when the component is attached.
  raw->transform_ = t.get();
  raw->Attach(std::move(t));
  raw->transform_->setName(name);
  return raw;
}

void Engine::Register(Component* c) {
  // The component stores its own position, which lets DestroyComponentNow blank the entry without
  // a search.
  c->registryIndex_ = static_cast<int32_t>(registry_.size());
  registry_.push_back(c);
  ++registryChanges_;
  for (int h = 0; h < kHookLists; ++h) {
    // Bit h of frameHooks_ says whether the component belongs in hook list h; components without a
    // given hook cost nothing in that pass.
    if (!(c->frameHooks_ & (1 << h))) continue;
    c->hookIndex_[h] = static_cast<int32_t>(hookLists_[h].size());
    hookLists_[h].push_back(c);
  }
  if (c->name().empty() && c->gameObject()) c->setName(c->gameObject()->name());
}

void Engine::BeginAwakeBatch() {
  // Batches nest: activations are held back until the outermost EndAwakeBatch brings the depth to
  // 0.
  ++awakeBatchDepth_;
}

void Engine::EndAwakeBatch() {
  // An unmatched call at depth 0 does nothing, and an inner call just lowers the depth.
  if (awakeBatchDepth_ == 0 || --awakeBatchDepth_ > 0) return;
  std::vector<Component*> batch;
  // The depth is 0 by now, so components created by the hooks below are activated at once and do
  // not join this batch.
  batch.swap(awakeBatch_);
  std::vector<std::shared_ptr<ObjectLife>> lives;
  lives.reserve(batch.size());
  for (Component* c : batch) lives.push_back(c->life());
  // Awake of every component first, then OnEnable, as a template is brought to life as a whole.
  for (auto& l : lives) {
    auto* c = static_cast<Component*>(l->object);
    // An Awake earlier in the loop may have destroyed, woken or deactivated this component, so its
    // state is checked again just before its turn.
    if (!c || c->IsPendingDestroy() || c->awoken_ || !c->gameObject()->activeInHierarchy())
      continue;
    c->awoken_ = true;
    Guarded(c, "Awake", [&] { c->Awake(); });
  }
  // Second pass: these components are awake, so ActivateComponent goes on to OnEnable and queues
  // Start. One that is still inactive is turned away there.
  for (auto& l : lives) {
    auto* c = static_cast<Component*>(l->object);
    if (c && !c->IsPendingDestroy()) ActivateComponent(c);
  }
}

// Brings a component as far as its state allows: Awake once, OnEnable once per enabling, then a
// place in the Start queue. It can be called repeatedly, since flags record the stages already
// done.
void Engine::ActivateComponent(Component* c) {
  if (awakeBatchDepth_ > 0 && !c->awoken_) {
    awakeBatch_.push_back(c);
    return;
  }
  GameObject* go = c->gameObject();
  if (!go->activeInHierarchy() || c->IsPendingDestroy()) return;
  if (!c->awoken_) {
    // Set before the call, so an Awake that activates its own object again does not run twice.
    c->awoken_ = true;
    Guarded(c, "Awake", [&] { c->Awake(); });
    // Awake may have destroyed the component or switched its object off; OnEnable must not follow
    // then.
    if (c->IsPendingDestroy() || !go->activeInHierarchy()) return;
  }
  if (c->enabled_ && !c->enabledCalled_) {
    c->enabledCalled_ = true;
    Guarded(c, "OnEnable", [&] { c->OnEnable(); });
  }
  // The same component may be queued twice, for example after being disabled and enabled before
  // its first Start; RunStarts skips the second entry through started_.
  if (c->enabled_ && !c->started_) pendingStart_.emplace_back(c);
}

void Engine::ComponentEnabledChanged(Component* c, bool nowEnabled) {
  // On an inactive object the change has no immediate effect; RunActivationHooks calls the hooks
  // when the object becomes active.
  if (!c->gameObject() || !c->gameObject()->activeInHierarchy()) return;
  if (nowEnabled) {
    ActivateComponent(c);
  } else if (c->enabledCalled_) {
    // OnDisable is paired with an earlier OnEnable through this flag, so a component that was
    // never enabled gets none.
    c->enabledCalled_ = false;
    Guarded(c, "OnDisable", [&] { c->OnDisable(); });
  }
}

void Engine::SetSubtreeActiveFlag(GameObject* go, bool nowActive) {
  // The recursion stops at a child that is switched off itself: its whole branch stays inactive
  // even when the parent becomes active.
  go->activeInHierarchy_ = nowActive;
  for (Transform* ch : go->transform()->children())
    if (ch->gameObject()->activeSelf()) SetSubtreeActiveFlag(ch->gameObject(), nowActive);
}

void Engine::OnHierarchyActiveChanged(GameObject* go, bool nowActive) {
  // Flags first, so hooks see the whole subtree's new state.
  SetSubtreeActiveFlag(go, nowActive);
  RunActivationHooks(go, nowActive);
}

void Engine::RunActivationHooks(GameObject* go, bool nowActive) {
  // Components of this object, then of children that are themselves active.
  std::vector<std::shared_ptr<ObjectLife>> comps;
  // Life records instead of pointers, because a hook may destroy its sibling components.
  for (auto& c : go->components_) comps.push_back(c->life());
  for (auto& l : comps) {
    auto* c = static_cast<Component*>(l->object);
    if (!c || c->IsPendingDestroy()) continue;
    if (nowActive) {
      ActivateComponent(c);
    } else if (c->enabledCalled_) {
      c->enabledCalled_ = false;
      Guarded(c, "OnDisable", [&] { c->OnDisable(); });
    }
  }
  // Raised after this object's own OnDisable calls and before those of its children.
  if (!nowActive) objectDeactivated_.Invoke(go);
  // Copied as handles, since hooks may reparent or destroy children while this loop runs.
  std::vector<Handle<Transform>> kids(go->transform()->children().begin(),
                                      go->transform()->children().end());
  for (auto& k : kids)
    if (k && k->gameObject()->activeSelf()) RunActivationHooks(k->gameObject(), nowActive);
}

// A positive delay counts in scaled game time: 0.5 requested at time 2 falls due at 2.5, and does
// not advance while timeScale is 0. Zero or negative delays wait for the next FlushDestroys.
void Engine::DestroyLater(Object* obj, float delay) {
  if (delay > 0)
    delayedDestroys_.push_back({obj->life(), clock_.time + delay});
  else
    endOfFrameDestroys_.push_back(obj->life());
}

void Engine::DestroyNow(Object* obj) {
  if (!obj || obj->pendingDestroy_) return;
  if (auto* go = dynamic_cast<GameObject*>(obj)) {
    // Transform is tested before Component because it is one too; destroying it takes its whole
    // GameObject and children along.
    DestroyGameObjectTree(go);
  } else if (auto* t = dynamic_cast<Transform*>(obj)) {
    DestroyGameObjectTree(t->gameObject());
  } else if (auto* c = dynamic_cast<Component*>(obj)) {
    DestroyComponentNow(c, true);
  }
}

// Pass removeFromOwner as false when the owner is being destroyed as well: the component then
// stays in the owner's list and is freed with it.
void Engine::DestroyComponentNow(Component* c, bool removeFromOwner) {
  if (c->pendingDestroy_) return;
  // Set before any hook runs, so a hook that destroys the same component again returns at the
  // check above.
  c->pendingDestroy_ = true;
  // A component still waiting in an open awake batch must not be left there dangling.
  if (awakeBatchDepth_ > 0 && !c->awoken_) std::erase(awakeBatch_, c);
  if (c->enabledCalled_) {
    c->enabledCalled_ = false;
    Guarded(c, "OnDisable", [&] { c->OnDisable(); });
  }
  // A component that never had Awake gets no OnDestroy either.
  if (c->awoken_) Guarded(c, "OnDestroy", [&] { c->OnDestroy(); });
  for (auto& w : c->ownedSlots_)
    if (auto s = w.lock()) s->live = false;
  componentDestroyed_.Invoke(c);
  if (c->registryIndex_ >= 0) {
    // Blanked, not erased, so loops over the registry keep their positions; Compact reclaims the
    // entry later.
    registry_[c->registryIndex_] = nullptr;
    ++registryHoles_;
    ++registryChanges_;
    c->registryIndex_ = -1;
  }
  for (int h = 0; h < kHookLists; ++h) {
    if (c->hookIndex_[h] < 0) continue;
    hookLists_[h][c->hookIndex_[h]] = nullptr;
    c->hookIndex_[h] = -1;
    ++hookHoles_;
  }
  // From here on, snapshots and queued destroys holding this life record see that the component is
  // gone.
  c->life_->object = nullptr;
  if (removeFromOwner) {
    auto& v = c->gameObject()->components_;
    auto it = std::find_if(v.begin(), v.end(), [&](auto& p) { return p.get() == c; });
    if (it != v.end()) {
      // Moved out before erasing, so the component's destructor runs when the owner's list is
      // already consistent.
      std::unique_ptr<Component> doomed = std::move(*it);
      v.erase(it);
    }
  }
}

void Engine::DestroyGameObjectTree(GameObject* root) {
  // Collect the subtree first: hooks may reparent or destroy things while we go.
  std::vector<GameObject*> tree;
  std::vector<GameObject*> stack{root};
  while (!stack.empty()) {
    GameObject* g = stack.back();
    stack.pop_back();
    if (g->pendingDestroy_) continue;
    // Marking while collecting makes a destroy request for any object of this tree, made by a hook
    // below, a no-op.
    g->pendingDestroy_ = true;
    tree.push_back(g);
    for (Transform* ch : g->transform()->children()) stack.push_back(ch->gameObject());
  }
  for (GameObject* g : tree) {
    // Snapshot: OnDestroy may add components, which then die with the object.
    for (size_t i = 0; i < g->components_.size(); ++i) {
      Component* c = g->components_[i].get();
      if (!c->pendingDestroy_) DestroyComponentNow(c, false);
    }
  }
  // Detaches the root, so a surviving parent keeps no pointer to a dead child.
  if (Transform* p = root->transform()->parent()) std::erase(p->children_, root->transform());
  root->transform()->parent_ = nullptr;
  for (GameObject* g : tree) g->life_->object = nullptr;
  std::erase_if(objects_, [](const std::unique_ptr<GameObject>& g) { return g->pendingDestroy_; });
}

void Engine::FlushDestroys() {
  // Deferred destroys may request more; run until nothing is left for this frame.
  for (int guard = 0; guard < 16 && !endOfFrameDestroys_.empty(); ++guard) {
    std::vector<std::shared_ptr<ObjectLife>> now;
    // Swapped out so that destroys requested by hooks go to a fresh list for the next round. After
    // 16 rounds the rest stays queued for the next frame, which stops an endless chain from
    // hanging the loop.
    now.swap(endOfFrameDestroys_);
    for (auto& l : now)
      if (l->object) DestroyNow(l->object);
  }
  if (!delayedDestroys_.empty()) {
    // Due entries are collected first, because the hooks run by DestroyNow may add to
    // delayedDestroys_, which must not change during erase_if.
    std::vector<DelayedDestroy> due;
    std::erase_if(delayedDestroys_, [&](const DelayedDestroy& d) {
      if (!d.life->object) return true;
      if (d.at <= clock_.time) {
        due.push_back(d);
        return true;
      }
      return false;
    });
    for (auto& d : due)
      if (d.life->object) DestroyNow(d.life->object);
  }
}

void Engine::Compact() {
  if (hookHoles_ > 0) {
    // Order kept: the hooks run in creation order.
    for (int h = 0; h < kHookLists; ++h) {
      auto& list = hookLists_[h];
      size_t w = 0;
      for (Component* c : list) {
        if (!c) continue;
        // The stored index follows the component to its new place; a stale one would make a later
        // destroy blank another component's entry.
        c->hookIndex_[h] = static_cast<int32_t>(w);
        list[w++] = c;
      }
      list.resize(w);
    }
    hookHoles_ = 0;
  }
  // The registry is packed once at least a quarter of it is holes: with 100 entries, 24 holes give
  // 96 and wait, 25 give 100 and compact.
  if (registryHoles_ == 0 || registryHoles_ * 4 < registry_.size()) return;
  size_t w = 0;
  for (size_t r = 0; r < registry_.size(); ++r) {
    if (!registry_[r]) continue;
    registry_[w] = registry_[r];
    registry_[w]->registryIndex_ = static_cast<int32_t>(w);
    ++w;
  }
  registry_.resize(w);
  registryHoles_ = 0;
  ++registryChanges_;
}

int Engine::NextTypeSlot() {
  // One counter for the process, so a type's slot number means the same in each engine's scans_.
  static int next = 0;
  return next++;
}

// Caches which components cast to a type, and rebuilds the cache when registryChanges_ has moved
// since the last scan. Anything that alters the registry must raise that counter, or lookups
// return destroyed components.
const Engine::TypeScan& Engine::ScanOf(int slot, void* (*cast)(Component*)) const {
  if (static_cast<size_t>(slot) >= scans_.size()) scans_.resize(static_cast<size_t>(slot) + 1);
  TypeScan& s = scans_[static_cast<size_t>(slot)];
  if (s.changes == registryChanges_) return s;
  s.changes = registryChanges_;
  s.components.clear();
  s.cast.clear();
  for (Component* c : registry_)
    if (c)
      if (void* t = cast(c)) {
        s.components.push_back(c);
        // The cast pointer is stored beside its component at the same index, as it can differ from
        // the Component pointer under multiple inheritance.
        s.cast.push_back(t);
      }
  return s;
}

int Engine::AddSystem(EnginePhase phase, std::function<void()> fn, int order) {
  auto& v = systems_[static_cast<int>(phase)];
  int id = nextSystemId_++;
  System s{id, order, std::move(fn)};
  // Inserts after systems of equal order, so these run in the order they were added: a new 0 among
  // 0, 0, 10 goes to index 2.
  auto it = std::upper_bound(v.begin(), v.end(), order,
                             [](int o, const System& x) { return o < x.order; });
  v.insert(it, std::move(s));
  return id;
}

void Engine::RemoveSystem(int id) {
  for (int p = 0; p < kPhases; ++p)
    for (auto& s : systems_[p])
      if (s.id == id) {
        // Emptied, not erased, as the list may be in the middle of a run; RunSystems drops the
        // entry after its loop.
        s.fn = nullptr;
        systemsRemoved_[p] = true;
      }
}

void Engine::RunSystems(EnginePhase phase) {
  const int p = static_cast<int>(phase);
  auto& v = systems_[p];
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].fn) continue;
    // A copy: the system may remove itself (or add others, moving the list) while it runs.
    auto fn = v[i].fn;
    try {
      fn();
    } catch (const std::exception& e) {
      Debug::LogException(std::string("engine system threw: ") + e.what());
    }
  }
  if (systemsRemoved_[p]) {
    std::erase_if(v, [](const System& s) { return !s.fn; });
    systemsRemoved_[p] = false;
  }
}

void Engine::RunStarts() {
  for (int guard = 0; guard < 64 && !pendingStart_.empty(); ++guard) {
    std::vector<Handle<Component>> now;
    // A Start may create further components; they land in the emptied queue and start in the next
    // round of this call, up to 64 rounds.
    now.swap(pendingStart_);
    for (auto& h : now) {
      Component* c = h.Get();
      // A component disabled before its turn is dropped here, and ActivateComponent queues it
      // again when it is enabled.
      if (!c || c->IsPendingDestroy() || c->started_ || !c->isActiveAndEnabled()) continue;
      c->started_ = true;
      Guarded(c, "Start", [&] { c->Start(); });
    }
  }
}

// Components added by a hook wait for the next pass; the list may grow (and move) meanwhile.
#define ENGINE_FOR_EACH_READY(HOOK)                                   \
  do {                                                                \
    auto& list = hookLists_[k##HOOK##List];                           \
    size_t n = list.size();                                           \
    for (size_t i = 0; i < n; ++i) {                                  \
      Component* c = list[i];                                         \
      if (!c || !c->started_ || !c->enabled_ || c->pendingDestroy_ || \
          !c->gameObject_->activeInHierarchy_)                        \
        continue;                                                     \
      Guarded(c, #HOOK, [&] { c->HOOK(); });                          \
    }                                                                 \
  } while (0)

void Engine::FixedStep() {
  // Held for the whole step, so hooks and systems below read the fixed clock through Time.
  clock_.inFixedStep = true;
  clock_.fixedTime += clock_.fixedDeltaTime;
  RunStarts();
  ENGINE_FOR_EACH_READY(FixedUpdate);
  RunSystems(EnginePhase::FixedUpdate);
  RunSystems(EnginePhase::Physics);
  clock_.inFixedStep = false;
}

void Engine::Frame(float unscaledDelta) {
  if (quit_) return;
  inFrame_ = true;
  // Negative input counts as 0, so time never runs backwards.
  unscaledDelta = std::max(0.f, unscaledDelta);
  // Limits how many fixed steps a long stall can trigger. With a maximum of 0.1, a 2 second stall
  // moves game time by 0.1 at scale 1, while unscaledTime gains the full 2.
  float clamped = std::min(unscaledDelta, clock_.maximumDeltaTime);
  clock_.unscaledDeltaTime = unscaledDelta;
  clock_.unscaledTime += unscaledDelta;
  clock_.deltaTime = clamped * clock_.timeScale;
  clock_.frameCount++;

  RunSystems(EnginePhase::FrameStart);

  // Left-over time carries into the next frame: with a 0.02 step, a 0.05 frame runs two steps and
  // keeps 0.01; the next 0.05 frame makes 0.06 and runs three.
  clock_.accumulator += static_cast<double>(clock_.deltaTime);
  // The fixed clock never runs ahead of the frame clock; a tiny epsilon absorbs float drift.
  while (clock_.accumulator + 1e-7 >= clock_.fixedDeltaTime && clock_.fixedDeltaTime > 0) {
    clock_.accumulator -= clock_.fixedDeltaTime;
    FixedStep();
  }
  // Advanced after the fixed steps, so FrameStart systems still see the previous frame's time.
  clock_.time += clock_.deltaTime;

  // Needed again here, because a frame may run no fixed step, and the steps or systems may have
  // created components.
  RunStarts();
  ENGINE_FOR_EACH_READY(Update);
  RunSystems(EnginePhase::Update);
  RunSystems(EnginePhase::Tweens);
  ENGINE_FOR_EACH_READY(LateUpdate);
  RunSystems(EnginePhase::Render);

  // After Render, so an object destroyed with no delay during Update is still there for this
  // frame's Render systems.
  FlushDestroys();
  if (pendingScene_ >= 0) {
    int s = pendingScene_;
    // Cleared before loading: a LoadScene call made while this scene is being built is then kept
    // for the next frame.
    pendingScene_ = -1;
    DoLoadScene(s);
  }
  RunSystems(EnginePhase::FrameEnd);
  // Indexes are rewritten here, so this has to wait until the hook loops of the frame have
  // finished.
  Compact();
  inFrame_ = false;
  if (quitRequested_) Quit();
}

#undef ENGINE_FOR_EACH_READY

void Engine::RunFrames(int n, float dt) {
  for (int i = 0; i < n && !quit_; ++i) Frame(dt);
}

void Engine::RegisterScene(int buildIndex, std::string name, std::function<void()> build) {
  // Registering the same build index again replaces the earlier scene.
  scenes_[buildIndex] = {std::move(name), std::move(build)};
}

void Engine::RegisterBeforeSceneLoad(std::function<void()> fn) {
  BeforeSceneHooks().push_back(std::move(fn));
}

void Engine::LoadScene(int buildIndex) {
  if (!scenes_.count(buildIndex)) {
    Debug::LogError("Scene with build index " + std::to_string(buildIndex) +
                    " is not in the build");
    return;
  }
  // During a frame the load waits until after FlushDestroys, and the last request of the frame
  // wins. Outside a frame it happens before this call returns.
  if (inFrame_)
    pendingScene_ = buildIndex;
  else
    DoLoadScene(buildIndex);
}

std::string Engine::activeSceneName() const {
  auto it = scenes_.find(activeScene_);
  return it == scenes_.end() ? std::string() : it->second.name;
}

void Engine::DoLoadScene(int index) {
  if (!beforeSceneDone_) {
    // The hooks run once per engine, before its first scene. The flag is set first, so a hook that
    // loads a scene does not start them again.
    beforeSceneDone_ = true;
    for (auto& h : BeforeSceneHooks()) {
      try {
        h();
      } catch (const std::exception& e) {
        Debug::LogException(std::string("before-scene hook threw: ") + e.what());
      }
    }
  }
  // Just roots are collected, since children go with them; dontDestroyOnLoad_ therefore counts on
  // the root alone.
  std::vector<std::shared_ptr<ObjectLife>> doomed;
  for (auto& go : objects_)
    if (!go->transform()->parent() && !go->dontDestroyOnLoad_ && !go->pendingDestroy_)
      doomed.push_back(go->life());
  for (auto& l : doomed)
    if (l->object) DestroyNow(l->object);
  // Changed between teardown and build: hooks of the old scene still see the old index, and new
  // objects get the new one.
  activeScene_ = index;
  auto& entry = scenes_[index];
  if (entry.build) {
    // Holds Awake back until the scene is fully built, so components can find each other whatever
    // order they were created in.
    BeginAwakeBatch();
    try {
      entry.build();
    } catch (const std::exception& e) {
      // A failed build is logged and loading continues: what was built so far is awakened, and
      // sceneLoaded_ is still raised.
      Debug::LogException("building scene " + entry.name + " threw: " + e.what());
    }
    EndAwakeBatch();
  }
  sceneLoaded_.Invoke(index);
}

void Engine::SendToAll(void (Component::*hook)()) {
  // The count is taken once, so components added by a hook do not get this call. Disabled
  // components do, as long as they are awake.
  size_t n = registry_.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = registry_[i];
    if (!c || c->pendingDestroy_ || !c->awoken_) continue;
    Guarded(c, "application hook", [&] { (c->*hook)(); });
  }
}

void Engine::SetPaused(bool paused) {
  // Repeating the current state sends nothing, so components see alternating pause and resume
  // calls.
  if (paused_ == paused) return;
  paused_ = paused;
  size_t n = registry_.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = registry_[i];
    if (!c || c->pendingDestroy_ || !c->awoken_) continue;
    Guarded(c, "OnApplicationPause", [&] { c->OnApplicationPause(paused); });
  }
}

void Engine::Quit() {
  if (quit_) return;
  // Sent while the objects still exist, so the hooks can reach other components; destruction
  // follows.
  SendToAll(&Component::OnApplicationQuit);
  quit_ = true;
  std::vector<std::shared_ptr<ObjectLife>> roots;
  for (auto& go : objects_)
    if (!go->transform()->parent()) roots.push_back(go->life());
  for (auto& l : roots)
    if (l->object) DestroyNow(l->object);
}

// ---- Layers

namespace {
struct LayerTable {
  // Layers without a name here keep an empty string, which NameToLayer treats as absent.
  std::string names[LayerMask::kMaxLayers];
  LayerTable() {
    names[0] = "Default";
    names[1] = "TransparentFX";
    names[2] = "Ignore Raycast";
    names[4] = "Water";
    names[5] = "UI";
    names[8] = "Free";
    names[9] = "UserMovement";
    names[10] = "NoCollision";
    names[11] = "ClickLayer";
    names[12] = "BackGroundLayer";
  }
};
const LayerTable& Layers() {
  static LayerTable t;
  return t;
}
}  // namespace

int LayerMask::NameToLayer(const std::string& name) {
  for (int i = 0; i < kMaxLayers; ++i)
    if (!Layers().names[i].empty() && Layers().names[i] == name) return i;
  // An unknown or empty name gives -1, which must be checked before it is used in a shift.
  return -1;
}

std::string LayerMask::LayerToName(int layer) {
  // Out-of-range layers give an empty string, the same answer as a layer without a name.
  if (layer < 0 || layer >= kMaxLayers) return {};
  return Layers().names[layer];
}

int LayerMask::GetMask(std::initializer_list<const char*> names) {
  int mask = 0;
  for (const char* n : names) {
    int l = NameToLayer(n);
    // Unknown names are skipped. "Default" and "UI" are layers 0 and 5, giving 1 | 32 = 33.
    if (l >= 0) mask |= 1 << l;
  }
  return mask;
}

}  // namespace platform
