/*
 * Drives the routine scheduler through hand-stepped engine frames and checks in which frame, and
 * at which point of it, a suspended routine resumes, stops or is destroyed. Routines and component
 * callbacks append words to one shared log, and the tests compare that log with the expected
 * sequence after chosen frame deltas. Where lifetime matters, a guard object inside the routine
 * counts the coroutine frames still alive. The fixture owns the engine, empties the log before a
 * test and collects error and exception messages.
 */
#include "platform/engine/routine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

using namespace platform;

namespace {

// Kept at namespace scope so that captureless lambda coroutines and component callbacks can write
// to it. It outlives a single test, hence the clear in SetUp.
std::vector<std::string> g_log;

struct Hooks : Component {
  void FixedUpdate() override { g_log.push_back("FixedUpdate"); }
  void Update() override { g_log.push_back("Update"); }
  void LateUpdate() override { g_log.push_back("LateUpdate"); }
};

struct Host : Component {};

// Counts live frames of routines through a local whose destructor runs with the frame.
struct FrameGuard {
  // Points at a local of the test body, while the fixture's engine outlives that body. A guarded
  // routine must therefore be gone before the test returns, or its destructor would write to a
  // dead local.
  int* live;
  explicit FrameGuard(int* l) : live(l) { ++*live; }
  ~FrameGuard() { --*live; }
};

class RoutineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    Debug::SetSink([this](LogChannel ch, std::string_view m) {
      if (ch == LogChannel::Exception || ch == LogChannel::Error) errors.emplace_back(m);
    });
  }
  // Members are destroyed in reverse order, so errors goes before engine. The sink holds this and
  // has to be replaced here, or a message logged during engine shutdown would land in a destroyed
  // vector.
  void TearDown() override { Debug::SetSink(nullptr); }

  Host* NewHost(const std::string& name = "host") {
    return GameObject::Create(name)->AddComponent<Host>();
  }

  Engine engine;
  std::vector<std::string> errors;
};

// Takes the steps by value: parameters are copied into the coroutine frame, whereas a reference to
// the caller's temporary list would dangle after the first suspension.
Routine LogSteps(std::vector<std::string> steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    g_log.push_back(steps[i]);
    // No wait follows the last step, so three steps need just two fixed updates and the routine
    // ends in the step that logs the last one.
    if (i + 1 < steps.size()) co_await WaitForFixedUpdate();
  }
}

TEST_F(RoutineTest, FirstStepRunsAtOnceAndFixedWaitResumesBetweenFixedUpdateAndPhysics) {
  GameObject::Create("hooks")->AddComponent<Hooks>();
  engine.AddSystem(EnginePhase::Physics, [] { g_log.push_back("physics"); });
  Host* host = NewHost();

  StartCoroutine(host, LogSteps({"step1", "step2", "step3"}));
  EXPECT_EQ(g_log, (std::vector<std::string>{"step1"}));

  g_log.clear();
  // The unused 0.01 carries over to the next frame. Getting exactly two steps out of 0.04 needs a
  // fixed step above 0.0133 and no larger than 0.02.
  engine.Frame(0.01f);  // no fixed step in this frame: nothing resumes
  EXPECT_EQ(g_log, (std::vector<std::string>{"Update", "LateUpdate"}));

  g_log.clear();
  engine.Frame(0.03f);  // 0.04 accumulated: two fixed steps, one resume in each
  EXPECT_EQ(g_log, (std::vector<std::string>{"FixedUpdate", "step2", "physics", "FixedUpdate",
                                             "step3", "physics", "Update", "LateUpdate"}));
}

struct StartsOnUpdate : Component {
  bool started = false;
  void Update() override {
    g_log.push_back("Update");
    if (started) return;
    started = true;
    // The lambda captures nothing on purpose. Captures live in the closure object, a temporary
    // that dies at the end of this statement, while parameters are copied into the coroutine frame
    // and survive the suspension.
    Routines::Start(this, [](Component*) -> Routine {
      g_log.push_back("first");
      co_await NextFrame();
      g_log.push_back("next frame");
    }(this));
  }
  void LateUpdate() override { g_log.push_back("LateUpdate"); }
};

TEST_F(RoutineTest, NextFrameResumesAfterUpdateOfTheFollowingFrame) {
  GameObject::Create("c")->AddComponent<StartsOnUpdate>();
  // A delta of zero shows that the wait counts frames and not elapsed time.
  engine.Frame(0.f);
  EXPECT_EQ(g_log, (std::vector<std::string>{"Update", "first", "LateUpdate"}));
  g_log.clear();
  engine.Frame(0.f);
  EXPECT_EQ(g_log, (std::vector<std::string>{"Update", "next frame", "LateUpdate"}));
}

