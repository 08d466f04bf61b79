/*
 * Wraps AES-256-GCM in Base64 for payload texts and holds one process-wide key behind a mutex. The
 * one-argument forms copy that key and meet the two-argument forms in EncryptWith and DecryptWith,
 * where a wrong key size or a cipher failure is logged and becomes empty text, while undecodable
 * Base64 escapes as an exception. Seal and Open bypass the framing, the stored key and the
 * logging.
 */
#include "sdk/net/crpyto.h"

#include <mutex>
#include <stdexcept>

#include "platform/crypto/aes_gcm.h"
#include "sdk/core/log.h"
#include "sdk/net/base64.h"

namespace rix {
namespace {

using platform::AesGcm;

// The header's bit sizes must agree with the platform cipher's byte sizes: 256 / 8 = 32, 96 / 8 =
// 12 and 128 / 8 = 16.
static_assert(AesGcm::kKeyBytes == Crpyto::KeyBitSize / 8);
static_assert(AesGcm::kNonceBytes == Crpyto::NonceBitSize / 8);
static_assert(AesGcm::kTagBytes == Crpyto::MacBitSize / 8);

std::mutex g_keyMutex;
std::string g_key;

std::string EncryptWith(std::string_view text, std::string_view key) {
  if (text.empty()) return {};
  if (key.size() != AesGcm::kKeyBytes) {
    Log::Error("Key needs to be " + std::to_string(Crpyto::KeyBitSize) + " bit!",
               "InternalEncrypt");
    return {};
  }
  const auto message = AesGcm::SealFramed(key, text);
  if (!message) {
    Log::Error("Encryption failed", "InternalEncrypt");
    return {};
  }
  return Base64::Encode(*message);
}

std::string DecryptWith(std::string_view text, std::string_view key) {
  if (text.empty()) return {};
  // Decoded outside the try block so that FormatException reaches the caller; inside, it would be
  // logged and turned into empty text.
  const std::string message = Base64::Decode(text);
  if (key.size() != AesGcm::kKeyBytes) {
    Log::Error("Key needs to be " + std::to_string(Crpyto::KeyBitSize) + " bit!",
               "InternalDecrypt");
    return {};
  }
  if (message.empty()) {
    Log::Error("Invalid message!", "InternalDecrypt");
    return {};
  }
  try {
    // Nonce and tag alone take 12 + 16 = 28 bytes. A frame of exactly 28 holds an empty plaintext,
    // whose result looks the same as a failure.
    if (message.size() < AesGcm::kNonceBytes + AesGcm::kTagBytes)
      throw std::runtime_error("data too short");
    auto plain = AesGcm::OpenFramed(key, message);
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
  // Wiped before the assignment, which may release or reuse the old buffer.
  platform::SecureWipe(g_key.data(), g_key.size());
  g_key = std::move(key);
}

std::string Crpyto::Key() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  // Returns a copy, so the lock is not held while the cipher runs.
  return g_key;
}

std::string Crpyto::Encrypt(std::string_view text) {
  if (text.empty()) return {};
  return EncryptWith(text, Key());
}

std::string Crpyto::Decrypt(std::string_view text) {
  if (text.empty()) return {};
  return DecryptWith(text, Key());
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
  return AesGcm::Seal(key, nonce, plain, aad, tagBytes);
}

std::optional<std::string> Crpyto::Open(std::string_view key, std::string_view nonce,
                                        std::string_view cipherAndTag, std::string_view aad,
                                        size_t tagBytes) {
  return AesGcm::Open(key, nonce, cipherAndTag, aad, tagBytes);
}

}  // namespace rix
