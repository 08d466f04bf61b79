#pragma once
// The level events the analytics benchmarks send: one shape for all, so their figures compare.
#include <cstddef>
#include <memory>
#include <vector>

#include "sdk/analytics/events.h"

namespace benchevents {

// `n` level-success events over 400 level numbers, each with one extra parameter.
inline std::vector<rix::EventPtr> MakeLevelEvents(size_t n) {
  std::vector<rix::EventPtr> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    out.push_back(std::make_shared<rix::LevelEvent>(static_cast<int32_t>(i % 400), 17, 42.25f,
                                                    rix::LevelStatus::Success,
                                                    rix::ExtraParams{{"hint_used", false}}));
  return out;
}

}  // namespace benchevents