Routine SetAfter(bool* flag, int* frame, float seconds, bool unscaled) {
  if (unscaled)
    co_await WaitForSecondsRealtime(seconds);
  else
    co_await WaitForSeconds(seconds);
  *flag = true;
  *frame = Time::frameCount();
}

TEST_F(RoutineTest, ScaledWaitsStandStillAtTimeScaleZeroWhileRealtimeWaitsRun) {
  Host* host = NewHost();
  bool scaled = false, real = false;
  int scaledFrame = 0, realFrame = 0;
  StartCoroutine(host, SetAfter(&scaled, &scaledFrame, 0.5f, false));
  StartCoroutine(host, SetAfter(&real, &realFrame, 0.5f, true));

  // Set after both waits have started, so the scaled wait has to follow the current time scale and
  // not the one in force when it was armed.
  Time::setTimeScale(0.f);
  engine.RunFrames(20, 0.1f);
  EXPECT_TRUE(real);
  EXPECT_EQ(realFrame, 5);  // 0.5 s after start: the fifth frame of 0.1 s
  EXPECT_FALSE(scaled);

  Time::setTimeScale(1.f);
  // Scaled time stood still for 20 frames, so the full 0.5 s is still to come: four frames give
  // 0.4 s, and the fifth, frame 25, completes it.
  engine.RunFrames(4, 0.1f);
  EXPECT_FALSE(scaled);
  engine.Frame(0.1f);
  EXPECT_TRUE(scaled);
  EXPECT_EQ(scaledFrame, 25);
}

TEST_F(RoutineTest, ZeroSecondWaitAndConditionsNeverResumeInTheFrameTheyWereArmedIn) {
  Host* host = NewHost();
  bool flag = false, done = false;
  // Starts at -1 so that an untouched value differs from any recorded frame number. The expected 1
  // means the wait let go in the first frame and not inside the start call.
  int frame = -1;
  StartCoroutine(host, SetAfter(&done, &frame, 0.f, false));
  auto waitCond = [](bool* f, std::vector<std::string>* log) -> Routine {
    co_await WaitUntil([f] { return *f; });
    log->push_back("until");
    co_await WaitWhile([f] { return *f; });
    log->push_back("while");
    co_await WaitUntil([] { return true; });  // already true: goes on without a frame
    log->push_back("immediate");
  };
  StartCoroutine(host, waitCond(&flag, &g_log));
  engine.Frame(0.1f);
  EXPECT_TRUE(done);
  EXPECT_EQ(frame, 1);
  EXPECT_TRUE(g_log.empty());
  flag = true;
  engine.Frame(0.1f);
  EXPECT_EQ(g_log, (std::vector<std::string>{"until"}));
  // The flag is still true, so the WaitWhile armed in the previous frame keeps holding and the log
  // stays at one entry.
  engine.Frame(0.1f);
  EXPECT_EQ(g_log.size(), 1u);
  flag = false;
  engine.Frame(0.1f);
  EXPECT_EQ(g_log, (std::vector<std::string>{"until", "while", "immediate"}));
}

// With frames at 0 the loop does not suspend, so both lines are logged inside the start call. With
// 2, the end comes in the second frame after the start.
Routine Child(std::string name, int frames) {
  g_log.push_back(name + " begins");
  for (int i = 0; i < frames; ++i) co_await NextFrame();
  g_log.push_back(name + " ends");
}

Routine ParentAwaitingHandles(Component* host) {
  g_log.push_back("parent begins");
  co_await StartCoroutine(host, Child("a", 2));
  g_log.push_back("after a");
  // Awaiting a handle whose routine has already ended continues without suspending, which is why
  // "after b" appears in the same frame as "b ends".
  co_await StartCoroutine(host, Child("b", 0));  // ends inside its first step
  g_log.push_back("after b");
  co_await Child("c", 1);  // nested
  g_log.push_back("parent ends");
}

TEST_F(RoutineTest, RoutineWaitsForAnotherAndResumesTheFrameItEnds) {
  Host* host = NewHost();
  RoutineHandle h = StartCoroutine(host, ParentAwaitingHandles(host));
  EXPECT_EQ(g_log, (std::vector<std::string>{"parent begins", "a begins"}));
  engine.Frame(0.f);
  EXPECT_EQ(g_log.size(), 2u);
  engine.Frame(0.f);
  // The second frame ends a, which resumes the parent at once. The parent then runs through b and
  // into c, up to c's first wait.
  EXPECT_EQ(g_log, (std::vector<std::string>{"parent begins", "a begins", "a ends", "after a",
                                             "b begins", "b ends", "after b", "c begins"}));
  EXPECT_TRUE(h.IsRunning());
  engine.Frame(0.f);
  EXPECT_EQ(g_log.back(), "parent ends");
  EXPECT_FALSE(h.IsRunning());
  EXPECT_EQ(Routines::RunningCount(host), 0u);
}

