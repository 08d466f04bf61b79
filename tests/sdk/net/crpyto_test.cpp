/*
 * Checks AES-256-GCM sealing and opening, the Base64 codec, and the message envelope that combines
 * them. Vector files are parsed into cases and run through the raw Seal and Open calls, then
 * Base64 is tested alone, since the envelope tests use it to look inside messages. The envelope
 * tests share a fixture that redirects the log into a locked list, so a test can check what was
 * logged as well as what was returned. The key given to SetKey outlives a single test, so teardown
 * clears it.
 */
#include "sdk/net/crpyto.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/log.h"
#include "sdk/net/base64.h"

namespace {

using rix::Base64;
using rix::Crpyto;

// The vectors come from an installed system package. Without it the vector tests fail rather than
// skip.
const std::string kVectorDir =
    "/usr/lib/python3/dist-packages/cryptography_vectors/ciphers/AES/GCM/";
// Used as 32 raw characters, not as hex digits, which gives exactly 256 bits.
const std::string kKey = "0123456789abcdef0123456789ABCDEF";
// As long as kKey, so a failure with it comes from authentication and not from the key length
// check.
const std::string kOtherKey = "fedcba9876543210FEDCBA9876543210";

// ---- NIST CAVP AES-GCM vectors -------------------------------------------------------------

std::string Unhex(std::string_view hex) {
  std::string out;
  // Stops before an unpaired last digit, so "abc" yields the single byte 0xab and empty text
  // yields an empty string.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// The lengths announced by the section header are kept beside the decoded fields, so that
// RunVectors can compare the two.
struct GcmCase {
  int line = 0;
  size_t ivBits = 0, tagBits = 0;
  std::string key, iv, pt, aad, ct, tag;
  bool fail = false;
};

struct VectorFile {
  std::vector<GcmCase> cases;
  int countLines = 0;  // "Count = " lines seen, so a parser that drops cases shows up
};

// Works line by line with a little state: a bracketed header sets the current lengths, a Count
// line opens a case that copies them, and the following lines fill in the newest case. Unknown
// names are ignored, while a line of unexpected form is reported and skipped.
VectorFile ParseRsp(const std::string& path) {
  VectorFile file;
  std::ifstream in(path);
  // ASSERT cannot be used in a function that returns a value. Parsing therefore goes on with no
  // lines, and the tests also fail on their demand for more than zero cases.
  EXPECT_TRUE(in) << "missing " << path << " (Debian package python3-cryptography-vectors)";
  size_t ivBits = 0, tagBits = 0;
  std::string line;
  int number = 0;
  // Assigns only when the prefix matches, so both names can be tried on the same line. For "[IVlen
  // = 96]" the remainder is "96]", and stoul stops at the bracket and yields 96.
  auto header = [&](std::string_view l, std::string_view name, size_t& value) {
    std::string prefix = "[" + std::string(name) + " = ";
    if (l.rfind(prefix, 0) == 0) value = std::stoul(std::string(l.substr(prefix.size())));
  };
  while (std::getline(in, line)) {
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      header(line, "IVlen", ivBits);
      header(line, "Taglen", tagBits);
      continue;
    }
    if (line == "FAIL") {
      // FAIL stands on a line of its own and belongs to the case opened last.
      if (!file.cases.empty()) file.cases.back().fail = true;
      continue;
    }
    auto eq = line.find(" =");
    // A field ahead of the first Count has no case to go into, and calling back() on the empty
    // vector below would be undefined.
    if (eq == std::string::npos || (file.cases.empty() && line.rfind("Count", 0) != 0)) {
      ADD_FAILURE() << "unexpected line " << path << ":" << number;
      continue;
    }
    std::string name = line.substr(0, eq);
    // Trimming turns an empty field into "PT =", where eq is 2 and the size is 4. Position 5 is
    // then past the end and substr would throw, so the value is set to empty instead.
    std::string value = eq + 3 <= line.size() ? line.substr(eq + 3) : "";
    if (name == "Count") {
      ++file.countLines;
      file.cases.push_back({});
      file.cases.back().line = number;
      file.cases.back().ivBits = ivBits;
      file.cases.back().tagBits = tagBits;
      continue;
    }
    // Fetched again for each line, because a push_back on the next Count may move the cases.
    GcmCase& c = file.cases.back();
    if (name == "Key") {
      c.key = Unhex(value);
    } else if (name == "IV") {
      c.iv = Unhex(value);
    } else if (name == "PT") {
      c.pt = Unhex(value);
    } else if (name == "AAD") {
      c.aad = Unhex(value);
    } else if (name == "CT") {
      c.ct = Unhex(value);
    } else if (name == "Tag") {
      c.tag = Unhex(value);
    }
  }
  return file;
}

// Runs the 96-bit-nonce cases (the size the envelope uses) plus the other nonce sizes the raw API
// accepts; reports how many 96-bit cases ran.
int RunVectors(const std::string& name, bool decryptFile) {
  VectorFile file = ParseRsp(kVectorDir + name);
  EXPECT_EQ(static_cast<int>(file.cases.size()), file.countLines);
  int ran96 = 0;
  // Pairs of "tag is a full 128 bits" and "associated data is present". Two yes-or-no properties
  // give four possible members.
  std::set<std::pair<bool, bool>> tagAndAadShapes;
  for (const GcmCase& c : file.cases) {
    SCOPED_TRACE(name + ":" + std::to_string(c.line));
    // A 12-byte nonce matches a header of 96. A mismatch points to a parsing error, so the case is
    // reported and not run.
    if (c.iv.size() * 8 != c.ivBits || c.tag.size() * 8 != c.tagBits) {
      ADD_FAILURE() << "IV or tag length disagrees with its section header";
      continue;
    }
    const size_t tagBytes = c.tag.size();
    // Open takes ciphertext and tag as one buffer with the tag at the end, the same layout that
    // Seal returns.
    auto opened = Crpyto::Open(c.key, c.iv, c.ct + c.tag, c.aad, tagBytes);
    // A case marked as failing only has to be rejected. The others are checked in both directions,
    // so Seal must reproduce the exact ciphertext and tag.
    if (c.fail) {
      EXPECT_FALSE(opened.has_value());
    } else {
      EXPECT_EQ(opened, std::optional<std::string>(c.pt));
      EXPECT_EQ(Crpyto::Seal(c.key, c.iv, c.pt, c.aad, tagBytes),
                std::optional<std::string>(c.ct + c.tag));
    }
    if (!decryptFile) {
      EXPECT_FALSE(c.fail);
    }
    if (c.ivBits == 96) {
      ++ran96;
      tagAndAadShapes.insert({c.tagBits == 128, !c.aad.empty()});
    }
  }
  // Full and truncated tags, with and without associated data, all occurred.
  EXPECT_EQ(tagAndAadShapes.size(), 4u);
  return ran96;
}

TEST(CrpytoVectors, NistEncryptExtIV256) {
  EXPECT_GT(RunVectors("gcmEncryptExtIV256.rsp", false), 0);
}

TEST(CrpytoVectors, NistDecrypt256IncludingFailCases) {
  VectorFile file = ParseRsp(kVectorDir + "gcmDecrypt256.rsp");
  int fails96 = 0;
  // Counts the rejections among the 96-bit cases first, so the test cannot pass on a file that
  // never exercises a refusal.
  for (const auto& c : file.cases) fails96 += c.fail && c.ivBits == 96;
  EXPECT_GT(fails96, 0);
  EXPECT_GT(RunVectors("gcmDecrypt256.rsp", true), 0);
}

// Each refused Seal call has one bad argument: a 31-byte key, an empty nonce, or a tag length of 3
// or 17 bytes.
TEST(CrpytoRaw, RejectsBadParameters) {
  const std::string nonce(12, 'n');
  EXPECT_FALSE(Crpyto::Seal(kKey.substr(1), nonce, "x"));
  EXPECT_FALSE(Crpyto::Seal(kKey, "", "x"));
  EXPECT_FALSE(Crpyto::Seal(kKey, nonce, "x", {}, 3));
  EXPECT_FALSE(Crpyto::Seal(kKey, nonce, "x", {}, 17));
  auto sealed = Crpyto::Seal(kKey, nonce, "x");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(Crpyto::Open(kKey, nonce, *sealed), "x");
  EXPECT_FALSE(Crpyto::Open(kKey, nonce, sealed->substr(1)));  // shorter than the tag + 0 bytes
  EXPECT_FALSE(Crpyto::Open(kKey, nonce, sealed->substr(0, 15)));
  // Associated data is authenticated but not carried in the output, so opening with data that was
  // not used for sealing must fail.
  EXPECT_FALSE(Crpyto::Open(kKey, nonce, *sealed, "aad"));
}

// ---- Base64 ---------------------------------------------------------------------------------

TEST(Base64, Rfc4648Vectors) {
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
    EXPECT_EQ(Base64::Encode(plain), encoded);
    EXPECT_EQ(Base64::Decode(encoded), plain);
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // Gives the lengths 0, 37, 74 and so on up to 222. Their remainders modulo 3 cycle through 0, 1
  // and 2, so each padding length occurs.
  for (size_t n = 0; n <= bytes.size(); n += 37) {
    EXPECT_EQ(Base64::Decode(Base64::Encode(bytes.substr(0, n))), bytes.substr(0, n));
  }
  // The bits split into 62, 63 and 60, which pins '+' and '/' as the last two characters of the
  // alphabet.
  EXPECT_EQ(Base64::Encode("\xfb\xff"), "+/8=");
}

TEST(Base64, InvalidInputThrows) {
  // Covers missing, surplus and misplaced padding, data after padding, the URL-safe alphabet and
  // bytes outside the alphabet.
  const char* invalid[] = {"Zg",    "Zg=",       "Z===", "=Zg=",    "Zg=a",  "Zg==Zg==",
                           "Zm9v!", "Zm9vYmFy=", "-_8=", "Zm9\x80", "Zm9vY", "===="};
  for (const char* text : invalid) {
    EXPECT_THROW(Base64::Decode(text), rix::FormatException) << text;
  }
  // The explicit length keeps the zero byte inside the text; a plain literal would end after "Zm".
  EXPECT_THROW(Base64::Decode(std::string_view("Zm\0v", 4)), rix::FormatException);
}

TEST(Base64, LineBreaksAndSpacesAreSkipped) {
  EXPECT_EQ(Base64::Decode("Zm9v\r\nYmFy\n"), "foobar");
  EXPECT_EQ(Base64::Decode(" Zg= =\t"), "f");
  EXPECT_EQ(Base64::Decode(" \r\n"), "");
}

// ---- The message envelope -------------------------------------------------------------------

class CrpytoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture and may be called from several threads, hence the lock here
    // and the removal in TearDown.
    platform::Debug::SetSink([this](platform::LogChannel channel, std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({channel, std::string(text)});
    });
  }
  void TearDown() override {
    platform::Debug::SetSink({});
    Crpyto::SetKey("");
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [channel, text] : lines_) {
      EXPECT_EQ(text.find(kKey), std::string::npos) << "key leaked into the log";
    }
  }
  std::vector<std::pair<platform::LogChannel, std::string>> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swaps in an empty list under the lock, so each call returns only what was logged since the
    // one before.
    return std::exchange(lines_, {});
  }

  std::mutex mutex_;
  std::vector<std::pair<platform::LogChannel, std::string>> lines_;
};

