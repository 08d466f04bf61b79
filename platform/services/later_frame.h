#pragma once
// Answers of the service adapters arrive the way a native SDK's do: on the main thread, on a later
// engine frame than the call that asked for them.
#include <functional>

namespace platform {

// Runs `fn` on a later frame of the current engine once `delaySeconds` of unscaled time have
// passed; at once when no engine runs. Calls still waiting when their engine goes are dropped.
// An exception from `fn` is logged.
void RunOnLaterFrame(std::function<void()> fn, double delaySeconds = 0);

}  // namespace platform
