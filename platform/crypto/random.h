#pragma once
// Random bytes, tokens and UUIDs from OpenSSL's secure source (RAND_bytes). Ids, tokens and
// nonces all come from here, so none of them repeats across processes started together.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kHexDigits = "0123456789abcdef";
inline constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Fills `out`; false when the secure source fails (nothing to draw on then).
bool RandomBytes(void* out, size_t n);
// A fresh 12-byte AES-GCM nonce, each handed out once; false when the source fails.
bool RandomNonce(unsigned char* out);
// `count` characters, each drawn evenly from `alphabet` (its first 256; empty gives "").
std::string RandomToken(size_t count, std::string_view alphabet = kHexDigits);
// A random version-4 UUID, lower-case 8-4-4-4-12 text.
std::string NewUuid();

}  // namespace platform
