/*
 * Keeps typed preferences encrypted inside an ordinary PreferenceStore, under names that do not
 * show the original key. Two keys are derived from a device id: one turns a preference key into
 * its stored name by HMAC, the other seals the value with AES-GCM. Setters pass through Write and
 * getters through Read, which checks the seal and the type byte and treats whatever fails as
 * absent. ObscuredPrefs offers the same calls on a process-wide current store, created on first
 * use or replaced by SetDeviceId.
 */
#include "platform/storage/obscured_store.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/engine/log.h"
#include "platform/storage/preference_store.h"

namespace platform {
namespace {

// The salt and the info text feed the key derivation, and the prefix is part of the stored names.
// Changing one of them makes existing entries unreadable or impossible to find.
constexpr std::string_view kAppSalt = "ropegame/obscured-store/salt/v1";
constexpr std::string_view kKeyInfo = "obscured-store keys v1";
constexpr std::string_view kStoredPrefix = "o.";

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Fills out with size bytes of HKDF-SHA256 output. The result depends only on the device id and
// the constants above, so the same id opens the same entries in a later run.
bool DeriveKeys(std::string_view deviceId, unsigned char* out, size_t size) {
  // A non-empty input keying material even for an empty id; HKDF refuses an empty key.
  std::string ikm = "device:" + std::string(deviceId);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be released now.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;
  // A writable array because OSSL_PARAM takes a non-const pointer; the length 0 below makes
  // OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kAppSalt.data()),
                                        kAppSalt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKeyInfo.data()),
                                        kKeyInfo.size()),
      OSSL_PARAM_construct_end()};
  bool ok = EVP_KDF_derive(ctx, out, size, params) == 1;
  EVP_KDF_CTX_free(ctx);
  OPENSSL_cleanse(ikm.data(), ikm.size());
  return ok;
}

// Shifts fix the byte order whatever the host uses: 258 becomes 02 01 00 00.
std::string Le32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::optional<uint32_t> ReadLe32(std::string_view bytes) {
  if (bytes.size() != 4) return std::nullopt;
  uint32_t v = 0;
  // Starts at the highest byte, so 02 01 00 00 gives 258 again. The cast keeps bytes above 0x7F
  // from being sign-extended.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

std::string DefaultDeviceId() {
  std::ifstream in("/etc/machine-id");
  std::string id;
  if (in && std::getline(in, id) && !id.empty()) return id;
  // A constant fallback, so entries written without a machine id can still be read in the next
  // run.
  return "unknown-device";
}

}  // namespace

ObscuredStore::ObscuredStore(PreferenceStore& store, std::string_view deviceId) : store_(store) {
  // One derivation supplies both keys: the name key takes the front and the sealing key the bytes
  // after it. Changing this split would make existing entries unreadable.
  std::array<unsigned char, 64> keys{};
  ready_ = DeriveKeys(deviceId, keys.data(), keys.size());
  std::memcpy(nameKey_.data(), keys.data(), nameKey_.size());
  std::memcpy(sealKey_.data(), keys.data() + nameKey_.size(), sealKey_.size());
  OPENSSL_cleanse(keys.data(), keys.size());
  // Without keys the store still exists, but Read reports every value as absent and Write logs an
  // error and stores nothing.
  if (!ready_) {
    Debug::LogError("ObscuredStore: key derivation failed; sealed values are unavailable");
    return;
  }
  // Tries each sealed entry once and reports the failures in a single line. Putting them in
  // warned_ keeps later reads from logging them again.
  size_t foreign = 0;
  for (const std::string& storedKey : store_.Keys()) {
    // Entries without the prefix were not written by this class, so they are skipped.
    if (storedKey.compare(0, kStoredPrefix.size(), kStoredPrefix) != 0) continue;
    if (!Unseal(storedKey, store_.GetString(storedKey))) {
      std::lock_guard<std::mutex> lock(warnedMutex_);
      warned_.insert(storedKey);
      ++foreign;
    }
  }
  if (foreign > 0) {
    Debug::LogWarning("ObscuredStore: " + std::to_string(foreign) +
                      " stored values do not verify with this device's key; they read as absent");
  }
}

ObscuredStore::~ObscuredStore() {
  OPENSSL_cleanse(nameKey_.data(), nameKey_.size());
  OPENSSL_cleanse(sealKey_.data(), sealKey_.size());
}

std::string_view ObscuredStore::SealKey() const {
  return {reinterpret_cast<const char*>(sealKey_.data()), sealKey_.size()};
}

