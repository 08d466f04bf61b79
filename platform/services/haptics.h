#pragma once
// Haptics: short impact pulses of a given kind. A desktop has no vibration motor, so every pulse
// is recorded as one JSON line in <data folder>/haptics.jsonl:
//   {"t":12.34,"frame":617,"kind":"light"}
// (engine time in seconds and frame count at the request), and counted per kind in memory. The
// window may show a pulse as a brief shake through the pulse listener.
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class HapticType { LightImpact = 0, MediumImpact = 1, HeavyImpact = 2 };
// "light", "medium", "heavy".
const char* HapticTypeName(HapticType type);

class Haptics {
 public:
  // Produces one pulse of `type` (never a long plain vibration).
  static void Pulse(HapticType type);

  // Pulses so far in this process, per kind and in all.
  static int64_t Count(HapticType type);
  static int64_t TotalCount();
  // Forgets the counts (the log file is kept).
  static void ResetCounts();

  // The log file: the one set with SetLogPath, else (once a pulse was written) the default
  // Application::persistentDataPath() + "/haptics.jsonl"; empty before either.
  static std::string LogPath();
  // Writes to `path` from now on; an empty path goes back to the default.
  static void SetLogPath(std::string path);

  // Called on the main thread after every pulse (the renderer's shake); one listener.
  static void SetPulseListener(std::function<void(HapticType)> listener);
};

}  // namespace platform
