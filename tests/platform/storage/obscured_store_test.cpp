/*
 * Checks, against real files in a scratch folder, that sealed values survive a reload and that
 * altered, copied or foreign ones read as absent. Tests work on two layers over the same data:
 * `obscured` seals and opens values, while `prefs` beneath it holds the stored texts and the file.
 * Reopen() rebuilds both from disk, so only what was saved carries over. The tamper tests build on
 * that by editing the file between a save and a reopen, or the texts in `prefs` directly, then
 * counting the warnings in `log`.
 */
#include "platform/storage/obscured_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/storage/preference_store.h"
#include "storage_test_support.h"

namespace {

using platform::LogChannel;
using platform::ObscuredStore;
using platform::PreferenceStore;
using storage_test::LogCapture;
using storage_test::ReadFile;
using storage_test::ScratchDir;
using storage_test::WriteFile;

// The recorded store file is opened under this id too, so changing it would make the sealed values
// in that fixture read as absent.
constexpr char kDevice[] = "device-A";

class ObscuredStoreTest : public ::testing::Test {
 protected:
  // Opens the file afresh, as a new launch of the game would.
  void Reopen(const std::string& device = kDevice) {
    // `obscured` refers to the store in `prefs`, so it has to go before the next line replaces
    // that store.
    obscured.reset();
    prefs = std::make_unique<PreferenceStore>(path);
    obscured = std::make_unique<ObscuredStore>(*prefs, device);
  }
  void SetUp() override { Reopen(); }

