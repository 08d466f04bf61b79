/*
 * Counts failures in a row and refuses calls for a while once there are too many. A call passes
 * through AllowCall, runs, and reports to RecordSuccess or RecordFailure; Wrap ties these steps
 * together for an asynchronous attempt. Both the state and the deadlines change only under one
 * mutex. No timer runs: an open circuit notices that its break is over when AllowCall or State
 * next asks.
 */
#include "sdk/analytics/circuit_breaker.h"

#include <atomic>
#include <utility>

namespace rix {

// A threshold below 1 is raised to 1, so that 0 means the first failure opens the circuit.
CircuitBreaker::CircuitBreaker(int failureThreshold, PolicyClock::Duration breakDuration,
                               std::shared_ptr<PolicyClock> clock, Callbacks callbacks)
    : threshold_(failureThreshold < 1 ? 1 : failureThreshold),
      breakDuration_(breakDuration),
      clock_(std::move(clock)),
      callbacks_(std::move(callbacks)) {}

bool CircuitBreaker::UpdateLocked(PolicyClock::TimePoint now) {
  if (state_ != CircuitState::Open || now < openUntil_) return false;
  state_ = CircuitState::HalfOpen;
  // Setting the trial time to now lets the very call that found the break over be the trial.
  nextTrial_ = now;
  return true;
}

bool CircuitBreaker::AllowCall() {
  bool halfOpened;
  bool allowed = false;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_->Now();
    halfOpened = UpdateLocked(now);
    switch (state_) {
      case CircuitState::Closed:
        allowed = true;
        break;
      case CircuitState::Open:
        break;
      case CircuitState::HalfOpen:
        // One trial per break duration; a trial that never reports does not block for ever.
        if (now >= nextTrial_) {
          // With a break of 30 s, a trial at second 40 moves this to 70: a call at 50 is refused,
          // one at 70 goes ahead.
          nextTrial_ = now + breakDuration_;
          allowed = true;
        }
        break;
    }
  }
  // Called after the lock is released, because the mutex is not recursive and a callback may ask
  // for State().
  if (halfOpened && callbacks_.onHalfOpen) callbacks_.onHalfOpen();
  return allowed;
}

void CircuitBreaker::RecordSuccess() {
  bool reset = false;
  {
    std::lock_guard lock(mutex_);
    switch (state_) {
      case CircuitState::HalfOpen:
        state_ = CircuitState::Closed;
        failures_ = 0;
        reset = true;
        break;
      case CircuitState::Closed:
        failures_ = 0;
        break;
      case CircuitState::Open:
        break;
    }
  }
  if (reset && callbacks_.onReset) callbacks_.onReset();
}

void CircuitBreaker::RecordFailure() {
  bool broke = false;
  {
    std::lock_guard lock(mutex_);
    switch (state_) {
      case CircuitState::HalfOpen:
        broke = true;
        break;
      case CircuitState::Closed:
        // With a threshold of 3, two failures, a success and a failure leave the count at 1.
        broke = ++failures_ >= threshold_;
        break;
      case CircuitState::Open:
        break;
    }
    if (broke) {
      state_ = CircuitState::Open;
      openUntil_ = clock_->Now() + breakDuration_;
      failures_ = 0;
    }
  }
  if (broke && callbacks_.onBreak) callbacks_.onBreak();
}

CircuitState CircuitBreaker::State() {
  bool halfOpened;
  CircuitState state;
  {
    std::lock_guard lock(mutex_);
    halfOpened = UpdateLocked(clock_->Now());
    state = state_;
  }
  if (halfOpened && callbacks_.onHalfOpen) callbacks_.onHalfOpen();
  return state;
}

Attempt CircuitBreaker::Wrap(Attempt attempt) {
  return [this, attempt = std::move(attempt)](AttemptDone done) {
    if (!AllowCall()) {
      done(std::make_exception_ptr(BrokenCircuitException()));
      return;
    }
    auto reported = std::make_shared<std::atomic<bool>>(false);
    auto record = [this, done, reported](std::exception_ptr error) {
      // Only the first report counts; a second one neither changes the breaker nor calls done
      // again.
      if (reported->exchange(true)) return;
      if (error)
        RecordFailure();
      else
        RecordSuccess();
      // Recorded before passing on, so a follow-up call made from done meets the updated state.
      done(std::move(error));
    };
    try {
      attempt(record);
    } catch (...) {
      // An attempt that throws before reporting counts as a failure.
      record(std::current_exception());
    }
  };
}

}  // namespace rix
