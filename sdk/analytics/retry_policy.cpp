#include "sdk/analytics/retry_policy.h"

#include <atomic>
#include <optional>
#include <vector>

namespace rix {

// ---- SteadyPolicyClock

struct SteadyPolicyClock::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::multimap<TimePoint, std::pair<TimerId, std::function<void()>>> timers;
  TimerId nextId = 1;
  bool stopping = false;

  static void Run(const std::shared_ptr<State>& self) {
    State& s = *self;
    std::unique_lock lock(s.mutex);
    while (!s.stopping) {
      if (s.timers.empty()) {
        s.cv.wait(lock);
        continue;
      }
      auto it = s.timers.begin();
      if (it->first > Clock::now()) {
        // A copy: the wait drops the lock, and a cancel may free the node meanwhile.
        const TimePoint due = it->first;
        s.cv.wait_until(lock, due);
        continue;
      }
      std::function<void()> fn = std::move(it->second.second);
      s.timers.erase(it);
      lock.unlock();
      try {
        fn();
      } catch (...) {
        // A timer's failure is its owner's business; the clock keeps running.
      }
      fn = nullptr;
      lock.lock();
    }
  }
};

SteadyPolicyClock::SteadyPolicyClock()
    : state_(std::make_shared<State>()), thread_([s = state_] { State::Run(s); }) {}

SteadyPolicyClock::~SteadyPolicyClock() {
  decltype(state_->timers) dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->timers);
  }
  state_->cv.notify_all();
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // the loop ends when this callback returns; it holds the state
  else if (thread_.joinable())
    thread_.join();
  // `dropped` dies here, outside the lock: its captures may start or cancel timers.
}

PolicyClock::TimerId SteadyPolicyClock::StartTimer(TimePoint when, std::function<void()> fn) {
  TimerId id;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return 0;
    id = state_->nextId++;
    state_->timers.emplace(when, std::make_pair(id, std::move(fn)));
  }
  state_->cv.notify_all();
  return id;
}

bool SteadyPolicyClock::CancelTimer(TimerId id) {
  std::function<void()> removed;  // may own its caller's state; dies after the unlock
  std::lock_guard lock(state_->mutex);
  for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it) {
    if (it->second.first == id) {
      removed = std::move(it->second.second);
      state_->timers.erase(it);
      return true;
    }
  }
  return false;
}

// ---- ManualClock

PolicyClock::TimePoint ManualClock::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

PolicyClock::TimerId ManualClock::StartTimer(TimePoint when, std::function<void()> fn) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    timers_.emplace(when, std::make_pair(id, std::move(fn)));
  }
  cv_.notify_all();
  return id;
}

bool ManualClock::CancelTimer(TimerId id) {
  std::function<void()> removed;
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == id) {
      removed = std::move(it->second.second);
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void ManualClock::Advance(Duration by) {
  TimePoint target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.begin();
      if (it == timers_.end() || it->first > target) {
        now_ = target;
        break;
      }
      if (it->first > now_) now_ = it->first;
      fn = std::move(it->second.second);
      timers_.erase(it);
    }
    try {
      fn();
    } catch (...) {
    }
  }
  cv_.notify_all();
}

size_t ManualClock::PendingTimers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

bool ManualClock::WaitForPendingTimers(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return timers_.size() >= count; });
}

// ---- RetryPolicy

namespace {

// One Execute: attempts, waits and the stop callback. Owned by whoever holds it next (the
// attempt's completion, the wait's timer); the last owner's release ends it if nothing did.
class RetryLoop : public std::enable_shared_from_this<RetryLoop> {
 public:
  RetryLoop(std::shared_ptr<PolicyClock> clock, PolicyClock::Duration wait,
            RetryPolicy::OnRetry onRetry, Attempt attempt, std::stop_token stop,
            std::function<void(bool)> finished)
      : clock_(std::move(clock)),
        wait_(wait),
        onRetry_(std::move(onRetry)),
        attempt_(std::move(attempt)),
        stop_(std::move(stop)),
        finished_(std::move(finished)) {}

