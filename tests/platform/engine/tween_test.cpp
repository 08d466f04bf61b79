/*
 * Checks easing curves, tweens, sequences and delayed calls by stepping an engine and reading the
 * tweened values between frames. Most steps are a quarter of a second, which binary floats hold
 * exactly, so many results can be compared without a tolerance. Tweens are driven by the engine's
 * frames, and the handles returned at creation can pause, kill or complete them, even from inside
 * their own callbacks. Tweens act on values and objects they do not own, so several tests deal
 * with what happens when a target, an engine or the tween itself goes away first.
 */
#include "platform/engine/tween.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

using namespace platform;

namespace {

class TweenTest : public ::testing::Test {
 protected:
  // Messages on other channels than Plain are kept, copied into strings because a view need not
  // outlive the call.
  void SetUp() override {
    Debug::SetSink([this](LogChannel ch, std::string_view m) {
      if (ch != LogChannel::Plain) logged.emplace_back(m);
    });
  }
  // The sink holds `this`, and `logged` is destroyed before `engine`. A message logged while the
  // engine shuts down would reach a dead vector if the sink were still set.
  void TearDown() override { Debug::SetSink(nullptr); }

  // A linear float tween of `value` from its current value to `end`.
  Tween Float(float& value, float end, float duration) {
    // The lambdas copy the pointer and so stay usable after this helper returns. The caller's
    // variable must live for as long as the tween is being stepped.
    float* v = &value;
    return Tweens::To<float>([v] { return *v; }, [v](float x) { *v = x; }, end, duration)
        .SetEase(Ease::Linear);
  }

  Engine engine;
  std::vector<std::string> logged;
};

TEST(EaseTest, KnownValues) {
  struct Row {
    Ease ease;
    float at0, at25, at50, at100;
  };
  // The expected values follow from the formulas. At a quarter, InQuad gives 0.25 * 0.25 = 0.0625
  // and OutCubic gives 1 - 0.75 * 0.75 * 0.75 = 0.578125. OutBack is already past 1 at the half
  // and comes back to it.
  const Row rows[] = {
      {Ease::Linear, 0, 0.25f, 0.5f, 1},         {Ease::InQuad, 0, 0.0625f, 0.25f, 1},
      {Ease::OutQuad, 0, 0.4375f, 0.75f, 1},     {Ease::InCubic, 0, 0.015625f, 0.125f, 1},
      {Ease::OutCubic, 0, 0.578125f, 0.875f, 1}, {Ease::OutBack, 0, 0.8174104f, 1.0876975f, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.ease));
    // The ends are held to float equality, tighter than the middle, because a tween must begin on
    // its start value and finish on its end value.
    EXPECT_FLOAT_EQ(EaseValue(r.ease, 0.f), r.at0);
    EXPECT_NEAR(EaseValue(r.ease, 0.25f), r.at25, 1e-6f);
    EXPECT_NEAR(EaseValue(r.ease, 0.5f), r.at50, 1e-6f);
    EXPECT_FLOAT_EQ(EaseValue(r.ease, 1.f), r.at100);
  }
  float peak = 0;
  for (int i = 0; i <= 100; ++i) peak = std::max(peak, EaseValue(Ease::OutBack, i / 100.f));
  EXPECT_NEAR(peak, 1.1f, 0.01f);  // the standard 1.70158 overshoot peaks near 10 %
}

TEST_F(TweenTest, StartsAfterDelayFromTheValueThenAndFiresCallbacksInOrder) {
  float v = 0;
  std::vector<std::string> events;
  Float(v, 10, 1.f)
      .SetDelay(0.5f)
      .OnStart([&] { events.push_back("start@" + std::to_string(v)); })
      .OnUpdate([&] { events.push_back("update"); })
      .OnComplete([&] { events.push_back("complete"); });
  engine.Frame(0.25f);
  EXPECT_TRUE(events.empty());
  v = 2;                // changed during the delay: the tween starts from here
  engine.Frame(0.25f);  // delay over, no time left in this frame
  EXPECT_FLOAT_EQ(v, 2);
  engine.RunFrames(2, 0.25f);
  // Halfway from 2 to 10 is 6. Had the start been read when the tween was created, this would be
  // 5.
  EXPECT_FLOAT_EQ(v, 6);
  engine.RunFrames(2, 0.25f);
  EXPECT_FLOAT_EQ(v, 10);
  // The frame that uses up the delay fires the start and also one update with no time elapsed. The
  // four frames of travel bring the updates to five, and completion follows the last of them.
  EXPECT_EQ(events, (std::vector<std::string>{"start@2.000000", "update", "update", "update",
                                              "update", "update", "complete"}));
  engine.Frame(0.25f);
  EXPECT_EQ(events.size(), 7u);
}

