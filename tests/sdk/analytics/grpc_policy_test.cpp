// The gRPC sender's retry policy, circuit breaker and clocks: fixed waits without limit, stops
// that end a loop at once, one trial call per half-open window, and no lost or doubled ends when
// loops, timers and stops race on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sdk/analytics/circuit_breaker.h"
#include "sdk/analytics/retry_policy.h"

namespace {

using namespace std::chrono_literals;
using rix::Attempt;
using rix::AttemptDone;
using rix::BrokenCircuitException;
using rix::CircuitBreaker;
using rix::CircuitState;
using rix::ManualClock;
using rix::RetryPolicy;

std::exception_ptr Error(const char* what = "boom") {
  return std::make_exception_ptr(std::runtime_error(what));
}

// An attempt that fails `failures` times (synchronously), then succeeds.
struct Script {
  int failures = 0;
  int attempts = 0;
  // The returned function keeps a pointer to this Script, so the Script must outlive the loop that
  // runs it.
  Attempt AsAttempt() {
    return [this](AttemptDone done) {
      ++attempts;
      // The count is raised before the comparison: with failures = 3, attempts 1 to 3 report an
      // error and attempt 4 succeeds. Reporting happens inside the attempt call itself, so the
      // policy must cope with an outcome that arrives before the attempt returns.
      done(attempts <= failures ? Error() : nullptr);
    };
  }
};

TEST(GrpcRetryPolicy, WaitsTheFixedTimeAfterEachFailureAndNumbersTheRetries) {
  auto clock = std::make_shared<ManualClock>();
  Script script{.failures = 3};
  std::vector<int> retries;
  std::vector<bool> ends;
  RetryPolicy policy(clock, 3s, [&](const std::exception_ptr& e, int n) {
    EXPECT_NE(e, nullptr);
    retries.push_back(n);
  });
  // The default stop token can never be stopped. The first attempt runs inside Execute, without
  // any wait, which is why the count is already 1 on the next check.
  policy.Execute(script.AsAttempt(), {}, [&](bool ok) { ends.push_back(ok); });

  EXPECT_EQ(script.attempts, 1);
  for (int attempt = 2; attempt <= 4; ++attempt) {
    // Brackets the 3 s wait from both sides: at 2999 ms the count has not moved, and the last
    // millisecond triggers the next attempt.
    clock->Advance(2999ms);
    EXPECT_EQ(script.attempts, attempt - 1) << "retried before the wait was over";
    clock->Advance(1ms);
    EXPECT_EQ(script.attempts, attempt);
  }
  // Numbers count failures, starting at 1. The fourth attempt succeeds and so adds no entry.
  EXPECT_EQ(retries, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ends, std::vector<bool>{true});
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST(GrpcRetryPolicy, HasNoRetryLimitAndTreatsAThrowingAttemptAsAFailure) {
  auto clock = std::make_shared<ManualClock>();
  int attempts = 0, lastRetry = 0;
  bool ended = false;
  RetryPolicy policy(clock, 3s, [&](const std::exception_ptr&, int n) { lastRetry = n; });
  policy.Execute(
      [&](AttemptDone done) {
        // Throws without ever calling done, so the policy itself has to turn the exception into a
        // failed outcome or the loop would stall.
        if (++attempts <= 1000) throw std::runtime_error("thrown");
        done(nullptr);
      },
      {}, [&](bool ok) { ended = ok; });
  // Attempt 1 ran in Execute and each step allows one more, so 1000 steps reach attempt 1001, the
  // first that does not throw.
  for (int i = 0; i < 1000; ++i) clock->Advance(3s);
  EXPECT_EQ(attempts, 1001);
  EXPECT_EQ(lastRetry, 1000);
  EXPECT_TRUE(ended);
}

TEST(GrpcRetryPolicy, AStopEndsTheLoopDuringTheWaitOrAfterTheAttemptInFlight) {
  struct Case {
    const char* name;
    bool stopBeforeStart;
    bool stopWhileAttemptRuns;
  };
  for (const Case c : {Case{"already stopped", true, false}, Case{"during the wait", false, false},
                       Case{"attempt in flight", false, true}}) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    std::stop_source stop;
    if (c.stopBeforeStart) stop.request_stop();
    int attempts = 0, retries = 0, ends = 0;
    bool result = true;
    AttemptDone pending;
    RetryPolicy policy(clock, 3s, [&](const std::exception_ptr&, int) { ++retries; });
    policy.Execute(
        [&](AttemptDone done) {
          ++attempts;
          // Only the second attempt is parked. The first one fails normally, so the stop meets a
          // loop that has already retried once.
          if (c.stopWhileAttemptRuns && attempts == 2)
            pending = std::move(done);  // still running when the stop comes
          else
            done(Error());
        },
        stop.get_token(),
        [&](bool ok) {
          ++ends;
          result = ok;
        });
    if (c.stopBeforeStart) {
      EXPECT_EQ(attempts, 0);
    } else if (!c.stopWhileAttemptRuns) {
      ASSERT_EQ(clock->PendingTimers(), 1u);
      stop.request_stop();
      // Checked straight after the request with no clock movement, so the cancellation has to
      // happen within request_stop, not at the timer's due time.
      EXPECT_EQ(clock->PendingTimers(), 0u) << "the wait's timer was not cancelled";
    } else {
      clock->Advance(3s);
      ASSERT_TRUE(pending);
      stop.request_stop();
      EXPECT_EQ(ends, 0) << "ended before the running attempt reported";
      // The parked attempt fails after the stop. That must end the loop with false, without a new
      // wait and without a further retry notice.
      pending(Error());
    }
    // Ten full waits: a loop that had survived its stop would show up as extra attempts or a
    // second end.
    clock->Advance(30s);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(result);
    EXPECT_EQ(retries, c.stopWhileAttemptRuns ? 1 : (c.stopBeforeStart ? 0 : 1));
    EXPECT_EQ(attempts, c.stopBeforeStart ? 0 : (c.stopWhileAttemptRuns ? 2 : 1));
  }
}

// Many loops on the real clock with attempts finishing on other threads while stops arrive from
// yet others: every loop ends exactly once.
TEST(GrpcRetryPolicy, ConcurrentLoopsAndStopsEndEachLoopOnce) {
  auto clock = std::make_shared<rix::SteadyPolicyClock>();
  constexpr int kLoops = 300;
  std::vector<std::stop_source> stops(kLoops);
  std::vector<std::atomic<int>> ends(kLoops);
  std::atomic<int> finished{0};
  // Attempts start from Execute on this thread and later from the clock's timers, so adding to the
  // vector needs the lock.
  std::mutex workersMutex;
  std::vector<std::thread> workers;
  RetryPolicy policy(clock, 1ms, {});
  for (int i = 0; i < kLoops; ++i) {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    policy.Execute(
        [&, i, attempts](AttemptDone done) {
          const int n = ++*attempts;
          std::lock_guard lock(workersMutex);
          workers.emplace_back([done, n, i] {
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 7)));
            // With i = 1 or 2 the loop succeeds on attempt 4 unless stopped earlier. With i = 0,
            // 3, 6 and so on it can end only through its stop.
            done(n < 4 || i % 3 == 0 ? Error() : nullptr);  // a third never succeeds
          });
        },
        stops[i].get_token(),
        [&, i](bool) {
          ++ends[i];
          ++finished;
        });
  }
  std::thread stopper([&] {
    std::mt19937 rng(7);
    for (int i = 0; i < kLoops; ++i) {
      // Every third loop is always stopped, since it would otherwise run for ever. About a quarter
      // of the others are stopped too, and there the stop races with success; either may win.
      if (i % 3 == 0 || rng() % 4 == 0) stops[i].request_stop();
      if (i % 16 == 0) std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < kLoops; i += 3) stops[i].request_stop();
  });
  stopper.join();
  // Waits at most about 10 s of sleep, so a loop that never ends fails the test instead of hanging
  // it.
  for (int spin = 0; finished < kLoops && spin < 2000; ++spin) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(finished.load(), kLoops);
  {
    std::lock_guard lock(workersMutex);
    for (auto& w : workers) w.join();
  }
  // The total alone is not enough: one loop ending twice and another not at all would still add up
  // to 300.
  for (int i = 0; i < kLoops; ++i) EXPECT_EQ(ends[i].load(), 1) << "loop " << i;
}

