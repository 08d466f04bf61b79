/*
 * Runs coroutine frames across engine frames by keeping one shared state per started routine in a
 * scheduler list. Awaiting something only arms that state with a wait kind and a deadline, frame
 * number, predicate or target. The fixed and update ticks scan the list and pass due states to
 * Step, which resumes the frame until it arms again or ends. Routines that wait for another
 * routine are not polled; Finish wakes them. Each ending goes through Finish, and the list is
 * compacted only when no loop is walking it, so indexes stay valid while routine code starts or
 * stops others.
 */
#include "platform/engine/routine.h"

#include <algorithm>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace platform {

namespace detail {

// None means running or not armed. The ticks never resume None or Child; a Child wait ends only
// through Finish of its target.
enum class WaitKind { None, Seconds, Realtime, Fixed, NextFrame, Until, While, Child };

// The scheduler's list owns the state, while handles, waiters and parents hold weak pointers, so
// none of them prolongs a routine. Sharing from this lets ArmChild register a waiter it knows only
// by reference.
struct RoutineState : std::enable_shared_from_this<RoutineState> {
  RoutineScheduler* scheduler = nullptr;
  std::coroutine_handle<RoutinePromise> frame;
  Handle<Component> host;
  const Component* hostRaw = nullptr;  // identity only, for matching destroy events
  std::string name;

  WaitKind wait = WaitKind::None;
  // Measured on the scaled or the unscaled clock, depending on whether `wait` is Seconds or
  // Realtime.
  double resumeAt = 0;
  int armedFrame = 0;
  uint64_t armedFixedStep = 0;
  std::function<bool()> predicate;
  std::weak_ptr<RoutineState> waitingOn;
  // Entries are not removed when a waiter is stopped, so Finish checks each one again before
  // waking it.
  std::vector<std::weak_ptr<RoutineState>> waiters;
  std::weak_ptr<RoutineState> nestedChild;  // the routine run by `co_await std::move(child)`

  bool executing = false;  // its frame is on the call stack: never destroy it then
  bool stopRequested = false;
  bool finished = false;
};

Routine RoutinePromise::get_return_object() noexcept {
  return Routine(std::coroutine_handle<RoutinePromise>::from_promise(*this));
}

// Runs while the exception is being handled, so the bare rethrow below can sort it by type.
// Returning leads to the final suspend point, so Step sees a done frame and wakes the waiters as
// after a normal end.
void RoutinePromise::unhandled_exception() noexcept {
  std::string where = "routine";
  if (state && state->host.IsAlive()) where += " on '" + state->host->name() + "'";
  if (state && !state->name.empty()) where += " (" + state->name + ")";
  try {
    throw;
  } catch (const std::exception& e) {
    Debug::LogException(where + " threw: " + e.what());
  } catch (...) {
    Debug::LogException(where + " threw an unknown exception");
  }
}

}  // namespace detail

using detail::RoutineState;
using detail::WaitKind;

// ---- Routine

Routine& Routine::operator=(Routine&& o) noexcept {
  // Without this check, a self-move would destroy the frame it is meant to keep.
  if (this != &o) {
    if (h_) h_.destroy();
    h_ = std::exchange(o.h_, {});
  }
  return *this;
}

Routine::~Routine() {
  // Release leaves this handle null, so a frame handed to the scheduler is not destroyed here a
  // second time.
  if (h_) h_.destroy();
}

// StartNested already runs the child's first step. If the child ends there or is refused,
// returning false lets the parent go on without suspending; otherwise the parent is registered as
// a waiter on the child.
bool Routine::Awaiter::await_suspend(std::coroutine_handle<detail::RoutinePromise> h) {
  RoutineState* parent = h.promise().state;
  if (!parent) return false;
  started = parent->scheduler->StartNested(*parent, std::move(child));
  if (started.await_ready()) return false;
  return started.await_suspend(h);
}

// ---- RoutineHandle

bool RoutineHandle::IsRunning() const {
  auto s = state_.lock();
  return s && !s->finished;
}

// The reference points into the state, so it must not be kept beyond the moment the scheduler
// drops that state.
const std::string& RoutineHandle::name() const {
  static const std::string kNone;
  auto s = state_.lock();
  return s ? s->name : kNone;
}

Component* RoutineHandle::host() const {
  auto s = state_.lock();
  return s ? s->host.Get() : nullptr;
}