TEST_F(TweenTest, YoyoLoopsComeBackToTheStartAndRestartLoopsJumpBack) {
  float yoyo = 0, restart = 0;
  Tween a = Float(yoyo, 1, 1.f).SetLoops(2, LoopType::Yoyo);
  Tween b = Float(restart, 1, 1.f).SetLoops(2, LoopType::Restart);
  std::vector<float> ys, rs;
  for (int i = 0; i < 8; ++i) {
    engine.Frame(0.25f);
    ys.push_back(yoyo);
    rs.push_back(restart);
  }
  // The two modes differ at 1.0 s, on the border between passes. Yoyo shows 1, where both passes
  // meet, while Restart already shows the 0 of the second pass. At 2.0 s no pass follows, so
  // Restart stays on 1.
  EXPECT_EQ(ys, (std::vector<float>{0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f, 0.25f, 0}));
  EXPECT_EQ(rs, (std::vector<float>{0.25f, 0.5f, 0.75f, 0, 0.25f, 0.5f, 0.75f, 1}));
  EXPECT_TRUE(a.IsComplete());
  EXPECT_TRUE(b.IsComplete());
}

TEST_F(TweenTest, InfiniteLoopKeepsRunning) {
  float v = 0;
  bool completed = false;
  Tween t = Float(v, 1, 0.3f).SetLoops(-1, LoopType::Yoyo).OnComplete([&] { completed = true; });
  float lo = 1, hi = 0;
  // This is 50 simulated seconds, over 160 passes. One frame covers about 0.056 of a pass, so some
  // sample falls within 0.05 of both ends.
  for (int i = 0; i < 3000; ++i) {
    engine.Frame(1.f / 60);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_TRUE(t.IsActive());
  EXPECT_FALSE(completed);
  EXPECT_LT(lo, 0.05f);
  EXPECT_GT(hi, 0.95f);
  // An endless tween has no total length and reports a negative duration.
  EXPECT_LT(t.Duration(), 0.f);
}

TEST_F(TweenTest, KillByIdWithAndWithoutCompleting) {
  for (bool complete : {false, true}) {
    SCOPED_TRACE(complete);
    float a = 0, b = 0, other = 0;
    int completions = 0;
    Float(a, 1, 1.f).SetId("Reward").OnComplete([&] { ++completions; });
    Float(b, 1, 1.f).SetId("Reward").SetLoops(-1, LoopType::Restart);
    Float(other, 1, 1.f).SetId("Other");
    engine.RunFrames(2, 0.25f);
    EXPECT_TRUE(Tweens::IsTweening("Reward"));
    // The count covers both tweens with this id, the endless one included. Completing moves them
    // to their end values, while a plain kill leaves them at the 0.5 reached after two frames.
    EXPECT_EQ(Tweens::Kill("Reward", complete), 2);
    EXPECT_FALSE(Tweens::IsTweening("Reward"));
    EXPECT_FLOAT_EQ(a, complete ? 1.f : 0.5f);
    EXPECT_FLOAT_EQ(b, complete ? 1.f : 0.5f);  // forever-looping: the end of its current pass
    EXPECT_EQ(completions, complete ? 1 : 0);
    engine.Frame(0.25f);
    EXPECT_FLOAT_EQ(a, complete ? 1.f : 0.5f);
    EXPECT_FLOAT_EQ(other, 0.75f);
    // "Other" is still running and refers to a local of this round, so it must be gone before the
    // next round steps the engine again.
    Tweens::KillAll();
  }
}

TEST_F(TweenTest, SequenceTimesAppendJoinIntervalsAndCallbacks) {
  float x = 0, y = 0;
  std::vector<std::string> events;
  // Records the value of x at the moment the callback runs, which shows where on the timeline it
  // fired.
  auto at = [&](const char* what) {
    events.push_back(what + std::string("@") + std::to_string(x));
  };
  Sequence s = Tweens::NewSequence();
  // Join starts with the tween appended just before it, and the next append goes after the longer
  // of the two. Prepending moves everything already placed, so the callback inserted at 0.25 fires
  // at 0.75 and the appended one at 2.0.
  s.Append(Float(x, 1, 1.f))    // 0.5 .. 1.5 once the prepend below shifts everything
      .Join(Float(y, 1, 0.5f))  // 0.5 .. 1.0
      .AppendInterval(0.5f)     // 1.5 .. 2.0
      .AppendCallback([&] { at("cb"); })
      .Append(Float(x, 3, 1.f))  // 2.0 .. 3.0, starting from wherever x is then
      .InsertCallback(0.25f, [&] { at("early"); })
      .PrependInterval(0.5f)
      .OnComplete([&] { at("done"); });
  // 0.5 prepended, 1 for the first pair, 0.5 of interval and 1 for the last tween. The callbacks
  // take no time.
  EXPECT_FLOAT_EQ(s.Duration(), 3.f);

  struct Expect {
    float x, y;
  };
  const Expect timeline[] = {
      {0, 0}, {0, 0}, {0.25f, 0.5f}, {0.5f, 1}, {0.75f, 1}, {1, 1},
      {1, 1}, {1, 1}, {1.5f, 1},     {2, 1},    {2.5f, 1},  {3, 1},
  };
  // At 2.25 s the second x tween is a quarter done and gives 1 + 2 * 0.25 = 1.5. It would give
  // 0.75 if its start had been read as 0 when it was built.
  for (size_t i = 0; i < std::size(timeline); ++i) {
    engine.Frame(0.25f);  // the sequence is at 0.25 * (i + 1)
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(x, timeline[i].x);
    EXPECT_FLOAT_EQ(y, timeline[i].y);
  }
  // A callback sees the tweens placed before it at the same time.
  EXPECT_EQ(events, (std::vector<std::string>{"early@0.250000", "cb@1.000000", "done@3.000000"}));
  EXPECT_FALSE(s.IsActive());
}

TEST_F(TweenTest, RestartLoopingSequenceRewindsItsTweensAndRepeatsCallbacks) {
  Transform* t = GameObject::Create("button")->transform();
  int pulses = 0;
  Sequence pulse = Tweens::NewSequence()
                       .Append(Tweens::Scale(t, 1.2f, 0.4f).SetEase(Ease::Linear))
                       .Append(Tweens::Scale(t, 1.f, 0.4f).SetEase(Ease::Linear))
                       .AppendCallback([&] { ++pulses; })
                       .SetLoops(-1)
                       .SetId("RewardedButton");
  engine.Frame(0.2f);
  EXPECT_NEAR(t->localScale().x, 1.1f, 1e-5f);
  engine.RunFrames(3, 0.2f);  // 0.8: end of the first pass
  EXPECT_NEAR(t->localScale().x, 1.f, 1e-5f);
  EXPECT_EQ(pulses, 1);
  // The second pass starts from the same scale as the first, so 0.4 into it the value is back at
  // 1.2.
  engine.RunFrames(2, 0.2f);  // 1.2: 0.4 into the second pass
  EXPECT_NEAR(t->localScale().x, 1.2f, 1e-5f);
  // Sixteen frames of 0.2 have run by now, and the callback at the end of a pass has fired once
  // for each of the four passes.
  engine.RunFrames(10, 0.2f);  // 3.2: four passes done
  EXPECT_EQ(pulses, 4);
  EXPECT_TRUE(pulse.IsActive());
  Tweens::Kill("RewardedButton");
  EXPECT_FALSE(pulse.IsActive());
}

TEST_F(TweenTest, YoyoSequencePlaysItsCallbacksBackwards) {
  float v = 0;
  std::vector<std::string> events;
  Tweens::NewSequence()
      .AppendCallback([&] { events.push_back("begin"); })
      .Append(Float(v, 1, 1.f))
      .AppendCallback([&] { events.push_back("end"); })
      .SetLoops(2, LoopType::Yoyo)
      .OnComplete([&] { events.push_back("complete"); });
  engine.RunFrames(2, 0.25f);
  EXPECT_FLOAT_EQ(v, 0.5f);
  engine.RunFrames(4, 0.25f);  // 0.5 into the backward pass
  EXPECT_FLOAT_EQ(v, 0.5f);
  engine.RunFrames(2, 0.25f);
  EXPECT_FLOAT_EQ(v, 0.f);
  // The turn at 1.0 s does not fire "end" a second time. "begin" fires again because the backward
  // pass reaches time 0, and completion comes after it.
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "end", "begin", "complete"}));
}

