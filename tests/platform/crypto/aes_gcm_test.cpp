/*
 * Checks AES-GCM sealing against its framed layout, which is a 12-byte nonce, the ciphertext and a
 * 16-byte tag. SealFramed makes the frames, and they are opened both with OpenFramed and, cut up
 * by hand, with the raw Open. The other tests cover nonce reuse, altered input and rejected
 * arguments.
 */
#include "platform/crypto/aes_gcm.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using platform::AesGcm;

// 32 bytes, the key size of AES-256; the refusal test trims or extends it by one.
const std::string kKey = "0123456789abcdef0123456789ABCDEF";

TEST(AesGcmTest, FramedIsNonceCipherTagAndOpensWithTheRawPrimitive) {
  for (const std::string& text : {std::string(), std::string("{\"ok\":true}"),
                                  std::string(5000, 'x'), std::string("\0\1\2", 3)}) {
    const auto framed = AesGcm::SealFramed(kKey, text, "aad");
    ASSERT_TRUE(framed);
    ASSERT_EQ(framed->size(), 12 + text.size() + 16);
    const std::string_view view(*framed);
    EXPECT_EQ(AesGcm::Open(kKey, view.substr(0, 12), view.substr(12), "aad"), text);
    EXPECT_EQ(AesGcm::OpenFramed(kKey, *framed, "aad"), text);
  }
}

TEST(AesGcmTest, EachSealHasItsOwnNonce) {
  std::set<std::string> nonces;
  for (int i = 0; i < 200; ++i) nonces.insert(AesGcm::SealFramed(kKey, "same")->substr(0, 12));
  EXPECT_EQ(nonces.size(), 200u);
}

TEST(AesGcmTest, AnyChangeOrOtherContextFailsToOpen) {
  const std::string framed = *AesGcm::SealFramed(kKey, "payload", "name-a");
  EXPECT_FALSE(AesGcm::OpenFramed(kKey, framed, "name-b"));
  EXPECT_FALSE(AesGcm::OpenFramed(kKey, framed));
  std::string otherKey = kKey;
  otherKey[0] ^= 1;
  EXPECT_FALSE(AesGcm::OpenFramed(otherKey, framed, "name-a"));
  // "payload" has 7 bytes, so the frame has 35, and the edits reach nonce, ciphertext and tag in
  // turn.
  for (size_t i = 0; i < framed.size(); ++i) {
    std::string edited = framed;
    edited[i] ^= 0x20;
    EXPECT_FALSE(AesGcm::OpenFramed(kKey, edited, "name-a")) << i;
  }
  // 27 bytes is one short of the smallest frame, 12 + 16 with no text.
  EXPECT_FALSE(AesGcm::OpenFramed(kKey, framed.substr(0, 27), "name-a"));
}

TEST(AesGcmTest, RefusesBadKeysAndParameters) {
  EXPECT_FALSE(AesGcm::SealFramed(kKey.substr(1), "x"));
  EXPECT_FALSE(AesGcm::Seal(kKey, "", "x"));
  EXPECT_FALSE(AesGcm::Seal(kKey, "nonce", "x", {}, 3));
  EXPECT_FALSE(AesGcm::Seal(kKey, "nonce", "x", {}, 17));
  // The frame is longer than the minimum of 28, so the 33-byte key is the only wrong length here.
  EXPECT_FALSE(AesGcm::OpenFramed(kKey + "x", std::string(40, 'a')));
}

}  // namespace