TEST_F(RoutineTest, StoppingAParentStopsItsNestedRoutineButNotOneItStarted) {
  Host* host = NewHost();
  int live = 0;
  RoutineHandle independent;
  auto forever = [](int* l) -> Routine {
    FrameGuard g(l);
    for (;;) co_await NextFrame();
  };
  // The routine body comes in as a plain function pointer, which is why the caller writes
  // +forever: unary plus converts a captureless lambda. One copy is started on its own, the other
  // is awaited directly and so nested in this one.
  auto parent = [](Component* h, int* l, RoutineHandle* started, Routine (*f)(int*)) -> Routine {
    *started = StartCoroutine(h, f(l));
    co_await f(l);
  };
  RoutineHandle p = StartCoroutine(host, parent(host, &live, &independent, +forever));
  engine.Frame(0.f);
  // The parent holds no guard, so two live frames go with three running routines: the parent, its
  // nested one and the independent one.
  EXPECT_EQ(live, 2);
  EXPECT_EQ(Routines::RunningCount(host), 3u);
  StopCoroutine(p);
  EXPECT_FALSE(p.IsRunning());
  // No engine frame has run since the stop, so the nested coroutine frame was destroyed inside the
  // StopCoroutine call.
  EXPECT_EQ(live, 1);
  EXPECT_TRUE(independent.IsRunning());
  StopCoroutine(RoutineHandle());  // empty: ignored
  StopAllCoroutines(host);
  EXPECT_EQ(live, 0);
}

TEST_F(RoutineTest, ParentWaitingOnAStoppedRoutineGoesOnNextFrame) {
  Host* host = NewHost();
  RoutineHandle child = StartCoroutine(host, Child("child", 100));
  auto waiter = [](RoutineHandle c) -> Routine {
    co_await c;
    g_log.push_back("waiter resumed");
  };
  StartCoroutine(host, waiter(child));
  StopCoroutine(child);
  // The stop itself does not resume the waiter; that happens in the next engine frame.
  EXPECT_EQ(g_log.back(), "child begins");
  engine.Frame(0.f);
  EXPECT_EQ(g_log.back(), "waiter resumed");
}

TEST_F(RoutineTest, StopByNameStopsOnlyThatNameOnThatHost) {
  Host* a = NewHost("a");
  Host* b = NewHost("b");
  RoutineHandle blinkA = StartCoroutine(a, "Blink", Child("blink a", 100));
  RoutineHandle moveA = StartCoroutine(a, "Move", Child("move a", 100));
  // Shares the name with the first routine but not the host, while "Move" shares the host but not
  // the name, so a match on one of the two alone would stop too much.
  RoutineHandle blinkB = StartCoroutine(b, "Blink", Child("blink b", 100));
  EXPECT_EQ(blinkA.name(), "Blink");
  StopCoroutine(a, "Blink");
  EXPECT_FALSE(blinkA.IsRunning());
  EXPECT_TRUE(moveA.IsRunning());
  EXPECT_TRUE(blinkB.IsRunning());
  EXPECT_FALSE(blinkA.empty());  // a stopped routine's handle stays usable
  blinkA.Stop();
}

TEST_F(RoutineTest, RoutineStoppingItselfEndsAtItsNextSuspension) {
  Host* host = NewHost();
  int live = 0;
  RoutineHandle self;
  auto body = [](RoutineHandle* me, int* l) -> Routine {
    FrameGuard g(l);
    // The first step runs inside StartCoroutine, before its result is assigned to self. Without
    // this wait the routine would read a handle that is still empty.
    co_await NextFrame();
    // The coroutine is executing at this point, so its frame can't be destroyed yet. The stop
    // takes effect at the next co_await, which runs the guard's destructor.
    StopCoroutine(*me);
    g_log.push_back("rest of the step still runs");
    co_await NextFrame();
    g_log.push_back("never");
  };
  self = StartCoroutine(host, body(&self, &live));
  EXPECT_EQ(live, 1);
  engine.RunFrames(3, 0.f);
  EXPECT_EQ(g_log, (std::vector<std::string>{"rest of the step still runs"}));
  EXPECT_EQ(live, 0);
  EXPECT_FALSE(self.IsRunning());
}

