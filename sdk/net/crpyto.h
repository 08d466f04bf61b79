#pragma once
// Payload cipher of the publisher's HTTP services: AES-256-GCM, a fresh 96-bit nonce per message,
// a 128-bit tag, no associated data, framed as Base64(nonce || ciphertext || tag).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rix {

class Crpyto {
 public:
  static constexpr int NonceBitSize = 96, MacBitSize = 128, KeyBitSize = 256;

  // The 32-character key from the settings. Never logged.
  static void SetKey(std::string key);
  // The key SetKey gave; the one-argument forms use it.
  static std::string Key();

  // With the key from SetKey. Empty text gives empty text; any failure gives "" and a log line.
  static std::string Encrypt(std::string_view text);
  // Throws rix::FormatException when the text is not Base64; every other failure gives "".
  static std::string Decrypt(std::string_view text);

  static std::string Encrypt(std::string_view text, std::string_view key);
  static std::string Decrypt(std::string_view text, std::string_view key);

  // Raw AES-256-GCM with the caller's nonce: ciphertext || tag (tagBytes of 4..16), or nullopt
  // when the key is not 32 bytes, the nonce is empty or the tag size is out of range.
  static std::optional<std::string> Seal(std::string_view key, std::string_view nonce,
                                         std::string_view plain, std::string_view aad = {},
                                         size_t tagBytes = 16);
  // The plaintext, or nullopt when authentication fails or the input cannot hold a tag.
  static std::optional<std::string> Open(std::string_view key, std::string_view nonce,
                                         std::string_view cipherAndTag, std::string_view aad = {},
                                         size_t tagBytes = 16);
};

}  // namespace rix
