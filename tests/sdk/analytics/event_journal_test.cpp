// The offline buffer's journal on disk: what survives damage, the capacity, taking in an earlier
// version's buffer from the preference store, and a file that stays small as events come and go.
#include "sdk/analytics/event_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/storage/preference_store.h"
#include "sdk/core/log.h"
#include "tests/sdk/net/sdk_backend_env.h"
#include "tools/backend/test_support.h"

namespace {

using rix::EventJournal;
using rix::StoredEvent;

std::string IdOf(const std::string& element) {
  return nlohmann::json::parse(element).at("event_id").get<std::string>();
}

StoredEvent Ev(int n) {
  const std::string id = "id-" + std::to_string(n);
  return {id, nlohmann::json{{"event_id", id}, {"n", n}}.dump()};
}

std::vector<std::string> Ids(const std::vector<StoredEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.id);
  return out;
}

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class EventJournalTest : public ::testing::Test {
 protected:
  EventJournalTest() {
    platform::PlayerPrefs::Open(dir_.Path() + "/prefs.json");
    platform::PlayerPrefs::DeleteAll();
    rix::Log::SetLogLevel(rix::LogLevel::Debug);
  }
  ~EventJournalTest() override { rix::Log::SetLogLevel(rix::LogLevel::Error); }

  std::unique_ptr<EventJournal> Open(size_t capacity = EventJournal::DefaultCapacity) {
    return EventJournal::ForKey(kKey, IdOf, capacity);
  }
  std::filesystem::path File() const {
    return EventJournal::FileFor(platform::PlayerPrefs::Store().Path(), kKey);
  }
  // Three events stored, the second confirmed.
  void WriteThree() {
    auto j = Open();
    j->Load();
    j->Add({Ev(1), Ev(2), Ev(3)}, {});
    j->Remove({"id-2"});
    ASSERT_TRUE(j->Flush());
  }

  static constexpr const char* kKey = "RIX.Test.Buffer";
  backend::TempDir dir_;
  sdktest::LogCapture log_;
};

TEST_F(EventJournalTest, AnEventIsOnDiskWhenItsCallbackRunsAndLeavesWhenConfirmed) {
  auto j = Open();
  EXPECT_TRUE(j->Load().empty());
  std::vector<std::string> seen;
  bool written = false;
  j->Add({Ev(1), Ev(2)}, [&] {
    seen = Ids(EventJournal::ReadFile(File(), nullptr));
    written = true;
  });
  ASSERT_TRUE(j->Flush());
  ASSERT_TRUE(written);
  EXPECT_EQ(seen, (std::vector<std::string>{"id-1", "id-2"}));
  j->Add({Ev(1)}, {});  // already stored: kept once
  j->Remove({"id-1"});
  j->Flush();
  EXPECT_EQ(Ids(EventJournal::ReadFile(File(), nullptr)), std::vector<std::string>{"id-2"});
  j.reset();
  EXPECT_EQ(Ids(Open()->Load()), std::vector<std::string>{"id-2"}) << "a restart finds it";
}

