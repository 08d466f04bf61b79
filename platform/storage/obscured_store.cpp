#include "platform/storage/obscured_store.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/engine/log.h"
#include "platform/storage/preference_store.h"

namespace platform {
namespace {

constexpr std::string_view kAppSalt = "ropegame/obscured-store/salt/v1";
constexpr std::string_view kKeyInfo = "obscured-store keys v1";
constexpr std::string_view kStoredPrefix = "o.";
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

bool DeriveKeys(std::string_view deviceId, unsigned char* out, size_t size) {
  // A non-empty input keying material even for an empty id; HKDF refuses an empty key.
  std::string ikm = "device:" + std::string(deviceId);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;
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

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const unsigned char* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    uint32_t n = uint32_t{data[i]} << 16;
    if (i + 1 < size) n |= uint32_t{data[i + 1]} << 8;
    if (i + 2 < size) n |= data[i + 2];
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += i + 1 < size ? kBase64[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kBase64[n & 63] : '=';
  }
  return out;
}

// Strict: rejects whitespace, misplaced padding and non-zero trailing bits, so every edit of the
// text changes the decoded bytes or fails.
std::optional<std::vector<unsigned char>> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    size_t pad = last ? padding : 0;
    uint32_t n = 0;
    for (size_t j = 0; j < 4; ++j) {
      int d = j < 4 - pad ? digit(text[i + j]) : 0;
      if (d < 0) return std::nullopt;
      n = (n << 6) | static_cast<uint32_t>(d);
    }
    if (pad == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    if (pad == 1 && (n & 0xFF) != 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<unsigned char>(n >> 8));
    if (pad < 1) out.push_back(static_cast<unsigned char>(n));
  }
  return out;
}

std::string Le32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::optional<uint32_t> ReadLe32(std::string_view bytes) {
  if (bytes.size() != 4) return std::nullopt;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

std::string DefaultDeviceId() {
  std::ifstream in("/etc/machine-id");
  std::string id;
  if (in && std::getline(in, id) && !id.empty()) return id;
  return "unknown-device";
}

}  // namespace

ObscuredStore::ObscuredStore(PreferenceStore& store, std::string_view deviceId) : store_(store) {
  std::array<unsigned char, 64> keys{};
  ready_ = DeriveKeys(deviceId, keys.data(), keys.size());
  std::memcpy(nameKey_.data(), keys.data(), nameKey_.size());
  std::memcpy(sealKey_.data(), keys.data() + nameKey_.size(), sealKey_.size());
  OPENSSL_cleanse(keys.data(), keys.size());
  if (!ready_) {
    Debug::LogError("ObscuredStore: key derivation failed; sealed values are unavailable");
    return;
  }
  size_t foreign = 0;
  for (const std::string& storedKey : store_.Keys()) {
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
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

std::optional<std::string> ObscuredStore::Unseal(std::string_view storedKey,
                                                 std::string_view sealed) const {
  auto raw = Base64Decode(sealed);
  if (!raw || raw->size() < kNonceSize + kTagSize + 1) return std::nullopt;
  const unsigned char* nonce = raw->data();
  const unsigned char* cipher = nonce + kNonceSize;
  size_t cipherSize = raw->size() - kNonceSize - kTagSize;
  unsigned char* tag = raw->data() + kNonceSize + cipherSize;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string plain(cipherSize, '\0');
  int len = 0;
  int finalLen = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, sealKey_.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(storedKey),
                        static_cast<int>(storedKey.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                        static_cast<int>(cipherSize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                          &finalLen) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

void ObscuredStore::WarnOnce(const std::string& storedKey, std::string_view key) const {
  {
    std::lock_guard<std::mutex> lock(warnedMutex_);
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
    wellFormed = ((t == 'i' || t == 'f') && size == 4) || (t == 'b' && size == 1) || t == 's';
  }
  if (!wellFormed) {
    WarnOnce(storedKey, key);
    return std::nullopt;
  }
  if (type != 0 && (*plain)[0] != type) return std::nullopt;
  return plain->substr(1);
}

void ObscuredStore::Write(std::string_view key, char type, std::string_view bytes) {
  if (!ready_) {
    Debug::LogError("ObscuredStore: no key; \"" + std::string(key) + "\" was not stored");
    return;
  }
  std::string plain;
  plain.reserve(bytes.size() + 1);
  plain += type;
  plain += bytes;
  std::string storedKey = StoredKeyFor(key);

  std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
  unsigned char* nonce = out.data();
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + plain.size();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int finalLen = 0;
  bool ok =
      ctx && RAND_bytes(nonce, static_cast<int>(kNonceSize)) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, sealKey_.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(storedKey),
                        static_cast<int>(storedKey.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), cipher, &len, Bytes(plain), static_cast<int>(plain.size())) ==
          1 &&
      EVP_EncryptFinal_ex(ctx.get(), cipher + len, &finalLen) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!ok) {
    Debug::LogError("ObscuredStore: sealing \"" + std::string(key) + "\" failed; not stored");
    return;
  }
  store_.SetString(storedKey, Base64Encode(out.data(), out.size()));
  std::lock_guard<std::mutex> lock(warnedMutex_);
  warned_.erase(storedKey);
}

bool ObscuredStore::HasKey(std::string_view key) const {
  return Read(key, 0).has_value();
}

int32_t ObscuredStore::GetInt(std::string_view key, int32_t defaultValue) const {
  auto bytes = Read(key, 'i');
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
  Write(key, 'f', Le32(std::bit_cast<uint32_t>(value)));
}

void ObscuredStore::SetBool(std::string_view key, bool value) {
  Write(key, 'b', value ? std::string_view("\1", 1) : std::string_view("\0", 1));
}

void ObscuredStore::SetString(std::string_view key, std::string_view value) {
  Write(key, 's', value);
}

void ObscuredStore::DeleteKey(std::string_view key) {
  std::string storedKey = StoredKeyFor(key);
  store_.DeleteKey(storedKey);
  std::lock_guard<std::mutex> lock(warnedMutex_);
  warned_.erase(storedKey);
}

void ObscuredStore::DeleteAll() {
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
  auto store = std::make_unique<ObscuredStore>(PlayerPrefs::Store(), deviceId);
  ObscuredPrefsState& state = PrefsState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.current = store.get();
  state.stores.push_back(std::move(store));
}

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
