#pragma once
// A consecutive-failure circuit breaker shared by concurrent calls.
//
// Closed: calls go ahead; `failureThreshold` failures in a row open the circuit, a success resets
// the count. Open: calls are refused at once for `breakDuration`. Then half-open: the first call
// asked for (one per break duration) is the trial; its success closes the circuit, its failure
// opens it again for another `breakDuration`. Outcomes of calls that started before the circuit
// opened change nothing while it is open; only time moves it on. Every method is thread-safe;
// the callbacks run outside the breaker's lock on the thread that caused the change.
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "sdk/analytics/retry_policy.h"

namespace rix {

enum class CircuitState { Closed, Open, HalfOpen };

// The refusal of a call while the circuit is open.
class BrokenCircuitException : public std::runtime_error {
 public:
  BrokenCircuitException()
      : std::runtime_error("The circuit is now open and is not allowing calls.") {}
};

class CircuitBreaker {
 public:
  struct Callbacks {
    std::function<void()> onBreak;     // closed or half-open → open
    std::function<void()> onReset;     // half-open → closed
    std::function<void()> onHalfOpen;  // open → half-open, seen by the next call asked for
  };

  CircuitBreaker(int failureThreshold, PolicyClock::Duration breakDuration,
                 std::shared_ptr<PolicyClock> clock, Callbacks callbacks = {});
  CircuitBreaker(const CircuitBreaker&) = delete;
  CircuitBreaker& operator=(const CircuitBreaker&) = delete;

  // Before a call: true when it may go ahead; false when it is refused.
  bool AllowCall();
  void RecordSuccess();
  void RecordFailure();
  // The state now; an open circuit whose break is over reads (and becomes) half-open.
  CircuitState State();

  // `attempt` behind this breaker: refused at once with BrokenCircuitException, otherwise run,
  // its outcome recorded, then passed on. The breaker must outlive the attempts it wraps.
  Attempt Wrap(Attempt attempt);

 private:
  // Under the lock: moves an expired open circuit to half-open; true when it just did.
  bool UpdateLocked(PolicyClock::TimePoint now);

  const int threshold_;
  const PolicyClock::Duration breakDuration_;
  const std::shared_ptr<PolicyClock> clock_;
  const Callbacks callbacks_;

  std::mutex mutex_;
  CircuitState state_ = CircuitState::Closed;
  int failures_ = 0;
  PolicyClock::TimePoint openUntil_{};
  PolicyClock::TimePoint nextTrial_{};
};

}  // namespace rix
