#pragma once
// Device and network facts for the SDK. Stateless; every platform failure turns into the
// documented fallback ("unknown", -1, false), never into an exception.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/engine/application.h"

namespace rix {

struct InternetConnectionUtils {
  // True unless the engine reports the network as not reachable.
  static bool IsConnected();
};

struct NetworkUtils {
  static bool IsConnectedViaWifi();
  static bool IsConnectedViaCarrier();
};

struct DeviceUtils {
  // The default locale's country code ("US" for en_US.UTF-8); "unknown" when there is none.
  static std::string GetLocale();
  // The SIM operator name; "unknown" where there is no telephony service.
  static std::string GetCarrier();
  // Larger screen side at least 800 px, a phone platform (Android or iPhone) and a diagonal of at
  // least 6.5 inches.
  static bool IsTablet();
  static bool IsTablet(int width, int height, float dpi, platform::RuntimePlatform runtime);
  // Bytes free / in total on the data folder's volume; -1 on Android and on failure.
  static int64_t GetFreeDiskspace();
  static int64_t GetTotalDiskspace();
  // Whether the app with this bundle id is installed (the platform service helper's
  // "IsAppInstalled"); false when the query fails.
  static bool IsAppInstalled(const std::string& bundleId);
  // False: this platform has no push permission to ask about.
  static bool HasUserAllowedPushNotifications();

  // The country part of a POSIX locale name ("de_AT.UTF-8@euro" -> "AT"); empty when it has none.
  static std::string CountryOfLocaleName(std::string_view name);
};

}  // namespace rix
