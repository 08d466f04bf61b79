#pragma once
// The engine's preference store: typed values under string keys, kept in memory and written to
// one file on Save().
//
// File format (UTF-8 JSON, one object):
//   {"version":1,"values":{"<key>":{"t":"i","v":3},"<key>":{"t":"f","v":0.5},
//                          "<key>":{"t":"s","v":"text"}}}
// "t" is the type: "i" 32-bit integer, "f" 32-bit float, "s" string. A float that is not finite is
// written as the string "NaN", "Infinity" or "-Infinity". Strings are UTF-8; an invalid sequence is
// written as U+FFFD.
//
// A file that does not parse, or holds a value of the wrong type, is renamed aside to
// "<name>.corrupt-<UTC time>" and the store starts empty; the next Save() writes a good file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

/// Thread-safe typed key-value store backed by one file. Nothing reaches disk until Save().
class PreferenceStore {
 public:
  /// An in-memory store with no file; Save() fails until Open() gives it one.
  PreferenceStore();
  /// Opens `path` (see Open()).
  explicit PreferenceStore(std::filesystem::path path);
  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;

  /// Points the store at `path` and loads it, replacing every value held. A missing file gives
  /// an empty store; an unreadable one is set aside (see above). Returns false when the file
  /// existed but could not be used.
  bool Open(std::filesystem::path path);
  /// The file this store saves to; empty for an in-memory store.
  std::filesystem::path Path() const;

  bool HasKey(std::string_view key) const;
  /// Getters return `defaultValue` when the key is absent or holds another type.
  int32_t GetInt(std::string_view key, int32_t defaultValue = 0) const;
  float GetFloat(std::string_view key, float defaultValue = 0.0f) const;
  std::string GetString(std::string_view key, std::string_view defaultValue = "") const;

  /// Setters replace the key's value and type.
  void SetInt(std::string_view key, int32_t value);
  void SetFloat(std::string_view key, float value);
  void SetString(std::string_view key, std::string_view value);

  void DeleteKey(std::string_view key);
  void DeleteAll();
  /// Every key, sorted.
  std::vector<std::string> Keys() const;

  /// Writes the whole store durably: a temporary file in the same folder is written and
  /// synced, renamed over the target, and the folder is synced. On failure the previous file
  /// stays intact, an error is logged and false is returned.
  bool Save();

 private:
  using Value = std::variant<int32_t, float, std::string>;
  template <typename T>
  T Get(std::string_view key, T defaultValue) const;
  void Set(std::string_view key, Value value);

  mutable std::mutex mutex_;  // guards path_ and values_
  std::filesystem::path path_;
  std::map<std::string, Value, std::less<>> values_;
  std::mutex saveMutex_;  // orders whole saves so an older snapshot never lands after a newer one
};

/// The process-wide current preference store, Unity style. Before Open() it is an in-memory
/// store whose Save() fails with a logged error.
struct PlayerPrefs {
  /// Opens `path` as the current store's file, replacing the values held in memory.
  static bool Open(std::filesystem::path path);
  /// The current store; the same object for the whole process.
  static PreferenceStore& Store();

  static bool HasKey(std::string_view key);
  static int32_t GetInt(std::string_view key, int32_t defaultValue = 0);
  static float GetFloat(std::string_view key, float defaultValue = 0.0f);
  static std::string GetString(std::string_view key, std::string_view defaultValue = "");
  static void SetInt(std::string_view key, int32_t value);
  static void SetFloat(std::string_view key, float value);
  static void SetString(std::string_view key, std::string_view value);
  static void DeleteKey(std::string_view key);
  static void DeleteAll();
  static bool Save();
};

}  // namespace platform
