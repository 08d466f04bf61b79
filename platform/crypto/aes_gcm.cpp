/*
 * Seals and opens AES-256-GCM messages through OpenSSL's EVP calls. Seal and SealFramed check
 * their parameters, size the output and let SealInto write ciphertext and tag into it; OpenFramed
 * splits off the nonce and hands the rest to Open. Both directions go through Keyed, which loads
 * key, nonce and associated data into a context before any text is processed. For 12-byte nonces
 * that context is shared by later calls on the same thread, so one message must be finished before
 * the next is keyed. Failures come back as nullopt.
 */
#include "platform/crypto/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "platform/crypto/random.h"

namespace platform {
namespace {

constexpr size_t kNonceBytes = AesGcm::kNonceBytes;

// The provider's cipher is fetched once. Each thread keeps one context per direction, set up
// with the cipher once and only re-keyed per message; odd nonce sizes (test vectors) get a fresh
// context.
const EVP_CIPHER* Aes256Gcm() {
  // The function-local static makes the first call do the fetch, even when threads race for it. A
  // null from a failed fetch is kept too, and ValidParams then refuses the call.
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

// Binds the cipher without key or nonce, so that a later init with a null cipher can supply just
// those two. Returns null when either the allocation or the init fails.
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

// Tags may be cut to as few as 4 bytes but not extended past 16. The length of the nonce is left
// open here, since Keyed adapts the context to it.
bool ValidParams(std::string_view key, std::string_view nonce, size_t tagBytes) {
  return key.size() == AesGcm::kKeyBytes && !nonce.empty() && tagBytes >= 4 &&
         tagBytes <= AesGcm::kTagBytes && Aes256Gcm() != nullptr;
}

// A context keyed for one message in one direction.
class Keyed {
 public:
  // Leaves ctx_ null when any step fails, so callers test get() once instead of checking each
  // step.
  Keyed(bool encrypt, std::string_view key, std::string_view nonce, std::string_view aad) {
    const InitFn init = encrypt ? EVP_EncryptInit_ex2 : EVP_DecryptInit_ex2;
    if (nonce.size() == kNonceBytes) {
      // Both contexts are made the first time a thread uses a 12-byte nonce and are freed when it
      // ends. Two live Keyed objects of one direction on one thread would share a context, and the
      // second would overwrite the first one's state.
      thread_local CtxPtr encryptCtx = NewCtx(EVP_EncryptInit_ex2);
      thread_local CtxPtr decryptCtx = NewCtx(EVP_DecryptInit_ex2);
      ctx_ = encrypt ? encryptCtx.get() : decryptCtx.get();
    } else {
      own_ = NewCtx(init);
      ctx_ = own_.get();
      // The nonce length has to be set after the cipher is chosen and before the nonce is passed
      // in, because the init below reads exactly that many bytes.
      if (ctx_ && EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                                      nullptr) != 1) {
        ctx_ = nullptr;
      }
    }
    // A null cipher keeps the one already bound; the new key and nonce restart the context for
    // this message.
    if (!ctx_ || init(ctx_, nullptr, Bytes(key), Bytes(nonce), nullptr) != 1) {
      ctx_ = nullptr;
      return;
    }
    if (!aad.empty()) {
      const UpdateFn update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
      int len = 0;
      // A null output pointer tells EVP that these bytes are associated data: authenticated but
      // not encrypted. They must go in before the first byte of text.
      if (update(ctx_, nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) != 1)
        ctx_ = nullptr;
    }
  }
  EVP_CIPHER_CTX* get() const { return ctx_; }

 private:
  // Set just for nonces of other sizes, and freed with this object; ctx_ then points into it.
  // Otherwise ctx_ borrows the thread's context.
  CtxPtr own_;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// `out` needs room for plain.size() + tagBytes. GCM ciphertext is as long as its plaintext, so the
// tag starts at out + plain.size(). On false the buffer may be partly written, and callers drop
// it.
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
  // The tag exists only once the final call has succeeded, so the order of these two calls
  // matters.
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagBytes),
                             out + plain.size()) == 1;
}

}  // namespace

std::optional<std::string> AesGcm::Seal(std::string_view key, std::string_view nonce,
                                        std::string_view plain, std::string_view aad,
                                        size_t tagBytes) {
  if (!ValidParams(key, nonce, tagBytes)) return std::nullopt;
  std::string out(plain.size() + tagBytes, '\0');
  if (!SealInto(key, nonce, plain, aad, tagBytes, Bytes(out))) return std::nullopt;
  return out;
}

std::optional<std::string> AesGcm::Open(std::string_view key, std::string_view nonce,
                                        std::string_view cipherAndTag, std::string_view aad,
                                        size_t tagBytes) {
  if (!ValidParams(key, nonce, tagBytes) || cipherAndTag.size() < tagBytes) return std::nullopt;
  // The tag is the last tagBytes: 40 bytes with a 16-byte tag leave n = 24 of ciphertext. The size
  // check above keeps this subtraction from wrapping around.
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
  // The expected tag must be in place before the final call, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagBytes), tag) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx, Bytes(plain) + len, &tail) != 1) {
    // The text was decrypted before the tag was checked, so on a mismatch the unverified bytes are
    // wiped and not returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

std::optional<std::string> AesGcm::SealFramed(std::string_view key, std::string_view plain,
                                              std::string_view aad) {
  // The nonce is not drawn yet; the literal merely passes the non-empty check, so a bad key is
  // refused before a nonce is used up.
  if (!ValidParams(key, "nonce", kTagBytes)) return std::nullopt;
  // A 5-byte text gives 12 + 5 + 16 = 33 bytes: nonce at 0, ciphertext at 12, tag at 17.
  std::string message(kNonceBytes + plain.size() + kTagBytes, '\0');
  if (!RandomNonce(Bytes(message))) return std::nullopt;
  // A view into `message` itself, so the string must not be resized while the nonce is in use.
  const std::string_view nonce(message.data(), kNonceBytes);
  if (!SealInto(key, nonce, plain, aad, kTagBytes, Bytes(message) + kNonceBytes))
    return std::nullopt;
  return message;
}

std::optional<std::string> AesGcm::OpenFramed(std::string_view key, std::string_view message,
                                              std::string_view aad) {
  // Exactly 28 bytes is still valid: a nonce and a tag around an empty text. Anything shorter
  // could not be split below.
  if (message.size() < kNonceBytes + kTagBytes) return std::nullopt;
  return Open(key, message.substr(0, kNonceBytes), message.substr(kNonceBytes), aad);
}

void SecureWipe(void* data, size_t n) {
  OPENSSL_cleanse(data, n);
}

}  // namespace platform
