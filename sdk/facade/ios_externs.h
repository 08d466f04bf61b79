#pragma once
// The bridge to the iOS native part. This build has none, so every member answers as the
// Android build does: nothing happens and the answers are the empty ones.
#include <cstdint>
#include <string>

namespace rix {

struct iOSExterns {
  static void InitStepback(bool useStepbackPath, bool enableLogging, const std::string& configStr);
  static int64_t GetFreeDiskspace();
  static int64_t GetTotalDiskspace();
  static bool HasUserAllowedPushNotifications();
  static std::string GetBuildNumber();
};

}  // namespace rix