// The HMAC is deterministic, so a key maps to the same entry each time, yet the name cannot be
// turned back into the key. SHA-256 gives 32 bytes, so the name is "o." plus 64 hex digits.
std::string ObscuredStore::StoredKeyFor(std::string_view key) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macSize = 0;
  if (HMAC(EVP_sha256(), nameKey_.data(), static_cast<int>(nameKey_.size()), Bytes(key), key.size(),
           mac, &macSize) == nullptr) {
    macSize = 0;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kStoredPrefix);
  for (unsigned int i = 0; i < macSize; ++i) {
    // High half first: the byte 0x3f is written as "3f".
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

std::optional<std::string> ObscuredStore::Unseal(std::string_view storedKey,
                                                 std::string_view sealed) const {
  // Strict Base64: every edit of the stored text changes the bytes or fails.
  auto raw = Base64Decode(sealed);
  // The shortest valid entry is a nonce, a tag and the type byte; an empty string still has that
  // byte.
  if (!raw || raw->size() < AesGcm::kNonceBytes + AesGcm::kTagBytes + 1) return std::nullopt;
  // storedKey must be the name that was used when sealing, or the tag check fails.
  return AesGcm::OpenFramed(SealKey(), *raw, storedKey);
}

void ObscuredStore::WarnOnce(const std::string& storedKey, std::string_view key) const {
  {
    std::lock_guard<std::mutex> lock(warnedMutex_);
    // insert reports false for a name already in the set, which limits the warning to one until
    // Write or a delete clears the name.
    if (!warned_.insert(storedKey).second) return;
  }
  Debug::LogWarning("ObscuredStore: the stored value of \"" + std::string(key) +
                    "\" does not verify; it reads as absent");
}

// The payload of `key` when it verifies and has `type`; type 0 accepts any type.
std::optional<std::string> ObscuredStore::Read(std::string_view key, char type) const {
  if (!ready_) return std::nullopt;
  std::string storedKey = StoredKeyFor(key);
  if (!store_.HasKey(storedKey)) return std::nullopt;
  auto plain = Unseal(storedKey, store_.GetString(storedKey));
  bool wellFormed = plain && !plain->empty();
  if (wellFormed) {
    char t = (*plain)[0];
    size_t size = plain->size() - 1;
    // The sizes checked here are what the getters rely on: four bytes for 'i' and 'f', one for
    // 'b', any length for 's'.
    wellFormed = ((t == 'i' || t == 'f') && size == 4) || (t == 'b' && size == 1) || t == 's';
  }
  if (!wellFormed) {
    WarnOnce(storedKey, key);
    return std::nullopt;
  }
  // A value of another type is intact, so there is no warning: GetInt on a key written by
  // SetString just returns the default.
  if (type != 0 && (*plain)[0] != type) return std::nullopt;
  return plain->substr(1);
}

// Seals the type byte followed by the value, so SetInt with 258 seals 'i' 02 01 00 00. The type is
// thereby covered by the tag too.
void ObscuredStore::Write(std::string_view key, char type, std::string_view bytes) {
  if (!ready_) {
    Debug::LogError("ObscuredStore: no key; \"" + std::string(key) + "\" was not stored");
    return;
  }
  std::string plain;
  // Reserving up front avoids a reallocation, which would leave a copy of the plaintext that the
  // wipe below does not reach.
  plain.reserve(bytes.size() + 1);
  plain += type;
  plain += bytes;
  std::string storedKey = StoredKeyFor(key);

  // The stored name is the associated data: a value moved under another name does not open.
  const auto sealed = AesGcm::SealFramed(SealKey(), plain, storedKey);
  SecureWipe(plain.data(), plain.size());
  if (!sealed) {
    Debug::LogError("ObscuredStore: sealing \"" + std::string(key) + "\" failed; not stored");
    return;
  }
  // Base64 because the sealed bytes are binary and the store's values are strings.
  store_.SetString(storedKey, Base64Encode(*sealed));
  // The entry has just been replaced, so a later failure to verify is worth a new warning.
  std::lock_guard<std::mutex> lock(warnedMutex_);
  warned_.erase(storedKey);
}

bool ObscuredStore::HasKey(std::string_view key) const {
  // An entry that does not verify counts as missing, which matches the getters returning their
  // defaults.
  return Read(key, 0).has_value();
}

int32_t ObscuredStore::GetInt(std::string_view key, int32_t defaultValue) const {
  auto bytes = Read(key, 'i');
  // Read has already checked for four bytes, so ReadLe32 cannot return nullopt here; GetFloat
  // relies on the same check.
  return bytes ? static_cast<int32_t>(*ReadLe32(*bytes)) : defaultValue;
}

float ObscuredStore::GetFloat(std::string_view key, float defaultValue) const {
  auto bytes = Read(key, 'f');
  return bytes ? std::bit_cast<float>(*ReadLe32(*bytes)) : defaultValue;
}

bool ObscuredStore::GetBool(std::string_view key, bool defaultValue) const {
  auto bytes = Read(key, 'b');
  return bytes ? (*bytes)[0] != 0 : defaultValue;
}

std::string ObscuredStore::GetString(std::string_view key, std::string_view defaultValue) const {
  auto bytes = Read(key, 's');
  return bytes ? std::move(*bytes) : std::string(defaultValue);
}

void ObscuredStore::SetInt(std::string_view key, int32_t value) {
  Write(key, 'i', Le32(static_cast<uint32_t>(value)));
}

void ObscuredStore::SetFloat(std::string_view key, float value) {
  // Stores the exact bit pattern, so values such as -0.0 come back unchanged.
  Write(key, 'f', Le32(std::bit_cast<uint32_t>(value)));
}

void ObscuredStore::SetBool(std::string_view key, bool value) {
  // The explicit length matters: a view made from "\0" alone would be empty, and Read would reject
  // a 'b' without its byte.
  Write(key, 'b', value ? std::string_view("\1", 1) : std::string_view("\0", 1));
}

void ObscuredStore::SetString(std::string_view key, std::string_view value) {
  Write(key, 's', value);
}

// Needs no unsealing, so an entry that does not verify can be deleted as well.
void ObscuredStore::DeleteKey(std::string_view key) {
  std::string storedKey = StoredKeyFor(key);
  store_.DeleteKey(storedKey);
  std::lock_guard<std::mutex> lock(warnedMutex_);
  warned_.erase(storedKey);
}

void ObscuredStore::DeleteAll() {
  // Passed straight to the underlying store, with no filtering by prefix.
  store_.DeleteAll();
  std::lock_guard<std::mutex> lock(warnedMutex_);
  warned_.clear();
}

bool ObscuredStore::Save() {
  return store_.Save();
}

uint64_t ObscuredStore::SaveAsync() {
  return store_.SaveAsync();
}

namespace {

struct ObscuredPrefsState {
  std::mutex mutex;
  // Points at an element owned by stores; growing the vector moves the unique_ptrs, not the
  // objects.
  ObscuredStore* current = nullptr;
  // Every store ever made stays alive, so references handed out never dangle.
  std::vector<std::unique_ptr<ObscuredStore>> stores;
};

ObscuredPrefsState& PrefsState() {
  static ObscuredPrefsState state;
  return state;
}

}  // namespace

void ObscuredPrefs::SetDeviceId(std::string_view deviceId) {
  // Built before the lock is taken, so key derivation and the scan of existing entries do not hold
  // up callers of Store().
  auto store = std::make_unique<ObscuredStore>(PlayerPrefs::Store(), deviceId);
  ObscuredPrefsState& state = PrefsState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.current = store.get();
  state.stores.push_back(std::move(store));
}

// Call SetDeviceId before the first use if the machine id should not be the basis: otherwise the
// default store is created here and scans existing entries with its own keys.
ObscuredStore& ObscuredPrefs::Store() {
  ObscuredPrefsState& state = PrefsState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.current == nullptr) {
    state.stores.push_back(
        std::make_unique<ObscuredStore>(PlayerPrefs::Store(), DefaultDeviceId()));
    state.current = state.stores.back().get();
  }
  return *state.current;
}

