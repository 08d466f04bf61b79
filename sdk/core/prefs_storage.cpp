/*
 * Passes typed reads and writes through to PlayerPrefs and follows each write or delete with a
 * save. Reads keep no copy of their own in between. The last function ties the store to the logger
 * by installing a level source.
 */
#include "sdk/core/prefs_storage.h"

#include <optional>

#include "platform/storage/preference_store.h"
#include "sdk/core/constants.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"

namespace rix {

using platform::PlayerPrefs;

void PrefsStorage::SetString(std::string_view key, std::string_view value) {
  PlayerPrefs::SetString(key, value);
  PlayerPrefs::Save();
}

void PrefsStorage::SetInt(std::string_view key, int32_t value) {
  PlayerPrefs::SetInt(key, value);
  PlayerPrefs::Save();
}

void PrefsStorage::SetFloat(std::string_view key, float value) {
  PlayerPrefs::SetFloat(key, value);
  PlayerPrefs::Save();
}

std::string PrefsStorage::GetString(std::string_view key, std::string_view defaultValue) const {
  return PlayerPrefs::GetString(key, defaultValue);
}

int32_t PrefsStorage::GetInt(std::string_view key, int32_t defaultValue) const {
  return PlayerPrefs::GetInt(key, defaultValue);
}

float PrefsStorage::GetFloat(std::string_view key, float defaultValue) const {
  return PlayerPrefs::GetFloat(key, defaultValue);
}

bool PrefsStorage::HasKey(std::string_view key) const {
  return PlayerPrefs::HasKey(key);
}

void PrefsStorage::Delete(std::string_view key) {
  PlayerPrefs::DeleteKey(key);
  PlayerPrefs::Save();
}

void InstallLogLevelSource() {
  // Captures nothing and looks up both singletons on each call, so a later ReloadLevel picks up a
  // changed key or replaced settings. A stored 2 means Info whatever the settings say.
  Log::SetLevelSource([]() -> std::optional<int> {
    PrefsStorage& prefs = PrefsStorage::Instance();
    if (prefs.HasKey(Constants::ConfigLogLevel)) return prefs.GetInt(Constants::ConfigLogLevel);
    return static_cast<int>(Settings::Instance().LogLevel);
  });
}

}  // namespace rix
