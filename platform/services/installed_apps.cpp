/*
 * Answers whether an app is installed by looking its id up in a text list with one id per line.
 * The list is read afresh on each query, so edits take effect without a restart, and a missing or
 * unreadable list means not installed.
 */
#include "platform/services/installed_apps.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/engine/application.h"
#include "platform/engine/log.h"

namespace platform {
namespace {

std::mutex& StateMutex() {
  static std::mutex m;
  return m;
}
std::string& PathOverride() {
  static std::string p;
  return p;
}

// Stripping the carriage return lets lists with Windows line endings match.
std::string_view Trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

void InstalledApps::SetListPath(std::string path) {
  std::lock_guard lock(StateMutex());
  PathOverride() = std::move(path);
}

std::string InstalledApps::ListPath() {
  {
    std::lock_guard lock(StateMutex());
    if (!PathOverride().empty()) return PathOverride();
  }
  return (std::filesystem::path(Application::persistentDataPath()) / "installed_apps.txt").string();
}

bool InstalledApps::IsAppInstalled(std::string_view bundleId) {
  bundleId = Trim(bundleId);
  if (bundleId.empty()) return false;
  const std::string path = ListPath();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  std::ifstream in(path);
  if (!in) {
    static std::mutex warnedMutex;
    static std::set<std::string> warned;
    std::lock_guard lock(warnedMutex);
    // insert reports true only for a path not seen before, so each unreadable path is warned about
    // once per process.
    if (warned.insert(path).second)
      Debug::LogWarning("InstalledApps: cannot read " + path +
                        "; no other app counts as installed");
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::string_view id = line;
    // Text from '#' on is a remark: "com.example.app # note" is cut to "com.example.app " and then
    // trimmed. Blank and remark-only lines become empty and cannot match, since an empty bundleId
    // was turned away above.
    if (const size_t hash = id.find('#'); hash != std::string_view::npos) id = id.substr(0, hash);
    if (Trim(id) == bundleId) return true;
  }
  return false;
}

}  // namespace platform