TEST_F(TweenTest, UnscaledDelayedCallRunsWhileTimeIsStoppedAndTaggedCallsCanBeCancelled) {
  bool released = false, restarted = false, scaled = false;
  // The last argument makes this call count unscaled time. It falls due on the eighth
  // quarter-second frame even though the time scale is 0.
  Tweens::DelayedCall(
      2.f, [&] { released = true; }, true);
  Tweens::DelayedCall(1.f, [&] { scaled = true; });
  Tweens::DelayedCall(1.f, [&] { restarted = true; }).SetId("Restart");
  Time::setTimeScale(0.f);
  engine.RunFrames(7, 0.25f);
  EXPECT_FALSE(released);
  engine.Frame(0.25f);
  EXPECT_TRUE(released);
  EXPECT_FALSE(scaled);
  // The scaled call gained nothing while time stood still, so it needs its full second from here,
  // and the eight frames below give it two.
  Time::setTimeScale(1.f);
  EXPECT_EQ(Tweens::Kill("Restart"), 1);
  engine.RunFrames(8, 0.25f);
  EXPECT_TRUE(scaled);
  EXPECT_FALSE(restarted);
}

// A component whose field lives inside an object the test can destroy, so that a late read or
// write by the tween would hit freed memory.
struct Gauge : Component {
  float value = 0;
};

