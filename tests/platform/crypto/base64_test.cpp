/*
 * Checks Base64 encoding and decoding under two sets of rules. Both readers must agree on
 * well-formed text, while the lenient one also skips whitespace and accepts leftover bits that are
 * not zero. The refusal cases run the same text through both readers and compare the exact reason,
 * so the order of the decoder's checks matters too.
 */
#include "platform/crypto/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Base64Decode;
using platform::Base64Encode;
using platform::Base64Rules;

constexpr Base64Rules kStrict{};
constexpr Base64Rules kLenient{.skipWhitespace = true, .zeroTailBits = false};

TEST(Base64Test, Rfc4648VectorsBothWays) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded, kStrict), plain) << encoded;
    EXPECT_EQ(Base64Decode(encoded, kLenient), plain) << encoded;
  }
}

TEST(Base64Test, EveryLengthOfEveryByteRoundTrips) {
  std::string bytes;
  // Bytes run from 255 down to 0, so values above 127 come first and a sign mistake would show in
  // the shortest inputs.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    const std::string encoded = Base64Encode(bytes.substr(0, n));
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    ASSERT_EQ(encoded.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(Base64Decode(encoded), bytes.substr(0, n)) << n;
  }
}

struct BadText {
  const char* name;
  std::string text;
  const char* strictWhy;   // null: the strict reader takes it
  const char* lenientWhy;  // null: the lenient reader takes it
};

class Base64Refuses : public ::testing::TestWithParam<BadText> {};

TEST_P(Base64Refuses, WithTheReason) {
  const BadText& c = GetParam();
  // One case yields two checks; a null reason means that this reader has to accept the text.
  for (auto [rules, expected] :
       {std::pair{kStrict, c.strictWhy}, std::pair{kLenient, c.lenientWhy}}) {
    std::string why;
    const auto decoded = Base64Decode(c.text, rules, &why);
    if (expected) {
      EXPECT_FALSE(decoded) << rules.skipWhitespace;
      EXPECT_EQ(why, expected) << rules.skipWhitespace;
    } else {
      EXPECT_TRUE(decoded) << rules.skipWhitespace << ": " << why;
    }
  }
}

// These must match the decoder's messages word for word.
constexpr const char* kLength = "Base64 length is not a multiple of 4";
constexpr const char* kPadding = "Misplaced Base64 padding";
constexpr const char* kCharacter = "Invalid character in Base64 text";
constexpr const char* kTail = "Base64 trailing bits are not zero";

// The strict reader reports length before characters: "Zm9v", CRLF, "YmFy" is 10 characters, so
// the line break is never named. "Zm9 " has 4 and gets as far as the character check, while the
// lenient reader drops the space and is left with 3. In "Zh==" the h stands for 33, binary 100001,
// whose last four bits belong to no byte and are not zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Refuses,
    ::testing::Values(BadText{"short", "Zg", kLength, kLength},
                      BadText{"short_padded", "Zg=", kLength, kLength},
                      BadText{"padding_first", "=Zg=", kPadding, kPadding},
                      BadText{"three_pads", "Z===", kPadding, kPadding},
                      BadText{"only_padding", "====", kPadding, kPadding},
                      BadText{"padding_inside", "Zg==Zg==", kPadding, kPadding},
                      BadText{"url_alphabet", "-_8=", kCharacter, kCharacter},
                      BadText{"high_byte", "Zm9\x80", kCharacter, kCharacter},
                      BadText{"nul_byte", std::string("Zm\0v", 4), kCharacter, kCharacter},
                      // Whitespace is the lenient reader's only extra; the strict one refuses it.
                      BadText{"line_break", "Zm9v\r\nYmFy", kLength, nullptr},
                      BadText{"spaces_in_groups", " Zg= =\t", kLength, nullptr},
                      BadText{"space_in_group", "Zm 9v", kLength, nullptr},
                      BadText{"space_filling_a_group", "Zm9 ", kCharacter, kLength},
                      // Loose bits after the last byte: two texts for one byte string.
                      BadText{"tail_bits_one_pad", "Zm9=", kTail, nullptr},
                      BadText{"tail_bits_two_pads", "Zh==", kTail, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Test, LenientReaderSkipsWhitespaceAnywhere) {
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy\n", kLenient), "foobar");
  EXPECT_EQ(Base64Decode(" Zg= =\t", kLenient), "f");
  // Whitespace alone counts as empty text, which is a success and not a failure.
  EXPECT_EQ(Base64Decode(" \r\n", kLenient), "");
  // The loose bits are dropped, so this gives the same byte as "Zg==".
  EXPECT_EQ(Base64Decode("Zh==", kLenient), "f");
}

}  // namespace
