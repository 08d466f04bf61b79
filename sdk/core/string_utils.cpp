#include "sdk/core/string_utils.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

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
  return GetValueOrOriginal(value ? std::string_view(value) : std::string_view(), original);
}

std::string Guid::NewGuid() {
  // Ids, not secrets: a seeded generator per process is enough, guarded for worker threads.
  static std::mutex mutex;
  static std::mt19937_64 engine{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  std::array<uint8_t, 16> b;
  {
    std::lock_guard<std::mutex> lock(mutex);
    uint64_t hi = engine(), lo = engine();
    for (int i = 0; i < 8; ++i) {
      b[i] = static_cast<uint8_t>(hi >> (56 - 8 * i));
      b[8 + i] = static_cast<uint8_t>(lo >> (56 - 8 * i));
    }
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace rix
