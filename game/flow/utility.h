#pragma once
// Small shared helpers: vector components, random choice and shuffling, colour brightness.
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "platform/engine/math.h"

namespace game {

// An 8-bit-per-channel colour.
struct Color32 {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

class Utility {
 public:
  static platform::Vector3 SetX(platform::Vector3 v, float x) { return {x, v.y, v.z}; }
  static platform::Vector3 SetY(platform::Vector3 v, float y) { return {v.x, y, v.z}; }
  static platform::Vector3 SetZ(platform::Vector3 v, float z) { return {v.x, v.y, z}; }

  // One generator per thread, so shuffling needs no lock.
  struct ThreadSafeRandom {
    static std::mt19937& ThisThreadsRandom();
  };

  // The engine's global generator (used by GetRandom).
  static std::mt19937& GlobalRandom();
  static void SeedGlobalRandom(uint32_t seed);

  // A uniformly chosen element; the type's empty value (0, none) for an empty list.
  template <class T>
  static T GetRandom(const std::vector<T>& list) {
    if (list.empty()) return T{};
    std::uniform_int_distribution<size_t> pick(0, list.size() - 1);
    return list[pick(GlobalRandom())];
  }

  // Fisher-Yates from the end with the calling thread's generator.
  template <class T>
  static void Shuffle(std::vector<T>& list) {
    size_t n = list.size();
    auto& rng = ThreadSafeRandom::ThisThreadsRandom();
    while (n > 1) {
      std::uniform_int_distribution<size_t> pick(0, n - 1);
      size_t k = pick(rng);
      --n;
      std::swap(list[k], list[n]);
    }
  }

  template <class T>
  static void SwapItems(std::vector<T>& list, int idxX, int idxY) {
    if (idxX == idxY) return;
    std::swap(list.at(static_cast<size_t>(idxX)), list.at(static_cast<size_t>(idxY)));
  }

  // Negative factors darken, positive ones lighten towards white; the result has alpha 1.
  static platform::Color ChangeColorBrightness(platform::Color color, float correctionFactor);
  static platform::Color ChangeColorBrightness(Color32 color, float correctionFactor);
};

}  // namespace game
