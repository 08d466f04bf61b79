// The shared routine runner: routines of plain objects run across frames on its host and stop on
// request.
#include "sdk/core/coroutine_runner.h"

#include <gtest/gtest.h>

#include "platform/engine/engine.h"

namespace {

platform::Routine Count(int* ticks) {
  for (;;) {
    ++*ticks;
    co_await platform::NextFrame();
  }
}

TEST(CoroutineRunnerTest, BeginRunsAcrossFramesAndEndStops) {
  platform::Engine engine;
  int ticks = 0;
  rix::CoroutineRunner* runner = rix::CoroutineRunner::Instance();
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->gameObject()->name(), "_RIX_CoroutineRunner");
  platform::RoutineHandle h = runner->Begin(Count(&ticks));
  EXPECT_EQ(ticks, 1);  // the first step runs at once
  engine.RunFrames(3, 0.02f);
  EXPECT_EQ(ticks, 4);
  EXPECT_TRUE(h.IsRunning());
  runner->End(h);
  engine.RunFrames(3, 0.02f);
  EXPECT_EQ(ticks, 4);
  EXPECT_FALSE(h.IsRunning());
  runner->End(h);  // a finished handle is ignored
  runner->End({});
}

TEST(CoroutineRunnerTest, RoutinesOutliveSceneLoads) {
  platform::Engine engine;
  engine.RegisterScene(0, "a", [] {});
  engine.RegisterScene(1, "b", [] {});
  engine.LoadScene(0);
  int ticks = 0;
  platform::RoutineHandle h = rix::CoroutineRunner::Instance()->Begin(Count(&ticks));
  engine.LoadScene(1);
  engine.RunFrames(2, 0.02f);
  EXPECT_TRUE(h.IsRunning());
  EXPECT_EQ(ticks, 3);
}

}  // namespace
