#include "sdk/net/base64.h"

#include <array>
#include <cstdint>

namespace rix {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t kInvalid = -1, kSkip = -2, kPad = -3;

constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  table[' '] = table['\t'] = table['\r'] = table['\n'] = kSkip;
  table['='] = kPad;
  return table;
}
constexpr auto kTable = MakeTable();

}  // namespace

std::string Base64::Encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  char* o = out.data();
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t{in[i]} << 16;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = '=';
    o[3] = '=';
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = '=';
  }
  return out;
}

std::string Base64::Decode(std::string_view text) {
  // Whitespace is rare; strip it in a copy only when present.
  std::string stripped;
  for (char ch : text) {
    if (kTable[static_cast<uint8_t>(ch)] == kSkip) {
      stripped.reserve(text.size());
      for (char c : text) {
        if (kTable[static_cast<uint8_t>(c)] != kSkip) stripped += c;
      }
      text = stripped;
      break;
    }
  }
  const size_t n = text.size();
  if (n % 4 != 0) throw FormatException("Base64 length is not a multiple of 4");
  if (n == 0) return {};
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t padding = in[n - 1] == '=' ? (in[n - 2] == '=' ? 2 : 1) : 0;
  std::string out(n / 4 * 3 - padding, '\0');
  auto* o = reinterpret_cast<uint8_t*>(out.data());

  auto symbol = [](uint8_t ch) -> uint32_t {
    int8_t v = kTable[ch];
    if (v < 0)
      throw FormatException(v == kPad ? "Misplaced Base64 padding"
                                      : "Invalid character in Base64 text");
    return static_cast<uint32_t>(v);
  };
  const size_t full = n - 4;  // every group but the last has no padding
  for (size_t i = 0; i < full; i += 4) {
    const int8_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]],
                 d = kTable[in[i + 3]];
    if ((a | b | c | d) < 0) {
      for (size_t k = 0; k < 4; ++k) symbol(in[i + k]);  // throws, naming the first bad one
    }
    const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    *o++ = static_cast<uint8_t>(v >> 16);
    *o++ = static_cast<uint8_t>(v >> 8);
    *o++ = static_cast<uint8_t>(v);
  }
  const uint8_t* last = in + full;
  uint32_t v = (symbol(last[0]) << 18) | (symbol(last[1]) << 12);
  if (padding < 2) v |= symbol(last[2]) << 6;
  if (padding < 1) v |= symbol(last[3]);
  *o++ = static_cast<uint8_t>(v >> 16);
  if (padding < 2) *o++ = static_cast<uint8_t>(v >> 8);
  if (padding < 1) *o++ = static_cast<uint8_t>(v);
  return out;
}

}  // namespace rix
