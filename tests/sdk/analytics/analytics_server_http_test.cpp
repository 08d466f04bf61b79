// The HTTP sender against a real backend: delivery, the duplicate-send guard, the failed list and
// its retry routine, the offline buffer at pause and on every change, and bad stored buffers.
#include "sdk/analytics/analytics_server_http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analytics_env.h"
#include "platform/web/http_client.h"
#include "sdk/analytics/event_journal.h"
#include "sdk/analytics/events.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/core/constants.h"
#include "sdk/core/prefs_storage.h"

namespace {

using analyticstest::AnalyticsBackendTest;
using analyticstest::ManualClock;
using rix::AnalyticsServerHttpImpl;
using rix::EventPtr;

// Gives each test a sender on top of the live backend and two views of the offline buffer: the
// failed list in memory and the journal file on disk. The two differ on purpose at times, for
// example between a failure and the end of its frame, or while the application is paused, and many
// tests check exactly that difference.
class HttpSenderTest : public AnalyticsBackendTest {
 protected:
  // The sender is made but not initialised, because Init loads the stored buffer and some tests
  // must first prepare that buffer, the settings or the network state.
  HttpSenderTest() { sender_ = MakeSender(); }
  ~HttpSenderTest() override { sender_.reset(); }

  static std::unique_ptr<AnalyticsServerHttpImpl> MakeSender() {
    auto s = std::make_unique<AnalyticsServerHttpImpl>();
    // A fixed delay replaces the sender's own source, so that retry passes come soon and at
    // predictable times.
    s->SetRetryDelaySource([] { return 1; });
    return s;
  }

  static EventPtr Event(const std::string& name = "tap", int n = 0) {
    return std::make_shared<rix::GenericEventWithParams>(name, rix::ExtraParams{{"n", n}});
  }

  // The path is derived from the open preference store and the buffer's key, so a fresh store also
  // means a fresh journal.
  static std::string JournalFile() {
    return rix::EventJournal::FileFor(platform::PlayerPrefs::Store().Path(),
                                      rix::Constants::EventData);
  }
  // The buffer's elements as they are on disk now.
  static nlohmann::json OnDisk() {
    // Starts as an array, not as null, so that an empty journal compares equal to an empty JSON
    // array.
    nlohmann::json out = nlohmann::json::array();
    size_t bad = 0;
    for (const auto& e : rix::EventJournal::ReadFile(JournalFile(), &bad))
      out.push_back(nlohmann::json::parse(e.element));
    // Every test that reads the journal thereby also checks that none of its entries is damaged.
    EXPECT_EQ(bad, 0u);
    return out;
  }
  // The same once what is queued is written.
  nlohmann::json Stored() {
    // The flush changes what is being observed. A test about when the buffer gets written must use
    // OnDisk, since this call would make the missing write itself.
    sender_->FlushBuffer();
    return OnDisk();
  }
  std::set<std::string> StoredIds() {
    std::set<std::string> ids;
    for (const auto& e : Stored()) ids.insert(e["event_id"].get<std::string>());
    return ids;
  }
  std::set<std::string> FailedIds() {
    std::set<std::string> ids;
    for (const auto& e : sender_->FailedEvents()) ids.insert(e->Id);
    return ids;
  }
  // The backend keeps one entry per event id with a count of its arrivals, so a repeated post
  // shows as 2 and an event that never came as 0.
  int ArrivalsOf(const std::string& id) {
    for (const auto& e : server().Events())
      if (e.eventId == id) return e.count;
    return 0;
  }
  // Tells only that no failed event waits for a retry. An event that is posted but not yet
  // answered does not count, so this can hold while a request is on its way.
  bool Idle() { return sender_->FailedEvents().empty(); }

