/*
 * Forwards to the engine's coroutine calls, passing the runner itself as host of each started
 * routine.
 */
#include "sdk/core/coroutine_runner.h"

#include <utility>

namespace rix {

platform::RoutineHandle CoroutineRunner::Begin(platform::Routine routine) {
  return platform::StartCoroutine(this, std::move(routine));
}

void CoroutineRunner::End(const platform::RoutineHandle& handle) {
  platform::StopCoroutine(handle);
}

}  // namespace rix
