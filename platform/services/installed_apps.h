#pragma once
// The installed-app query of the platform's service helper ("IsAppInstalled"). On a phone it asks
// the package manager; here the apps "installed" beside this one are the bundle ids listed in
// "installed_apps.txt" in the data folder, one a line ('#' starts a comment, blank lines and
// surrounding spaces are ignored). No file means nothing else is installed. The file is read on
// every query, so a tester can change it while the game runs. Thread-safe.
#include <string>
#include <string_view>

namespace platform {

class InstalledApps {
 public:
  // False for an empty id, a missing or unreadable list (logged once per path) and ids not in it.
  static bool IsAppInstalled(std::string_view bundleId);

  // The list file; empty = "installed_apps.txt" in Application::persistentDataPath().
  static void SetListPath(std::string path);
  static std::string ListPath();
};

}  // namespace platform