  std::unique_ptr<AnalyticsServerHttpImpl> sender_;
};

TEST_F(HttpSenderTest, LevelSuccessArrivesWithEveryEnvelopeMember) {
  ManualClock clock;
  rix::RixAnalytics* analytics = rix::RixAnalytics::Instance();
  analytics->Init();  // no remote value: the HTTP sender
  ASSERT_TRUE(RunUntil([&] { return EventsOfType("session_start").size() == 1; }));
  analytics->LogLevelEvent(12, rix::LevelStatus::Start);
  // The 42 500 ms between start and success come back below as the duration 42.5 and as the
  // distance between first_event_timestamp and event_timestamp.
  clock.Advance(42'500);
  analytics->LogLevelEvent(12, rix::LevelStatus::Success, {{"hint_used", false}});
  ASSERT_TRUE(RunUntil([&] {
    auto levels = EventsOfType("level_event");
    return levels.size() == 2;
  }));

  nlohmann::json success;
  // The event is picked by its status because the two posts may arrive in either order.
  for (const auto& e : EventsOfType("level_event"))
    if (e["event_data"]["status"] == "1") success = e;
  ASSERT_TRUE(success.is_object());
  std::set<std::string> members;
  for (auto it = success.begin(); it != success.end(); ++it) members.insert(it.key());
  // Comparing the whole set makes an added member fail the test as well as a missing one.
  EXPECT_EQ(members,
            (std::set<std::string>{"event_id", "event_timestamp", "event_type", "user_id",
                                   "first_event_timestamp", "device", "location", "app_info",
                                   "platform", "attribution", "event_data", "user_properties"}));
  EXPECT_EQ(success["device"].size(), 9u);
  EXPECT_EQ(success["location"].size(), 4u);
  EXPECT_EQ(success["app_info"].size(), 5u);
  EXPECT_EQ(success["attribution"].size(), 8u);
  EXPECT_EQ(success["user_properties"].size(), 9u);
  EXPECT_EQ(success["app_info"]["game_id"], "rope-test-game");
  EXPECT_EQ(success["app_info"]["sdk_version"], "3.0.1");
  EXPECT_EQ(success["user_id"], *analytics->UserData->UserId);
  EXPECT_EQ(success["event_timestamp"], clock.now);
  EXPECT_EQ(success["first_event_timestamp"], clock.now - 42'500);
  EXPECT_EQ(success["user_properties"]["session_id"], std::to_string(analytics->GetSessionId()));
  EXPECT_TRUE(success["attribution"]["network"].is_null());
  // All values travel as text: the level 12 becomes "12" and the boolean false becomes "False".
  EXPECT_EQ(success["event_data"], (nlohmann::json{{"level", "12"},
                                                   {"progress", "1"},
                                                   {"duration", "42.5"},
                                                   {"status", "1"},
                                                   {"play_count", "1"},
                                                   {"hint_used", "False"}}));

  // The wire: one encrypted request per event with the agent header.
  auto requests = server().Requests("/analytics/v3");
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) {
    EXPECT_TRUE(r.decrypted);
    EXPECT_TRUE(r.agentOk);
    EXPECT_EQ(r.status, 200);
    // The type marker belongs to the stored form of an event and must not reach the backend.
    EXPECT_FALSE(nlohmann::json::parse(r.text).contains("$type"));
  }
}

TEST_F(HttpSenderTest, SameEventTwiceIsPostedOnce) {
  sender_->Init();
  EventPtr e = Event();
  sender_->Send(e);
  sender_->Send(e);
  ASSERT_TRUE(RunUntil([&] { return log_.Has("Successfully sent analytics event"); }));
  // Leaves time for a wrongly posted second request to arrive before the requests are counted.
  RunFrames(10);
  EXPECT_EQ(AnalyticsRequests(), 1u);
  EXPECT_EQ(ArrivalsOf(e->Id), 1);
  EXPECT_TRUE(log_.Has("[WARN]RIX/Send: Skipping event " + e->Id + " as it was already processed"));
  EXPECT_EQ(sender_->SessionEventCount(), 1u);
}

TEST_F(HttpSenderTest, OfflineThenOnline) {
  sender_->Init();
  SetOnline(false);
  EventPtr e = Event();
  // Without a connection the failure happens inside Send, so the checks that follow need no frame.
  sender_->Send(e);
  EXPECT_TRUE(log_.Has("[WARN]RIX/Send: Not sending Analytics data until the connection is back"));
  EXPECT_TRUE(
      log_.Has("Failed sending analytics event with error: RequestError. Will be "
               "retried at a later time"));
  EXPECT_EQ(FailedIds(), std::set<std::string>{e->Id});
  EXPECT_EQ(StoredIds(), std::set<std::string>{e->Id});  // written at once, not only at pause
  // Long enough for a retry pass to come due. While offline, none is even started, as the absent
  // log line shows.
  RunFor(3);
  EXPECT_EQ(AnalyticsRequests(), 0u);
  EXPECT_FALSE(log_.Has("Retrying"));
  // Not in the session list: the same event may be sent again once online.
  EXPECT_EQ(sender_->SessionEventCount(), 0u);

  SetOnline(true);
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  EXPECT_EQ(log_.Count("[INFO]RIX/RetryFailedEvents: Retrying 1 failed events"), 1u);
  EXPECT_TRUE(log_.Has("Removing previously failed event"));
  EXPECT_EQ(ArrivalsOf(e->Id), 1);
  // Delivery takes the event out of the stored buffer as well as out of the failed list; otherwise
  // the next start would send it again.
  EXPECT_EQ(Stored(), nlohmann::json::array());
  RunFor(8);  // no further pass posts it again
  EXPECT_EQ(ArrivalsOf(e->Id), 1);
  EXPECT_EQ(log_.Count("Retrying"), 1u);
}

TEST_F(HttpSenderTest, RequestFailuresAreRetriedUntilTheyArrive) {
  sender_->Init();
  backend::ReplyRule fail;
  fail.status = 503;
  fail.body = "busy";
  // Two refusals cover the first post and the first retry, so the second retry is the one that
  // succeeds: three posts, two retry passes.
  fail.times = 2;
  server().SetReply("/analytics/v3", fail);
  EventPtr e = Event();
  sender_->Send(e);
  ASSERT_TRUE(RunUntil([&] { return !sender_->FailedEvents().empty(); }));
  EXPECT_EQ(StoredIds(), std::set<std::string>{e->Id});
  // The first pass meets the second 503, the next one gets through.
  ASSERT_TRUE(RunUntil([&] { return Idle(); }, 30, 0.1f));
  EXPECT_EQ(log_.Count("Retrying 1 failed events"), 2u);
  EXPECT_EQ(sender_->FailedEvents().size(), 0u);
  EXPECT_EQ(Stored(), nlohmann::json::array());
  // Every post reached the backend (it records before answering): three arrivals of one id.
  EXPECT_EQ(ArrivalsOf(e->Id), 3);
}

TEST_F(HttpSenderTest, SerializationFailureIsNotRetried) {
  sender_->Init();
  auto bad = std::make_shared<rix::GenericEvent>("bad_text");
  // These bytes are not valid UTF-8, so the event cannot be turned into JSON. Another try would
  // fail in the same way, which is why it leaves both the failed list and the buffer.
  bad->AppendData({"name", std::string("\xff\xfe not UTF-8")});
  sender_->Send(bad);
  ASSERT_TRUE(RunUntil([&] {
    return log_.Has("Failed sending analytics event with error: JSONSerializationError");
  }));
  EXPECT_TRUE(sender_->FailedEvents().empty());
  EXPECT_TRUE(Stored().empty()) << "its own fault: it leaves the buffer";
  RunFor(3);
  EXPECT_EQ(AnalyticsRequests(), 0u);
}

TEST_F(HttpSenderTest, EventCarryingAKeyTwiceIsNotSent) {
  sender_->Init();
  auto twice =
      std::make_shared<rix::GenericEventWithParams>("twice", rix::ExtraParams{{"a", 1}, {"a", 2}});
  sender_->Send(twice);
  // Also not through the manager.
  rix::RixAnalytics* analytics = rix::RixAnalytics::Instance();
  analytics->Init();
  // The extra parameter collides with the level key that the level event sets itself.
  analytics->LogLevelEvent(3, rix::LevelStatus::Start, {{"level", 4}});
  // The arrival of session_start proves that delivery works, so the absence of the other events
  // means that they were held back.
  ASSERT_TRUE(RunUntil([&] { return EventsOfType("session_start").size() == 1; }));
  RunFrames(20);
  EXPECT_TRUE(EventsOfType("twice").empty());
  EXPECT_TRUE(EventsOfType("level_event").empty());
  EXPECT_TRUE(sender_->FailedEvents().empty());
  EXPECT_TRUE(log_.Has("the data key a was appended twice"));
  EXPECT_TRUE(log_.Has("the data key level was appended twice"));
}

TEST_F(HttpSenderTest, PauseStoresThreeAndResumeReloadsThemUnchanged) {
  sender_->Init();
  SetOnline(false);
  ManualClock clock;
  std::vector<EventPtr> events;
  for (int i = 0; i < 3; ++i) {
    events.push_back(Event("level_event_like", i));
    // Spaces the events one second apart, so that the comparison of times after the reload would
    // notice a mixed-up or newly assigned timestamp.
    clock.Advance(1000);
  }
  events.push_back(std::make_shared<rix::LevelEvent>(7, 3, 12.5f, rix::LevelStatus::Fail));
  events.erase(events.begin());  // three events: two generic, one level
  for (auto& e : events) sender_->Send(e);
  ASSERT_EQ(sender_->FailedEvents().size(), 3u);

  sender_->OnApplicationPause(true);
  EXPECT_TRUE(log_.Has("[INFO]RIX/SaveOfflineBuffer: Saving 3 events into offline buffer"));
  // The pause hands the list over to the disk and empties it in memory; the resume rebuilds it
  // from the journal.
  EXPECT_TRUE(sender_->FailedEvents().empty());
  nlohmann::json stored = OnDisk();  // written by the pause itself
  ASSERT_EQ(stored.size(), 3u);
  const std::string raw = rix::EventJournal::ReadFile(JournalFile(), nullptr)[0].element;
  // The type marker has to be the first member of the stored text. This looks at the raw text
  // because parsing into nlohmann::json sorts the members and loses their order.
  EXPECT_EQ(raw.rfind("{\"$type\":", 0), 0u) << raw.substr(0, 40);
  EXPECT_EQ(stored[2]["$type"], "Rix.Analytics.LevelEvent, sdk_analytics");
  EXPECT_EQ(stored[2]["event_type"], "level_event");

  sender_->OnApplicationPause(false);
  EXPECT_TRUE(log_.Has("Loaded 3 failed events from previous session"));
  ASSERT_EQ(sender_->FailedEvents().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sender_->FailedEvents()[i]->Id, events[i]->Id);
    EXPECT_EQ(sender_->FailedEvents()[i]->Time, events[i]->Time);
    EXPECT_EQ(sender_->FailedEvents()[i]->EventType(), events[i]->EventType());
  }
  EXPECT_EQ(OnDisk().size(), 3u);  // they stay stored until delivered

  SetOnline(true);
  ASSERT_TRUE(RunUntil([&] { return Idle(); }, 30, 0.1f));
  for (const auto& e : events) {
    EXPECT_EQ(ArrivalsOf(e->Id), 1);
    bool found = false;
    for (const auto& r : server().Events()) {
      if (r.eventId != e->Id) continue;
      found = true;
      auto j = nlohmann::json::parse(r.json);
      // The backend gets the time at which the event was created, not the time of the delayed
      // delivery.
      EXPECT_EQ(j["event_timestamp"], e->Time);
      EXPECT_EQ(j["event_type"], e->EventType());
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(HttpSenderTest, PauseWithNothingFailedStoresNothing) {
  sender_->Init();
  sender_->OnApplicationPause(true);
  EXPECT_TRUE(log_.Has("Saving 0 events into offline buffer"));
  EXPECT_EQ(OnDisk(), nlohmann::json::array());
  sender_->OnApplicationPause(false);
  EXPECT_TRUE(log_.Has("Loaded 0 failed events from previous session"));
  EXPECT_TRUE(sender_->FailedEvents().empty());
}

TEST_F(HttpSenderTest, AFailureDuringThePauseKeepsTheSavedEvents) {
  sender_->Init();
  SetOnline(false);
  EventPtr a = Event("a"), b = Event("b"), c = Event("c");
  sender_->Send(a);
  sender_->Send(b);
  sender_->OnApplicationPause(true);
  // The event is in neither the emptied list's saved copy nor the journal yet. Rebuilding the list
  // from disk without first making the pending write would lose it.
  sender_->Send(c);  // fails while the list is parked, in the frame of the pause
  // Coming back in the same frame: the pending write is made before the list is rebuilt.
  sender_->OnApplicationPause(false);
  EXPECT_EQ(FailedIds(), (std::set<std::string>{a->Id, b->Id, c->Id}));
  EXPECT_EQ(StoredIds(), (std::set<std::string>{a->Id, b->Id, c->Id}));

  EventPtr d = Event("d");
  sender_->OnApplicationPause(true);
  // Ends the frame of the pause, so that the next failure is handled in a frame of its own.
  RunFrames(1);
  sender_->Send(d);  // a later frame of the background period
  EXPECT_EQ(StoredIds(), (std::set<std::string>{a->Id, b->Id, c->Id, d->Id}));
  // During the pause only the new failure is in memory, while the journal holds it beside the
  // three parked events.
  EXPECT_TRUE(sender_->FailedEvents().size() == 1);
}

TEST_F(HttpSenderTest, ANewProcessFindsFailuresThatArosAfterTheLastPause) {
  sender_->Init();
  SetOnline(false);
  EventPtr a = Event("a");
  sender_->Send(a);
  // No frame has run since Send, so the event reaches the disk only because destroying the sender
  // writes what is queued. The explicit reset also matters for the order: assigning a new sender
  // directly would build it before the old one is gone.
  sender_.reset();  // the process ends without a pause

  sender_ = MakeSender();
  sender_->Init();
  EXPECT_TRUE(log_.Has("Loaded 1 failed events from previous session"));
  EXPECT_EQ(FailedIds(), std::set<std::string>{a->Id});
  SetOnline(true);
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  EXPECT_EQ(ArrivalsOf(a->Id), 1);
  EXPECT_EQ(Stored(), nlohmann::json::array());
}

TEST_F(HttpSenderTest, AFramesEventsAreStoredInOneWriteAtItsEndAndPostedOnceItIsDone) {
  sender_->Init();
  const int64_t before = sender_->BufferWrites();
  std::vector<EventPtr> burst;
  for (int i = 0; i < 50; ++i) {
    burst.push_back(Event("burst", i));
    sender_->Send(burst.back());
  }
  // Send only queues. The 50 events share one write at the end of the frame, and the posts wait
  // for it, so that a process ending in between still has every posted event on disk.
  EXPECT_EQ(sender_->BufferWrites(), before);
  EXPECT_EQ(AnalyticsRequests(), 0u) << "nothing leaves before it is stored";
  RunFrames(1);
  EXPECT_EQ(sender_->BufferWrites(), before + 1);
  EXPECT_EQ(Stored().size(), 50u);
  ASSERT_TRUE(RunUntil([&] { return EventCount() == 50; }));
  for (const auto& e : burst) EXPECT_TRUE(log_.Has("Stored event " + e->Id));
  ASSERT_TRUE(RunUntil([&] { return Stored().empty(); })) << "confirmed events leave the buffer";
  sender_->Send(Event("next frame"));
  RunFrames(1);
  // The first batch and this event make two writes. Removing the 50 confirmed events in between
  // did not add to the count.
  EXPECT_EQ(sender_->BufferWrites(), before + 2);
}

// A batch larger than the posts let out at once goes out as answers come back: never more than
// 32 requests on their way, each event once, the rest counted as pending until posted.
TEST_F(HttpSenderTest, ALargeBatchIsPostedAsAnswersComeBack) {
  sender_->Init();
  std::vector<EventPtr> burst;
  for (int i = 0; i < 150; ++i) {
    burst.push_back(Event("wide", i));
    sender_->Send(burst.back());
  }
  RunFrames(1);
  EXPECT_EQ(sender_->PendingDeliveries(), 150u);
  size_t most = 0;
  ASSERT_TRUE(RunUntil([&] {
    // Samples the number of open requests before each frame and keeps the highest value seen.
    most = std::max(most, platform::HttpClient::Main().InFlight());
    return sender_->DeliveredCount() == 150;
  }));
  EXPECT_LE(most, 32u);
  // Guards the upper limit above: if the samples had never caught a request in flight, that check
  // would prove nothing.
  EXPECT_GT(most, 0u);
  EXPECT_EQ(sender_->PendingDeliveries(), 0u);
  for (const auto& e : burst) EXPECT_EQ(ArrivalsOf(e->Id), 1) << e->Id;
  ASSERT_TRUE(RunUntil([&] { return Stored().empty(); }));
}

TEST_F(HttpSenderTest, QuitWritesTheBuffer) {
  sender_->Init();
  SetOnline(false);
  const int64_t before = sender_->BufferWrites();
  sender_->Send(Event());
  // Reads the file directly, since Stored would flush and hide a missing write. With no frame
  // between Send and the quit, the one write counted below must be the quit's own.
  EXPECT_EQ(OnDisk().size(), 0u) << "waits for the frame's end";
  sender_->OnApplicationQuit(false);
  EXPECT_EQ(sender_->BufferWrites(), before + 1);
  EXPECT_EQ(OnDisk().size(), 1u);
}

TEST_F(HttpSenderTest, AnEventStillOnTheWireAtQuitIsSentByTheNextStart) {
  sender_->Init();
  backend::ReplyRule slow;
  slow.delayMs = 3000;
  // Only the first post is held back for 3 s; the repeated one after the restart is answered
  // normally.
  slow.times = 1;
  server().SetReply("/analytics/v3", slow);
  EventPtr a = Event("a");
  sender_->Send(a);
  RunFrames(3);  // posted, no answer yet
  // The event is on its way and has not failed, so the list is empty although the journal still
  // holds it.
  EXPECT_TRUE(Idle());
  sender_->OnApplicationQuit(true);
  EXPECT_EQ(StoredIds(), std::set<std::string>{a->Id});
  sender_.reset();  // the process ends before the answer

  sender_ = MakeSender();
  sender_->Init();
  EXPECT_EQ(FailedIds(), std::set<std::string>{a->Id});
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));  // resent and answered
  // The backend records a request before it answers, so the first post may count besides the
  // repeated one. Delivery across a restart is at least once, not exactly once.
  EXPECT_GE(ArrivalsOf(a->Id), 1);
  EXPECT_EQ(Stored(), nlohmann::json::array());
}

TEST_F(HttpSenderTest, BadStoredBuffersAreIgnoredWithoutACrash) {
  EventPtr good = Event("good");
  nlohmann::json goodJson = nlohmann::json::parse(good->ToJson(true).dump());
  nlohmann::json wrongTimestamp = goodJson;
  wrongTimestamp["event_timestamp"] = "yesterday";
  // The altered copies get ids of their own, so that they are judged by their wrong members and
  // not dropped as repeats of the good event.
  wrongTimestamp["event_id"] = "other-id";
  nlohmann::json wrongData = goodJson;
  wrongData["event_data"] = {{"n", 1}};
  wrongData["event_id"] = "third-id";
  std::string truncated = nlohmann::json::array({goodJson}).dump();
  // Half of the text is no longer valid JSON, so the whole buffer is refused, not just one
  // element.
  truncated.resize(truncated.size() / 2);
  // A valid array whose only element is a string of 8 388 608 characters: parsing succeeds, and
  // the element is then skipped for its kind.
  std::string huge = "[\"" + std::string(8 << 20, 'x') + "\"]";

  struct Case {
    const char* what;
    std::string stored;
    size_t loaded;  // events in the failed list afterwards
    const char* log;
  };
  const Case cases[] = {
      {"truncated", truncated, 0, "Ignoring unreadable offline buffer"},
      {"an object", R"({"event_id":"x"})", 0, "not a JSON array"},
      {"a number", "42", 0, "not a JSON array"},
      {"empty text", "", 0, "Ignoring unreadable offline buffer"},
      {"wrong member types beside a good event",
       nlohmann::json::array({wrongTimestamp, goodJson, wrongData, 7, nullptr}).dump(), 1,
       "Skipped 2 unreadable events of the offline buffer"},
      {"the same event twice", nlohmann::json::array({goodJson, goodJson}).dump(), 1,
       "Loaded 1 failed events from previous session"},
      {"huge element of the wrong kind", huge, 0, "Skipped 1 unreadable events"},
  };
  SetOnline(false);  // nothing leaves; only loading is looked at
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    // Removes the journal left by the previous case, so that Init has to take the buffer from the
    // preference value, where the whole list is one JSON array.
    std::filesystem::remove(JournalFile());
    rix::PrefsStorage::Instance().SetString(rix::Constants::EventData, c.stored);
    auto sender = MakeSender();
    sender->Init();
    EXPECT_EQ(sender->FailedEvents().size(), c.loaded);
    EXPECT_TRUE(log_.Has(c.log));
    // Later events are stored beside what could be read.
    sender->Send(Event("after"));
    sender->FlushBuffer();
    // The journal now holds the events that could be read plus the new one; the unreadable
    // elements were not carried over.
    EXPECT_EQ(OnDisk().size(), c.loaded + 1);
  }
}

TEST_F(HttpSenderTest, LargeBufferLoads) {
  std::vector<EventPtr> many;
  for (int i = 0; i < 5000; ++i) many.push_back(Event("bulk", i));
  // Stores the buffer as one array in the preferences, the form that Init takes over into the
  // failed list.
  rix::PrefsStorage::Instance().SetString(rix::Constants::EventData,
                                          AnalyticsServerHttpImpl::SerializeBuffer(many));
  SetOnline(false);
  sender_->Init();
  ASSERT_EQ(sender_->FailedEvents().size(), 5000u);
  // Checking the last element shows that the order survived and nothing was cut off. Its number
  // comes back as text, since event data is kept as text.
  EXPECT_EQ(sender_->FailedEvents()[4999]->Id, many[4999]->Id);
  EXPECT_EQ(sender_->FailedEvents()[4999]->EventData.Get("n"), "4999");
}

}  // namespace

