/*
 * Numbers the three ad formats explicitly, in a fixed 32-bit type.
 */
#pragma once
#include <cstdint>

namespace rix {

enum class AdUnitType : int32_t { Banner = 0, Interstitial = 1, Rewarded = 2 };

}  // namespace rix