TEST_F(CrpytoTest, RoundTripAndLayout) {
  // The last text starts with a zero byte, so it needs its explicit length of 3.
  const std::string texts[] = {"{}", "{\"game_id\":\"abc\",\"ok\":true}",
                               "h\xc3\xa9llo \xe2\x82\xac", std::string(5000, 'x'),
                               std::string("\0\1\2", 3)};
  for (const std::string& text : texts) {
    std::string framed = Crpyto::Encrypt(text, kKey);
    ASSERT_FALSE(framed.empty());
    std::string bytes = Base64::Decode(framed);
    // For "{}" this is 12 + 2 + 16 = 30 bytes.
    ASSERT_EQ(bytes.size(), 12 + text.size() + 16);
    // The framing is nonce || ciphertext || tag with no associated data, so a peer holding only
    // the key can open it with the raw primitive.
    std::string_view view(bytes);
    EXPECT_EQ(Crpyto::Open(kKey, view.substr(0, 12), view.substr(12)), text);
    EXPECT_EQ(Crpyto::Decrypt(framed, kKey), text);
  }
  EXPECT_TRUE(Take().empty());
}

TEST_F(CrpytoTest, ReadsWhatAPeerSealed) {
  const std::string nonce = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";
  auto sealed = Crpyto::Seal(kKey, nonce, "{\"ok\":true}");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(Crpyto::Decrypt(Base64::Encode(nonce + *sealed), kKey), "{\"ok\":true}");
}