namespace {

// Replies that are not the event's fault keep it for the next try: a 200 that is not a sealed
// envelope (a captive portal's page), a sealed reply that is not JSON, and a server error.
TEST_F(HttpSenderTest, AReplyThatDoesNotOpenKeepsTheEventForRetry) {
  struct Case {
    const char* what;
    backend::ReplyRule rule;
    const char* error;
  };
  backend::ReplyRule portal;
  portal.body = "<html><body>Sign in to the hotel Wi-Fi</body></html>";
  portal.mode = backend::ReplyMode::NotBase64;
  backend::ReplyRule wrongKey;
  wrongKey.mode = backend::ReplyMode::WrongKey;
  backend::ReplyRule notJson;
  notJson.body = "this is sealed but is not JSON";
  backend::ReplyRule down;
  down.status = 503;
  down.body = "maintenance";
  const Case cases[] = {
      {"captive portal page", portal, "Exception"},
      {"sealed with another key", wrongKey, "DecryptionError"},
      {"sealed text that is not JSON", notJson, "Exception"},
      {"server error", down, "RequestError"},
  };
  sender_->Init();
  // Takes each case by value because its rule is changed below while the table is constant.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the rule and the recorded events of the previous case, so that the counts below
    // belong to this one.
    server().Reset();
    log_.Clear();
    // One bad reply is enough: the first post meets it, and the retry gets the normal answer.
    c.rule.times = 1;
    server().SetReply("/analytics/v3", c.rule);
    EventPtr e = Event(c.what);
    sender_->Send(e);
    ASSERT_TRUE(RunUntil([&] {
      return log_.Has(std::string("Failed sending analytics event with error: ") + c.error);
    }));
    EXPECT_EQ(FailedIds(), std::set<std::string>{e->Id});
    EXPECT_EQ(StoredIds(), std::set<std::string>{e->Id});
    ASSERT_TRUE(RunUntil([&] { return Idle(); }, 30, 0.1f)) << "the retry goes through";
    // The refused post may have been recorded before its bad reply was sent, so the successful
    // retry can be the second arrival.
    EXPECT_GE(ArrivalsOf(e->Id), 1);
    EXPECT_TRUE(Stored().empty());
  }
}

