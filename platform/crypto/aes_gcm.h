#pragma once
// AES-256-GCM on OpenSSL. Framed messages are nonce[12] || ciphertext || tag[16] with a fresh
// nonce from the secure source each time; the raw forms take the caller's nonce (test vectors,
// other framings).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class AesGcm {
 public:
  static constexpr size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;

  // ciphertext || tag (tagBytes of 4..16), or nullopt when the key is not 32 bytes, the nonce
  // is empty or the tag size is out of range.
  static std::optional<std::string> Seal(std::string_view key, std::string_view nonce,
                                         std::string_view plain, std::string_view aad = {},
                                         size_t tagBytes = kTagBytes);
  // The plaintext, or nullopt when authentication fails or the input cannot hold a tag.
  static std::optional<std::string> Open(std::string_view key, std::string_view nonce,
                                         std::string_view cipherAndTag, std::string_view aad = {},
                                         size_t tagBytes = kTagBytes);

  // nonce || ciphertext || tag with a fresh nonce; nullopt on a bad key or no random nonce.
  static std::optional<std::string> SealFramed(std::string_view key, std::string_view plain,
                                               std::string_view aad = {});
  // The plaintext of a framed message; nullopt when it is too short or does not verify.
  static std::optional<std::string> OpenFramed(std::string_view key, std::string_view message,
                                               std::string_view aad = {});
};

// Overwrites a key or a plaintext in a way the compiler keeps.
void SecureWipe(void* data, size_t n);

}  // namespace platform
