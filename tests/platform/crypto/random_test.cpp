/*
 * Checks the format of generated UUIDs and the spread of random tokens over their alphabet, using
 * enough samples for a repeat or a missing letter to point to a real error.
 */
#include "platform/crypto/random.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

TEST(NewUuidTest, LowerCaseVersionFourWithTheVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string id = platform::NewUuid();
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t k = 0; k < id.size(); ++k) {
      // The dashes split the 36 characters into groups of 8, 4, 4, 4 and 12.
      if (k == 8 || k == 13 || k == 18 || k == 23)
        EXPECT_EQ(id[k], '-') << id;
      else
        EXPECT_NE(platform::kHexDigits.find(id[k]), std::string::npos) << id;
    }
    EXPECT_EQ(id[14], '4') << id;
    // The variant sets the top two bits of this digit to 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST(RandomTokenTest, DrawsOnlyFromTheAlphabetAndReachesAllOfIt) {
  for (std::string_view alphabet : {platform::kHexDigits, platform::kAlphanumeric,
                                    platform::kUrlSafe, std::string_view("xy")}) {
    // With 64 letters each is expected about 62 times, so missing one by chance is practically
    // impossible.
    const std::string token = platform::RandomToken(4000, alphabet);
    ASSERT_EQ(token.size(), 4000u);
    std::map<char, int> counts;
    for (char c : token) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << c;
      ++counts[c];
    }
    // 4000 draws from at most 64 letters: a letter never drawn means a biased draw.
    EXPECT_EQ(counts.size(), alphabet.size()) << alphabet;
  }
  EXPECT_EQ(platform::RandomToken(0), "");
  // With no letters to draw from the token is empty, whatever length was asked for.
  EXPECT_EQ(platform::RandomToken(5, ""), "");
  EXPECT_NE(platform::RandomToken(32), platform::RandomToken(32));
}

}  // namespace