TEST_F(HttpSenderTest, APayloadKeyThatCannotSealKeepsEveryEventStoredAndSaysSoAtInit) {
  struct Case {
    const char* what;
    std::string key;
    std::string variable;
    const char* problem;
  };
  const Case cases[] = {
      {"too short", "only-sixteen-chr", "", "the payload key is 16 bytes long instead of 32"},
      {"variable unset", "", "RIX_TEST_UNSET_PAYLOAD_KEY_VARIABLE",
       "the variable RIX_TEST_UNSET_PAYLOAD_KEY_VARIABLE that holds the payload key is not set"},
  };
  // A copy, because the settings are replaced in each round and have to be put back afterwards.
  const rix::Settings good = rix::Settings::Instance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    server().Reset();
    rix::Settings s = good;
    s.PayloadKey = c.key;
    s.PayloadKeyEnv = c.variable;
    rix::Settings::Set(s);
    auto sender = MakeSender();
    sender->Init();
    EXPECT_TRUE(log_.Has(std::string("[ERROR]RIX/Init: Analytics events are kept on the device "
                                     "and not sent: ") +
                         c.problem));
    EventPtr e = Event(c.what);
    sender->Send(e);
    // Gives both the first post and a retry time to go out, so that zero requests means the sender
    // holds the event back.
    RunFor(3);
    EXPECT_EQ(AnalyticsRequests(), 0u);
    sender->FlushBuffer();
    bool stored = false;
    // Searches by id, so the check does not depend on what else the journal holds.
    for (const auto& j : OnDisk()) stored |= j["event_id"] == e->Id;
    EXPECT_TRUE(stored);
    // The old sender must be gone before its successor loads the same journal, as with a real
    // restart.
    sender.reset();

    // Fixed: the next start sends what was kept.
    rix::Settings::Set(good);
    sender = MakeSender();
    sender->Init();
    // At least once: a post that outlived its time under load is posted again.
    ASSERT_TRUE(RunUntil([&] { return ArrivalsOf(e->Id) >= 1; }, 120, 0.1f));
    // The next case counts requests from zero: none of this one may still be on its way, nor
    // kept to be sent again by the next start.
    ASSERT_TRUE(RunUntil(
        [&] {
          // Flushing inside the condition writes removals that are still queued; without it the
          // file could go on showing events that are already confirmed.
          sender->FlushBuffer();
          return OnDisk().empty() && platform::HttpClient::Main().InFlight() == 0;
        },
        120, 0.1f));
  }
}

}  // namespace

