/*
 * Answers device and network questions from the engine, the environment or the file system, and
 * catches exceptions from the engine calls so that callers get a fallback value. The rules that
 * need no device, the country parsing and the tablet test, take their inputs as arguments; the
 * argument-free forms gather the real values and pass them on. The functions share no state.
 */
#include "sdk/core/device_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/engine/application.h"
#include "platform/engine/screen.h"
#include "platform/services/installed_apps.h"
#include "sdk/core/log.h"

namespace rix {

using platform::Application;
using platform::NetworkReachability;

bool InternetConnectionUtils::IsConnected() {
  try {
    return Application::internetReachability() != NetworkReachability::NotReachable;
  } catch (const std::exception& e) {
    Log::Exception(e, "IsConnected");
    return false;
  }
}

bool NetworkUtils::IsConnectedViaWifi() {
  try {
    return Application::internetReachability() == NetworkReachability::ReachableViaLocalAreaNetwork;
  } catch (const std::exception& e) {
    Log::Exception(e, "IsConnectedViaWifi");
    return false;
  }
}

bool NetworkUtils::IsConnectedViaCarrier() {
  try {
    return Application::internetReachability() ==
           NetworkReachability::ReachableViaCarrierDataNetwork;
  } catch (const std::exception& e) {
    Log::Exception(e, "IsConnectedViaCarrier");
    return false;
  }
}

bool DeviceUtils::IsAppInstalled(const std::string& bundleId) {
  try {
    return platform::InstalledApps::IsAppInstalled(bundleId);
  } catch (const std::exception& e) {
    Log::Exception(e, "IsAppInstalled");
    return false;
  }
}

// Cuts after the first underscore, then at the first '.' or '@': "pt_BR.UTF-8" gives "BR", while
// "C.UTF-8" has no underscore and gives an empty text.
std::string DeviceUtils::CountryOfLocaleName(std::string_view name) {
  size_t us = name.find('_');
  if (us == std::string_view::npos) return {};
  std::string_view rest = name.substr(us + 1);
  size_t end = rest.find_first_of(".@");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return std::string(rest);
}

std::string DeviceUtils::GetLocale() {
  // The default locale comes from the usual environment variables, in POSIX precedence order.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    // An empty variable counts as unset, but the first non-empty one decides even when it has no
    // country: with LC_ALL=C the result is "unknown" although LANG may be en_US.
    if (!v || !*v) continue;
    std::string country = CountryOfLocaleName(v);
    return country.empty() ? "unknown" : country;
  }
  return "unknown";
}

std::string DeviceUtils::GetCarrier() {
  return "unknown";
}

bool DeviceUtils::IsTablet(int width, int height, float dpi, platform::RuntimePlatform runtime) {
  if (std::max(width, height) < 800) return false;
  if (runtime != platform::RuntimePlatform::Android &&
      runtime != platform::RuntimePlatform::IPhonePlayer)
    return false;
  // Written as a negation so that a NaN density is refused along with zero and negative ones
  // before the divisions.
  if (!(dpi > 0)) return false;
  // Pixels over dots per inch give inches: 1600 x 2560 at 320 dpi is 5 by 8, a diagonal of about
  // 9.4 and a tablet; 1080 x 1920 at 480 dpi is 2.25 by 4, about 4.6 and not one.
  const double w = width / static_cast<double>(dpi), h = height / static_cast<double>(dpi);
  return std::sqrt(w * w + h * h) >= 6.5;
}

bool DeviceUtils::IsTablet() {
  try {
    return IsTablet(platform::Screen::width(), platform::Screen::height(), platform::Screen::dpi(),
                    Application::platform());
  } catch (const std::exception& e) {
    Log::Exception(e, "IsTablet");
    return false;
  }
}

namespace {
int64_t Space(bool free) {
  try {
    if (Application::platform() == platform::RuntimePlatform::Android) return -1;
    std::error_code ec;
    // This overload reports failure through ec instead of throwing.
    auto info = std::filesystem::space(Application::persistentDataPath(), ec);
    if (ec) return -1;
    return static_cast<int64_t>(free ? info.available : info.capacity);
  } catch (const std::exception&) {
    return -1;
  }
}
}  // namespace

int64_t DeviceUtils::GetFreeDiskspace() {
  return Space(true);
}
int64_t DeviceUtils::GetTotalDiskspace() {
  return Space(false);
}

bool DeviceUtils::HasUserAllowedPushNotifications() {
  return false;
}

}  // namespace rix
