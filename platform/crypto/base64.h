#pragma once
// Standard Base64 (RFC 4648 alphabet, '=' padding) on OpenSSL's EVP block coder. The checks
// are ours: EVP accepts what a strict reader must refuse (padding inside the text, loose
// trailing bits), and the two readers here differ in what they forgive.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Base64Rules {
  // Spaces, tabs, CR and LF anywhere are passed over (a reply may end in a newline).
  bool skipWhitespace = false;
  // The bits after the last byte must be zero, so every edit of the text changes the bytes.
  bool zeroTailBits = true;
};

std::string Base64Encode(std::string_view bytes);
// The bytes, or nullopt with `why` ("Base64 length is not a multiple of 4", "Misplaced Base64
// padding", "Invalid character in Base64 text", "Base64 trailing bits are not zero") set when
// given.
std::optional<std::string> Base64Decode(std::string_view text, Base64Rules rules = {},
                                        std::string* why = nullptr);

}  // namespace platform