// The buffer element is written straight into text: it must be the tree's dump byte for byte,
// for any text in any place (escapes, every control character, multi-byte and boundary
// characters), and fall back to the tree's replacement for text that is not valid UTF-8.
struct ElementTextCase {
  // Becomes part of the test's name, for which GoogleTest accepts only letters, digits and
  // underscores, and it must be unique in the suite.
  std::string name;
  std::string text;
};

class ElementText : public ::testing::TestWithParam<ElementTextCase> {};

// Puts the same text into many places of one event, as key, value and envelope member, because the
// direct writer must escape it correctly in each of them. The tree's dump serves as the reference.
TEST_P(ElementText, IsTheTreesDumpByteForByte) {
  const std::string& t = GetParam().text;
  rix::GenericEvent e("tap");
  // A negative number and the largest 64-bit one test the sign and the full length of the number
  // output.
  e.Time = -1;
  e.FirstEventTimestamp = std::numeric_limits<int64_t>::max();
  e.AppendData({"plain", std::string("x")});
  // For the empty text a named key is used, so there the empty string is tried as a value only.
  e.AppendData({t.empty() ? std::string("empty key") : t, t});
  // Unset optionals, here and in the members below, bring the output for absent values into the
  // comparison.
  e.EventData.Set("absent", std::nullopt);
  e.UserProperties.Set("prop", t);
  e.UserId = t;
  e.Device.Carrier = t;
  e.Device.Locale = std::nullopt;
  e.Location.City = t;
  e.App.Id = t;
  e.Attribution.Campaign = t;
  e.Platform = std::nullopt;
  // Compact output without ASCII escaping leaves multi-byte characters as they are. The replace
  // handler puts U+FFFD in place of invalid bytes, where the default handler would throw.
  const std::string tree =
      e.ToJson(true).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  EXPECT_EQ(AnalyticsServerHttpImpl::SerializeElement(e), tree);
  // And what it reads back as writes the same text again.
  EXPECT_EQ(AnalyticsServerHttpImpl::SerializeElement(
                *rix::EventBase::FromJson(nlohmann::ordered_json::parse(tree))),
            tree);
}

