/*
 * Checks SHA-256 against known digests in three ways, as one-call hex, as raw bytes turned into
 * hex and as a stream fed in pieces, and then checks the hex helper by itself.
 */
#include "platform/crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Vector {
  const char* name;
  std::string text;
  const char* hex;
};

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, WholeAndStreamedAgree) {
  const Vector& v = GetParam();
  EXPECT_EQ(platform::Sha256Hex(v.text), v.hex);
  EXPECT_EQ(platform::HexOf(platform::Sha256Bytes(v.text)), v.hex);
  // Fed in uneven pieces, across block boundaries.
  platform::Sha256 streamed;
  // Pieces of 1, 4, 13, 40 and 24 bytes come first, so the fifth covers bytes 58 to 81 and crosses
  // the 64-byte block edge. substr shortens the last piece, and empty text skips the loop.
  for (size_t at = 0, step = 1; at < v.text.size(); at += step, step = step * 3 % 97 + 1)
    streamed.Add(std::string_view(v.text).substr(at, step));
  EXPECT_EQ(streamed.Hex(), v.hex);
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Vectors,
    ::testing::Values(
        Vector{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits in the first block.
        Vector{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{"thousand_a", std::string(1000, 'a'),
               "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexOfTest, LowerCaseTwoDigitsAByte) {
  // The explicit length is needed because the text begins with a NUL.
  EXPECT_EQ(platform::HexOf(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(platform::HexOf(""), "");
}

}  // namespace