  ~RetryLoop() {
    // A dropped timer or an attempt that never reported: still report the end once.
    if (!ended_.exchange(true)) {
      onStop_.reset();
      Report(false);
    }
  }

  void Start() {
    if (stop_.stop_requested()) return End(false);
    onStop_.emplace(stop_, OnStop{this});
    RunAttempt();
  }

 private:
  struct OnStop {
    RetryLoop* loop;
    void operator()() const noexcept { loop->Stopped(); }
  };

  void RunAttempt() {
    if (stop_.stop_requested()) return End(false);
    auto self = shared_from_this();
    auto once = std::make_shared<std::atomic<bool>>(false);
    AttemptDone done = [self, once](std::exception_ptr error) {
      if (!once->exchange(true)) self->AttemptEnded(std::move(error));
    };
    try {
      attempt_(done);
    } catch (...) {
      if (!once->exchange(true)) AttemptEnded(std::current_exception());
    }
  }

  void AttemptEnded(std::exception_ptr error) {
    if (!error) return End(true);
    if (stop_.stop_requested()) return End(false);
    int retry;
    {
      std::lock_guard lock(mutex_);
      retry = ++retries_;
    }
    try {
      if (onRetry_) onRetry_(error, retry);
    } catch (...) {
    }
    std::unique_lock lock(mutex_);
    if (stop_.stop_requested()) {
      lock.unlock();
      return End(false);
    }
    waiting_ = true;
    auto self = shared_from_this();
    timer_ = clock_->StartTimer(clock_->Now() + wait_, [self] { self->TimerFired(); });
    if (timer_ == 0) {  // the clock is shutting down
      waiting_ = false;
      lock.unlock();
      End(false);
    }
  }

  void TimerFired() {
    {
      std::lock_guard lock(mutex_);
      if (!waiting_) return;
      waiting_ = false;
    }
    RunAttempt();
  }

  // On the thread that requested the stop. An attempt in progress ends the loop when it reports.
  void Stopped() {
    // Cancelling the timer may drop the last other reference to this loop.
    auto self = weak_from_this().lock();
    if (!self) return;
    std::unique_lock lock(mutex_);
    if (!waiting_ || !clock_->CancelTimer(timer_)) return;
    waiting_ = false;
    lock.unlock();
    End(false);
  }

  void End(bool succeeded) {
    if (ended_.exchange(true)) return;
    onStop_.reset();
    Report(succeeded);
  }

  void Report(bool succeeded) {
    auto finished = std::move(finished_);
    try {
      if (finished) finished(succeeded);
    } catch (...) {
    }
  }

  std::shared_ptr<PolicyClock> clock_;
  PolicyClock::Duration wait_;
  RetryPolicy::OnRetry onRetry_;
  Attempt attempt_;
  std::stop_token stop_;
  std::function<void(bool)> finished_;

  std::mutex mutex_;  // waiting_, timer_, retries_
  bool waiting_ = false;
  PolicyClock::TimerId timer_ = 0;
  int retries_ = 0;
  std::atomic<bool> ended_{false};
  std::optional<std::stop_callback<OnStop>> onStop_;
};

}  // namespace

RetryPolicy::RetryPolicy(std::shared_ptr<PolicyClock> clock, PolicyClock::Duration wait,
                         OnRetry onRetry)
    : clock_(std::move(clock)), wait_(wait), onRetry_(std::move(onRetry)) {}

void RetryPolicy::Execute(Attempt attempt, std::stop_token stop,
                          std::function<void(bool)> finished) const {
  auto loop = std::make_shared<RetryLoop>(clock_, wait_, onRetry_, std::move(attempt),
                                          std::move(stop), std::move(finished));
  loop->Start();
}

}  // namespace rix