TEST_F(RoutineTest, RoutineDestroyingItsOwnHostIsStoppedWithoutUseAfterFree) {
  Host* host = NewHost();
  Host* other = NewHost("other");
  int live = 0;
  auto body = [](GameObject* mine, GameObject* theirs, int* l) -> Routine {
    FrameGuard g(l);
    co_await NextFrame();
    Object::DestroyImmediate(theirs);  // a routine waiting there is stopped at once
    Object::DestroyImmediate(mine);    // this one ends when it suspends below
    g_log.push_back("after destroy");
    co_await NextFrame();
    g_log.push_back("never");
  };
  auto wait = [](int* l) -> Routine {
    FrameGuard g(l);
    co_await WaitForSeconds(100.f);
  };
  StartCoroutine(other, wait(&live));
  RoutineHandle h = StartCoroutine(host, body(host->gameObject(), other->gameObject(), &live));
  EXPECT_EQ(live, 2);
  // Three frames add up to 0.3 s, far short of the 100 s wait, so that routine can end only
  // through the destruction of its host.
  engine.RunFrames(3, 0.1f);
  EXPECT_EQ(g_log, (std::vector<std::string>{"after destroy"}));
  EXPECT_EQ(live, 0);
  EXPECT_FALSE(h.IsRunning());
  EXPECT_EQ(h.host(), nullptr);
  EXPECT_EQ(Routines::RunningCount(), 0u);
}

TEST_F(RoutineTest, DeferredDestroyAndDeactivationStopRoutines) {
  Host* a = NewHost("a");
  GameObject* parent = GameObject::Create("parent");
  Host* b = NewHost("b");
  // Puts b under a parent so that it can be deactivated through an ancestor without its own active
  // flag being touched.
  b->transform()->SetParent(parent->transform());
  RoutineHandle ha = StartCoroutine(a, Child("a", 100));
  RoutineHandle hb = StartCoroutine(b, Child("b", 100));

  Object::Destroy(a->gameObject());
  EXPECT_TRUE(ha.IsRunning());  // until the end of the frame
  engine.Frame(0.f);
  EXPECT_FALSE(ha.IsRunning());

  parent->SetActive(false);  // the host's object leaves the active hierarchy
  EXPECT_FALSE(hb.IsRunning());
  // Reactivation does not revive a stopped routine; it would have to be started again.
  parent->SetActive(true);
  EXPECT_FALSE(hb.IsRunning());

  b->gameObject()->SetActive(false);
  RoutineHandle refused = StartCoroutine(b, Child("refused", 1));
  EXPECT_TRUE(refused.empty());
  // The refused routine did not run even its first step, otherwise "refused begins" would be last
  // in the log.
  EXPECT_EQ(g_log.back(), "b begins");
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("inactive"), std::string::npos);
}

TEST_F(RoutineTest, ExceptionsAreLoggedAndEndOnlyThatRoutine) {
  Host* host = NewHost();
  auto thrower = []() -> Routine {
    co_await NextFrame();
    throw std::runtime_error("boom");
  };
  auto waiter = [](Component* h, Routine (*t)()) -> Routine {
    co_await StartCoroutine(h, t());
    g_log.push_back("waiter goes on");
    co_await WaitUntil([]() -> bool { throw std::runtime_error("bad condition"); });
    g_log.push_back("never");
  };
  RoutineHandle w = StartCoroutine(host, waiter(host, +thrower));
  // Both errors fall into this single frame: the thrower fails, its waiter continues without
  // receiving the exception, and the condition of the next wait throws when it is first evaluated.
  engine.Frame(0.f);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("boom"), std::string::npos);
  EXPECT_NE(errors[1].find("bad condition"), std::string::npos);
  EXPECT_EQ(g_log, (std::vector<std::string>{"waiter goes on"}));
  EXPECT_FALSE(w.IsRunning());
}

TEST_F(RoutineTest, EngineTeardownDestroysEveryRoutineAndANewEngineGetsItsOwnScheduler) {
  int live = 0;
  for (int round = 0; round < 2; ++round) {
    Engine inner;
    Host* host = GameObject::Create("h")->AddComponent<Host>();
    // Marks the host as one that outlives scene loads, so the test shows that engine teardown ends
    // routines on such objects too.
    DontDestroyOnLoad(host);
    auto forever = [](int* l) -> Routine {
      FrameGuard g(l);
      for (;;) co_await WaitForFixedUpdate();
    };
    auto nested = [](int* l, Routine (*f)(int*)) -> Routine {
      FrameGuard g(l);
      co_await f(l);
    };
    StartCoroutine(host, forever(&live));
    RoutineHandle h = StartCoroutine(host, nested(&live, +forever));
    inner.RunFrames(2, 0.02f);
    // Three guards: the routine started directly, the nesting one and the one it awaits. The
    // second round reaches 3 again only if the first engine's teardown left none behind.
    EXPECT_EQ(live, 3);
    EXPECT_TRUE(h.IsRunning());
  }
  EXPECT_EQ(live, 0);
  // The outer engine is current again and still schedules.
  Host* host = NewHost();
  RoutineHandle h = StartCoroutine(host, Child("outer", 1));
  engine.Frame(0.f);
  EXPECT_FALSE(h.IsRunning());
}

}  // namespace
