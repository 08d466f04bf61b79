/*
 * Chooses the component that runs the senders' routines. The installed lookup is asked at every
 * start, so a host that appears later is picked up by later routines.
 */
#include "sdk/analytics/analytics_server.h"

#include <utility>

#include "sdk/core/coroutine_runner.h"

namespace rix {
namespace {
std::function<platform::Component*()>& HostLookup() {
  static std::function<platform::Component*()> lookup;
  return lookup;
}
}  // namespace

platform::Component* AnalyticsRoutineHost::Get() {
  // A lookup that returns null also falls through to the CoroutineRunner.
  if (auto& lookup = HostLookup()) {
    if (platform::Component* host = lookup()) return host;
  }
  return CoroutineRunner::Instance();
}

void AnalyticsRoutineHost::SetHost(std::function<platform::Component*()> host) {
  HostLookup() = std::move(host);
}

platform::RoutineHandle AnalyticsRoutineHost::Start(platform::Routine routine) {
  platform::Component* host = Get();
  if (!host) return {};
  return platform::Routines::Start(host, std::move(routine));
}

}  // namespace rix