TEST(GrpcPolicyClock, SteadyClockRunsTimersInOrderAndSurvivesDyingInsideItsOwnTimer) {
  std::vector<int> order;
  std::mutex m;
  std::latch done(3);
  {
    rix::SteadyPolicyClock clock;
    const auto now = clock.Now();
    // Started in the order 30, 10, 20 ms, so the expected 1, 2, 3 can come only from sorting by
    // due time.
    clock.StartTimer(now + 30ms, [&] {
      std::lock_guard l(m);
      order.push_back(3);
      done.count_down();
    });
    clock.StartTimer(now + 10ms, [&] {
      std::lock_guard l(m);
      order.push_back(1);
      done.count_down();
    });
    // Due between the two timers marked 1 and 2. It does not count the latch down, so if it ran
    // after all, its 99 would appear in the order.
    const auto cancelled = clock.StartTimer(now + 15ms, [&] { order.push_back(99); });
    clock.StartTimer(now + 20ms, [&] {
      std::lock_guard l(m);
      order.push_back(2);
      done.count_down();
    });
    EXPECT_TRUE(clock.CancelTimer(cancelled));
    EXPECT_FALSE(clock.CancelTimer(cancelled));
    done.wait();
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  // The last reference to the clock held by one of its own timers.
  auto clock = std::make_shared<rix::SteadyPolicyClock>();
  std::atomic<bool> ran{false};
  // A pointer to a pointer, because captures of a non-mutable lambda are const: the inner
  // reference can be reset, the outer one cannot.
  auto keep = std::make_shared<std::shared_ptr<rix::SteadyPolicyClock>>(clock);
  clock->StartTimer(clock->Now(), [keep, &ran] {
    // If the test has already let go of its own reference, this destroys the clock from within its
    // timer callback, where waiting for that same callback to finish would deadlock.
    keep->reset();
    ran = true;
  });
  clock.reset();
  for (int i = 0; i < 200 && !ran; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ran);
}

// ---- Circuit breaker

struct BreakerLog {
  std::mutex m;
  std::vector<std::string> events;
  CircuitBreaker::Callbacks Callbacks() {
    auto add = [this](const char* what) {
      return [this, what] {
        std::lock_guard l(m);
        events.emplace_back(what);
      };
    };
    // The order is positional: break, reset, half-open. The mutex in each callback matters because
    // breaker calls may come from several threads.
    return {add("break"), add("reset"), add("half-open")};
  }
};

TEST(GrpcCircuitBreaker, OpensAfterThreeFailuresInARowAndLetsOneTrialThroughAfterFiveSeconds) {
  auto clock = std::make_shared<ManualClock>();
  BreakerLog log;
  CircuitBreaker breaker(3, 5s, clock, log.Callbacks());

  // A success between failures starts the count again.
  for (bool ok : {false, false, true, false, false}) {
    // The run of failures goes 1, 2, 0, 1, 2 over these five outcomes, so the circuit is still
    // closed and the single failure after the loop is the third in a row.
    ASSERT_TRUE(breaker.AllowCall());
    ok ? breaker.RecordSuccess() : breaker.RecordFailure();
  }
  EXPECT_EQ(breaker.State(), CircuitState::Closed);
  ASSERT_TRUE(breaker.AllowCall());
  breaker.RecordFailure();
  EXPECT_EQ(breaker.State(), CircuitState::Open);
  EXPECT_EQ(log.events, std::vector<std::string>{"break"});

  // Refused for the whole window; late outcomes of calls made before it opened change nothing.
  clock->Advance(4999ms);
  EXPECT_FALSE(breaker.AllowCall());
  breaker.RecordSuccess();
  breaker.RecordFailure();
  EXPECT_FALSE(breaker.AllowCall());
  // Exactly 5 s since the circuit opened. The late failure recorded above must not have restarted
  // the window, or the next call would be refused.
  clock->Advance(1ms);

  // Half-open: one trial; the next caller is refused while it runs. Its failure re-opens.
  EXPECT_TRUE(breaker.AllowCall());
  EXPECT_FALSE(breaker.AllowCall());
  EXPECT_EQ(breaker.State(), CircuitState::HalfOpen);
  // A single failure is enough while half-open; the threshold of three applies only to a closed
  // circuit.
  breaker.RecordFailure();
  EXPECT_EQ(breaker.State(), CircuitState::Open);
  clock->Advance(4s);
  EXPECT_FALSE(breaker.AllowCall());
  clock->Advance(1s);
  EXPECT_TRUE(breaker.AllowCall());
  breaker.RecordSuccess();
  EXPECT_EQ(breaker.State(), CircuitState::Closed);
  // Two calls in a row without an outcome between them: the limit of one trial is gone once the
  // circuit has closed.
  EXPECT_TRUE(breaker.AllowCall());
  EXPECT_TRUE(breaker.AllowCall());
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"break", "half-open", "break", "half-open", "reset"}));

  // A trial that never reports does not block the circuit for ever.
  for (int i = 0; i < 3; ++i) breaker.RecordFailure();
  clock->Advance(5s);
  EXPECT_TRUE(breaker.AllowCall());
  EXPECT_FALSE(breaker.AllowCall());
  // The trial's slot expires after another window, letting a new caller try. Without that, one
  // lost outcome would refuse calls for good.
  clock->Advance(5s);
  EXPECT_TRUE(breaker.AllowCall());
}