std::string AllControlCharacters() {
  std::string s;
  // Counts from 0, so the text also contains a zero byte, which would end a plain C string. The
  // appended 0x7f is a control character too, but one that JSON does not require to be escaped.
  for (int c = 0; c < 0x20; ++c) s += static_cast<char>(c);
  return s + "\x7f";
}

// The texts down to the boundaries row are valid UTF-8 and must pass through unchanged apart from
// JSON escapes. Those from the overlong row on are each invalid in a different way and exercise
// the replacement.
INSTANTIATE_TEST_SUITE_P(
    Texts, ElementText,
    ::testing::Values(ElementTextCase{"empty", ""}, ElementTextCase{"plain", "level 12 won"},
                      ElementTextCase{"quote_and_backslash", "say \"hi\" \\ C:\\path /slash"},
                      ElementTextCase{"control_characters", AllControlCharacters()},
                      ElementTextCase{"two_three_four_bytes", "é ✓ 😀 ünï"},
                      ElementTextCase{"boundaries",
                                      "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf "
                                      "\xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 "
                                      "\xf4\x8f\xbf\xbf"},
                      ElementTextCase{"overlong", "a\xc0\xaf b"},
                      ElementTextCase{"overlong_three", "\xe0\x80\xaf"},
                      ElementTextCase{"surrogate", "\xed\xa0\x80"},
                      ElementTextCase{"above_max", "\xf4\x90\x80\x80"},
                      ElementTextCase{"lone_continuation", "x\x80y"},
                      ElementTextCase{"cut_short", "ok \xe2\x82"},
                      ElementTextCase{"not_a_lead", "\xf5\x80\x80\x80 \xff"}),
    [](const auto& info) { return info.param.name; });
