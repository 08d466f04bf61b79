#pragma once
#include <string>
#include <string_view>

#include "sdk/core/ad_unit_type.h"

namespace rix {

struct StringUtils {
  // "banner", "interstitial" or "rewarded"; "" for a value outside the enumeration.
  static std::string GetAdType(AdUnitType type);
  static std::string GetAdType(int type);
  // `original` when `value` is empty (or null); otherwise `value` with the two-character
  // sequences \n and \r turned into a line feed and a carriage return.
  static std::string GetValueOrOriginal(std::string_view value, std::string_view original);
  static std::string GetValueOrOriginal(const char* value, std::string_view original);
};

// Process-unique random identifiers in the 36-character 8-4-4-4-12 form (version 4).
struct Guid {
  static std::string NewGuid();
  static constexpr const char* Empty = "00000000-0000-0000-0000-000000000000";
};

}  // namespace rix
