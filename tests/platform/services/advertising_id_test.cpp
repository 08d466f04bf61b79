// The advertising identifier: one stable id per data folder, answers on a later frame, limited ad
// tracking, unsupported platforms, damaged id files and the settings asset.
#include "platform/services/advertising_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/engine/engine.h"
#include "platform/engine/resources.h"
#include "tests/platform/services/service_test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::AdvertisingId;

// The three callback arguments. Tracking starts as false, so a true in a test came from the
// adapter.
struct Answer {
  std::string id;
  bool tracking = false;
  std::string error;
};

// A random (version 4) UUID in lower case: xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx.
bool IsLowerUuid(const std::string& s) {
  // The length is tested first because the indexes 14 and 19 rely on it. Index 14 is the version
  // digit and index 19 the variant digit.
  if (s.size() != 36 || s[14] != '4' || std::string("89ab").find(s[19]) == std::string::npos)
    return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23. The comparison works
    // both ways: a missing dash fails, and so does one anywhere else.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && std::string("0123456789abcdef").find(s[i]) == std::string::npos) return false;
  }
  return true;
}

// Returns an empty text for a file that cannot be opened, so a missing file and an empty one look
// alike here.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AdvertisingIdTest : public ::testing::Test {
 protected:
  // The adapter is shared by the whole program, so each test starts by dropping what an earlier
  // one left in it.
  AdvertisingIdTest() { AdvertisingId::Instance().Reset(); }
  ~AdvertisingIdTest() override {
    AdvertisingId::Instance().Reset();
    AdvertisingId::Instance().SetIdPath("");
    AdvertisingId::Instance().SetLogPath("");
  }

  // Asks and runs frames until the answer came (at most `frames`).
  std::optional<Answer> Ask(int frames = 5) {
    std::optional<Answer> answer;
    // The callback fills a local, and the frames below are what deliver it. The request itself
    // must be accepted, so this helper is not for unsupported platforms.
    const bool accepted = AdvertisingId::Instance().RequestAdvertisingIdentifierAsync(
        [&](const std::string& id, bool tracking, const std::string& error) {
          EXPECT_FALSE(answer) << "answered twice";
          answer = Answer{id, tracking, error};
        });
    EXPECT_TRUE(accepted);
    // With an engine present the answer belongs to a later frame; code that asks may rely on not
    // being called back before the request returns.
    EXPECT_FALSE(answer) << "answered inside the call";
    // Stops at the first answer. If none came within the given frames the result is empty, so
    // callers assert on it before using it.
    for (int i = 0; i < frames && !answer; ++i) engine_.Frame(0.02f);
    return answer;
  }

  services_test::DataDir data_;
  services_test::LogCapture log_;
  platform::Engine engine_;
};

TEST_F(AdvertisingIdTest, SameIdAcrossRunsOfOneDataFolder) {
  AdvertisingId& ad = AdvertisingId::Instance();
  EXPECT_EQ(ad.IdPath(), data_.Path() + "/advertising_id");
  EXPECT_FALSE(fs::exists(ad.IdPath()));

  std::optional<Answer> first = Ask();
  ASSERT_TRUE(first);
  EXPECT_TRUE(IsLowerUuid(first->id)) << first->id;
  EXPECT_TRUE(first->tracking);
  EXPECT_EQ(first->error, "");
  // The file holds the identifier and one line end, nothing else.
  EXPECT_EQ(ReadFile(ad.IdPath()), first->id + "\n");

  // Reset also forgets the identifier in memory, so the second answer has to come from the file.
  ad.Reset();  // a new run
  std::optional<Answer> second = Ask();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);

  // Another install (the file is gone) gets another id.
  ad.Reset();
  // After Reset the file is the only place the old identifier lives. Removing it is what makes the
  // adapter create a new one.
  fs::remove(ad.IdPath());
  std::optional<Answer> third = Ask();
  ASSERT_TRUE(third);
  EXPECT_TRUE(IsLowerUuid(third->id));
  EXPECT_NE(third->id, first->id);

  // Three runs asked and three were answered, but only the first and the third created an
  // identifier; the second read the stored one.
  auto lines = services_test::ReadJsonLines(ad.LogPath());
  EXPECT_EQ(services_test::Ops(lines, "RequestAdvertisingIdentifierAsync").size(), 3u);
  auto created = services_test::Ops(lines, "Created");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0]["advertising_id"], first->id);
  auto answers = services_test::Ops(lines, "Answer");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[1]["advertising_id"], first->id);
  EXPECT_EQ(answers[1]["tracking_enabled"], true);
}