// The wire format is fixed: a recorded envelope opens byte for byte.
TEST_F(CrpytoTest, ReadsARecordedEnvelope) {
  // A round trip would still pass if both directions changed together; a fixed message exposes
  // such a change.
  EXPECT_EQ(Crpyto::Decrypt("vH+g1N93g5CQ9sKjeaXv4PDoOVuvI8zwNiL7WMbv85yGwLVmXt9F25xZsZvAw7pBevXOv0"
                            "UYVg==",
                            kKey),
            "{\"game_id\":\"abc\",\"ok\":true}");
}

TEST_F(CrpytoTest, KeyIsWhatSetKeyGave) {
  Crpyto::SetKey(kKey);
  EXPECT_EQ(Crpyto::Key(), kKey);
  Crpyto::SetKey("");
  EXPECT_EQ(Crpyto::Key(), "");
}

TEST_F(CrpytoTest, SameTextEncryptsDifferently) {
  std::string a = Crpyto::Encrypt("same text", kKey);
  std::string b = Crpyto::Encrypt("same text", kKey);
  EXPECT_NE(a, b);
  // Compares the nonces themselves, because repeating one under the same key breaks the protection
  // GCM gives.
  EXPECT_NE(Base64::Decode(a).substr(0, 12), Base64::Decode(b).substr(0, 12));
  EXPECT_EQ(Crpyto::Decrypt(a, kKey), "same text");
  EXPECT_EQ(Crpyto::Decrypt(b, kKey), "same text");
}

