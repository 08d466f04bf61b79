#pragma once
// Runs routines for plain-object singletons, which have no host of their own: the routines live on
// the runner's object, which survives scene loads.
#include "platform/engine/routine.h"
#include "sdk/core/singleton.h"

namespace rix {

class CoroutineRunner : public AutoComponentSingleton<CoroutineRunner> {
 public:
  // Starts `routine` on the runner's object; its first step runs at once.
  platform::RoutineHandle Begin(platform::Routine routine);
  // Stops it; an empty or finished handle is ignored.
  void End(const platform::RoutineHandle& handle);
};

}  // namespace rix