TEST_F(AdvertisingIdTest, DamagedIdFileIsKeptAsideAndReplaced) {
  // Each text breaks one rule: empty, no identifier at all, wrong case, dashes missing, too long.
  // The last has the right length of 36 but a zero byte at index 34; the length is passed
  // explicitly because the text would otherwise end at that byte.
  const std::string damaged[] = {"",
                                 "not an id",
                                 "0F8FAD5B-D9CB-469F-A165-70867728950E",  // upper case
                                 "0f8fad5bd9cb469fa16570867728950e",      // no dashes
                                 "0f8fad5b-d9cb-469f-a165-70867728950e-0f8f",
                                 std::string("0f8fad5b-d9cb-469f-a165-7086772895\0e", 36)};
  AdvertisingId& ad = AdvertisingId::Instance();
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    // Empties the folder, log and set-aside files included, so the count further down sees only
    // what this text caused.
    for (const auto& e : fs::directory_iterator(data_.Path())) fs::remove(e.path());
    { std::ofstream(ad.IdPath(), std::ios::binary) << text; }
    // Reset comes after the file is written, so the next request reads this text and not the
    // identifier of the previous round.
    ad.Reset();
    log_.Clear();
    std::optional<Answer> answer = Ask();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(IsLowerUuid(answer->id)) << answer->id;
    EXPECT_TRUE(log_.Contains("stored identifier is unreadable"));
    EXPECT_EQ(ReadFile(ad.IdPath()), answer->id + "\n");
    int aside = 0;
    for (const auto& e : fs::directory_iterator(data_.Path())) {
      // rfind with position 0 can match only at the start, so this tests for the prefix; what
      // follows it is left open.
      if (e.path().filename().string().rfind("advertising_id.corrupt-", 0) == 0) {
        ++aside;
        // The damaged content must survive unchanged under the new name.
        EXPECT_EQ(ReadFile(e.path().string()), text);
      }
    }
    EXPECT_EQ(aside, 1);
  }
  // A well-formed stored id (with or without a line end) is used as it is.
  const std::string kept = "0f8fad5b-d9cb-469f-a165-70867728950e";
  { std::ofstream(ad.IdPath()) << kept; }
  // The file was written without a line end, unlike the ones the adapter writes, and must still be
  // accepted.
  ad.Reset();
  std::optional<Answer> answer = Ask();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, kept);
}

TEST_F(AdvertisingIdTest, LimitedAdTrackingAnswersWithoutAnId) {
  AdvertisingId& ad = AdvertisingId::Instance();
  // Set before the first request, so the adapter has not yet had a reason to create an identifier.
  ad.SetLimitAdTracking(true);
  std::optional<Answer> answer = Ask();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, "");
  EXPECT_FALSE(answer->tracking);
  EXPECT_EQ(answer->error, "");
  EXPECT_FALSE(fs::exists(ad.IdPath()));  // nothing to hand out, nothing made

  // No Reset in between: the switch takes effect with the next request, and the identifier is
  // created only then.
  ad.SetLimitAdTracking(false);
  answer = Ask();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(IsLowerUuid(answer->id));
  EXPECT_TRUE(answer->tracking);
}

TEST_F(AdvertisingIdTest, UnsupportedPlatformRefusesAndNeverCallsBack) {
  AdvertisingId& ad = AdvertisingId::Instance();
  ad.SetSupported(false);
  bool called = false;
  EXPECT_FALSE(ad.RequestAdvertisingIdentifierAsync(
      [&](const std::string&, bool, const std::string&) { called = true; }));
  // Ten frames, twice as many as Ask allows by default, to show that the refusal is final and not
  // just a late answer.
  engine_.RunFrames(10, 0.1f);
  EXPECT_FALSE(called);
  // The refused request is still recorded, with "supported" set to false.
  auto lines = services_test::ReadJsonLines(ad.LogPath());
  auto requests = services_test::Ops(lines, "RequestAdvertisingIdentifierAsync");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["supported"], false);
}