TEST_F(CrpytoTest, SetKeyIsUsedByTheOneArgumentForms) {
  Crpyto::SetKey(kKey);
  std::string framed = Crpyto::Encrypt("payload");
  EXPECT_EQ(Crpyto::Decrypt(framed), "payload");
  EXPECT_EQ(Crpyto::Decrypt(framed, kKey), "payload");
  Crpyto::SetKey(kOtherKey);
  EXPECT_EQ(Crpyto::Decrypt(framed), "");
}

TEST_F(CrpytoTest, EmptyInGivesEmptyOutWithoutComplaint) {
  EXPECT_EQ(Crpyto::Encrypt("", kKey), "");
  EXPECT_EQ(Crpyto::Decrypt("", kKey), "");
  // Empty text returns before the key is examined, so even a key of the wrong length logs nothing.
  EXPECT_EQ(Crpyto::Encrypt("", "short"), "");
  EXPECT_EQ(Crpyto::Decrypt(""), "");
  EXPECT_TRUE(Take().empty());
}

TEST_F(CrpytoTest, KeyOfWrongLengthIsRefused) {
  const std::string framed = Crpyto::Encrypt("text", kKey);
  // Lengths 0, 31, 33 and 64: a key is neither padded nor cut to fit.
  for (const std::string& key : {std::string(), kKey.substr(0, 31), kKey + "!", kKey + kKey}) {
    EXPECT_EQ(Crpyto::Encrypt("text", key), "");
    auto lines = Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, platform::LogChannel::Error);
    EXPECT_EQ(lines[0].second, "[ERROR]RIX/InternalEncrypt: Key needs to be 256 bit!");

    EXPECT_EQ(Crpyto::Decrypt(framed, key), "");
    lines = Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].second.find("Key needs to be 256 bit!"), std::string::npos);
  }
  // No key set at all.
  EXPECT_EQ(Crpyto::Encrypt("text"), "");
  EXPECT_EQ(Take().size(), 1u);
}

