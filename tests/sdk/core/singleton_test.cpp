// The SDK's singleton bases: one plain instance under a concurrent first access; component
// singletons that find a placed instance, make a named host when there is none, survive scene
// loads, keep the first of two, and forget their registration on quit.
#include "sdk/core/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "platform/engine/engine.h"

namespace {

// Counts constructor runs across the whole process. It is atomic because an unguarded base could
// run the constructor on several threads at once, and the count must stay exact in just that case.
std::atomic<int> g_slowConstructions{0};

class SlowSingleton : public rix::AutoSingleton<SlowSingleton> {
 public:
  int value = 0;

 private:
  // The constructor is private, so the base can build the instance only through this friendship.
  friend class rix::AutoSingleton<SlowSingleton>;
  SlowSingleton() {
    // Wide enough that a second unguarded creation would overlap this one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Stores this construction's number, so a 1 in the shared instance shows that it came from the
    // first run.
    value = ++g_slowConstructions;
  }
};

TEST(AutoSingletonTest, ThreadsRacingOnFirstAccessGetOneInstanceBuiltOnce) {
  constexpr int kThreads = 8;
  // Each thread counts the latch down and then blocks until all eight have arrived. Without it the
  // first thread could finish the 50 ms construction before the last one had even started.
  std::latch start(kThreads);
  std::vector<SlowSingleton*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Every thread writes its own element of a vector that was sized beforehand, so no lock is
      // needed. The index is captured by value because the loop goes on changing its variable.
      seen[i] = &SlowSingleton::Instance();
    });
  // The joins must come before the reads below: they make each thread's write to its element
  // visible here.
  for (auto& t : threads) t.join();
  for (SlowSingleton* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(g_slowConstructions.load(), 1);
  EXPECT_EQ(seen[0]->value, 1);
}

class Probe : public rix::AutoComponentSingleton<Probe> {
 public:
  int awakes = 0;
  void Awake() override {
    // The override hides the base's version, so it has to be called by hand or the base's own work
    // on waking would be skipped.
    AutoComponentSingleton<Probe>::Awake();
    ++awakes;
  }
};

namespace nested {
class Deep : public rix::AutoComponentSingleton<Deep> {};
}  // namespace nested

TEST(AutoComponentSingletonTest, InstanceMakesAHostNamedAfterTheClass) {
  platform::Engine engine;
  Probe* p = Probe::Instance();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->gameObject()->name(), "_RIX_Probe");
  EXPECT_EQ(p->awakes, 1);
  EXPECT_EQ(Probe::Instance(), p);  // no second host
  // The host's name takes the bare class name and leaves out the enclosing namespace.
  EXPECT_EQ(nested::Deep::Instance()->gameObject()->name(), "_RIX_Deep");
  EXPECT_EQ(engine.FindObjectsOfType<Probe>().size(), 1u);
}

TEST(AutoComponentSingletonTest, HostSurvivesSceneLoads) {
  platform::Engine engine;
  engine.RegisterScene(0, "loader", [] {});
  engine.RegisterScene(1, "game", [] {});
  engine.LoadScene(0);
  Probe* p = Probe::Instance();
  engine.LoadScene(1);
  // Frames run after the load, so a host given up by the scene change would be gone before the
  // checks.
  engine.RunFrames(2, 0.02f);
  EXPECT_EQ(Probe::Instance(), p);
  EXPECT_TRUE(platform::Handle<Probe>(p).IsAlive());
}

TEST(AutoComponentSingletonTest, DestroyedHostIsReplacedByAFreshOne) {
  platform::Engine engine;
  // A handle can still be asked whether its object lives after the destruction, when a raw pointer
  // would dangle.
  platform::Handle<Probe> first = Probe::Instance();
  platform::Object::Destroy(first->gameObject());
  engine.RunFrames(1, 0.02f);
  ASSERT_FALSE(first.IsAlive());
  Probe* second = Probe::Instance();
  ASSERT_NE(second, nullptr);
  // The new host is recognised by its name and not by comparing addresses, since a new object may
  // reuse the old one's memory.
  EXPECT_EQ(second->gameObject()->name(), "_RIX_Probe");
}

TEST(AutoComponentSingletonTest, PlacedComponentRegistersAndTheFirstOneWins) {
  platform::Engine engine;
  auto* placed = platform::GameObject::Create("RIX")->AddComponent<Probe>();
  auto* latecomer = platform::GameObject::Create("Copy")->AddComponent<Probe>();
  EXPECT_EQ(Probe::Instance(), placed);
  // No generated host may appear beside the placed component, because Instance has to return the
  // registered one.
  EXPECT_EQ(platform::GameObject::Find("_RIX_Probe"), nullptr);
  // The second one is neither registered nor destroyed.
  engine.RunFrames(2, 0.02f);
  EXPECT_TRUE(platform::Handle<Probe>(latecomer).IsAlive());
  EXPECT_EQ(Probe::Instance(), placed);
  EXPECT_TRUE(placed->gameObject()->dontDestroyOnLoad());
}

TEST(AutoComponentSingletonTest, InstanceInsideAnAwakeBatchIsRegisteredAtOnce) {
  platform::Engine engine;
  // Inside the batch the second Instance call must already find the first one's component. If
  // registration waited for the batch to end, each call could make its own host.
  engine.BeginAwakeBatch();
  Probe* p = Probe::Instance();
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(Probe::Instance(), p);
  engine.EndAwakeBatch();
  // One wake in total: opening and closing the batch must neither lose the call nor repeat it.
  EXPECT_EQ(p->awakes, 1);
  EXPECT_EQ(Probe::Instance(), p);
}

TEST(AutoComponentSingletonTest, QuitClearsAndNoEngineGivesNothing) {
  {
    // The inner scope ends the engine's life, so Instance is tried first with an engine that has
    // quit and then with none at all.
    platform::Engine engine;
    ASSERT_NE(Probe::Instance(), nullptr);
    engine.RequestQuit();
    engine.Frame(0.02f);  // quits after the frame
    EXPECT_FALSE(Probe::Exists());
    EXPECT_EQ(Probe::Instance(), nullptr);
  }
  EXPECT_EQ(Probe::Instance(), nullptr);
  // A new engine must lift the effect of the earlier quit; otherwise every later test in this
  // process would get null.
  platform::Engine next;
  EXPECT_NE(Probe::Instance(), nullptr);
}

}  // namespace
