#include "sdk/net/crpyto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "sdk/core/log.h"
#include "sdk/net/base64.h"

namespace rix {
namespace {

constexpr size_t kKeyBytes = Crpyto::KeyBitSize / 8;
constexpr size_t kNonceBytes = Crpyto::NonceBitSize / 8;
constexpr size_t kTagBytes = Crpyto::MacBitSize / 8;

std::mutex g_keyMutex;
std::string g_key;

std::string CurrentKey() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  return g_key;
}

// Drawing a 12-byte nonce from RAND_bytes costs more than sealing a short message, so nonces are
// drawn from the secure source 64 at a time and handed out once each.
class NoncePool {
 public:
  bool Next(unsigned char* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (used_ == kBatch) {
      if (RAND_bytes(buffer_.data(), static_cast<int>(buffer_.size())) != 1) return false;
      used_ = 0;
    }
    unsigned char* nonce = buffer_.data() + used_ * kNonceBytes;
    std::copy(nonce, nonce + kNonceBytes, out);
    OPENSSL_cleanse(nonce, kNonceBytes);
    ++used_;
    return true;
  }

 private:
  static constexpr size_t kBatch = 64;
  std::mutex mutex_;
  std::array<unsigned char, kBatch * kNonceBytes> buffer_{};
  size_t used_ = kBatch;
};

NoncePool& Nonces() {
  static NoncePool pool;
  return pool;
}

// The provider's cipher is fetched once. Each thread keeps one context per direction, set up
// with the cipher once and only re-keyed per message; odd nonce sizes (test vectors) get a fresh
// context.
const EVP_CIPHER* Aes256Gcm() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

using InitFn = int (*)(EVP_CIPHER_CTX*, const EVP_CIPHER*, const unsigned char*,
                       const unsigned char*, const OSSL_PARAM[]);
using UpdateFn = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

CtxPtr NewCtx(InitFn init) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (ctx && init(ctx.get(), Aes256Gcm(), nullptr, nullptr, nullptr) != 1) ctx.reset();
  return ctx;
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* Bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

bool ValidParams(std::string_view key, std::string_view nonce, size_t tagBytes) {
  return key.size() == kKeyBytes && !nonce.empty() && tagBytes >= 4 && tagBytes <= kTagBytes &&
         Aes256Gcm() != nullptr;
}

// A context keyed for one message in one direction.
class Keyed {
 public:
  Keyed(bool encrypt, std::string_view key, std::string_view nonce, std::string_view aad) {
    const InitFn init = encrypt ? EVP_EncryptInit_ex2 : EVP_DecryptInit_ex2;
    if (nonce.size() == kNonceBytes) {
      thread_local CtxPtr encryptCtx = NewCtx(EVP_EncryptInit_ex2);
      thread_local CtxPtr decryptCtx = NewCtx(EVP_DecryptInit_ex2);
      ctx_ = encrypt ? encryptCtx.get() : decryptCtx.get();
    } else {
      own_ = NewCtx(init);
      ctx_ = own_.get();
      if (ctx_ && EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                                      nullptr) != 1) {
        ctx_ = nullptr;
      }
    }
    if (!ctx_ || init(ctx_, nullptr, Bytes(key), Bytes(nonce), nullptr) != 1) {
      ctx_ = nullptr;
      return;
    }
    if (!aad.empty()) {
      const UpdateFn update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
      int len = 0;
      if (update(ctx_, nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) != 1)
        ctx_ = nullptr;
    }
  }
  EVP_CIPHER_CTX* get() const { return ctx_; }

 private:
  CtxPtr own_;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

bool SealInto(std::string_view key, std::string_view nonce, std::string_view plain,
              std::string_view aad, size_t tagBytes, unsigned char* out) {
  Keyed keyed(true, key, nonce, aad);
  EVP_CIPHER_CTX* ctx = keyed.get();
  if (!ctx) return false;
  int len = 0;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx, out, &len, Bytes(plain), static_cast<int>(plain.size())) != 1) {
    return false;
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx, out + len, &tail) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagBytes),
                             out + plain.size()) == 1;
}

