/*
 * Counts each pulse, appends it to a log and then passes it to one listener. All entry points
 * share a single mutex-guarded state, and the log is opened by the first pulse and reopened when
 * its path changes. A log that cannot be opened costs only the written line: counting and the
 * listener carry on.
 */
#include "platform/services/haptics.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace platform {

namespace {
struct HapticsState {
  std::mutex mutex;
  std::string path;  // empty: default
  std::ofstream out;
  // The path last tried for out, kept apart from path because path stays empty while the default
  // is in use.
  std::string openPath;
  bool warned = false;
  std::array<int64_t, 3> counts{};
  std::function<void(HapticType)> listener;
};

HapticsState& State() {
  static HapticsState s;
  return s;
}

std::string DefaultPath() {
  return Application::persistentDataPath() + "/haptics.jsonl";
}
}  // namespace

const char* HapticTypeName(HapticType type) {
  switch (type) {
    case HapticType::LightImpact:
      return "light";
    case HapticType::MediumImpact:
      return "medium";
    case HapticType::HeavyImpact:
      return "heavy";
  }
  return "light";
}

void Haptics::Pulse(HapticType type) {
  auto& s = State();
  std::function<void(HapticType)> listener;
  {
    std::lock_guard lock(s.mutex);
    int index = static_cast<int>(type);
    // Values outside the enum count as light, matching the fallback name in HapticTypeName.
    if (index < 0 || index > 2) index = 0;
    ++s.counts[static_cast<size_t>(index)];
    std::string path = s.path.empty() ? DefaultPath() : s.path;
    // The default path is worked out on each pulse, so a changed data folder also causes a reopen.
    // After a failed open the stream stays closed and the next pulse tries again.
    if (!s.out.is_open() || s.openPath != path) {
      s.out.close();
      s.out.clear();
      s.out.open(path, std::ios::app);
      s.openPath = path;
    }
    if (s.out.is_open()) {
      char line[160];
      std::snprintf(line, sizeof line, "{\"t\":%.4f,\"frame\":%d,\"kind\":\"%s\"}\n",
                    static_cast<double>(Time::time()), Time::frameCount(), HapticTypeName(type));
      s.out << line;
      // Flushed per pulse so the line is in the file even if the process ends abruptly.
      s.out.flush();
    } else if (!s.warned) {
      s.warned = true;
      Debug::LogWarning("Haptics: cannot write " + path + "; pulses are only counted");
    }
    // Copied under the lock and called after its release; the mutex is not recursive, so a
    // listener calling back into Haptics would otherwise deadlock.
    listener = s.listener;
  }
  if (listener) listener(type);
}

int64_t Haptics::Count(HapticType type) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  int index = static_cast<int>(type);
  // Unlike Pulse, an unknown kind is not folded into light here but gives 0.
  return index >= 0 && index <= 2 ? s.counts[static_cast<size_t>(index)] : 0;
}

int64_t Haptics::TotalCount() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return s.counts[0] + s.counts[1] + s.counts[2];
}

void Haptics::ResetCounts() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.counts = {};
}

std::string Haptics::LogPath() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.openPath.empty()) return s.openPath;
  return s.path;
}

void Haptics::SetLogPath(std::string path) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.path = std::move(path);
  s.out.close();
  s.openPath.clear();
  // A new path earns its own warning if it cannot be opened.
  s.warned = false;
}

void Haptics::SetPulseListener(std::function<void(HapticType)> listener) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.listener = std::move(listener);
}

}  // namespace platform
