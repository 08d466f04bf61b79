#pragma once
// The analytics wall clock: UTC milliseconds since 1970-01-01. Tests replace it so that long
// intervals (background periods, engagement, level durations) pass without waiting.
#include <cstdint>
#include <functional>

namespace rix {

struct AnalyticsClock {
  // The current time of the installed clock (the system clock unless replaced).
  static int64_t NowMs();
  // Installs `clock`; an empty function restores the system clock. Main thread only.
  static void Set(std::function<int64_t()> clock);
  static void Reset() { Set({}); }
  // The system clock, whatever is installed.
  static int64_t SystemNowMs();
};

}  // namespace rix