TEST(GrpcCircuitBreaker, WrapRefusesWhileOpenAndRecordsBeforePassingTheOutcomeOn) {
  auto clock = std::make_shared<ManualClock>();
  BreakerLog log;
  CircuitBreaker breaker(3, 5s, clock, log.Callbacks());
  int calls = 0;
  std::exception_ptr next = Error("down");
  // Reads next by reference, so the test switches the outcome between runs while using the same
  // wrapped attempt.
  Attempt guarded = breaker.Wrap([&](AttemptDone done) {
    ++calls;
    done(next);
  });
  std::vector<std::string> seen;
  auto run = [&] {
    guarded([&](std::exception_ptr e) {
      // The breaker's callbacks take this same non-recursive mutex, so none of them may still be
      // running when the outcome is handed on. Reading the last event here is what proves that the
      // breaker recorded first.
      std::lock_guard l(log.m);
      if (!e) {
        seen.push_back("ok after " + (log.events.empty() ? "" : log.events.back()));
        return;
      }
      try {
        std::rethrow_exception(e);
      } catch (const BrokenCircuitException& b) {
        seen.push_back(std::string("refused: ") + b.what());
      } catch (const std::exception& x) {
        seen.push_back(x.what());
      }
    });
  };
  // Three failures open the circuit; the fourth run is refused before the inner attempt, so calls
  // stays at 3.
  for (int i = 0; i < 4; ++i) run();
  EXPECT_EQ(calls, 3) << "the refused call reached the network";
  clock->Advance(5s);
  next = nullptr;
  run();
  EXPECT_EQ(seen,
            (std::vector<std::string>{"down", "down", "down",
                                      "refused: The circuit is now open and is not allowing calls.",
                                      "ok after reset"}));
}