void RoutineHandle::Stop() const {
  if (auto s = state_.lock(); s && !s->finished) s->scheduler->Stop(*this);
}

// Comparing ownership instead of locked pointers keeps two handles to one routine equal even after
// its state is gone.
bool RoutineHandle::operator==(const RoutineHandle& o) const {
  return !state_.owner_before(o.state_) && !o.state_.owner_before(state_) &&
         hadState_ == o.hadState_;
}

bool RoutineHandle::await_suspend(std::coroutine_handle<detail::RoutinePromise> h) const {
  RoutineState* waiter = h.promise().state;
  auto target = state_.lock();
  if (!waiter || !target || target->finished) return false;
  if (target.get() == waiter) {
    Debug::LogError("a routine cannot wait for itself; going on");
    return false;
  }
  return waiter->scheduler->ArmChild(*waiter, target);
}

// ---- Awaitables

void WaitForSeconds::await_suspend(std::coroutine_handle<detail::RoutinePromise> h) const {
  // This and the awaitables below use the promise's state unchecked, so they work only in a frame
  // that Launch has set up.
  h.promise().state->scheduler->ArmTime(*h.promise().state, seconds, false);
}
void WaitForSecondsRealtime::await_suspend(std::coroutine_handle<detail::RoutinePromise> h) const {
  h.promise().state->scheduler->ArmTime(*h.promise().state, seconds, true);
}
void WaitForFixedUpdate::await_suspend(std::coroutine_handle<detail::RoutinePromise> h) const {
  h.promise().state->scheduler->ArmFixed(*h.promise().state);
}
void NextFrame::await_suspend(std::coroutine_handle<detail::RoutinePromise> h) const {
  h.promise().state->scheduler->ArmNextFrame(*h.promise().state);
}
void WaitUntil::await_suspend(std::coroutine_handle<detail::RoutinePromise> h) {
  h.promise().state->scheduler->ArmPredicate(*h.promise().state, std::move(predicate), true);
}
void WaitWhile::await_suspend(std::coroutine_handle<detail::RoutinePromise> h) {
  h.promise().state->scheduler->ArmPredicate(*h.promise().state, std::move(predicate), false);
}

// ---- Scheduler

namespace {
// Float frame deltas summed in double land a hair under exact multiples.
constexpr double kTimeEpsilon = 1e-6;

// The weak pointer keeps this registry from prolonging a scheduler's life; the engine pointer
// serves only as a lookup key.
struct SchedulerEntry {
  Engine* engine;
  std::weak_ptr<RoutineScheduler> scheduler;
};
std::vector<SchedulerEntry>& Schedulers() {
  static std::vector<SchedulerEntry> v;
  return v;
}
}  // namespace

struct RoutineScheduler::Impl {
  RoutineScheduler* self = nullptr;
  Engine* engine = nullptr;
  std::vector<std::shared_ptr<RoutineState>> states;  // start order
  // Finished states still in `states`; Compact resets it when it removes them.
  size_t finishedCount = 0;
  int iterating = 0;  // loops over `states` in progress; no compaction while > 0
  uint64_t fixedStep = 0;
  bool dying = false;
  EventToken destroyedToken, deactivatedToken;

  // A wait armed inside a fixed step counts from that step's time, while TickUpdate tests the
  // deadline against `time`.
  double ScaledNow() const {
    auto& c = engine->clock();
    return c.inFixedStep ? c.fixedTime : c.time;
  }

  void Step(const std::shared_ptr<RoutineState>& s) {
    if (s->finished || s->executing || !s->frame) return;
    if (!s->host.IsAlive()) {
      Finish(s, true);
      return;
    }
    // The old wait is cleared before resuming, so whatever is set afterwards was armed by the
    // await that suspended the frame this time.
    s->wait = WaitKind::None;
    s->predicate = nullptr;
    s->waitingOn.reset();
    s->executing = true;
    s->frame.resume();  // exceptions end in unhandled_exception
    s->executing = false;
    // Completion is tested before the stop request: a routine that asks to stop but then runs to
    // its end counts as finished, and its waiters resume at once.
    if (s->frame.done())
      Finish(s, false);
    else if (s->stopRequested)
      Finish(s, true);
  }

