/*
 * Exercises PreferenceStore mostly against real files: values are set in memory, Save() or
 * SaveAsync() puts them on disk, and a second store opened on the same path shows what landed.
 * Several tests write broken files by hand and check what is salvaged: a file that cannot be read
 * as a whole is set aside, with the .bak copy used if there is one, while one bad value costs only
 * itself. Values, the folder's file names and the captured log lines are often checked together,
 * so the log is cleared between steps. Inner scopes end a store's life, and with it any queued
 * write, before the file is looked at again.
 */
#include "platform/storage/preference_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "storage_test_support.h"

namespace {

using platform::LogChannel;
using platform::PreferenceStore;
using storage_test::LogCapture;
using storage_test::ReadFile;
using storage_test::ScratchDir;
using storage_test::WriteFile;

// Opens no store itself, so a test can lay down a file first or use several stores on one path.
class PreferenceStoreTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::filesystem::path path = dir / "prefs.json";
  LogCapture log;
};

TEST_F(PreferenceStoreTest, ValuesSurviveSaveAndReload) {
  const std::string binary("nul\0byte", 8);
  {
    PreferenceStore store(path);
    store.SetInt("min", std::numeric_limits<int32_t>::min());
    store.SetInt("max", std::numeric_limits<int32_t>::max());
    store.SetFloat("tenth", 0.1f);
    store.SetFloat("negzero", -0.0f);
    store.SetFloat("tiny", std::numeric_limits<float>::denorm_min());
    store.SetFloat("huge", std::numeric_limits<float>::max());
    // JSON has no number for NaN or infinity, so these need a text form in the file, such as the
    // "Infinity" that a later test loads.
    store.SetFloat("nan", std::numeric_limits<float>::quiet_NaN());
    store.SetFloat("-inf", -std::numeric_limits<float>::infinity());
    store.SetString("empty", "");
    store.SetString("text", "quote \" backslash \\ newline \n ünïcode ✓");
    store.SetString("binary", binary);
    store.SetString("", "empty key");
    store.SetInt("RIX.Config.LogLevel", 3);
    ASSERT_TRUE(store.Save());
  }
  // Only the store file remains: the temporary was renamed over it.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"prefs.json"});

  PreferenceStore store(path);
  EXPECT_EQ(store.GetInt("min"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(store.GetInt("max"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(store.GetFloat("tenth"), 0.1f);
  EXPECT_TRUE(std::signbit(store.GetFloat("negzero", 1.0f)));
  EXPECT_EQ(store.GetFloat("tiny"), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(store.GetFloat("huge"), std::numeric_limits<float>::max());
  EXPECT_TRUE(std::isnan(store.GetFloat("nan")));
  EXPECT_EQ(store.GetFloat("-inf"), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(store.HasKey("empty"));
  EXPECT_EQ(store.GetString("empty", "default"), "");
  EXPECT_EQ(store.GetString("text"), "quote \" backslash \\ newline \n ünïcode ✓");
  EXPECT_EQ(store.GetString("binary"), binary);
  EXPECT_EQ(store.GetString(""), "empty key");
  // Eight ints and floats, four strings (one of them under the empty key) and the config int make
  // 13.
  EXPECT_EQ(store.Keys().size(), 13u);
  EXPECT_EQ(log.Count(), 0u);
}

TEST_F(PreferenceStoreTest, FileHasTheDocumentedShape) {
  PreferenceStore store(path);
  store.SetInt("n", 3);
  store.SetFloat("f", 0.5f);
  store.SetString("s", "x");
  ASSERT_TRUE(store.Save());
  // Comparing parsed JSON leaves key order and spacing free. 0.5 is exact in binary, so the
  // float's written form cannot blur the comparison.
  EXPECT_EQ(nlohmann::json::parse(ReadFile(path)),
            nlohmann::json::parse(R"({"version":1,"values":{"n":{"t":"i","v":3},
                "f":{"t":"f","v":0.5},"s":{"t":"s","v":"x"}}})"));
}

TEST_F(PreferenceStoreTest, BoundaryValuesWrittenByHandLoad) {
  // Both 32-bit limits are inclusive, a float may be written as a whole number, and an unknown
  // member of the root is ignored without a warning.
  WriteFile(path, R"({"version":1,"values":{"lo":{"t":"i","v":-2147483648},
      "hi":{"t":"i","v":2147483647},"whole":{"t":"f","v":3},"inf":{"t":"f","v":"Infinity"}},
      "extra":"ignored"})");
  PreferenceStore store;
  EXPECT_TRUE(store.Open(path));
  EXPECT_EQ(store.GetInt("lo"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(store.GetInt("hi"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(store.GetFloat("whole"), 3.0f);
  EXPECT_EQ(store.GetFloat("inf"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(log.Count(), 0u);
}

TEST_F(PreferenceStoreTest, GetOfAnotherTypeReturnsTheDefault) {
  PreferenceStore store;
  store.SetInt("k", 5);
  EXPECT_TRUE(store.HasKey("k"));
  EXPECT_EQ(store.GetFloat("k", 7.5f), 7.5f);
  EXPECT_EQ(store.GetString("k", "d"), "d");
  EXPECT_EQ(store.GetInt("k", 9), 5);

  store.SetString("k", "x");  // a set replaces the type
  EXPECT_EQ(store.GetInt("k", 9), 9);
  EXPECT_EQ(store.GetString("k"), "x");

  EXPECT_EQ(store.GetInt("absent", -4), -4);
  EXPECT_EQ(store.GetString("absent", "fallback"), "fallback");
}

TEST_F(PreferenceStoreTest, DeletesReachTheFile) {
  {
    PreferenceStore store(path);
    store.SetInt("b", 1);
    store.SetInt("a", 2);
    store.SetInt("c", 3);
    // Keys() is sorted, not in order of insertion (b, a, c).
    EXPECT_EQ(store.Keys(), (std::vector<std::string>{"a", "b", "c"}));
    store.DeleteKey("b");
    store.DeleteKey("never-set");
    ASSERT_TRUE(store.Save());
  }
  {
    PreferenceStore store(path);
    EXPECT_EQ(store.Keys(), (std::vector<std::string>{"a", "c"}));
    store.DeleteAll();
    ASSERT_TRUE(store.Save());
  }
  PreferenceStore store(path);
  EXPECT_TRUE(store.Keys().empty());
}

TEST_F(PreferenceStoreTest, UnreadableFileIsKeptAsideAndReplacedOnSave) {
  const std::string valid = R"({"version":1,"values":{"level":{"t":"i","v":12}}})";
  // Each case fails at the level of the whole file: its syntax, its encoding, the shape of the
  // root or of "values", or a version that is absent or newer.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"truncated", valid.substr(0, valid.size() / 2)},
      {"empty file", ""},
      {"binary junk", std::string("\x00\xff\xfe{\x01\x80garbage\x00", 14)},
      {"invalid UTF-8 in a string",
       "{\"version\":1,\"values\":{\"k\":{\"t\":\"s\",\"v\":\"\xc3\"}}}"},
      {"root array", "[1,2]"},
      {"no version", R"({"values":{}})"},
      {"future version", R"({"version":2,"values":{}})"},
      {"values is an array", R"({"version":1,"values":[]})"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ScratchDir caseDir;
    const auto file = caseDir / "prefs.json";
    WriteFile(file, text);
    log.Clear();

    PreferenceStore store;
    EXPECT_FALSE(store.Open(file));
    EXPECT_TRUE(store.Keys().empty());
    auto warnings = log.Lines(LogChannel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(file.string()), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("starting empty"), std::string::npos) << warnings[0];

    auto names = caseDir.Names();
    // The bad file was moved, not copied: prefs.json is gone until the next save.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("prefs.json.corrupt-", 0), 0u) << names[0];
    EXPECT_EQ(ReadFile(caseDir / names[0]), text);

    store.SetInt("after", 1);
    ASSERT_TRUE(store.Save());
    PreferenceStore reloaded;
    EXPECT_TRUE(reloaded.Open(file));
    EXPECT_EQ(reloaded.GetInt("after"), 1);
    EXPECT_EQ(caseDir.Names().size(), 2u);
  }
}

// One value this build cannot read costs that value only: the user id, progress and buffers
// beside it stay.
TEST_F(PreferenceStoreTest, UnreadableValueIsDroppedAndTheRestKept) {
  // Puts the entry under "k" between two good ones, so a loader that stopped at the first bad
  // value would lose "progress".
  auto wrap = [](const std::string& entry) {
    return R"({"version":1,"values":{"RIX.AnalyticsUserData":{"t":"s","v":"{\"user_id\":\"u1\"}"},)"
           R"("k":)" +
           entry + R"(,"progress":{"t":"i","v":7}}})";
  };
  // The 32-bit cases sit one past each limit, 2147483647 + 1 and -2147483648 - 1, and 1e39 is
  // above the largest float, about 3.4e38. A float may be given as text, but "nan" is not an
  // accepted word, while "Infinity" is.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"entry not an object", "3"},
      {"entry without value", R"({"t":"i"})"},
      {"int as text", R"({"t":"i","v":"3"})"},
      {"int with a fraction", R"({"t":"i","v":1.5})"},
      {"int above 32 bits", R"({"t":"i","v":2147483648})"},
      {"int below 32 bits", R"({"t":"i","v":-2147483649})"},
      {"float as bool", R"({"t":"f","v":true})"},
      {"float beyond float range", R"({"t":"f","v":1e39})"},
      {"float as unknown word", R"({"t":"f","v":"nan"})"},
      {"string as number", R"({"t":"s","v":3})"},
      {"unknown type", R"({"t":"x","v":3})"},
      {"type not a string", R"({"t":1,"v":3})"},
  };
  for (const auto& [name, entry] : cases) {
    SCOPED_TRACE(name);
    ScratchDir caseDir;
    const auto file = caseDir / "prefs.json";
    const std::string text = wrap(entry);
    WriteFile(file, text);
    log.Clear();

    PreferenceStore store;
    // True, unlike for an unreadable file: losing one value still counts as loading.
    EXPECT_TRUE(store.Open(file));
    EXPECT_EQ(store.Keys(), (std::vector<std::string>{"RIX.AnalyticsUserData", "progress"}));
    EXPECT_EQ(store.GetInt("progress"), 7);
    EXPECT_EQ(store.GetString("RIX.AnalyticsUserData"), R"({"user_id":"u1"})");
    auto warnings = log.Lines(LogChannel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("\"k\""), std::string::npos) << warnings[0];
    EXPECT_TRUE(log.Lines(LogChannel::Error).empty());

    // The file as it was is kept aside; the file itself is left for the next save.
    auto names = caseDir.Names();
    // Here the original is copied aside rather than moved, so prefs.json stays in place beside the
    // copy.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "prefs.json");
    EXPECT_EQ(names[1].rfind("prefs.json.corrupt-", 0), 0u) << names[1];
    EXPECT_EQ(ReadFile(caseDir / names[1]), text);

    ASSERT_TRUE(store.Save());
    PreferenceStore reloaded;
    EXPECT_TRUE(reloaded.Open(file));
    // The reload succeeds with the same keys, so the bad entry was not written back.
    EXPECT_EQ(reloaded.Keys(), store.Keys());
  }
}

TEST_F(PreferenceStoreTest, UnparsableFileFallsBackToTheLastGoodCopy) {
  {
    PreferenceStore store(path);
    store.SetInt("progress", 5);
    ASSERT_TRUE(store.Save());
    store.SetInt("progress", 6);
    ASSERT_TRUE(store.Save());  // the first save becomes the last good copy
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"prefs.json", "prefs.json.bak"}));
  WriteFile(path, "{\"version\":1,\"values\":{\"progress\":{\"t\":\"i\",\"v\":");  // torn
  log.Clear();
  {
    PreferenceStore store;
    // False does not mean empty here: it reports that the main file was bad, even though values
    // came from the copy.
    EXPECT_FALSE(store.Open(path));
    // 5 and not 6: the copy is one save behind the file that was torn.
    EXPECT_EQ(store.GetInt("progress"), 5);
    auto warnings = log.Lines(LogChannel::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("last good copy"), std::string::npos) << warnings[0];
    // The next save leaves the copy it started from in place.
    store.SetInt("progress", 7);
    ASSERT_TRUE(store.Save());
    PreferenceStore backup(dir / "prefs.json.bak");
    EXPECT_EQ(backup.GetInt("progress"), 5);
  }
  PreferenceStore reloaded(path);
  EXPECT_EQ(reloaded.GetInt("progress"), 7);
}

// A scratch folder that skips syncing (as the game-scene test fixtures set theirs) still gets
// whole files in place, the last good copy and no temporaries; taken back, saves go on as before.
TEST_F(PreferenceStoreTest, AFolderThatSkipsSyncingStillSavesWholeFilesInPlace) {
  // The setting is static and outlives any one store, so it is taken back below before later
  // saves.
  PreferenceStore::SkipSyncUnder(dir.path() / "");  // a trailing separator names the same folder
  {
    PreferenceStore store(path);
    store.SetInt("progress", 1);
    ASSERT_TRUE(store.Save());
    store.SetString("name", "second");
    ASSERT_TRUE(store.Save());
  }
  // Given without the trailing separator, yet it must match the folder registered above.
  PreferenceStore::SkipSyncUnder(dir.path(), false);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"prefs.json", "prefs.json.bak"}));
  EXPECT_EQ(PreferenceStore(dir / "prefs.json.bak").GetInt("progress"), 1);
  PreferenceStore store(path);
  EXPECT_EQ(store.GetInt("progress"), 1);
  EXPECT_EQ(store.GetString("name"), "second");
  store.SetInt("progress", 2);
  ASSERT_TRUE(store.Save());
  EXPECT_EQ(PreferenceStore(path).GetInt("progress"), 2);
  EXPECT_EQ(log.Count(), 0u);
}

TEST_F(PreferenceStoreTest, OversizedValueIsRefusedAndTheOldOneKept) {
  PreferenceStore store(path);
  // The limit is inclusive: exactly kMaxValueBytes is stored, while one byte more is refused, with
  // false returned and an error that names the key.
  const std::string atLimit(PreferenceStore::kMaxValueBytes, 'a');
  EXPECT_TRUE(store.SetString("buffer", "small"));
  EXPECT_FALSE(store.SetString("buffer", atLimit + "b"));
  EXPECT_EQ(store.GetString("buffer"), "small");
  auto errors = log.Lines(LogChannel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("\"buffer\""), std::string::npos) << errors[0];
  EXPECT_TRUE(store.SetString("buffer", atLimit));
  EXPECT_EQ(store.GetString("buffer").size(), PreferenceStore::kMaxValueBytes);
}

// Saves are written in order by the writer thread; the caller only waits when it asks to.
TEST_F(PreferenceStoreTest, QueuedSavesLandInOrderAndReportTheirState) {
  PreferenceStore store(path);
  std::vector<uint64_t> tickets;
  for (int32_t i = 1; i <= 200; ++i) {
    store.SetInt("n", i);
    // The letter cycles through the alphabet, 'b' for 1 and 'a' for 26, so neighbouring saves
    // differ throughout.
    store.SetString("blob", std::string(10000, static_cast<char>('a' + i % 26)));
    tickets.push_back(store.SaveAsync());
  }
  for (size_t i = 1; i < tickets.size(); ++i) EXPECT_GT(tickets[i], tickets[i - 1]);
  // Waits for the queued writes; without it the tickets below could still be Pending.
  ASSERT_TRUE(store.Flush());
  for (uint64_t ticket : tickets) {
    EXPECT_EQ(store.StateOf(ticket), PreferenceStore::SaveState::Saved);
  }
  // A ticket not handed out yet reads as Pending, not as an error.
  EXPECT_EQ(store.StateOf(tickets.back() + 1), PreferenceStore::SaveState::Pending);
  PreferenceStore reloaded(path);
  EXPECT_EQ(reloaded.GetInt("n"), 200);

  // A write that fails marks its ticket failed until a later write succeeds.
  PreferenceStore memoryOnly;
  log.Clear();
  // With no path the call still hands out a ticket; the failure shows only in Flush() and
  // StateOf().
  uint64_t failed = memoryOnly.SaveAsync();
  EXPECT_FALSE(memoryOnly.Flush());
  EXPECT_EQ(memoryOnly.StateOf(failed), PreferenceStore::SaveState::Failed);
  EXPECT_EQ(log.Lines(LogChannel::Error).size(), 1u);
}

TEST_F(PreferenceStoreTest, DestroyingTheStoreWritesWhatIsQueued) {
  {
    PreferenceStore store(path);
    store.SetString("last", "words");
    // No Flush() follows, so the destructor at the end of this scope has to finish the write.
    store.SaveAsync();
  }
  PreferenceStore reloaded(path);
  EXPECT_EQ(reloaded.GetString("last"), "words");
}

TEST_F(PreferenceStoreTest, EveryCorruptCopyIsKept) {
  for (const char* junk : {"first junk", "second junk", "third junk"}) {
    WriteFile(path, junk);
    // Opening alone sets the junk aside. The passes follow one another quickly, so the names must
    // not collide or an earlier copy would be lost.
    PreferenceStore store(path);
  }
  auto names = dir.Names();
  ASSERT_EQ(names.size(), 3u);
  std::vector<std::string> contents;
  for (const auto& name : names) contents.push_back(ReadFile(dir / name));
  // Name order need not follow the order of creation, so the contents are compared sorted.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first junk", "second junk", "third junk"}));
}

TEST_F(PreferenceStoreTest, SaveFailuresAreReportedAndLeaveNothingBehind) {
  {
    PreferenceStore memoryOnly;
    memoryOnly.SetInt("k", 1);
    EXPECT_FALSE(memoryOnly.Save());
    EXPECT_EQ(log.Lines(LogChannel::Error).size(), 1u);
    EXPECT_EQ(memoryOnly.GetInt("k"), 1);
  }
  {
    // The folder of the target is a regular file.
    log.Clear();
    // A regular file where a folder is needed makes both opening and saving fail; the two errors
    // counted below come from that pair.
    WriteFile(dir / "blocker", "x");
    PreferenceStore store;
    EXPECT_FALSE(store.Open(dir / "blocker" / "prefs.json"));
    store.SetInt("k", 1);
    EXPECT_FALSE(store.Save());
    EXPECT_EQ(log.Lines(LogChannel::Error).size(), 2u);
  }
  {
    // The target is a folder: the read fails, and so does the rename over it.
    log.Clear();
    // prefs.json becomes a folder with contents, which a file cannot be renamed over.
    std::filesystem::create_directories(path / "inside");
    PreferenceStore store;
    EXPECT_FALSE(store.Open(path));
    store.SetInt("k", 1);
    EXPECT_FALSE(store.Save());
    EXPECT_EQ(log.Lines(LogChannel::Error).size(), 2u);
    // "blocker" is left from the block above; no temporary, .bak or .corrupt- file was added.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"blocker", "prefs.json"}));
    EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
  }
}

// The reader checks two rules that hold for any whole read: "n" never goes down, and "s" is a run
// of one letter, so mixed letters would mean a value seen half written.
TEST_F(PreferenceStoreTest, ReadsFromAnotherThreadWhileWritingAndSaving) {
  PreferenceStore store(path);
  store.SetInt("n", 0);
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    int32_t last = 0;
    while (!done.load()) {
      int32_t n = store.GetInt("n", -1);
      // A missing "n" would read as -1, below the 0 set before the thread started, and count as
      // bad.
      if (n < last) ++badReads;
      last = n;
      std::string s = store.GetString("s");
      if (!s.empty() && s.find_first_not_of(s[0]) != std::string::npos) ++badReads;
      // The result is unused; the call is here to race with the insert and erase of "gone" below.
      store.HasKey("gone");
      store.Keys();
    }
  });
  for (int32_t i = 1; i <= 20000; ++i) {
    store.SetInt("n", i);
    // Lengths run from 1 to 300 (i = 299 gives 300, i = 300 gives 1), so the value keeps changing
    // size under the reader.
    store.SetString("s", std::string(1 + i % 300, static_cast<char>('a' + i % 26)));
    if (i % 2 == 0) {
      store.SetFloat("gone", 1.0f);
    } else {
      store.DeleteKey("gone");
    }
    // Ten saves in all, the last at 20000, which is the value the reload finds.
    if (i % 2000 == 0) {
      EXPECT_TRUE(store.Save());  // not ASSERT: the reader must be joined
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(badReads.load(), 0);
  PreferenceStore reloaded(path);
  EXPECT_EQ(reloaded.GetInt("n"), 20000);
}

}  // namespace