// Many threads asking at the moment the window ends: one half-open notice, one trial.
TEST(GrpcCircuitBreaker, ConcurrentCallersGetOneTrialAndOneNotice) {
  for (int round = 0; round < 20; ++round) {
    auto clock = std::make_shared<ManualClock>();
    BreakerLog log;
    CircuitBreaker breaker(3, 5s, clock, log.Callbacks());
    std::vector<std::thread> threads;
    std::latch start(16);
    std::atomic<int> allowed{0};
    // 16 threads fail at once: exactly one break.
    for (int i = 0; i < 16; ++i)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        // The third failure opens the circuit; the other thirteen find it open and must not raise
        // a second break.
        breaker.RecordFailure();
      });
    for (auto& t : threads) t.join();
    threads.clear();
    clock->Advance(5s);
    // A latch cannot be reused once it has reached zero, so the second group needs its own.
    std::latch again(16);
    for (int i = 0; i < 16; ++i)
      threads.emplace_back([&] {
        again.arrive_and_wait();
        if (breaker.AllowCall()) ++allowed;
      });
    for (auto& t : threads) t.join();
    // One thread wins the trial and reports nothing, so the other fifteen must all be refused.
    EXPECT_EQ(allowed.load(), 1);
    EXPECT_EQ(log.events, (std::vector<std::string>{"break", "half-open"}));
  }
}

}  // namespace