TEST_F(TweenTest, TweenOnADestroyedTargetDiesWithoutTouchingIt) {
  Gauge* g = GameObject::Create("gauge")->AddComponent<Gauge>();
  bool completed = false, updatedAfterDeath = false, dead = false;
  // The lambdas hold a bare pointer that tells the tween nothing about its lifetime. SetTarget
  // ties the two together, whereas the Move below ends with its transform without being told.
  Tween t = Tweens::To<float>([g] { return g->value; }, [g](float v) { g->value = v; }, 1.f, 1.f)
                .SetTarget(g)
                .OnUpdate([&] { updatedAfterDeath = updatedAfterDeath || dead; })
                .OnComplete([&] { completed = true; });
  Transform* moved = GameObject::Create("moved")->transform();
  Tween m = Tweens::Move(moved, {5, 0, 0}, 1.f);
  Sequence s = Tweens::NewSequence()
                   .Append(Tweens::LocalMove(moved, {1, 1, 0}, 0.5f))
                   .AppendCallback([&] { completed = true; })
                   .SetTarget(moved);
  engine.Frame(0.25f);
  Object::DestroyImmediate(g->gameObject());
  Object::DestroyImmediate(moved->gameObject());
  dead = true;
  // Two seconds is longer than what remained of the tweens and the sequence, so one that had
  // survived would have completed and set the flag.
  engine.RunFrames(8, 0.25f);  // under ASan any touch of the freed objects fails here
  EXPECT_FALSE(t.IsActive());
  EXPECT_FALSE(m.IsActive());
  EXPECT_FALSE(s.IsActive());
  EXPECT_FALSE(completed);
  EXPECT_FALSE(updatedAfterDeath);
  t.Complete();  // inert
  EXPECT_FALSE(completed);
}

TEST_F(TweenTest, KillingAndCompletingFromCallbacksIsSafe) {
  float a = 0, b = 0, c = 0;
  int aCompletions = 0, cCompletions = 0;
  Tween tb = Float(b, 1, 1.f);
  Tween ta = Float(a, 1, 1.f).SetId("self").OnComplete([&] { ++aCompletions; });
  // Killing with completion from inside the update has to finish the tween once: the value reaches
  // 1 and the completion count stays at 1.
  ta.OnUpdate([&] {
    if (a >= 0.5f) Tweens::Kill("self", true);  // completes itself once this step returns
  });
  Tween tc = Float(c, 1, 1.f).OnComplete([&] { ++cCompletions; });
  // Set after creation because the callback needs the tween's own handle. Tweens step in the order
  // they were made, so b takes its first 0.25 step before c's callback kills it.
  tc.OnUpdate([tc, tb]() mutable {
    tb.Kill();
    tc.Kill();  // kills itself inside its own callback
  });
  engine.RunFrames(2, 0.25f);
  EXPECT_FLOAT_EQ(a, 1.f);
  EXPECT_EQ(aCompletions, 1);
  EXPECT_FALSE(ta.IsActive());
  EXPECT_FLOAT_EQ(b, 0.25f);  // killed after its first step, before the second
  EXPECT_FLOAT_EQ(c, 0.25f);
  EXPECT_EQ(cCompletions, 0);
  engine.Frame(0.25f);
  // Tweens killed in the middle of a step must also leave the active list, not just stop moving.
  EXPECT_EQ(Tweens::ActiveCount(), 0);
}

