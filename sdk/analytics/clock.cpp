/*
 * Gives the time in milliseconds from a replaceable function, or from the system clock when none
 * is installed.
 */
#include "sdk/analytics/clock.h"

#include <chrono>
#include <mutex>

namespace rix {
namespace {
std::mutex& ClockMutex() {
  static std::mutex m;
  return m;
}
std::function<int64_t()>& Installed() {
  static std::function<int64_t()> clock;
  return clock;
}
}  // namespace

int64_t AnalyticsClock::SystemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t AnalyticsClock::NowMs() {
  std::function<int64_t()> clock;
  {
    std::lock_guard lock(ClockMutex());
    // Copied under the lock but called outside it, so a clock function that itself calls Set or
    // NowMs cannot deadlock.
    clock = Installed();
  }
  return clock ? clock() : SystemNowMs();
}

void AnalyticsClock::Set(std::function<int64_t()> clock) {
  std::lock_guard lock(ClockMutex());
  Installed() = std::move(clock);
}

}  // namespace rix
