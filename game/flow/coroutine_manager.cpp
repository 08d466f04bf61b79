/*
 * Runs delayed actions and chains of routines on one shared manager object, for callers that are
 * not components. The DoAfter calls build a waiting routine with Wait or WaitUnscaled and hand it
 * to StartChildCoroutine, which starts it on the manager. Stopping works by the returned handle or
 * by the name given at the start.
 */
#include "game/flow/coroutine_manager.h"

#include <utility>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace game {

namespace {
void Invoke(const CoroutineManager::Action& action) {
  // Every caller passes an action; an empty one is a programming error, reported when it runs.
  if (!action) {
    platform::Debug::LogError("CoroutineManager: a delayed action was empty");
    return;
  }
  action();
}

// The action is taken by value so that the routine's own frame keeps it alive; the caller has
// usually returned by the time the wait ends.
platform::Routine WaitScaled(float time, CoroutineManager::Action action) {
  co_await platform::WaitForSeconds(time);
  Invoke(action);
}

platform::Routine WaitReal(float time, CoroutineManager::Action action) {
  co_await platform::WaitForSecondsRealtime(time);
  Invoke(action);
}

platform::Routine RunInSequence(std::vector<platform::Routine> routines,
                                CoroutineManager::Action action) {
  // Each one is started on the manager and awaited; abandoning this routine destroys the rest
  // with its frame.
  for (auto& r : routines) {
    // Looked up again for each routine because the manager may be gone after a wait; the remaining
    // routines and the final action are then skipped.
    CoroutineManager* host = CoroutineManager::Instance();
    if (!host) co_return;
    platform::RoutineHandle h = platform::Routines::Start(host, std::move(r));
    co_await h;
  }
  routines.clear();
  // Unlike in Invoke, an empty action is allowed here and logs nothing.
  if (action) action();
}
}  // namespace

platform::RoutineHandle CoroutineManager::StartChildCoroutine(platform::Routine method) {
  CoroutineManager* host = Instance();
  // With no manager the routine is dropped together with its action, so an action passed to a
  // DoAfter call never runs.
  if (!host) return {};
  return platform::Routines::Start(host, std::move(method));
}

platform::RoutineHandle CoroutineManager::StartChildCoroutine(const std::string& method,
                                                              platform::Routine routine) {
  CoroutineManager* host = Instance();
  if (!host) return {};
  return platform::Routines::Start(host, method, std::move(routine));
}

void CoroutineManager::StopChildCoroutine(const platform::RoutineHandle& handle) {
  if (handle.empty()) return;
  platform::Routines::Stop(handle);
}

void CoroutineManager::StopChildCoroutine(const std::string& method) {
  if (CoroutineManager* host = Instance()) platform::Routines::Stop(host, method);
}

// A timed wait, not a hook into the physics step: with a step of 0.02 the action runs once 0.02 s
// of scaled time have passed.
platform::RoutineHandle CoroutineManager::DoAfterFixedUpdate(Action actionToInvoke) {
  return StartChildCoroutine(Wait(platform::Time::fixedDeltaTime(), std::move(actionToInvoke)));
}

platform::RoutineHandle CoroutineManager::DoAfterGivenTime(float waitTime, Action actionToInvoke) {
  return StartChildCoroutine(Wait(waitTime, std::move(actionToInvoke)));
}

platform::RoutineHandle CoroutineManager::DoAfterGivenUnscaledTime(float waitTime,
                                                                   Action actionToInvoke) {
  return StartChildCoroutine(WaitUnscaled(waitTime, std::move(actionToInvoke)));
}

platform::Routine CoroutineManager::Wait(float time, Action actionToInvoke) {
  return WaitScaled(time, std::move(actionToInvoke));
}

platform::Routine CoroutineManager::WaitUnscaled(float time, Action actionToInvoke) {
  return WaitReal(time, std::move(actionToInvoke));
}

// The routines and the action are moved into the new routine, which owns them until it ends or is
// abandoned.
platform::Routine CoroutineManager::ProcessMultipleCoroutines(
    std::vector<platform::Routine> coroutineArray, Action actionToInvoke) {
  return RunInSequence(std::move(coroutineArray), std::move(actionToInvoke));
}

}  // namespace game