TEST_F(TweenTest, ThrowingCallbacksAreLoggedAndTheTweenGoesOn) {
  float v = 0;
  bool completed = false;
  Float(v, 1, 0.5f).OnUpdate([] { throw std::runtime_error("update broke"); }).OnComplete([&] {
    completed = true;
  });
  Tween broken = Tweens::To<float>([] { return 0.f; },
                                   [](float) { throw std::runtime_error("setter broke"); }, 1, 1);
  engine.RunFrames(2, 0.25f);
  EXPECT_FLOAT_EQ(v, 1.f);
  EXPECT_TRUE(completed);
  EXPECT_FALSE(broken.IsActive());
  // The update callback throws on both frames and its tween carries on to the end. The setter
  // throws once, because that failure ends its tween.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_NE(logged[0].find("update broke"), std::string::npos);
  EXPECT_NE(logged[1].find("setter broke"), std::string::npos);
}

TEST_F(TweenTest, TransformHelpersMoveScaleAndTurnTheShortWay) {
  GameObject* parent = GameObject::Create("parent");
  parent->transform()->setPosition({10, 0, 0});
  Transform* t = GameObject::Create("child")->transform();
  // With false the child keeps its local position, so it starts at world x 10. The world move to
  // 12 is then at 11 halfway.
  t->SetParent(parent->transform(), false);
  t->setLocalEulerAngles({0, 0, 350});

  Tweens::Move(t, {12, 2, 0}, 1.f).SetEase(Ease::Linear);
  // From 350 to 10 the short way is 20 degrees up through 0, so the middle is 0. Plain
  // interpolation of the numbers would pass through 180.
  Tweens::LocalRotateZ(t, 10, 1.f).SetEase(Ease::Linear);
  Tweens::Scale(t, 3.f, 1.f).SetEase(Ease::Linear);
  engine.RunFrames(2, 0.25f);
  EXPECT_NEAR(t->position().x, 11, 1e-4f);
  EXPECT_NEAR(t->localPosition().y, 1, 1e-4f);
  EXPECT_NEAR(Mathf::DeltaAngle(t->localEulerAngles().z, 0), 0, 1e-3f);  // through 0, not 180
  EXPECT_NEAR(t->localScale().x, 2, 1e-5f);
  engine.RunFrames(2, 0.25f);
  EXPECT_NEAR(t->localEulerAngles().z, 10, 1e-3f);

  Transform* q = GameObject::Create("q")->transform();
  q->setEulerAngles({0, 0, 170});
  Tweens::Rotate(q, {0, 0, -170}, 1.f).SetEase(Ease::Linear);
  engine.RunFrames(2, 0.25f);
  EXPECT_NEAR(Mathf::DeltaAngle(q->eulerAngles().z, 180), 0, 1e-2f);  // 20 degrees through 180
  engine.RunFrames(2, 0.25f);
  // Not the short way: two full turns, so a quarter of the time is half a turn.
  Tweens::RotateZ(q, 190 + 720, 1.f, false).SetEase(Ease::Linear);
  engine.Frame(0.25f);
  EXPECT_NEAR(Mathf::DeltaAngle(q->eulerAngles().z, 10), 0, 1e-2f);
}

TEST_F(TweenTest, HandlesStayInertAfterTheEndAndPauseHolds) {
  float v = 0;
  Tween t = Float(v, 1, 1.f);
  engine.Frame(0.25f);
  t.Pause();
  engine.RunFrames(4, 0.25f);
  EXPECT_FLOAT_EQ(v, 0.25f);
  EXPECT_FALSE(t.IsPlaying());
  t.Play();
  engine.RunFrames(3, 0.25f);
  EXPECT_TRUE(t.IsComplete());
  // Completing or playing a finished tween again would write 1 here, so a value of 5 that survives
  // shows the handle no longer does anything.
  v = 5;
  t.Complete();
  t.Kill(true);
  t.Play();
  engine.Frame(0.25f);
  EXPECT_FLOAT_EQ(v, 5);

  Tween outlives;
  {
    Engine inner;
    // Declared after the inner engine and so destroyed before it. When that engine kills its
    // tweens on the way out, it must not call the getter or setter.
    float w = 0;
    outlives = Tweens::To<float>([&w] { return w; }, [&w](float x) { w = x; }, 1.f, 10.f);
    inner.Frame(0.1f);
    EXPECT_TRUE(outlives.IsActive());
  }
  EXPECT_FALSE(outlives.IsActive());  // killed with its engine; w is gone and never touched
  outlives.Complete();
  // A default handle refers to no tween, and calls on it do nothing.
  EXPECT_TRUE(Tween().empty());
  Tween().Kill(true);
}

}  // namespace