TEST_F(CrpytoTest, WrongKeyGivesEmptyAndLogsException) {
  std::string framed = Crpyto::Encrypt("secret reply", kKey);
  EXPECT_EQ(Crpyto::Decrypt(framed, kOtherKey), "");
  auto lines = Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, platform::LogChannel::Exception);
}

TEST_F(CrpytoTest, TruncatedOrTamperedMessagesGiveEmpty) {
  const std::string bytes = Base64::Decode(Crpyto::Encrypt("{\"config\":[1,2,3]}", kKey));
  std::vector<std::string> broken;
  // The sizes straddle the layout: part of a nonce, the nonce alone, one byte short of nonce plus
  // tag, and exactly both.
  for (size_t n : {size_t{1}, size_t{11}, size_t{12}, size_t{27}, size_t{28}})
    broken.push_back(bytes.substr(0, n));  // 28: tag only
  broken.push_back(bytes.substr(0, bytes.size() - 1));
  for (size_t at : {size_t{0}, size_t{12}, bytes.size() - 1}) {  // nonce, ciphertext, tag
    std::string t = bytes;
    t[at] = static_cast<char>(t[at] ^ 0x01);
    broken.push_back(t);
  }
  for (const std::string& b : broken) {
    EXPECT_EQ(Crpyto::Decrypt(Base64::Encode(b), kKey), "") << b.size();
    auto lines = Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, platform::LogChannel::Exception);
  }
}

TEST_F(CrpytoTest, InvalidBase64Throws) {
  // Malformed Base64 escapes as an exception, whereas a wrong key or damaged bytes give an empty
  // string and a log line. Callers have to handle both.
  EXPECT_THROW(Crpyto::Decrypt("not base64!", kKey), rix::FormatException);
  EXPECT_THROW(Crpyto::Decrypt("Zg=", kKey), rix::FormatException);
}

TEST_F(CrpytoTest, WhitespaceOnlyIsAnInvalidMessage) {
  // Unlike "", this text is not empty but decodes to zero bytes, so it is reported instead of
  // passing silently.
  EXPECT_EQ(Crpyto::Decrypt("\r\n", kKey), "");
  auto lines = Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(platform::LogChannel::Error,
                                     std::string("[ERROR]RIX/InternalDecrypt: Invalid message!")));
}

// Nonces stay unique when several threads encrypt at once (the pool is shared).
TEST_F(CrpytoTest, ConcurrentEncryptionsUseDistinctNonces) {
  constexpr int kThreads = 4, kEach = 400;
  std::vector<std::vector<std::string>> framed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own list and the outer vector never grows meanwhile, so no
    // lock is needed. The index t is captured by value because the loop goes on changing it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) framed[t].push_back(Crpyto::Encrypt("event", kKey));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> nonces;
  for (auto& list : framed) {
    for (auto& f : list) {
      ASSERT_EQ(Crpyto::Decrypt(f, kKey), "event");
      nonces.insert(Base64::Decode(f).substr(0, 12));
    }
  }
  // The set drops duplicates, so a single repeated nonce would leave fewer than 4 * 400 = 1600
  // entries.
  EXPECT_EQ(nonces.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
