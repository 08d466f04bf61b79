/*
 * Pins down the life cycle of objects and components: hook order, activation, destruction, scene
 * loading, lookup, events, time, transforms and camera projection. Most tests attach components
 * that append "id.Hook" lines to one global log, step the engine by hand with chosen frame times,
 * and compare the log with the exact expected order. The fixture owns a new engine for each test
 * and clears the log first. Handles are used wherever an object may die, since they can still be
 * asked whether it is alive when a raw pointer can no longer be used.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/engine/engine.h"

using namespace platform;

namespace {
std::vector<std::string> g_log;

// Logs each hook under its id, so one log shows the order across several components as well as
// within one.
struct Recorder : Component {
  std::string id;
  explicit Recorder(std::string i = "r") : id(std::move(i)) {}
  void Awake() override { g_log.push_back(id + ".Awake"); }
  void OnEnable() override { g_log.push_back(id + ".OnEnable"); }
  void Start() override { g_log.push_back(id + ".Start"); }
  void FixedUpdate() override { g_log.push_back(id + ".FixedUpdate"); }
  void Update() override { g_log.push_back(id + ".Update"); }
  void LateUpdate() override { g_log.push_back(id + ".LateUpdate"); }
  void OnDisable() override { g_log.push_back(id + ".OnDisable"); }
  void OnDestroy() override { g_log.push_back(id + ".OnDestroy"); }
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log.clear(); }
  Engine engine;
};
}  // namespace

TEST_F(EngineTest, HookOrderStartsBeforeFirstFixedUpdate) {
  auto* go = GameObject::Create("a");
  go->AddComponent<Recorder>("a");
  // Awake and OnEnable run inside AddComponent, before any frame; Start waits for the first frame.
  EXPECT_EQ(g_log, (std::vector<std::string>{"a.Awake", "a.OnEnable"}));
  g_log.clear();
  engine.Frame(0.02f);  // exactly one fixed step
  EXPECT_EQ(g_log,
            (std::vector<std::string>{"a.Start", "a.FixedUpdate", "a.Update", "a.LateUpdate"}));
  g_log.clear();
  Object::Destroy(go);
  // Destroy takes effect late in the frame: the object still gets Update and LateUpdate, then
  // OnDisable and OnDestroy. A frame time of 0 adds no fixed step.
  engine.Frame(0.0f);
  EXPECT_EQ(g_log,
            (std::vector<std::string>{"a.Update", "a.LateUpdate", "a.OnDisable", "a.OnDestroy"}));
}

TEST_F(EngineTest, TemplateBatchAwakesEveryComponentBeforeAnyOnEnable) {
  // Inside a batch the hooks are held back. EndAwakeBatch then runs every Awake before the first
  // OnEnable, so an OnEnable may rely on other objects of the batch being awake.
  engine.BeginAwakeBatch();
  auto* a = GameObject::Create("a");
  auto* b = GameObject::Create("b");
  b->transform()->SetParent(a->transform());
  a->AddComponent<Recorder>("a");
  b->AddComponent<Recorder>("b");
  EXPECT_TRUE(g_log.empty());
  engine.EndAwakeBatch();
  EXPECT_EQ(g_log, (std::vector<std::string>{"a.Awake", "b.Awake", "a.OnEnable", "b.OnEnable"}));
}

TEST_F(EngineTest, InactiveObjectAwakesOnActivationAndDisablesWithParent) {
  auto* parent = GameObject::Create("p");
  auto* child = GameObject::Create("c");
  child->transform()->SetParent(parent->transform());
  parent->SetActive(false);
  // The child is active itself but its parent is not, so adding the component runs nothing until
  // the parent is activated.
  child->AddComponent<Recorder>("c");
  EXPECT_TRUE(g_log.empty());
  parent->SetActive(true);
  EXPECT_EQ(g_log, (std::vector<std::string>{"c.Awake", "c.OnEnable"}));
  g_log.clear();
  parent->SetActive(false);
  EXPECT_EQ(g_log, (std::vector<std::string>{"c.OnDisable"}));
  // Deactivating the parent changes the state in the hierarchy and leaves the child's own flag
  // alone, so the child returns when the parent does.
  EXPECT_FALSE(child->activeInHierarchy());
  EXPECT_TRUE(child->activeSelf());
}

// Removes its own object while the engine is still inside its Update call, either at once or
// deferred.
struct SelfDestroyer : Component {
  bool immediate = false;
  int updates = 0;
  void Update() override {
    ++updates;
    if (immediate)
      Object::DestroyImmediate(gameObject());
    else
      Object::Destroy(gameObject());
  }
};

TEST_F(EngineTest, DestroyFromInsideHookIsSafeBothWays) {
  for (bool immediate : {false, true}) {
    auto* go = GameObject::Create("x");
    auto* s = go->AddComponent<SelfDestroyer>();
    s->immediate = immediate;
    // Created after the self-destroyer, so it comes later in the update order; it must survive a
    // removal that happens while the loop is running.
    auto* other = GameObject::Create("y")->AddComponent<Recorder>("y");
    Handle<SelfDestroyer> h(s);
    Handle<Recorder> ho(other);
    engine.Frame(0.01f);
    EXPECT_FALSE(h.IsAlive()) << immediate;
    EXPECT_TRUE(h == nullptr);
    EXPECT_TRUE(ho.IsAlive());
    // Removes the bystander so that the second round does not start with leftovers from the first.
    Object::DestroyImmediate(other->gameObject());
    EXPECT_FALSE(ho.IsAlive());
  }
}

// Types that override only some frame hooks, one that inherits them, and one whose override the
// engine cannot name (private): the frame loops skip what a type lacks, and nothing else.
struct OnlyLate : Component {
  std::string id;
  explicit OnlyLate(std::string i = "late") : id(std::move(i)) {}
  void LateUpdate() override { g_log.push_back(id + ".LateUpdate"); }
};
struct InheritsHooks : Recorder {
  using Recorder::Recorder;
};
class PrivateUpdate : public Component {
 public:
  std::string id = "private";

 private:
  void Update() override { g_log.push_back(id + ".Update"); }
};
struct NoHooks : Component {};
// Adds a component during its Update; the newcomer first runs in the next frame.
struct Spawner : Component {
  bool spawned = false;
  void Update() override {
    g_log.push_back("spawner.Update");
    // std::exchange returns the old flag and sets it in one step, so the spawn happens in the
    // first Update and not again.
    if (!std::exchange(spawned, true)) GameObject::Create("n")->AddComponent<Recorder>("n");
  }
};

TEST_F(EngineTest, FrameHooksRunInCreationOrderOnlyForTypesThatHaveThem) {
  GameObject::Create("a")->AddComponent<Recorder>("a");
  GameObject::Create("n0")->AddComponent<NoHooks>();
  auto* late = GameObject::Create("l")->AddComponent<OnlyLate>("l");
  GameObject::Create("i")->AddComponent<InheritsHooks>("i");
  GameObject::Create("p")->AddComponent<PrivateUpdate>();
  // Built without the type in view (as a loader might): assumed to have every hook.
  GameObject::Create("u")->AddComponent(std::make_unique<Recorder>("u"));
  engine.Frame(0.f);  // the Starts
  g_log.clear();
  // One step of 0.02 s gives one FixedUpdate. The hooks run phase by phase, and within a phase in
  // creation order.
  engine.Frame(0.02f);
  EXPECT_EQ(g_log,
            (std::vector<std::string>{"a.FixedUpdate", "i.FixedUpdate", "u.FixedUpdate", "a.Update",
                                      "i.Update", "private.Update", "u.Update", "a.LateUpdate",
                                      "l.LateUpdate", "i.LateUpdate", "u.LateUpdate"}));

  // Disabled and enabled again it keeps its place; destroyed ones leave no gap behind.
  late->setEnabled(false);
  g_log.clear();
  engine.Frame(0.f);
  EXPECT_EQ(g_log, (std::vector<std::string>{"a.Update", "i.Update", "private.Update", "u.Update",
                                             "a.LateUpdate", "i.LateUpdate", "u.LateUpdate"}));
  late->setEnabled(true);
  Object::DestroyImmediate(GameObject::Find("i"));
  Object::DestroyImmediate(GameObject::Find("a"));
  engine.Frame(0.f);  // compacts the lists
  g_log.clear();
  // Goes to the end of the LateUpdate list, while the re-enabled "l" keeps its earlier place ahead
  // of "u".
  GameObject::Create("z")->AddComponent<OnlyLate>("z");
  engine.Frame(0.f);
  EXPECT_EQ(g_log, (std::vector<std::string>{"private.Update", "u.Update", "l.LateUpdate",
                                             "u.LateUpdate", "z.LateUpdate"}));

  g_log.clear();
  GameObject::Create("s")->AddComponent<Spawner>();
  engine.Frame(0.f);
  engine.Frame(0.f);
  // Keeps the Update lines alone. LateUpdate lines do not match, because the suffix includes the
  // dot. The newcomer "n" is absent from the first frame and last in the second.
  std::vector<std::string> updates;
  for (const std::string& line : g_log)
    if (line.ends_with(".Update")) updates.push_back(line);
  EXPECT_EQ(updates,
            (std::vector<std::string>{"private.Update", "u.Update", "spawner.Update",
                                      "private.Update", "u.Update", "spawner.Update", "n.Update"}));
}

TEST_F(EngineTest, DestroyWithDelayWaitsScaledTime) {
  auto* go = GameObject::Create("x");
  Handle<GameObject> h(go);
  // 20 frames of 0.02 s make 0.4 s, short of the delay; 6 more make 0.52 s, past it.
  Object::Destroy(go, 0.5f);
  engine.RunFrames(20, 0.02f);
  EXPECT_TRUE(h.IsAlive());
  engine.RunFrames(6, 0.02f);
  EXPECT_FALSE(h.IsAlive());
}

TEST_F(EngineTest, ChildrenDieWithParentAndHandlesReportIt) {
  auto* p = GameObject::Create("p");
  auto* c = GameObject::Create("c");
  c->transform()->SetParent(p->transform());
  auto* r = c->AddComponent<Recorder>("c");
  Handle<Recorder> hr(r);
  Handle<GameObject> hc(c);
  Object::DestroyImmediate(p);
  EXPECT_FALSE(hr.IsAlive());
  EXPECT_FALSE(hc.IsAlive());
  EXPECT_EQ(g_log.back(), "c.OnDestroy");
  EXPECT_EQ(engine.objects().size(), 0u);
}

TEST_F(EngineTest, EventTokenEndsWithOwnerComponent) {
  Event<int> ev;
  std::vector<int> seen;
  auto* owner = GameObject::Create("o")->AddComponent<Recorder>("o");
  // This subscription is tied to the owner, so its token can be dropped: destroying the owner ends
  // it. Invoke(1) gives 1 and 10, Invoke(2) gives just 20 from the plain one, and Invoke(3)
  // reaches nobody.
  ev.Subscribe(owner, [&](int v) { seen.push_back(v); });
  EventToken plain = ev.Subscribe([&](int v) { seen.push_back(v * 10); });
  ev.Invoke(1);
  Object::DestroyImmediate(owner->gameObject());
  ev.Invoke(2);
  plain.Unsubscribe();
  ev.Invoke(3);
  EXPECT_EQ(seen, (std::vector<int>{1, 10, 20}));
  EXPECT_EQ(ev.SubscriberCount(), 0u);
}

TEST_F(EngineTest, EventHandlersRunInOrderAndSurviveThrowsAndSelfRemoval) {
  Event<> ev;
  std::vector<int> order;
  EventToken second;
  ev.Subscribe([&] {
    order.push_back(1);
    // The exception must neither leave Invoke nor keep the next handler from running.
    throw std::runtime_error("boom");
  });
  // The handler captures the token by reference, so by the time it runs it sees the assigned token
  // and can remove itself during its own call. The first Invoke gives 1, 2 and the second 1, 3.
  second = ev.Subscribe([&] {
    order.push_back(2);
    second.Unsubscribe();
    ev.Subscribe([&] { order.push_back(3); });  // runs from the next invocation on
  });
  ev.Invoke();
  ev.Invoke();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 3}));
}

TEST_F(EngineTest, ScenesKeepSurvivorsAndLookupFindsFirstLiveComponent) {
  // A scene is a number, a name and a function that creates its objects, which LoadScene runs.
  engine.RegisterScene(0, "Loader",
                       [] { GameObject::Create("loader")->AddComponent<Recorder>("l"); });
  engine.RegisterScene(1, "Game", [] { GameObject::Create("game")->AddComponent<Recorder>("g"); });
  engine.LoadScene(0);
  auto* keep = GameObject::Create("keep");
  keep->AddComponent<Recorder>("k");
  DontDestroyOnLoad(keep);
  // Lookup returns the oldest live match. "l" is older than "k" here; after the next load "l" is
  // gone and "k" is older than the new "g".
  EXPECT_EQ(FindObjectOfType<Recorder>()->id, "l");
  engine.LoadScene(1);
  EXPECT_EQ(engine.activeSceneName(), "Game");
  EXPECT_EQ(GameObject::Find("loader"), nullptr);
  EXPECT_NE(GameObject::Find("keep"), nullptr);
  EXPECT_EQ(FindObjectOfType<Recorder>()->id, "k");
  EXPECT_EQ(engine.FindObjectsOfType<Recorder>().size(), 2u);
}

TEST_F(EngineTest, TimeScaleZeroStopsFixedStepsButNotUnscaledClock) {
  auto* r = GameObject::Create("a")->AddComponent<Recorder>("a");
  (void)r;
  Time::setTimeScale(0);
  g_log.clear();
  // Ten frames of 0.02 s move the unscaled clock to 0.2 s, while scaled time stays at 0 and no
  // fixed step builds up.
  engine.RunFrames(10, 0.02f);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "a.FixedUpdate"), 0);
  EXPECT_FLOAT_EQ(Time::time(), 0.f);
  EXPECT_NEAR(Time::unscaledTime(), 0.2f, 1e-5);
  Time::setTimeScale(1);
  g_log.clear();
  // 0.05 s holds two steps of 0.02 s, with 0.01 s left over.
  engine.RunFrames(3, 1.f / 60.f);  // 0.05 s -> two fixed steps
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "a.FixedUpdate"), 2);
}

TEST(TransformTest, WorldAndLocalRoundTrip) {
  Engine engine;
  auto* p = GameObject::Create("p");
  auto* c = GameObject::Create("c");
  p->transform()->setPosition({1, 2, 0});
  p->transform()->setEulerAngles({0, 0, 90});
  p->transform()->setLocalScale({2, 2, 1});
  c->transform()->SetParent(p->transform(), false);
  c->transform()->setLocalPosition({1, 0, 0});
  // Scale, then turn, then move: (1, 0, 0) becomes (2, 0, 0), then (0, 2, 0) after the 90 degree
  // turn, then (1, 4, 0).
  Vector3 w = c->transform()->position();
  EXPECT_NEAR(w.x, 1, 1e-5);
  EXPECT_NEAR(w.y, 4, 1e-5);
  // With true the world pose is kept, so the parent's turn of 90 and scale of 2 move into the
  // child's own local values.
  c->transform()->SetParent(nullptr, true);
  EXPECT_NEAR(c->transform()->position().y, 4, 1e-5);
  EXPECT_NEAR(c->transform()->eulerAngles().z, 90, 1e-3);
  EXPECT_NEAR(c->transform()->localScale().x, 2, 1e-5);
}

#include "platform/engine/camera.h"

TEST(CameraTest, RayThroughScreenCentreHitsBoardAtOrigin) {
  Engine engine;
  auto* cam = GameObject::Create("cam")->AddComponent<Camera>();
  cam->transform()->setPosition({0, 0, -10});
  Ray r = cam->ScreenPointToRay({540, 960});
  EXPECT_NEAR(r.direction.z, 1, 1e-5);
  // The z of a screen point is its distance from the camera, 0 - (-10) = 10, and
  // ScreenToWorldPoint needs it to find the way back.
  Vector3 s = cam->WorldToScreenPoint({1, 2, 0});
  Vector3 back = cam->ScreenToWorldPoint(s);
  EXPECT_NEAR(back.x, 1, 1e-4);
  EXPECT_NEAR(back.y, 2, 1e-4);
  EXPECT_NEAR(s.z, 10, 1e-4);
}

namespace {
// Not a Component itself, so a search for it has to match components by an interface they also
// inherit.
struct Marker {
  virtual ~Marker() = default;
};
struct Marked : Component, Marker {};
}  // namespace

TEST_F(EngineTest, LookupFollowsComponentsThatComeGoAndChangeState) {
  auto* a = GameObject::Create("a")->AddComponent<Marked>();
  GameObject* bObject = GameObject::Create("b");
  auto* b = bObject->AddComponent<Marked>();
  GameObject::Create("other")->AddComponent<Recorder>();
  EXPECT_EQ(engine.FindObjectsOfType<Marked>(), (std::vector<Marked*>{a, b}));
  // The same lookup through an interface the components also have.
  EXPECT_EQ(engine.FindObjectsOfType<Marker>().size(), 2u);

  bObject->SetActive(false);
  // By default the search skips inactive objects and disabled components; passing true includes
  // them.
  EXPECT_EQ(engine.FindObjectsOfType<Marked>(), (std::vector<Marked*>{a}));
  EXPECT_EQ(engine.FindObjectsOfType<Marked>(true), (std::vector<Marked*>{a, b}));
  bObject->SetActive(true);
  a->setEnabled(false);
  EXPECT_EQ(engine.FindObjectOfType<Marked>(), b);

  auto* c = GameObject::Create("c")->AddComponent<Marked>();
  // Destroys the component alone, not its object, and takes effect in the following frame.
  Object::Destroy(b);
  engine.Frame(0.02f);
  EXPECT_EQ(engine.FindObjectsOfType<Marked>(true), (std::vector<Marked*>{a, c}));
  Object::DestroyImmediate(a->gameObject());
  EXPECT_EQ(engine.FindObjectsOfType<Marked>(true), (std::vector<Marked*>{c}));
  EXPECT_EQ(engine.FindObjectsOfType<Marker>().size(), 1u);
}
