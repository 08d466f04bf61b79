/*
 * Supplies the random generators and the brightness arithmetic behind the header's helpers.
 * Shuffle draws from a generator per thread and GetRandom from one shared by the process, so
 * seeding the shared one makes picks repeatable but not shuffles. Both colour overloads end in the
 * same calculation on a 0 to 255 scale.
 */
#include "game/flow/utility.h"

#include <chrono>
#include <functional>
#include <thread>

namespace game {

std::mt19937& Utility::ThreadSafeRandom::ThisThreadsRandom() {
  thread_local std::mt19937 Local = [] {
    auto ticks = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
    // Sets apart threads that first ask within the same millisecond.
    auto threadId = static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    return std::mt19937(static_cast<uint32_t>(ticks * 31 + threadId));
  }();
  return Local;
}

namespace {
std::mt19937& GlobalGenerator() {
  static std::mt19937 rng(std::random_device{}());
  return rng;
}
}  // namespace

std::mt19937& Utility::GlobalRandom() {
  return GlobalGenerator();
}
void Utility::SeedGlobalRandom(uint32_t seed) {
  GlobalGenerator().seed(seed);
}

namespace {
// A channel of 200 at -0.25 drops to 150; 100 at 0.2 rises to 131. Factors from -1 to 1 keep the
// result within 0 to 255.
float Adjust(float channel255, float factor) {
  if (factor < 0) return channel255 * (1 + factor);
  return channel255 + (255 - channel255) * factor;
}
platform::Color FromChannels(float r, float g, float b, float factor) {
  return platform::Color{Adjust(r, factor) / 255.f, Adjust(g, factor) / 255.f,
                         Adjust(b, factor) / 255.f, 1.f};
}
}  // namespace

platform::Color Utility::ChangeColorBrightness(platform::Color color, float correctionFactor) {
  return FromChannels(color.r * 255.f, color.g * 255.f, color.b * 255.f, correctionFactor);
}

platform::Color Utility::ChangeColorBrightness(Color32 color, float correctionFactor) {
  return FromChannels(color.r, color.g, color.b, correctionFactor);
}

}  // namespace game