TEST_F(EventJournalTest, DamagedLinesAreSkippedAndTheRestIsKept) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> damage;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      // The file ends with id-2's confirmation: cut short, id-2 comes back (a duplicate at worst).
      {"a last write cut short",
       [](const std::string& t) { return t.substr(0, t.size() - 7); },
       {"id-1", "id-2", "id-3"}},
      {"a changed byte in the first line",
       [](const std::string& t) {
         std::string out = t;
         out[out.find("\"n\":1") + 4] = '7';
         return out;
       },
       {"id-3"}},
      {"a line of garbage in the middle",
       [](const std::string& t) {
         const size_t at = t.find('\n') + 1;
         return t.substr(0, at) + "Z 0000 nonsense\n" + t.substr(at);
       },
       {"id-1", "id-3"}},
      {"an empty file", [](const std::string&) { return std::string(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(File());
    WriteThree();
    const std::string damaged = c.damage(Slurp(File()));
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << damaged;
    auto j = Open();
    const std::vector<std::string> kept = Ids(j->Load());
    EXPECT_EQ(kept, c.kept);
    // The next write goes after a repaired file, not onto the damaged line.
    j->Add({Ev(9)}, {});
    ASSERT_TRUE(j->Flush());
    size_t bad = 7;
    auto after = Ids(EventJournal::ReadFile(File(), &bad));
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(after.back(), "id-9");
    EXPECT_EQ(after.size(), kept.size() + 1);
  }
}

TEST_F(EventJournalTest, BeyondTheCapacityTheOldestAreDroppedCountedAndLogged) {
  auto j = Open(3);
  j->Load();
  EXPECT_TRUE(j->Add({Ev(1), Ev(2)}, {}).empty());
  EXPECT_EQ(j->Add({Ev(3), Ev(4), Ev(5)}, {}), (std::vector<std::string>{"id-1", "id-2"}));
  EXPECT_EQ(j->Dropped(), 2);
  EXPECT_TRUE(log_.Has("Offline buffer full: dropped the 2 oldest events (2 in all)"));
  j->Flush();
  EXPECT_EQ(Ids(EventJournal::ReadFile(File(), nullptr)),
            (std::vector<std::string>{"id-3", "id-4", "id-5"}));
}

TEST_F(EventJournalTest, AnEarlierVersionsBufferIsTakenInAndItsKeyDeletedOnceStored) {
  nlohmann::json array = nlohmann::json::array();
  for (int i = 1; i <= 3; ++i) array.push_back(nlohmann::json::parse(Ev(i).element));
  array.push_back(7);                         // not an event: skipped
  array.push_back(nlohmann::json{{"n", 1}});  // no id: skipped
  platform::PlayerPrefs::SetString(kKey, array.dump());
  {
    auto j = Open();
    EXPECT_EQ(Ids(j->Load()), (std::vector<std::string>{"id-1", "id-2", "id-3"}));
    EXPECT_FALSE(platform::PlayerPrefs::HasKey(kKey));
    EXPECT_TRUE(log_.Has("Skipped 2 unreadable events of the offline buffer"));
  }
  EXPECT_EQ(Ids(EventJournal::ReadFile(File(), nullptr)).size(), 3u);

  // Text that is not an array stays where it is.
  platform::PlayerPrefs::SetString(kKey, "[{\"event_id\":");
  auto j = Open();
  EXPECT_EQ(j->Load().size(), 3u);
  EXPECT_TRUE(platform::PlayerPrefs::HasKey(kKey));
  EXPECT_TRUE(log_.Has("Ignoring unreadable offline buffer"));
}

TEST_F(EventJournalTest, TheFileStaysSmallAsEventsComeAndGo) {
  auto j = Open();
  j->Load();
  j->Add({Ev(0)}, {});  // one event that stays throughout
  for (int round = 0; round < 40; ++round) {
    std::vector<StoredEvent> batch;
    std::vector<std::string> ids;
    for (int i = 1; i <= 250; ++i) {
      batch.push_back(Ev(round * 1000 + i));
      ids.push_back(batch.back().id);
    }
    j->Add(std::move(batch), {});
    j->Remove(ids);
  }
  ASSERT_TRUE(j->Flush());
  EXPECT_EQ(Ids(EventJournal::ReadFile(File(), nullptr)), std::vector<std::string>{"id-0"});
  // 10,000 events passed through; the file holds at most a few thousand lines.
  EXPECT_LT(std::filesystem::file_size(File()), 300u * 1024);
}

// Texts made by the journal: on its own thread, in queue order with the plain adds and removes
// around them (a remove right after the add still wins), ids already stored skipped, and the file
// still compacted as thousands pass through.
TEST_F(EventJournalTest, ElementsMadeOnTheJournalsThreadKeepTheQueueOrder) {
  auto j = Open();
  j->Load();
  j->Add({Ev(0)}, {});
  std::mutex mutex;
  std::set<std::thread::id> makers;
  std::vector<int> made;
  auto maker = [&](std::vector<int> ns) {
    return [&, ns](size_t i) {
      std::lock_guard lock(mutex);
      makers.insert(std::this_thread::get_id());
      made.push_back(ns[i]);
      return Ev(ns[i]).element;
    };
  };
  std::vector<std::string> onDisk;
  j->AddMade({"id-0", "id-1", "id-2", "id-3"}, maker({0, 1, 2, 3}),
             [&] { onDisk = Ids(EventJournal::ReadFile(File(), nullptr)); });
  j->Remove({"id-2"});
  j->Add({Ev(4)}, {});
  for (int round = 1; round <= 40; ++round) {
    std::vector<std::string> ids;
    std::vector<int> ns;
    for (int i = 0; i < 250; ++i) {
      ns.push_back(round * 1000 + i);
      ids.push_back("id-" + std::to_string(ns.back()));
    }
    j->AddMade(ids, maker(ns), {});
    j->Remove(ids);
  }
  ASSERT_TRUE(j->Flush());
  // The remove may have joined the same write; the rest of the batch is on disk by its callback.
  for (const char* id : {"id-0", "id-1", "id-3"})
    EXPECT_EQ(std::count(onDisk.begin(), onDisk.end(), id), 1) << id;
  const std::vector<StoredEvent> stored = EventJournal::ReadFile(File(), nullptr);
  EXPECT_EQ(Ids(stored), (std::vector<std::string>{"id-0", "id-1", "id-3", "id-4"}));
  for (const StoredEvent& e : stored) EXPECT_EQ(IdOf(e.element), e.id);
  EXPECT_EQ(Ids(j->Stored()), Ids(stored));
  EXPECT_EQ(j->Stored()[2].element, Ev(3).element);
  EXPECT_EQ(std::count(made.begin(), made.end(), 0), 0) << "id-0 was stored already";
  EXPECT_EQ(made.size(), 3u + 40u * 250u);
  EXPECT_EQ(makers.size(), 1u);
  EXPECT_FALSE(makers.count(std::this_thread::get_id()));
  EXPECT_LT(std::filesystem::file_size(File()), 300u * 1024);
  j.reset();
  EXPECT_EQ(Ids(Open()->Load()), Ids(stored)) << "a restart finds the same";
}

}  // namespace