  void Stop(const std::shared_ptr<RoutineState>& s) {
    if (s->finished) return;
    // A frame on the call stack cannot be destroyed, so the request is only noted and Step acts on
    // it once the frame suspends.
    if (s->executing) {
      s->stopRequested = true;
      return;
    }
    Finish(s, true);
  }

  void Finish(const std::shared_ptr<RoutineState>& s, bool stopped) {
    if (s->finished) return;
    // Set first, and the members are moved out before anything is destroyed, so a re-entrant Stop
    // or Finish returns early and cannot destroy the frame twice.
    s->finished = true;
    ++finishedCount;
    s->wait = WaitKind::None;
    s->predicate = nullptr;
    auto frame = std::exchange(s->frame, {});
    auto nested = s->nestedChild.lock();
    auto waiters = std::move(s->waiters);
    s->waiters.clear();
    // Destroying the frame runs destructors of its locals, which may call back into us.
    if (frame) frame.destroy();
    if (nested) Stop(nested);
    if (dying) return;
    for (auto& w : waiters) {
      auto ws = w.lock();
      // A waiter may have ended or moved on to another wait since it registered; only one still
      // waiting for this very routine is woken.
      if (!ws || ws->finished || ws->wait != WaitKind::Child || ws->waitingOn.lock() != s) continue;
      if (!stopped) {
        Step(ws);
      } else {
        // Turns the wait into a next-frame one: if the target is stopped in frame 100, the waiter
        // is skipped in frame 100 and resumes in 101.
        ws->wait = WaitKind::NextFrame;
        ws->armedFrame = engine->clock().frameCount;
      }
    }
    Compact();
  }

  void Compact() {
    if (iterating > 0 || finishedCount == 0) return;
    // Removal waits until 32 states are finished or at least half of the list is, which spreads
    // its cost. With 10 finished, a list of 100 is left alone, but one of 20 is compacted.
    if (finishedCount < 32 && finishedCount * 2 < states.size()) return;
    std::erase_if(states, [](const std::shared_ptr<RoutineState>& s) { return s->finished; });
    finishedCount = 0;
  }

  template <class Pred>
  void StopWhere(Pred&& pred) {
    ++iterating;
    // The size is fixed up front, so routines started by destructors during the loop are not
    // tested. The list cannot shrink while `iterating` is raised.
    size_t n = states.size();
    for (size_t i = 0; i < n; ++i) {
      if (states[i]->finished || !pred(*states[i])) continue;
      auto s = states[i];
      Stop(s);
    }
    --iterating;
    Compact();
  }

  void TickFixed() {
    // Counting up before the scan gives the resume order: a wait armed at count 7 before this tick
    // resumes now, at 8, while one armed during this tick holds 8 and waits for 9.
    ++fixedStep;
    ++iterating;
    size_t n = states.size();
    for (size_t i = 0; i < n; ++i) {
      RoutineState* s = states[i].get();
      if (s->finished || s->executing || s->wait != WaitKind::Fixed) continue;
      if (s->armedFixedStep >= fixedStep) continue;
      // A copy is needed because the resumed routine may start others, and growing the vector
      // would invalidate a reference into it.
      auto keep = states[i];
      Step(keep);
    }
    --iterating;
    Compact();
  }

  void TickUpdate() {
    auto& clk = engine->clock();
    const int frame = clk.frameCount;
    const double now = clk.time, realNow = clk.unscaledTime;
    ++iterating;
    size_t n = states.size();
    for (size_t i = 0; i < n; ++i) {
      RoutineState* s = states[i].get();
      // Holds back anything armed in this frame, so even a zero-second wait takes until the next
      // frame.
      if (s->finished || s->executing || s->armedFrame >= frame) continue;
      bool go = false;
      switch (s->wait) {
        case WaitKind::Seconds:
          // With a deadline of 10.5, a clock reading of 10.4999995 already counts as due, which
          // avoids losing a whole frame to rounding.
          go = now + kTimeEpsilon >= s->resumeAt;
          break;
        case WaitKind::Realtime:
          go = realNow + kTimeEpsilon >= s->resumeAt;
          break;
        case WaitKind::NextFrame:
          go = true;
          break;
        case WaitKind::Until:
        case WaitKind::While: {
          bool until = s->wait == WaitKind::Until;
          try {
            // A missing predicate yields the value that ends the wait: true for Until, false for
            // While.
            bool v = s->predicate ? s->predicate() : until;
            go = until ? v : !v;
          } catch (const std::exception& e) {
            Debug::LogException(std::string("routine wait condition threw: ") + e.what());
            auto keep = states[i];
            // Passing false treats this like an exception inside the routine, so waiters resume at
            // once and not in the next frame.
            Finish(keep, false);
            continue;
          } catch (...) {
            Debug::LogException("routine wait condition threw an unknown exception");
            auto keep = states[i];
            Finish(keep, false);
            continue;
          }
          break;
        }
        // Fixed waits belong to TickFixed and Child waits to Finish.
        default:
          break;
      }
      if (go) {
        auto keep = states[i];
        Step(keep);
      }
    }
    --iterating;
    Compact();
  }