std::string EncryptWith(std::string_view text, std::string_view key) {
  if (text.empty()) return {};
  if (key.size() != kKeyBytes) {
    Log::Error("Key needs to be " + std::to_string(Crpyto::KeyBitSize) + " bit!",
               "InternalEncrypt");
    return {};
  }
  std::string message(kNonceBytes + text.size() + kTagBytes, '\0');
  auto* nonce = Bytes(message);
  if (!Nonces().Next(nonce)) {
    Log::Error("Could not draw a nonce", "InternalEncrypt");
    return {};
  }
  std::string_view nonceView(message.data(), kNonceBytes);
  if (!SealInto(key, nonceView, text, {}, kTagBytes, nonce + kNonceBytes)) {
    Log::Error("Encryption failed", "InternalEncrypt");
    return {};
  }
  return Base64::Encode(message);
}

std::string DecryptWith(std::string_view text, std::string_view key) {
  if (text.empty()) return {};
  const std::string message = Base64::Decode(text);
  if (key.size() != kKeyBytes) {
    Log::Error("Key needs to be " + std::to_string(Crpyto::KeyBitSize) + " bit!",
               "InternalDecrypt");
    return {};
  }
  if (message.empty()) {
    Log::Error("Invalid message!", "InternalDecrypt");
    return {};
  }
  try {
    if (message.size() < kNonceBytes + kTagBytes) throw std::runtime_error("data too short");
    std::string_view all(message);
    auto plain = Crpyto::Open(key, all.substr(0, kNonceBytes), all.substr(kNonceBytes));
    if (!plain) throw std::runtime_error("mac check in GCM failed");
    return std::move(*plain);
  } catch (const std::exception& e) {
    Log::Exception(e, "InternalDecrypt");
    return {};
  }
}

}  // namespace

void Crpyto::SetKey(std::string key) {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  OPENSSL_cleanse(g_key.data(), g_key.size());
  g_key = std::move(key);
}

std::string Crpyto::Encrypt(std::string_view text) {
  if (text.empty()) return {};
  return EncryptWith(text, CurrentKey());
}

std::string Crpyto::Decrypt(std::string_view text) {
  if (text.empty()) return {};
  return DecryptWith(text, CurrentKey());
}

std::string Crpyto::Encrypt(std::string_view text, std::string_view key) {
  return EncryptWith(text, key);
}

std::string Crpyto::Decrypt(std::string_view text, std::string_view key) {
  return DecryptWith(text, key);
}

std::optional<std::string> Crpyto::Seal(std::string_view key, std::string_view nonce,
                                        std::string_view plain, std::string_view aad,
                                        size_t tagBytes) {
  if (!ValidParams(key, nonce, tagBytes)) return std::nullopt;
  std::string out(plain.size() + tagBytes, '\0');
  if (!SealInto(key, nonce, plain, aad, tagBytes, Bytes(out))) return std::nullopt;
  return out;
}

std::optional<std::string> Crpyto::Open(std::string_view key, std::string_view nonce,
                                        std::string_view cipherAndTag, std::string_view aad,
                                        size_t tagBytes) {
  if (!ValidParams(key, nonce, tagBytes) || cipherAndTag.size() < tagBytes) return std::nullopt;
  const size_t n = cipherAndTag.size() - tagBytes;
  Keyed keyed(false, key, nonce, aad);
  EVP_CIPHER_CTX* ctx = keyed.get();
  if (!ctx) return std::nullopt;
  std::string plain(n, '\0');
  int len = 0;
  if (n > 0 &&
      EVP_DecryptUpdate(ctx, Bytes(plain), &len, Bytes(cipherAndTag), static_cast<int>(n)) != 1) {
    return std::nullopt;
  }
  // OpenSSL does not modify the tag it is given; the cast only satisfies the ctrl signature.
  auto* tag = const_cast<unsigned char*>(Bytes(cipherAndTag.substr(n)));
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagBytes), tag) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx, Bytes(plain) + len, &tail) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace rix
