// What one offline-buffer write costs as the buffer grows, before and after the write-ahead
// journal, in one run:
//   before  the whole buffer serialised as one JSON array and stored under its key with a save
//           of the preference store (temporary file, sync, rename, folder sync), on the caller's
//           thread, as every change of the failed list used to do
//   after   one event added to the journal holding the same buffer, timed until it is synced
//           (the caller itself only queues it)
// Medians of several writes at 100, 1,000 and 10,000 buffered events.
//
//   analytics_buffer_bench [writes-per-size]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage/preference_store.h"
#include "sdk/analytics/analytics_server_http.h"
#include "sdk/analytics/event_journal.h"
#include "sdk/analytics/events.h"
#include "sdk/core/constants.h"
#include "sdk/core/prefs_storage.h"
#include "tools/backend/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

rix::EventPtr NewEvent(int n) {
  return std::make_shared<rix::LevelEvent>(n, n, 12.5f, rix::LevelStatus::Success);
}

}  // namespace

int main(int argc, char** argv) {
  const int writes = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
  backend::TempDir dir;
  platform::PlayerPrefs::Open(dir.Path() + "/prefs.json");
  std::printf("one buffer write (median of %d), ms\n", writes);
  std::printf("%10s %12s %12s %8s\n", "buffered", "before", "after", "ratio");
  for (int n : {100, 1000, 10000}) {
    std::vector<rix::EventPtr> events;
    for (int i = 0; i < n; ++i) events.push_back(NewEvent(i));

    std::vector<double> before;
    for (int w = 0; w < writes; ++w) {
      events.push_back(NewEvent(n + w));
      const auto t0 = Clock::now();
      rix::PrefsStorage::Instance().SetString(
          rix::Constants::EventData, rix::AnalyticsServerHttpImpl::SerializeBuffer(events));
      before.push_back(Ms(t0));
      events.pop_back();
    }
    rix::PrefsStorage::Instance().Delete(rix::Constants::EventData);

    const auto file = rix::EventJournal::FileFor(platform::PlayerPrefs::Store().Path(), "bench");
    std::filesystem::remove(file);
    rix::EventJournal::Options o;
    o.file = file;
    o.capacity = 0;
    rix::EventJournal journal(o);
    journal.Load();
    std::vector<rix::StoredEvent> all;
    for (const auto& e : events)
      all.push_back({e->Id, rix::AnalyticsServerHttpImpl::SerializeElement(*e)});
    journal.Add(std::move(all), {});
    journal.Flush();
    std::vector<double> after;
    for (int w = 0; w < writes; ++w) {
      rix::EventPtr e = NewEvent(n + w);
      std::promise<void> written;
      const auto t0 = Clock::now();
      journal.Add({{e->Id, rix::AnalyticsServerHttpImpl::SerializeElement(*e)}},
                  [&written] { written.set_value(); });
      written.get_future().wait();
      after.push_back(Ms(t0));
      journal.Remove({e->Id});
    }
    std::printf("%10d %12.2f %12.2f %8.1f\n", n, Median(before), Median(after),
                Median(before) / Median(after));
  }
  return 0;
}
