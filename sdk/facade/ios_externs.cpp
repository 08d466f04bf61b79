/*
 * Answers the iOS bridge's calls with fixed values; InitStepback ignores its arguments and nothing
 * is queried.
 */
#include "sdk/facade/ios_externs.h"

namespace rix {

void iOSExterns::InitStepback(bool, bool, const std::string&) {}

int64_t iOSExterns::GetFreeDiskspace() {
  return 0;
}

int64_t iOSExterns::GetTotalDiskspace() {
  return 0;
}

bool iOSExterns::HasUserAllowedPushNotifications() {
  return false;
}

std::string iOSExterns::GetBuildNumber() {
  return "0";
}

}  // namespace rix
