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
// A value that cannot be read (wrong type, unknown type, out of range) is dropped with a warning
// naming its key, and the rest is kept; the file as it was is copied aside to
// "<name>.corrupt-<UTC time>". A file that does not parse at all is renamed aside the same way and
// the store loads the last good copy "<name>.bak" instead, or starts empty without one. Each save
// turns the file it replaces into "<name>.bak" (a hard link, renamed into place).
//
// Saves are written by one writer thread per store, in order; saves asked for while it is busy are
// merged into its next write. A store's destructor writes what is still queued, so the process-wide
// store is written at exit.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

/// Thread-safe typed key-value store backed by one file. Nothing reaches disk until a save.
class PreferenceStore {
 public:
  /// The largest string value the store takes.
  static constexpr size_t kMaxValueBytes = size_t{32} << 20;

  enum class SaveState { Pending, Saved, Failed };

  /// An in-memory store with no file; Save() fails until Open() gives it one.
  PreferenceStore();
  /// Opens `path` (see Open()).
  explicit PreferenceStore(std::filesystem::path path);
  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;
  /// Writes what is still queued.
  ~PreferenceStore();

  /// Writes what is queued for the old file, then points the store at `path` and loads it,
  /// replacing every value held. A missing file gives an empty store; an unreadable one is set
  /// aside (see above). Returns false when the file existed but could not be used as a whole.
  bool Open(std::filesystem::path path);
  /// The file this store saves to; empty for an in-memory store.
  std::filesystem::path Path() const;

  bool HasKey(std::string_view key) const;
  /// Getters return `defaultValue` when the key is absent or holds another type.
  int32_t GetInt(std::string_view key, int32_t defaultValue = 0) const;
  float GetFloat(std::string_view key, float defaultValue = 0.0f) const;
  std::string GetString(std::string_view key, std::string_view defaultValue = "") const;

  /// Setters replace the key's value and type. A string above kMaxValueBytes is refused with a
  /// logged error and the key keeps its value; SetString then returns false.
  void SetInt(std::string_view key, int32_t value);
  void SetFloat(std::string_view key, float value);
  bool SetString(std::string_view key, std::string_view value);

  void DeleteKey(std::string_view key);
  void DeleteAll();
  /// Every key, sorted.
  std::vector<std::string> Keys() const;

  /// Queues a save of every value held now and returns at once with its ticket. The writer
  /// thread writes the whole store durably: a temporary file in the same folder is written and
  /// synced, renamed over the target, and the folder is synced. On failure the previous file
  /// stays intact and an error is logged.
  uint64_t SaveAsync();
  /// Saved once the save of `ticket`, or a later one, is on disk; Failed when its write failed
  /// and no later write has succeeded yet.
  SaveState StateOf(uint64_t ticket) const;
  /// Waits until every save queued so far is written. False when the last write failed.
  bool Flush();
  /// Queues a save and waits for it. False when it failed.
  bool Save();

  /// Files under `folder` are written the same way but not synced to disk: for a test's scratch
  /// folder, which a crash would throw away anyway. Process-wide until called again with `skip`
  /// false; files anywhere else are always synced.
  static void SkipSyncUnder(const std::filesystem::path& folder, bool skip = true);

 private:
  using Value = std::variant<int32_t, float, std::shared_ptr<const std::string>>;
  using ValueMap = std::map<std::string, Value, std::less<>>;
  struct Writer;
  template <typename T>
  T Get(std::string_view key, T defaultValue) const;
  void Set(std::string_view key, Value value);
  Writer& CurrentWriter() const;
  bool Wait(uint64_t ticket);
  bool WriteSnapshot();
  void WriterLoop(Writer& writer);

  mutable std::mutex mutex_;  // guards path_ and values_
  std::filesystem::path path_;
  ValueMap values_;  // strings are shared with the writer's snapshot, never changed in place
  mutable std::mutex writerMutex_;  // guards writer_
  mutable std::unique_ptr<Writer> writer_;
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
  static bool SetString(std::string_view key, std::string_view value);
  static void DeleteKey(std::string_view key);
  static void DeleteAll();
  static uint64_t SaveAsync();
  static bool Flush();
  static bool Save();
};

}  // namespace platform
