/*
 * Converts bytes to Base64 text and back with OpenSSL's block coder, adding its own strict checks
 * on the way in. Decoding optionally strips whitespace, then checks length, symbols and leftover
 * bits before OpenSSL sees the text, so each refusal can carry its own reason. A table built at
 * compile time classifies every byte value for those checks.
 */
#include "platform/crypto/base64.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kInvalid = -1, kSkip = -2, kPad = -3;

// Everything starts as invalid and the known symbols overwrite that, so the fill must come first.
// Symbols map to 0..63 ('A' to 0, '/' to 63); the special classes are negative, which lets callers
// test v >= 0.
constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  table[' '] = table['\t'] = table['\r'] = table['\n'] = kSkip;
  table['='] = kPad;
  return table;
}
constexpr auto kTable = MakeTable();

int8_t Symbol(char c) {
  // char may be signed, so without the cast a byte of 0x80 or more could become a negative index.
  return kTable[static_cast<uint8_t>(c)];
}

std::nullopt_t Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return std::nullopt;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // Every started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 + 1 = 9, and
  // the resize below drops the NUL to leave 8.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // EVP writes a closing NUL
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text, Base64Rules rules,
                                        std::string* why) {
  // Whitespace is rare; strip it in a copy only when present.
  std::string stripped;
  if (rules.skipWhitespace) {
    for (char ch : text) {
      if (Symbol(ch) != kSkip) continue;
      stripped.reserve(text.size());
      for (char c : text)
        if (Symbol(c) != kSkip) stripped += c;
      // `text` now views `stripped`, which is why that string is declared outside the block.
      text = stripped;
      break;
    }
  }
  const size_t n = text.size();
  if (n % 4 != 0) return Fail(why, "Base64 length is not a multiple of 4");
  if (n == 0) return std::string();
  // At least 4 characters remain here, so looking back two is within bounds.
  const size_t padding = text[n - 1] == '=' ? (text[n - 2] == '=' ? 2 : 1) : 0;
  // The first bad symbol names the fault; padding belongs only at the very end.
  for (size_t i = 0; i < n - padding; ++i) {
    const int8_t v = Symbol(text[i]);
    if (v >= 0) continue;
    return Fail(why, v == kPad ? "Misplaced Base64 padding" : "Invalid character in Base64 text");
  }
  if (rules.zeroTailBits && padding > 0) {
    // One '=' leaves 2 unused bits in the last symbol, two leave 4. "QQ==" passes since Q is 16
    // and 16 & 15 = 0; "QR==" fails since R is 17 and leaves 1.
    const int8_t last = Symbol(text[n - padding - 1]);
    if ((last & (padding == 2 ? 0x0F : 0x03)) != 0)
      return Fail(why, "Base64 trailing bits are not zero");
  }
  std::string out(n / 4 * 3, '\0');
  const int got =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(n));
  if (got < 0 || static_cast<size_t>(got) != out.size())
    return Fail(why, "Invalid character in Base64 text");
  // EVP_DecodeBlock counts padding as zero bytes, so "QQ==" yields 3 bytes, of which 2 are cut
  // off.
  out.resize(out.size() - padding);
  return out;
}

}  // namespace platform