// The wrappers look up Store() on every call, so SetDeviceId affects the calls after it, while a
// reference kept from earlier goes on using the old keys.
bool ObscuredPrefs::HasKey(std::string_view key) {
  return Store().HasKey(key);
}
int32_t ObscuredPrefs::GetInt(std::string_view key, int32_t defaultValue) {
  return Store().GetInt(key, defaultValue);
}
float ObscuredPrefs::GetFloat(std::string_view key, float defaultValue) {
  return Store().GetFloat(key, defaultValue);
}
bool ObscuredPrefs::GetBool(std::string_view key, bool defaultValue) {
  return Store().GetBool(key, defaultValue);
}
std::string ObscuredPrefs::GetString(std::string_view key, std::string_view defaultValue) {
  return Store().GetString(key, defaultValue);
}
void ObscuredPrefs::SetInt(std::string_view key, int32_t value) {
  Store().SetInt(key, value);
}
void ObscuredPrefs::SetFloat(std::string_view key, float value) {
  Store().SetFloat(key, value);
}
void ObscuredPrefs::SetBool(std::string_view key, bool value) {
  Store().SetBool(key, value);
}
void ObscuredPrefs::SetString(std::string_view key, std::string_view value) {
  Store().SetString(key, value);
}
void ObscuredPrefs::DeleteKey(std::string_view key) {
  Store().DeleteKey(key);
}
void ObscuredPrefs::DeleteAll() {
  Store().DeleteAll();
}
bool ObscuredPrefs::Save() {
  return Store().Save();
}
uint64_t ObscuredPrefs::SaveAsync() {
  return Store().SaveAsync();
}

}  // namespace platform
