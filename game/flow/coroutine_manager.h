#pragma once
// Timed routines for plain objects that have no component to run them on. The manager lives on
// its own host object ("~CoroutineManager"), made on first use; its routines stop with it.
#include <functional>
#include <string>
#include <vector>

#include "game/flow/singletons.h"
#include "platform/engine/routine.h"

namespace game {

class CoroutineManager : public LazyComponentSingleton<CoroutineManager> {
 public:
  using Action = std::function<void()>;

  // Starts `method` on the manager; an empty handle when no engine runs.
  static platform::RoutineHandle StartChildCoroutine(platform::Routine method);
  // Starts `routine` under the name `method`, so it can be stopped by that name.
  static platform::RoutineHandle StartChildCoroutine(const std::string& method,
                                                     platform::Routine routine);
  // An empty handle is ignored.
  static void StopChildCoroutine(const platform::RoutineHandle& handle);
  static void StopChildCoroutine(const std::string& method);

  // Runs the action after one physics-step interval of scaled time.
  static platform::RoutineHandle DoAfterFixedUpdate(Action actionToInvoke);
  static platform::RoutineHandle DoAfterGivenTime(float waitTime, Action actionToInvoke);
  static platform::RoutineHandle DoAfterGivenUnscaledTime(float waitTime, Action actionToInvoke);

  // Waits `time` seconds (scaled / real), then invokes the action.
  static platform::Routine Wait(float time, Action actionToInvoke);
  static platform::Routine WaitUnscaled(float time, Action actionToInvoke);
  // Runs the routines one after another on the manager, then the action (may be empty).
  static platform::Routine ProcessMultipleCoroutines(std::vector<platform::Routine> coroutineArray,
                                                     Action actionToInvoke);
};

}  // namespace game
