/*
 * Small stateless text helpers: ad type numbers become words, escaped line breaks become real
 * ones, and identifiers come from the platform's UUID source.
 */
#include "sdk/core/string_utils.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

#include "platform/crypto/random.h"

namespace rix {

std::string StringUtils::GetAdType(AdUnitType type) {
  return GetAdType(static_cast<int>(type));
}

std::string StringUtils::GetAdType(int type) {
  switch (type) {
    case 0:
      return "banner";
    case 1:
      return "interstitial";
    case 2:
      return "rewarded";
    default:
      return "";
  }
}

std::string StringUtils::GetValueOrOriginal(std::string_view value, std::string_view original) {
  if (value.empty()) return std::string(original);
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the end or before another character is copied unchanged; the four characters
    // a\nb come out as three.
    if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == 'n' || value[i + 1] == 'r')) {
      out += value[i + 1] == 'n' ? '\n' : '\r';
      ++i;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::string StringUtils::GetValueOrOriginal(const char* value, std::string_view original) {
  // Building a string_view from a null pointer is undefined, so null becomes an empty view.
  return GetValueOrOriginal(value ? std::string_view(value) : std::string_view(), original);
}

std::string Guid::NewGuid() {
  return platform::NewUuid();
}

}  // namespace rix