  // Members are destroyed in reverse order: `obscured` goes before the `prefs` it refers to, and
  // the folder object outlives both stores.
  ScratchDir dir;
  std::filesystem::path path = dir / "prefs.json";
  LogCapture log;
  std::unique_ptr<PreferenceStore> prefs;
  std::unique_ptr<ObscuredStore> obscured;
};

TEST_F(ObscuredStoreTest, EachTypeSurvivesAReload) {
  // The length is explicit because the text starts with a NUL: three single bytes plus the six of
  // " bytes" make 9.
  const std::string binary("\0\x01\xff bytes", 9);
  const std::string longText(10000, 'z');
  obscured->SetInt("CurrentLevelIndex", 57);
  obscured->SetInt("min", std::numeric_limits<int32_t>::min());
  obscured->SetFloat("CompletePercent", 0.15f);
  obscured->SetFloat("negzero", -0.0f);
  obscured->SetFloat("nan", std::numeric_limits<float>::quiet_NaN());
  obscured->SetBool("ArrowsEnabled", false);
  obscured->SetBool("_isTest", true);
  obscured->SetString("PlayerData", R"({"VibrationDisabled":false})");
  obscured->SetString("empty", "");
  obscured->SetString("binary", binary);
  obscured->SetString("long", longText);
  ASSERT_TRUE(obscured->Save());

  // Neither names nor values appear in the file.
  const std::string file = ReadFile(path);
  for (const char* plain : {"CurrentLevelIndex", "PlayerData", "VibrationDisabled", "zzzz"}) {
    EXPECT_EQ(file.find(plain), std::string::npos) << plain;
  }

  Reopen();
  EXPECT_EQ(obscured->GetInt("CurrentLevelIndex"), 57);
  EXPECT_EQ(obscured->GetInt("min"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(obscured->GetFloat("CompletePercent"), 0.15f);
  // -0.0f == 0.0f holds, so only the sign bit shows that the value survived; the positive default
  // would fail here.
  EXPECT_TRUE(std::signbit(obscured->GetFloat("negzero", 1.0f)));
  EXPECT_TRUE(std::isnan(obscured->GetFloat("nan")));
  EXPECT_TRUE(obscured->HasKey("ArrowsEnabled"));
  // The default is the opposite of the stored value, so a lost entry could not pass as a stored
  // false.
  EXPECT_FALSE(obscured->GetBool("ArrowsEnabled", true));
  EXPECT_TRUE(obscured->GetBool("_isTest"));
  EXPECT_EQ(obscured->GetString("PlayerData"), R"({"VibrationDisabled":false})");
  EXPECT_TRUE(obscured->HasKey("empty"));
  EXPECT_EQ(obscured->GetString("empty", "default"), "");
  EXPECT_EQ(obscured->GetString("binary"), binary);
  EXPECT_EQ(obscured->GetString("long"), longText);
  EXPECT_FALSE(obscured->HasKey("never-set"));
  EXPECT_EQ(obscured->GetInt("never-set", 1), 1);
  EXPECT_EQ(log.Count(), 0u);
}

// A store file kept on a device must keep opening: its stored names, Base64 and sealing are the
// file format.
TEST_F(ObscuredStoreTest, RecordedStoreFileOpens) {
  WriteFile(path, ReadFile(std::filesystem::path(SOURCE_DIR) /
                           "tests/platform/storage/fixtures/obscured_v1.json"));
  Reopen();
  EXPECT_EQ(obscured->GetInt("CurrentLevelIndex", 0), 57);
  EXPECT_EQ(obscured->GetFloat("CompletePercent", 0.f), 0.15f);
  EXPECT_TRUE(obscured->GetBool("ArrowsEnabled", false));
  EXPECT_EQ(obscured->GetString("PlayerData", ""), R"({"VibrationDisabled":false})");
  EXPECT_TRUE(obscured->HasKey("empty"));
  EXPECT_EQ(obscured->GetString("empty", "default"), "");
  // An unsealed entry shares the file with the sealed ones and raises no warning.
  EXPECT_EQ(prefs->GetString("plain", ""), "kept");
  EXPECT_TRUE(log.Lines(LogChannel::Warning).empty());
}

TEST_F(ObscuredStoreTest, GetOfAnotherTypeReturnsTheDefault) {
  obscured->SetInt("k", 3);
  EXPECT_TRUE(obscured->HasKey("k"));
  EXPECT_TRUE(obscured->GetBool("k", true));
  EXPECT_EQ(obscured->GetFloat("k", 2.5f), 2.5f);
  EXPECT_EQ(obscured->GetString("k", "d"), "d");
  obscured->SetString("k", "x");
  EXPECT_EQ(obscured->GetInt("k", 8), 8);
  EXPECT_EQ(obscured->GetString("k"), "x");
  EXPECT_EQ(log.Count(), 0u);  // a mismatch is not tampering
}

TEST_F(ObscuredStoreTest, StoredFormIsDeviceBoundAndFreshlySealed) {
  // The stored name must come out the same for the same device and key, or a new launch could not
  // find its values.
  EXPECT_EQ(obscured->StoredKeyFor("k"), ObscuredStore(*prefs, kDevice).StoredKeyFor("k"));
  EXPECT_NE(obscured->StoredKeyFor("k"), ObscuredStore(*prefs, "device-B").StoredKeyFor("k"));
  EXPECT_NE(obscured->StoredKeyFor("k"), obscured->StoredKeyFor("K"));
  EXPECT_EQ(obscured->StoredKeyFor("k").rfind("o.", 0), 0u);

  // Sealing the same value twice gives different texts: the nonce is never reused.
  const std::string key = obscured->StoredKeyFor("k");
  obscured->SetInt("k", 1);
  const std::string first = prefs->GetString(key);
  obscured->SetInt("k", 1);
  EXPECT_NE(prefs->GetString(key), first);
  EXPECT_EQ(obscured->GetInt("k"), 1);
}

// Rewrites the stored text of `key` in the file with `edit` and reopens.
class ObscuredTamperTest : public ObscuredStoreTest {
 protected:
  void SetUp() override {
    ObscuredStoreTest::SetUp();
    obscured->SetString("name", "ok");  // 31 sealed bytes: the text ends in "==" padding
    obscured->SetInt("coins", 250);
    obscured->SetBool("vip", true);
    ASSERT_TRUE(obscured->Save());
  }
  // Changes the file only; the open stores keep their old values until Reopen().
  void EditFile(const std::function<void(nlohmann::json& values)>& edit) {
    auto root = nlohmann::json::parse(ReadFile(path));
    edit(root["values"]);
    WriteFile(path, root.dump());
  }
  // The name depends on the device given to the last Reopen().
  std::string Stored(const char* key) { return obscured->StoredKeyFor(key); }

  // Reads `key` several times; it must be absent and reported once in all.
  void ExpectAbsentAndReportedOnce(const char* key) {
    // A type mismatch also returns the default, so only the getter of the key's real type,
    // together with HasKey, proves that the value is gone.
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(obscured->HasKey(key));
      EXPECT_EQ(obscured->GetInt(key, -1), -1);
      EXPECT_EQ(obscured->GetString(key, "default"), "default");
      EXPECT_FALSE(obscured->GetBool(key, false));
    }
    // Counts the warnings since the last Clear(), so callers clear the log first.
    EXPECT_EQ(log.Lines(LogChannel::Warning).size(), 1u);
  }
};

TEST_F(ObscuredTamperTest, AnyOneDigitChangeOfTheTextReadsAsAbsent) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string original = prefs->GetString(Stored("name"));
  ASSERT_EQ(original.substr(original.size() - 2), "==");
  // First digit (nonce), middle, first digit of the last group (tag), and the last data digit,
  // whose low bits are padding that a lax decoder would ignore.
  for (size_t pos : {size_t{0}, original.size() / 2, original.size() - 4, original.size() - 3}) {
    // The 31 sealed bytes make 44 characters, so the positions are 0, 22, 40 and 41, with "==" at
    // 42 and 43.
    SCOPED_TRACE(pos);
    EditFile([&](nlohmann::json& values) {
      std::string text = original;
      int digit = static_cast<int>(std::string_view(kAlphabet).find(text[pos]));
      // Flipping the lowest bit stays inside the alphabet: 'A' (0) becomes 'B' (1) and '/' (63)
      // becomes '+' (62). At position 41 the low four bits are padding, so the decoded bytes would
      // not change and the text itself has to be rejected.
      text[pos] = kAlphabet[digit ^ 1];
      values[Stored("name")]["v"] = text;
    });
    log.Clear();
    Reopen();
    ExpectAbsentAndReportedOnce("name");
    EXPECT_EQ(obscured->GetInt("coins"), 250);  // the rest of the store is unharmed
  }
}

TEST_F(ObscuredTamperTest, OtherForgeriesReadAsAbsent) {
  const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> cases = {
      {"value copied to another key",
       [&](nlohmann::json& v) { v[Stored("coins")]["v"] = v[Stored("vip")]["v"]; }},
      {"values swapped",
       [&](nlohmann::json& v) { std::swap(v[Stored("coins")]["v"], v[Stored("name")]["v"]); }},
      {"truncated text",
       [&](nlohmann::json& v) {
         // The cut falls on a group boundary: 20 characters decode to 15 bytes, so decoding alone
         // does not catch it.
         v[Stored("coins")]["v"] = v[Stored("coins")]["v"].get<std::string>().substr(0, 20);
       }},
      {"not Base64", [&](nlohmann::json& v) { v[Stored("coins")]["v"] = "250"; }},
      {"plain int under the sealed key",
       [&](nlohmann::json& v) {
         // This is a well-formed entry for the plain store, so the refusal has to come from the
         // sealed layer.
         v[Stored("coins")] = {{"t", "i"}, {"v", 250}};
       }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    Reopen();
    // Sealing all three again undoes the previous case's edit.
    obscured->SetString("name", "ok");
    obscured->SetInt("coins", 250);
    obscured->SetBool("vip", true);
    ASSERT_TRUE(obscured->Save());
    EditFile(edit);
    log.Clear();
    Reopen();
    // Every forged value reads as absent; the warning at open covers all of them.
    EXPECT_FALSE(obscured->HasKey("coins"));
    EXPECT_EQ(obscured->GetInt("coins", -1), -1);
    EXPECT_EQ(obscured->GetInt("coins", -1), -1);
    // The swap forges two values, yet still gives one warning.
    EXPECT_EQ(log.Lines(LogChannel::Warning).size(), 1u);
    EXPECT_TRUE(obscured->GetBool("vip"));  // the source of a copy still verifies
  }
}

TEST_F(ObscuredTamperTest, ForgeryMadeWhileRunningIsReportedOnceAtFirstRead) {
  // Writes past `obscured`, in memory and with no reopen, so a check at open cannot catch it. The
  // text is a valid seal, only for another key.
  prefs->SetString(Stored("coins"), prefs->GetString(Stored("vip")));
  log.Clear();
  ExpectAbsentAndReportedOnce("coins");
  // A fresh write makes the key good again.
  obscured->SetInt("coins", 5);
  EXPECT_EQ(obscured->GetInt("coins"), 5);
}

TEST_F(ObscuredTamperTest, StoreOfAnotherDeviceReadsAsAbsent) {
  // Read before the switch, since Stored() gives the device-B name afterwards.
  const std::string foreign = prefs->GetString(Stored("coins"));
  log.Clear();
  Reopen("device-B");
  for (const char* key : {"name", "coins", "vip"}) {
    EXPECT_FALSE(obscured->HasKey(key)) << key;
  }
  EXPECT_EQ(obscured->GetInt("coins", -1), -1);
  auto warnings = log.Lines(LogChannel::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("3 stored values"), std::string::npos) << warnings[0];
  // A value sealed for another device cannot be claimed by copying it under this device's key.
  obscured->SetInt("coins", 1);
  prefs->SetString(Stored("coins"), foreign);
  EXPECT_EQ(obscured->GetInt("coins", -1), -1);
}

TEST_F(ObscuredStoreTest, DeleteAllClearsPlainKeysToo) {
  prefs->SetString("RIX.AppVersion", "1.0");
  prefs->SetInt("KEL.VIPUser", 1);
  obscured->SetInt("CurrentLevelIndex", 9);
  obscured->SetBool("IsDebug", true);

  obscured->DeleteKey("IsDebug");
  EXPECT_FALSE(obscured->HasKey("IsDebug"));
  // Four entries less the deleted one: two plain and one sealed.
  EXPECT_EQ(prefs->Keys().size(), 3u);

  obscured->DeleteAll();
  EXPECT_TRUE(prefs->Keys().empty());
  EXPECT_FALSE(obscured->HasKey("CurrentLevelIndex"));
  ASSERT_TRUE(obscured->Save());
  Reopen();
  EXPECT_TRUE(prefs->Keys().empty());
}

}  // namespace
