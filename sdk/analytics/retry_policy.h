#pragma once
// Waiting and retrying for the tracker deliveries.
//
// PolicyClock: the time the retry waits and the circuit breaker's open window run on. The real
// one is the steady clock with a timer thread; tests use ManualClock and step time themselves, so
// a 20-second outage passes without waiting 20 seconds.
//
// RetryPolicy: runs an asynchronous attempt again and again, a fixed wait after each failure,
// without limit, until one succeeds or the delivery's stop token is requested (which ends the
// loop at the next check or during the wait).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace rix {

class PolicyClock {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;
  using TimePoint = Clock::time_point;
  using TimerId = uint64_t;

  virtual ~PolicyClock() = default;
  virtual TimePoint Now() const = 0;
  // Runs `fn` once, at `when` or later, on a thread of the clock's choosing (never inside this
  // call). Returns an id for CancelTimer.
  virtual TimerId StartTimer(TimePoint when, std::function<void()> fn) = 0;
  // True when the timer was removed before it began to run; false when it ran, runs right now,
  // or is unknown.
  virtual bool CancelTimer(TimerId id) = 0;
};

// The steady clock; timers run on one thread of its own, in time order. The destructor drops the
// timers that have not run yet (their callbacks are destroyed without running); it may run on the
// timer thread itself (a timer's captures holding the last reference).
class SteadyPolicyClock final : public PolicyClock {
 public:
  SteadyPolicyClock();
  ~SteadyPolicyClock() override;
  SteadyPolicyClock(const SteadyPolicyClock&) = delete;
  SteadyPolicyClock& operator=(const SteadyPolicyClock&) = delete;

  TimePoint Now() const override { return Clock::now(); }
  TimerId StartTimer(TimePoint when, std::function<void()> fn) override;
  bool CancelTimer(TimerId id) override;

 private:
  struct State;  // shared with the thread, which may outlive this object by a callback
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Time that moves only when told to. Timers due by the new time run on the thread that calls
// Advance, in time order, with Now() set to each timer's due time while it runs; a timer started
// by a running timer runs in the same Advance when it falls due within it.
class ManualClock final : public PolicyClock {
 public:
  ManualClock() = default;

  TimePoint Now() const override;
  TimerId StartTimer(TimePoint when, std::function<void()> fn) override;
  bool CancelTimer(TimerId id) override;

  void Advance(Duration by);
  // Timers waiting to run.
  size_t PendingTimers() const;
  // Blocks (real time) until at least `count` timers wait, at most `timeout`. False on timeout.
  bool WaitForPendingTimers(size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  TimePoint now_{};  // starts at the clock's epoch
  std::multimap<TimePoint, std::pair<TimerId, std::function<void()>>> timers_;
  TimerId nextId_ = 1;
};

// Reports the end of one attempt exactly once: a null error is a success.
using AttemptDone = std::function<void(std::exception_ptr error)>;
// Starts one attempt; it may finish at once or later on any thread.
using Attempt = std::function<void(AttemptDone done)>;

class RetryPolicy {
 public:
  // Told of each failure before its wait: the error and the retry number (1 for the first).
  using OnRetry = std::function<void(const std::exception_ptr& error, int retryNumber)>;

  RetryPolicy(std::shared_ptr<PolicyClock> clock, PolicyClock::Duration wait, OnRetry onRetry);

  // Runs `attempt` until one succeeds or `stop` is requested. `finished(true)` follows a success,
  // `finished(false)` a stop; it is called exactly once, on the thread that ended the loop (the
  // caller's when `stop` is already requested or the first attempt finishes at once). Nothing
  // thrown by `attempt` or the callbacks escapes: an exception from `attempt` counts as its
  // failure, one from `onRetry` is ignored.
  void Execute(Attempt attempt, std::stop_token stop, std::function<void(bool)> finished) const;

 private:
  std::shared_ptr<PolicyClock> clock_;
  PolicyClock::Duration wait_;
  OnRetry onRetry_;
};

}  // namespace rix