  // On refusal the by-value routine still owns its frame and destroys it on return. Only Release
  // passes ownership to the state.
  std::shared_ptr<RoutineState> Launch(Component* host, Routine r, std::string name) {
    if (dying || !r.valid()) return nullptr;
    if (!host || !host->life()->object || host->IsPendingDestroy()) {
      Debug::LogError("StartCoroutine: the host is missing or destroyed; routine not started");
      return nullptr;
    }
    if (!host->gameObject() || !host->gameObject()->activeInHierarchy()) {
      Debug::LogError("StartCoroutine: object '" +
                      (host->gameObject() ? host->gameObject()->name() : host->name()) +
                      "' is inactive; routine not started");
      return nullptr;
    }
    auto s = std::make_shared<RoutineState>();
    s->scheduler = self;
    s->frame = r.Release();
    // Must be set before the first step, because awaitables find the scheduler through it.
    s->frame.promise().state = s.get();
    s->host = host;
    s->hostRaw = host;
    s->name = std::move(name);
    // Listed before the first step runs, so events and stops raised during that step can find the
    // routine.
    states.push_back(s);
    return s;
  }
};

RoutineScheduler::RoutineScheduler(Engine& engine) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->engine = &engine;
  Impl* impl = impl_.get();
  impl_->destroyedToken = engine.componentDestroyed().Subscribe([impl](Component* c) {
    if (!impl->dying) impl->StopWhere([c](const RoutineState& s) { return s.hostRaw == c; });
  });
  impl_->deactivatedToken = engine.objectDeactivated().Subscribe([impl](GameObject* go) {
    if (impl->dying) return;
    // Matches the object that was itself reported as deactivated, through the host's current
    // owner; children are not searched here.
    impl->StopWhere([go](const RoutineState& s) {
      Component* h = s.host.Get();
      return h && h->gameObject() == go;
    });
  });
}

RoutineScheduler::~RoutineScheduler() {
  // Set before any frame is destroyed: from here Launch refuses new routines and Finish wakes no
  // waiters, so no routine code resumes during teardown.
  impl_->dying = true;
  impl_->destroyedToken.Unsubscribe();
  impl_->deactivatedToken.Unsubscribe();
  // Taking the list out keeps the loop independent of callbacks from destructors of frame locals.
  auto states = std::move(impl_->states);
  for (auto& s : states)
    if (!s->finished) impl_->Finish(s, true);
}

RoutineScheduler* RoutineScheduler::CurrentOrNull() {
  Engine* e = Engine::CurrentOrNull();
  if (!e) return nullptr;
  // An entry whose scheduler has expired is passed over even if the engine address matches.
  for (auto& entry : Schedulers())
    if (entry.engine == e)
      if (auto s = entry.scheduler.lock()) return s.get();
  return nullptr;
}

RoutineScheduler& RoutineScheduler::Current() {
  if (RoutineScheduler* s = CurrentOrNull()) return *s;
  Engine& e = Engine::Current();
  auto& all = Schedulers();
  // An engine at the address of a dead one must not inherit its (expired) entry.
  std::erase_if(all, [](const SchedulerEntry& x) { return x.scheduler.expired(); });
  auto owned = std::make_shared<RoutineScheduler>(e);
  RoutineScheduler* raw = owned.get();
  all.push_back({&e, owned});
  // The engine's system list owns the scheduler, so it dies with the engine.
  e.AddSystem(EnginePhase::FixedUpdate, [raw] { raw->impl_->TickFixed(); });
  e.AddSystem(EnginePhase::Update, [owned] { owned->impl_->TickUpdate(); });
  return *raw;
}

