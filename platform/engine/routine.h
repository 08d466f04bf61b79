#pragma once
// Routines: C++20 coroutines that run across frames on a host component.
//
//   platform::Routine Blink(Renderer* r) {
//     for (;;) {
//       r->visible = !r->visible;
//       co_await platform::WaitForSeconds(0.5f);
//     }
//   }
//   auto h = platform::Routines::Start(this, Blink(renderer));
//
// A routine's first step runs at once inside Start, up to its first co_await. Later steps resume
// from the engine's frame: WaitForFixedUpdate in each fixed step after the components'
// FixedUpdate and before the physics step; every other wait in the Update phase, after the
// components' Update. Timed, next-frame and condition waits never resume in the frame they were
// armed in; WaitForFixedUpdate resumes in the first fixed step that begins after it was armed (so
// one armed in a component's FixedUpdate resumes later in that same step). WaitUntil / WaitWhile
// whose condition already holds do not suspend at all.
//
// A routine stops when it is stopped by handle, by name or with StopAllCoroutines, when its host
// component is destroyed, or when the host's object leaves the active hierarchy. Stopping a routine
// that is running right now (it stops itself, or destroys its own host) takes effect when it next
// suspends; its frame is then destroyed. An exception escaping a routine is logged and ends it.
//
// Awaiting another routine: `co_await std::move(child)` runs `child` on the same host as part of
// this routine (it stops with it); `co_await handle` waits for an independently started routine.
// Both resume this routine as soon as the other one finishes; if the other one is stopped, this one
// resumes in the next frame's Update phase.
//
// Coroutine lambdas must not capture: the frame outlives the lambda object. Pass what the routine
// needs as parameters, which are copied into the frame.
//
// g++ 12 destroys a temporary with a non-trivial destructor inside a co_await operand twice (a
// capturing lambda, a std::function, a child Routine made in place). Name such a value before
// awaiting it:
//   auto ready = [sp] { return sp->done; };  co_await platform::WaitUntil(ready);   // fine
//   co_await platform::WaitUntil([sp] { return sp->done; });                        // double free
// Awaiting WaitForSeconds, WaitForFixedUpdate or NextFrame in place is safe.
#include <coroutine>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/engine/object.h"

namespace platform {

class RoutineScheduler;
class Routine;

namespace detail {
struct RoutineState;
struct RoutinePromise;
}  // namespace detail

// Refers to a started routine; safe to keep and to use after the routine or its engine ended.
class RoutineHandle {
 public:
  RoutineHandle() = default;

  // True for a default handle or one from a refused start; a finished routine's handle is not
  // empty.
  bool empty() const { return !hadState_; }
  // True while the routine has not finished or been stopped.
  bool IsRunning() const;
  // The name given at start ("" if none or once forgotten).
  const std::string& name() const;
  Component* host() const;
  void Stop() const;
  void Reset() {
    state_.reset();
    hadState_ = false;
  }
  bool operator==(const RoutineHandle& o) const;

  // co_await handle: resumes when that routine has finished.
  bool await_ready() const noexcept { return !IsRunning(); }
  bool await_suspend(std::coroutine_handle<detail::RoutinePromise> h) const;
  void await_resume() const noexcept {}

 private:
  friend class RoutineScheduler;
  explicit RoutineHandle(std::weak_ptr<detail::RoutineState> s)
      : state_(std::move(s)), hadState_(true) {}
  std::weak_ptr<detail::RoutineState> state_;
  bool hadState_ = false;
};

namespace detail {
struct RoutinePromise {
  RoutineState* state = nullptr;  // set by the scheduler before the first step

  Routine get_return_object() noexcept;
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
  void unhandled_exception() noexcept;
};
}  // namespace detail

// The return type of a routine body. Not started until given to StartCoroutine (or awaited by a
// running routine); destroying an unstarted routine destroys its frame.
class Routine {
 public:
  using promise_type = detail::RoutinePromise;
  using handle_type = std::coroutine_handle<promise_type>;

  Routine() = default;
  Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Routine& operator=(Routine&& o) noexcept;
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine();

  bool valid() const { return static_cast<bool>(h_); }

  // co_await std::move(routine): runs it as a nested part of the awaiting routine.
  struct Awaiter;
  Awaiter operator co_await() &&;

