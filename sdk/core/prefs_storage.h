#pragma once
// Typed access to the engine's preference store for the SDK's keys (see Constants). Every write
// flushes the whole store to disk before it returns, so a value survives a killed process. Owners
// of large or frequent values write the store directly and queue PlayerPrefs::SaveAsync instead.
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/core/singleton.h"

namespace rix {

class PrefsStorage : public AutoSingleton<PrefsStorage> {
 public:
  void SetString(std::string_view key, std::string_view value);
  void SetInt(std::string_view key, int32_t value);
  void SetFloat(std::string_view key, float value);

  std::string GetString(std::string_view key, std::string_view defaultValue = "") const;
  int32_t GetInt(std::string_view key, int32_t defaultValue = 0) const;
  float GetFloat(std::string_view key, float defaultValue = 0.0f) const;

  bool HasKey(std::string_view key) const;
  // Removes the key, then flushes.
  void Delete(std::string_view key);

 private:
  friend class AutoSingleton<PrefsStorage>;
  PrefsStorage() = default;
};

// Points the logger's threshold at "RIX.Config.LogLevel" when it is stored, else at the
// settings' LogLevel, and applies it now.
void InstallLogLevelSource();

}  // namespace rix