RoutineHandle RoutineScheduler::Start(Component* host, Routine r, std::string name) {
  auto s = impl_->Launch(host, std::move(r), std::move(name));
  if (!s) return {};
  // Made before the first step, so a routine that ends within it still returns a non-empty handle,
  // with IsRunning false.
  RoutineHandle h{std::weak_ptr<RoutineState>(s)};
  impl_->Step(s);
  return h;
}

RoutineHandle RoutineScheduler::StartNested(RoutineState& parent, Routine r) {
  auto s = impl_->Launch(parent.host.Get(), std::move(r), {});
  if (!s) return {};
  // Lets Finish of the parent stop the child as well. The link is weak, because the list already
  // owns the child.
  parent.nestedChild = s;
  RoutineHandle h{std::weak_ptr<RoutineState>(s)};
  impl_->Step(s);
  return h;
}

void RoutineScheduler::Stop(const RoutineHandle& h) {
  if (auto s = h.state_.lock()) impl_->Stop(s);
}

// Nested routines are launched without a name, so a stop by the parent's name reaches them through
// the parent's Finish.
void RoutineScheduler::Stop(Component* host, std::string_view name) {
  if (!host) return;
  impl_->StopWhere([&](const RoutineState& s) { return s.hostRaw == host && s.name == name; });
}

void RoutineScheduler::StopAll(Component* host) {
  if (!host) return;
  impl_->StopWhere([&](const RoutineState& s) { return s.hostRaw == host; });
}

// Nested routines have their own states, so a parent suspended on one child counts as two.
size_t RoutineScheduler::RunningCount(const Component* host) const {
  size_t n = 0;
  for (auto& s : impl_->states)
    if (!s->finished && (!host || s->hostRaw == host)) ++n;
  return n;
}

void RoutineScheduler::ArmTime(RoutineState& s, float seconds, bool unscaled) {
  auto& clk = impl_->engine->clock();
  s.wait = unscaled ? WaitKind::Realtime : WaitKind::Seconds;
  s.resumeAt = (unscaled ? clk.unscaledTime : impl_->ScaledNow()) + static_cast<double>(seconds);
  s.armedFrame = clk.frameCount;
}

void RoutineScheduler::ArmFixed(RoutineState& s) {
  s.wait = WaitKind::Fixed;
  s.armedFixedStep = impl_->fixedStep;
}

void RoutineScheduler::ArmNextFrame(RoutineState& s) {
  s.wait = WaitKind::NextFrame;
  s.armedFrame = impl_->engine->clock().frameCount;
}

void RoutineScheduler::ArmPredicate(RoutineState& s, std::function<bool()> p, bool until) {
  s.wait = until ? WaitKind::Until : WaitKind::While;
  s.predicate = std::move(p);
  s.armedFrame = impl_->engine->clock().frameCount;
}

bool RoutineScheduler::ArmChild(RoutineState& waiter, const std::shared_ptr<RoutineState>& target) {
  if (!target || target->finished) return false;
  waiter.wait = WaitKind::Child;
  waiter.waitingOn = target;
  // Several routines can wait for one target; they are woken in the order they registered.
  target->waiters.push_back(waiter.weak_from_this());
  return true;
}

// ---- Free functions

RoutineHandle StartCoroutine(Component* host, Routine r) {
  return StartCoroutine(host, std::string(), std::move(r));
}

RoutineHandle StartCoroutine(Component* host, std::string name, Routine r) {
  // Checked here because Current throws without an engine; the refused routine destroys its own
  // frame.
  if (!Engine::CurrentOrNull()) {
    Debug::LogError("StartCoroutine: no engine is running");
    return {};
  }
  return RoutineScheduler::Current().Start(host, std::move(r), std::move(name));
}

void StopCoroutine(const RoutineHandle& h) {
  h.Stop();
}

void StopCoroutine(Component* host, std::string_view name) {
  // Uses the lookup that does not create, since without a scheduler there is nothing to stop.
  if (auto* s = RoutineScheduler::CurrentOrNull()) s->Stop(host, name);
}

void StopAllCoroutines(Component* host) {
  if (auto* s = RoutineScheduler::CurrentOrNull()) s->StopAll(host);
}

size_t Routines::RunningCount(const Component* host) {
  auto* s = RoutineScheduler::CurrentOrNull();
  return s ? s->RunningCount(host) : 0;
}

}  // namespace platform