 private:
  friend struct detail::RoutinePromise;
  friend class RoutineScheduler;
  explicit Routine(handle_type h) : h_(h) {}
  handle_type Release() { return std::exchange(h_, {}); }
  handle_type h_;
};

struct Routine::Awaiter {
  Routine child;
  RoutineHandle started;
  bool await_ready() const noexcept { return !child.valid(); }
  bool await_suspend(std::coroutine_handle<detail::RoutinePromise> h);
  void await_resume() const noexcept {}
};

inline Routine::Awaiter Routine::operator co_await() && {
  return Awaiter{std::move(*this), {}};
}

// ---- Awaitables

// Waits `seconds` of scaled time (stands still while the time scale is 0).
struct WaitForSeconds {
  float seconds;
  explicit WaitForSeconds(float s) : seconds(s) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<detail::RoutinePromise> h) const;
  void await_resume() const noexcept {}
};

// Waits `seconds` of real time, whatever the time scale.
struct WaitForSecondsRealtime {
  float seconds;
  explicit WaitForSecondsRealtime(float s) : seconds(s) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<detail::RoutinePromise> h) const;
  void await_resume() const noexcept {}
};

// Resumes in the next fixed step, after the components' FixedUpdate, before the physics step.
struct WaitForFixedUpdate {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<detail::RoutinePromise> h) const;
  void await_resume() const noexcept {}
};

// Resumes in the next frame's Update phase.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<detail::RoutinePromise> h) const;
  void await_resume() const noexcept {}
};

// Goes on at once if the predicate already holds; otherwise tests it once per frame in the
// Update phase. A predicate that throws ends the routine (logged).
struct WaitUntil {
  std::function<bool()> predicate;
  explicit WaitUntil(std::function<bool()> p) : predicate(std::move(p)) {}
  bool await_ready() const { return !predicate || predicate(); }
  void await_suspend(std::coroutine_handle<detail::RoutinePromise> h);
  void await_resume() const noexcept {}
};

// Goes on once the predicate is false (tested like WaitUntil).
struct WaitWhile {
  std::function<bool()> predicate;
  explicit WaitWhile(std::function<bool()> p) : predicate(std::move(p)) {}
  bool await_ready() const { return !predicate || !predicate(); }
  void await_suspend(std::coroutine_handle<detail::RoutinePromise> h);
  void await_resume() const noexcept {}
};

// ---- Hosting

// Runs the routines of one engine. Created the first time it is needed and registered with the
// current engine's systems; it goes away with the engine, destroying every routine left.
class RoutineScheduler {
 public:
  // The scheduler of the current engine, created on first use. Throws if no engine runs.
  static RoutineScheduler& Current();
  // Null when no engine runs or it has no scheduler yet.
  static RoutineScheduler* CurrentOrNull();

  explicit RoutineScheduler(Engine& engine);
  ~RoutineScheduler();
  RoutineScheduler(const RoutineScheduler&) = delete;
  RoutineScheduler& operator=(const RoutineScheduler&) = delete;

  // Runs the first step at once. Refused (logged, empty handle) when the host is null, destroyed
  // or inactive.
  RoutineHandle Start(Component* host, Routine r, std::string name = {});
  void Stop(const RoutineHandle& h);
  void Stop(Component* host, std::string_view name);
  void StopAll(Component* host);
  // Routines still running, on one host or (null) on all.
  size_t RunningCount(const Component* host = nullptr) const;

  // Internal: used by the awaitables and handles.
  void ArmTime(detail::RoutineState& s, float seconds, bool unscaled);
  void ArmFixed(detail::RoutineState& s);
  void ArmNextFrame(detail::RoutineState& s);
  void ArmPredicate(detail::RoutineState& s, std::function<bool()> p, bool until);
  // False when `target` has already ended (the caller goes on at once).
  bool ArmChild(detail::RoutineState& waiter, const std::shared_ptr<detail::RoutineState>& target);
  RoutineHandle StartNested(detail::RoutineState& parent, Routine r);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

RoutineHandle StartCoroutine(Component* host, Routine r);
RoutineHandle StartCoroutine(Component* host, std::string name, Routine r);
// An empty or finished handle is ignored.
void StopCoroutine(const RoutineHandle& h);
void StopCoroutine(Component* host, std::string_view name);
void StopAllCoroutines(Component* host);

// The same operations under one name, for use from components: Routines::Start(this, Cor()).
struct Routines {
  static RoutineHandle Start(Component* host, Routine r) {
    return StartCoroutine(host, std::move(r));
  }
  static RoutineHandle Start(Component* host, std::string name, Routine r) {
    return StartCoroutine(host, std::move(name), std::move(r));
  }
  static void Stop(const RoutineHandle& h) { StopCoroutine(h); }
  static void Stop(Component* host, std::string_view name) { StopCoroutine(host, name); }
  static void StopAll(Component* host) { StopAllCoroutines(host); }
  static size_t RunningCount(const Component* host = nullptr);
};

}  // namespace platform
