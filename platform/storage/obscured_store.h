#pragma once
// The obscured store: typed values (int, float, bool, string) kept inside a PreferenceStore in a
// form that resists casual editing and copying between devices.
//
// Two 32-byte keys come from HKDF-SHA256 over the device id with a fixed app salt: one names,
// one seals. A value named `key` is stored as the preference string
//   "o." + hex(HMAC-SHA256(nameKey, key))  ->  Base64(nonce[12] || AES-256-GCM(payload) || tag[16])
// where payload = type byte ('i', 'f', 'b', 's') + value (int and float as 4 little-endian bytes,
// bool as one byte, string as its bytes) and the stored key name is the associated data, so a
// value moved to another key no longer verifies. A value that does not verify (edited, moved, or
// sealed under another device id) reads as absent and is logged once as a warning.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform {

class PreferenceStore;

/// Sealed typed values over a PreferenceStore, which must outlive it. Thread-safe.
class ObscuredStore {
 public:
  /// Derives the device's keys from `deviceId` and reports, in one warning, any sealed values
  /// already in `store` that do not verify with them.
  ObscuredStore(PreferenceStore& store, std::string_view deviceId);
  ~ObscuredStore();
  ObscuredStore(const ObscuredStore&) = delete;
  ObscuredStore& operator=(const ObscuredStore&) = delete;

  /// True when `key` holds a value that verifies (of any type).
  bool HasKey(std::string_view key) const;
  /// Getters return `defaultValue` when the key is absent, does not verify, or holds another type.
  int32_t GetInt(std::string_view key, int32_t defaultValue = 0) const;
  float GetFloat(std::string_view key, float defaultValue = 0.0f) const;
  bool GetBool(std::string_view key, bool defaultValue = false) const;
  std::string GetString(std::string_view key, std::string_view defaultValue = "") const;

  /// Setters seal the value under a fresh nonce; nothing reaches disk until a save.
  void SetInt(std::string_view key, int32_t value);
  void SetFloat(std::string_view key, float value);
  void SetBool(std::string_view key, bool value);
  void SetString(std::string_view key, std::string_view value);

  void DeleteKey(std::string_view key);
  /// Deletes every key of the underlying preference store, sealed or not.
  void DeleteAll();
  /// Saves the underlying preference store and waits for it.
  bool Save();
  /// Queues a save of the underlying preference store (see PreferenceStore::SaveAsync).
  uint64_t SaveAsync();

  /// The preference-store key under which `key` is kept on this device.
  std::string StoredKeyFor(std::string_view key) const;
  PreferenceStore& Store() const { return store_; }

 private:
  std::optional<std::string> Read(std::string_view key, char type) const;
  void Write(std::string_view key, char type, std::string_view bytes);
  std::optional<std::string> Unseal(std::string_view storedKey, std::string_view sealed) const;
  void WarnOnce(const std::string& storedKey, std::string_view key) const;

  PreferenceStore& store_;
  std::string_view SealKey() const;

  bool ready_ = false;  // false when key derivation failed; the store then holds nothing
  std::array<unsigned char, 32> nameKey_{};
  std::array<unsigned char, 32> sealKey_{};
  mutable std::mutex warnedMutex_;
  mutable std::set<std::string, std::less<>> warned_;  // stored keys already reported
};

/// The obscured store over the current PlayerPrefs store, Unity style.
struct ObscuredPrefs {
  /// Binds the store to `deviceId`. Until called, the id is the machine id (/etc/machine-id) or
  /// "unknown-device" when that cannot be read.
  static void SetDeviceId(std::string_view deviceId);
  /// The current obscured store. A reference stays valid for the whole process; after
  /// SetDeviceId it no longer is the current one.
  static ObscuredStore& Store();

  static bool HasKey(std::string_view key);
  static int32_t GetInt(std::string_view key, int32_t defaultValue = 0);
  static float GetFloat(std::string_view key, float defaultValue = 0.0f);
  static bool GetBool(std::string_view key, bool defaultValue = false);
  static std::string GetString(std::string_view key, std::string_view defaultValue = "");
  static void SetInt(std::string_view key, int32_t value);
  static void SetFloat(std::string_view key, float value);
  static void SetBool(std::string_view key, bool value);
  static void SetString(std::string_view key, std::string_view value);
  static void DeleteKey(std::string_view key);
  static void DeleteAll();
  static bool Save();
  static uint64_t SaveAsync();
};

}  // namespace platform