TEST_F(AdvertisingIdTest, ResetDropsAnAnswerOnItsWay) {
  AdvertisingId& ad = AdvertisingId::Instance();
  bool called = false;
  ASSERT_TRUE(ad.RequestAdvertisingIdentifierAsync(
      [&](const std::string&, bool, const std::string&) { called = true; }));
  // The request was accepted but no frame has run yet, so the answer is still waiting when Reset
  // drops it.
  ad.Reset();
  engine_.RunFrames(5, 0.02f);
  EXPECT_FALSE(called);
}

TEST(AdvertisingIdNoEngineTest, AnswersAtOnceWithoutAnEngine) {
  services_test::DataDir data;
  AdvertisingId& ad = AdvertisingId::Instance();
  ad.Reset();
  std::optional<std::string> id;
  ASSERT_TRUE(ad.RequestAdvertisingIdentifierAsync(
      [&](const std::string& v, bool, const std::string&) { id = v; }));
  // No frame will ever come, so the callback runs inside the request. Callers must cope with both
  // orders.
  ASSERT_TRUE(id);
  EXPECT_TRUE(IsLowerUuid(*id));
  // Drops the identifier made for this folder, so it does not carry over into a later test.
  ad.Reset();
}

// The settings asset decides when no setter did; a missing or broken one leaves the defaults.
TEST(AdvertisingIdSettingsTest, SettingsAssetAndItsFaults) {
  services_test::DataDir data;
  services_test::LogCapture log;
  AdvertisingId& ad = AdvertisingId::Instance();

  // The shipped asset.
  ad.Reset();
  EXPECT_TRUE(ad.IsSupported());
  EXPECT_FALSE(ad.LimitAdTracking());

  backend::TempDir assets;
  fs::create_directories(assets.Path() + "/settings");
  const std::string file = assets.Path() + "/settings/AdvertisingId.json";
  // Each setting falls back alone: with "Supported" absent or not a boolean it stays true, and a 1
  // for "LimitAdTracking" leaves it false. An asset that is no object, does not parse or is
  // missing leaves both at their defaults.
  struct Case {
    const char* text;  // nullptr: no file
    bool supported, limited;
    const char* logged;  // nullptr: nothing
  } cases[] = {
      {R"({"Supported": false, "LimitAdTracking": true})", false, true, nullptr},
      {R"({"LimitAdTracking": true})", true, true, nullptr},
      {R"({"Supported": "no", "LimitAdTracking": 1})", true, false, "is not true or false"},
      {"[1, 2]", true, false, "no usable settings asset"},
      {"{not json", true, false, "no usable settings asset"},
      {nullptr, true, false, "no usable settings asset"},
  };
  platform::Resources::SetRoot(assets.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    // Removing a file that does not exist is no error, so this also works in the first round. The
    // last round depends on it, because it writes nothing.
    fs::remove(file);
    // The temporary stream closes at the end of the statement, so the text is complete on disk
    // before the adapter reads it.
    if (c.text) std::ofstream(file) << c.text;
    platform::Resources::SetRoot(assets.Path());  // empties the caches
    // Makes the adapter consult the asset again; otherwise it could answer from the round before.
    ad.Reset();
    log.Clear();
    EXPECT_EQ(ad.IsSupported(), c.supported);
    EXPECT_EQ(ad.LimitAdTracking(), c.limited);
    if (c.logged) {
      EXPECT_TRUE(log.Contains(c.logged));
    }
  }
  // Setters win over the asset.
  std::ofstream(file) << R"({"Supported": false, "LimitAdTracking": true})";
  platform::Resources::SetRoot(assets.Path());
  ad.Reset();
  // Only one setting is set by hand. The other still comes from the asset, which shows that a
  // setter overrides its own value and not the whole asset.
  ad.SetSupported(true);
  EXPECT_TRUE(ad.IsSupported());
  EXPECT_TRUE(ad.LimitAdTracking());
  // The root is shared by the whole program and the temporary folder is about to vanish, so later
  // tests get the shipped assets back.
  platform::Resources::SetRoot(ASSETS_DIR);
  ad.Reset();
}

}  // namespace
