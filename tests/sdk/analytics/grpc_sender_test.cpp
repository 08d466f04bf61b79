// The gRPC sender against the backend's real tracker over TLS. Retry waits and the breaker's
// window run on a manual clock, so a 20-second outage takes well under a second; engine time
// drives the offline routine.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/storage/preference_store.h"
#include "sdk/analytics/analytics_server_grpc.h"
#include "sdk/analytics/events.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/core/constants.h"
#include "sdk/net/base64.h"
#include "tests/sdk/analytics/analytics_env.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::PlayerPrefs;
using rix::AnalyticsServergRPCImpl;

constexpr const char* kTrack = "/analyticspb.Tracker/Track";
constexpr const char* kTrackAll = "/analyticspb.Tracker/TrackAll";
constexpr const char* kKey = rix::Constants::EventDatagRPC;

backend::ServerOptions WithTracker() {
  backend::ServerOptions o;
  o.trackerPort = 0;
  return o;
}

backend::TrackerFault Down(int times = 0) {
  backend::TrackerFault f;
  f.status = 14;
  f.message = "tracker told to fail";
  f.times = times;
  return f;
}

class GrpcSenderTest : public analyticstest::AnalyticsBackendTest {
 protected:
  GrpcSenderTest() : AnalyticsBackendTest(WithTracker()) {
    rix::Settings s = rix::Settings::Instance();
    s.TrackerHost = "127.0.0.1";
    s.TrackerPort = tracker().Port();
    rix::Settings::Set(s);
  }

  backend::Tracker& tracker() { return *server().GrpcTracker(); }

  std::unique_ptr<AnalyticsServergRPCImpl> NewSender(
      std::chrono::milliseconds deadline =
          std::chrono::seconds(AnalyticsServergRPCImpl::gRPCDeadline)) {
    AnalyticsServergRPCImpl::Options o = AnalyticsServergRPCImpl::Options::FromSettings();
    o.clock = clock_;
    o.deadline = deadline;
    return std::make_unique<AnalyticsServergRPCImpl>(o);
  }

  static std::shared_ptr<rix::EventBase> NewEvent(int level = 7) {
    return std::make_shared<rix::LevelEvent>(level, 3, 12.5f, rix::LevelStatus::Success);
  }

  // Real time until the deliveries started by the last step have either ended or reached their
  // next wait (`waiting` timers pending).
  void Settle(AnalyticsServergRPCImpl& sender, size_t waiting) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      const size_t flying = sender.DeliveriesInFlight();
      if (flying == 0 || (clock_->PendingTimers() >= waiting && flying == waiting)) return;
      std::this_thread::sleep_for(1ms);
    }
    FAIL() << "deliveries did not settle";
  }
  // Moves the retry clock in 3-second steps, settling after each.
  void Step(AnalyticsServergRPCImpl& sender, int steps = 1, size_t waiting = 1) {
    for (int i = 0; i < steps; ++i) {
      clock_->Advance(3s);
      Settle(sender, waiting);
    }
  }

  std::vector<analyticspb::Event> Received(const char* path) {
    std::vector<analyticspb::Event> out;
    for (const auto& r : server().Requests(path)) {
      if (r.status != 0) continue;
      if (std::string(path) == kTrack) {
        analyticspb::Event e;
        EXPECT_TRUE(e.ParseFromString(rix::Base64::Decode(r.body)));
        out.push_back(e);
      } else {
        analyticspb::Events all;
        EXPECT_TRUE(all.ParseFromString(rix::Base64::Decode(r.body)));
        for (const auto& e : all.events()) out.push_back(e);
      }
    }
    return out;
  }
  int Arrivals(const std::string& id) {
    for (const auto& e : server().Events())
      if (e.eventId == id) return e.count;
    return 0;
  }
  // What the buffer holds on disk, oldest first, once what is queued for it is written.
  std::vector<std::string> StoredIds(AnalyticsServergRPCImpl& sender) {
    EXPECT_TRUE(sender.FlushBuffer());
    size_t bad = 0;
    std::vector<std::string> ids;
    for (const auto& e : rix::EventJournal::ReadFile(
             rix::EventJournal::FileFor(PlayerPrefs::Store().Path(), kKey), &bad))
      ids.push_back(e.id);
    EXPECT_EQ(bad, 0u);
    return ids;
  }
  // The delivery story told by the log, one word per line about a call.
  std::vector<std::string> Story() {
    std::vector<std::string> out;
    const std::string rpc = "RPC: Exception: ", retrying = " - Retrying ";
    for (const auto& line : log_.Lines()) {
      const size_t at = line.find(rpc), retry = line.rfind(retrying);
      if (at != std::string::npos && retry != std::string::npos) {
        const size_t name = at + rpc.size();
        out.push_back(line.substr(name, line.find(' ', name) - name) + " " +
                      line.substr(retry + retrying.size()));
      } else if (line.find("RPC: Exception: The circuit is now open") != std::string::npos) {
        out.push_back("refused");
      } else if (line.find("RPC: Half-open: Next call decides if we continue") !=
                 std::string::npos) {
        out.push_back("half-open");
      } else if (line.find("RPC: Closing the circuit") != std::string::npos) {
        out.push_back("close");
      } else if (line.find("RPC: Sent! Response: True") != std::string::npos) {
        out.push_back("sent");
      }
    }
    return out;
  }

  std::shared_ptr<rix::ManualClock> clock_ = std::make_shared<rix::ManualClock>();
};

TEST_F(GrpcSenderTest, ALevelSuccessThroughTheAnalyticsManagerArrivesAsTheMappedEvent) {
  FetchConfig({{"server_implementation_protocol", "1"}});
  rix::RixAnalytics* analytics = rix::RixAnalytics::Instance();
  ASSERT_NE(analytics, nullptr);
  analytics->Init();
  auto* sender = dynamic_cast<AnalyticsServergRPCImpl*>(analytics->AnalyticsServer.get());
  ASSERT_NE(sender, nullptr);
  analytics->LogLevelEvent(12, rix::LevelStatus::Start);
  analytics->LogLevelEvent(12, rix::LevelStatus::Success);
  ASSERT_TRUE(RunUntil([&] { return EventsOfType("level_event").size() == 2; }));
  ASSERT_TRUE(sender->WaitIdle(10s));
  EXPECT_EQ(AnalyticsRequests(), 0u) << "the HTTP sender was used";

  const analyticspb::Event* level = nullptr;
  const auto received = Received(kTrack);
  for (const auto& e : received)
    if (e.type() == "level_event" && e.eventdata().at("status") == "1") level = &e;
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->userid(), rix::TextOrEmpty(analytics->UserData->UserId));
  EXPECT_EQ(level->platform(), rix::TextOrEmpty(rix::EventBase().Platform));
  EXPECT_FALSE(level->platform().empty());
  EXPECT_EQ(level->eventdata().at("level"), "12");
  EXPECT_EQ(level->eventdata().at("progress"), level->eventdata().at("play_count"));
  ASSERT_EQ(level->userproperties().count("advertising_id"), 1u);
  EXPECT_EQ(level->userproperties().at("advertising_id"), "");
  EXPECT_EQ(level->userproperties().at("is_lat"), "0");
  EXPECT_EQ(level->userproperties().at("session_id"), std::to_string(analytics->GetSessionId()));
  ASSERT_TRUE(level->has_attribution());
  EXPECT_EQ(level->attribution().ByteSizeLong(), 0u);
  EXPECT_EQ(level->appinfo().sdkversion(), "3.0.1");
  EXPECT_EQ(level->appinfo().gameid(), "rope-test-game");
  EXPECT_EQ(level->device().ipaddress(), "");
  EXPECT_TRUE(level->has_location());
  EXPECT_EQ(level->location().country(), "");
  // Both timestamps in milliseconds since 1970.
  EXPECT_GT(level->timestamp(), 1'000'000'000'000);
  EXPECT_LT(level->timestamp(), 10'000'000'000'000);
  EXPECT_LE(static_cast<int64_t>(level->firsteventtimestamp()), level->timestamp());
  EXPECT_GT(level->firsteventtimestamp(), 1'000'000'000'000u);
  EXPECT_EQ(Arrivals(level->id()), 1);
  EXPECT_TRUE(log_.Has("RPC: Sent! Response: True"));
}

TEST_F(GrpcSenderTest, TheTrackerDownForTwentySecondsThenBack) {
  auto sender = NewSender();
  sender->Init();
  tracker().Stop();
  auto event = NewEvent();
  sender->Send(event);
  Settle(*sender, 1);  // t = 0: first attempt failed
  EXPECT_EQ(StoredIds(*sender), std::vector<std::string>{event->Id}) << "not stored at the failure";
  Step(*sender, 2);  // t = 6: third failure opens the circuit
  RunFor(10.5f);     // the offline routine's own pass
  EXPECT_TRUE(log_.Has("Found 1 failed events. Saving..."));
  Step(*sender, 4);  // t = 18
  ASSERT_EQ(sender->FailedEvents().size(), 1u);
  EXPECT_EQ(log_.Count("Added failed event " + event->Id), 1u);

  clock_->Advance(2s);  // t = 20: the tracker is back
  tracker().Start();
  ASSERT_TRUE(sender->Channel()->WaitForConnected(std::chrono::system_clock::now() + 10s));
  clock_->Advance(1s);  // t = 21: still refused by the open circuit
  Settle(*sender, 1);
  Step(*sender, 1, 0);  // t = 24: the half-open trial goes through

  EXPECT_EQ(Story(),
            (std::vector<std::string>{"Unavailable 1", "Unavailable 2", "Unavailable 3", "refused",
                                      "half-open", "Unavailable 5", "refused", "half-open",
                                      "Unavailable 7", "refused", "half-open", "close", "sent"}));
  EXPECT_TRUE(log_.Has("[WARN]RIX/Send: RPC: Exception: Unavailable - "));
  EXPECT_EQ(Arrivals(event->Id), 1);
  EXPECT_EQ(Received(kTrack).size(), 1u);
  EXPECT_TRUE(sender->FailedEvents().empty());
  EXPECT_FALSE(PlayerPrefs::HasKey(kKey)) << "the emptied list is written at once";
  const size_t passes = log_.Count("Running offline events logic... Connection: True");
  const size_t found = log_.Count("Found 1 failed events");
  RunFor(10.5f);
  EXPECT_EQ(log_.Count("Running offline events logic... Connection: True"), passes + 1);
  EXPECT_EQ(log_.Count("Found 1 failed events"), found);
  EXPECT_FALSE(PlayerPrefs::HasKey(kKey));
  EXPECT_EQ(sender->DeliveriesInFlight(), 0u);
}

TEST_F(GrpcSenderTest, ThreeStoredEventsGoOutInOneTrackAllAtInit) {
  std::vector<analyticspb::Event> stored;
  for (int i = 0; i < 3; ++i) stored.push_back(rix::ToTrackerEvent(*NewEvent(i)));
  PlayerPrefs::SetString(kKey, rix::TrackerEventsToJson(stored).dump());
  auto sender = NewSender();
  sender->Init();
  EXPECT_FALSE(PlayerPrefs::HasKey(kKey)) << "the key is deleted once loaded";
  ASSERT_TRUE(sender->WaitIdle(10s));
  EXPECT_TRUE(
      log_.Has("[INFO]RIX/LoadOfflineEvents: Loaded 3 in failed requests from offline buffer"));
  EXPECT_TRUE(log_.Has("Sending 3 failed events on Init"));
  EXPECT_TRUE(log_.Has("RPC: Sending 3 events"));
  EXPECT_TRUE(log_.Has("RPC: Sent All!"));
  EXPECT_LT(log_.IndexOf("Loaded 3"), log_.IndexOf("Sending 3 failed events on Init"));
  ASSERT_EQ(server().Requests(kTrackAll).size(), 1u);
  EXPECT_TRUE(server().Requests(kTrack).empty());
  const auto received = Received(kTrackAll);
  ASSERT_EQ(received.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(received[i].id(), stored[i].id()) << "order kept";
    EXPECT_EQ(Arrivals(stored[i].id()), 1);
  }
  EXPECT_TRUE(sender->FailedEvents().empty());
}

TEST_F(GrpcSenderTest, TheSameEventSentTwiceIsDeliveredOnceAndTheSecondSendSaysNothing) {
  auto sender = NewSender();
  sender->Init();
  auto event = NewEvent();
  sender->Send(event);
  ASSERT_TRUE(sender->WaitIdle(10s));
  const size_t lines = log_.Lines().size();
  sender->Send(event);
  sender->Send(std::make_shared<rix::LevelEvent>(static_cast<const rix::LevelEvent&>(*event)));
  ASSERT_TRUE(sender->WaitIdle(10s));
  EXPECT_EQ(log_.Lines().size(), lines);
  EXPECT_EQ(Arrivals(event->Id), 1);
  EXPECT_EQ(server().Requests(kTrack).size(), 1u);

  // An event carrying a data key twice is refused.
  auto broken = NewEvent();
  broken->AppendData(rix::EventParameter("level", 3));
  sender->Send(broken);
  ASSERT_TRUE(sender->WaitIdle(10s));
  EXPECT_EQ(Arrivals(broken->Id), 0);
}

TEST_F(GrpcSenderTest, AnEventIsStoredFromItsSendUntilItIsConfirmedAndAtQuit) {
  auto sender = NewSender();
  sender->Init();
  tracker().SetFault(Down());
  auto a = NewEvent(1), b = NewEvent(2);
  sender->Send(a);
  EXPECT_EQ(StoredIds(*sender), std::vector<std::string>{a->Id}) << "stored before any call";
  Settle(*sender, 1);
  EXPECT_EQ(StoredIds(*sender), std::vector<std::string>{a->Id});
  sender->Send(b);
  Settle(*sender, 2);
  EXPECT_EQ(StoredIds(*sender), (std::vector<std::string>{a->Id, b->Id}));
  EXPECT_LT(log_.IndexOf("Added failed event " + a->Id),
            log_.IndexOf("Added failed event " + b->Id));

  tracker().ClearFault();
  clock_->Advance(3s);
  Settle(*sender, 0);
  EXPECT_TRUE(StoredIds(*sender).empty());
  EXPECT_FALSE(PlayerPrefs::HasKey(kKey));

  // Quit: retry loops end and what is not confirmed stays stored.
  tracker().SetFault(Down());
  auto c = NewEvent(3);
  sender->Send(c);
  Settle(*sender, 1);
  sender->OnApplicationQuit(true);
  EXPECT_EQ(sender->DeliveriesInFlight(), 0u);
  EXPECT_EQ(clock_->PendingTimers(), 0u);
  EXPECT_EQ(StoredIds(*sender), std::vector<std::string>{c->Id});

  // A send after quit gets a new cancellation source.
  tracker().ClearFault();
  auto d = NewEvent(4);
  sender->Send(d);
  ASSERT_TRUE(sender->WaitIdle(10s));
  EXPECT_EQ(Arrivals(d->Id), 1);
  EXPECT_EQ(Arrivals(c->Id), 0) << "a cancelled delivery went on";
}

TEST_F(GrpcSenderTest, AnUnreadableBufferIsIgnoredAtInitAndTheSenderStillWorks) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const char* wrongType =
      R"([{"ID":"x","Type":"level_event","Timestamp":"soon","UserID":"u","Platform":"android"}])";
  for (const std::string& text : std::vector<std::string>{
           "[{\"ID\":\"trunc", "{\"ID\":\"not-an-array\"}", "[1,2,3]", wrongType, deep, ""}) {
    SCOPED_TRACE(text.substr(0, 40));
    log_.Clear();
    PlayerPrefs::SetString(kKey, text);
    auto sender = NewSender();
    sender->Init();
    EXPECT_FALSE(log_.Has("in failed requests from offline buffer"));
    EXPECT_FALSE(log_.Has("failed events on Init"));
    EXPECT_FALSE(PlayerPrefs::HasKey(kKey)) << "the routine's first pass deletes it";
    auto event = NewEvent();
    sender->Send(event);
    ASSERT_TRUE(sender->WaitIdle(10s));
    EXPECT_EQ(Arrivals(event->Id), 1);
  }
  EXPECT_TRUE(server().Requests(kTrackAll).empty());
}

TEST_F(GrpcSenderTest, AHugeBufferGoesOutInTrackAllCallsTheTrackerAccepts) {
  std::vector<analyticspb::Event> stored;
  for (int i = 0; i < 6000; ++i) {
    analyticspb::Event e = rix::ToTrackerEvent(*NewEvent(i));
    (*e.mutable_eventdata())["padding"] = std::string(600, 'p');
    stored.push_back(std::move(e));
  }
  const std::string text = rix::TrackerEventsToJson(stored).dump();
  ASSERT_GT(text.size(), 4u << 20) << "must exceed the tracker's 4 MiB message limit";
  PlayerPrefs::SetString(kKey, text);
  // A 1 MiB call that the tracker records took over the product's 5 s deadline under the
  // sanitizers on a loaded machine, and the retry waits on the test's clock, which stands still:
  // this test is about how the buffer is cut, so no call may run out of time.
  auto sender = NewSender(180s);
  sender->Init();
  // Some 13 s under the sanitizers alone and over 30 s beside a parallel suite: a wide margin.
  ASSERT_TRUE(sender->WaitIdle(240s));
  const auto calls = server().Requests(kTrackAll);
  EXPECT_GT(calls.size(), 4u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.status, 0);
    EXPECT_LE(rix::Base64::Decode(c.body).size(), (1u << 20) + 8192);
  }
  const auto events = server().Events();
  ASSERT_EQ(events.size(), stored.size());
  for (const auto& e : events) EXPECT_EQ(e.count, 1);
  EXPECT_TRUE(sender->FailedEvents().empty());
}

// The one test on real time: gRPC deadlines are wall-clock (1 s here, 5 s in the product).
TEST_F(GrpcSenderTest, ADeadlinePastIsRetriedAndAReplyLostOnTheWayBackArrivesTwice) {
  auto sender = NewSender(1s);
  sender->Init();
  backend::TrackerFault hang;
  hang.kind = backend::TrackerFault::Kind::Hang;
  hang.record = true;  // the tracker took the event, its answer never came back
  hang.times = 1;
  tracker().SetFault(hang);
  auto event = NewEvent();
  sender->Send(event);
  Settle(*sender, 1);
  EXPECT_EQ(Story(), std::vector<std::string>{"DeadlineExceeded 1"});
  EXPECT_EQ(sender->FailedEvents().size(), 1u);
  Step(*sender, 1, 0);
  EXPECT_EQ(Story(), (std::vector<std::string>{"DeadlineExceeded 1", "sent"}));
  // At-least-once: the retry after a lost reply is a second arrival of the same event id.
  EXPECT_EQ(Arrivals(event->Id), 2);
  EXPECT_TRUE(sender->FailedEvents().empty());
}

TEST_F(GrpcSenderTest, CancelEndsTheRetryLoopsOfItsKindOnly) {
  std::vector<analyticspb::Event> stored = {rix::ToTrackerEvent(*NewEvent(1))};
  PlayerPrefs::SetString(kKey, rix::TrackerEventsToJson(stored).dump());
  tracker().SetFault(Down());
  auto sender = NewSender();
  sender->Init();
  auto single = NewEvent(2);
  sender->Send(single);
  Settle(*sender, 2);
  ASSERT_EQ(sender->FailedEvents().size(), 2u);

  sender->Cancel();
  EXPECT_EQ(sender->DeliveriesInFlight(), 1u) << "the batch must keep retrying";
  sender->CancelSendAll();
  EXPECT_EQ(sender->DeliveriesInFlight(), 0u);
  EXPECT_EQ(clock_->PendingTimers(), 0u);
  EXPECT_EQ(StoredIds(*sender).size(), 2u) << "cancelled, not delivered: they stay stored";

  tracker().ClearFault();
  auto next = NewEvent(3);
  sender->Send(next);
  ASSERT_TRUE(sender->WaitIdle(10s));
  EXPECT_EQ(Arrivals(next->Id), 1);
  EXPECT_EQ(Arrivals(single->Id), 0);
}

TEST_F(GrpcSenderTest, ManyEventsAtOnceThroughFailuresAllArrive) {
  auto sender = NewSender();
  sender->Init();
  tracker().SetFault(Down(20));
  std::vector<std::shared_ptr<rix::EventBase>> events;
  for (int i = 0; i < 300; ++i) {
    events.push_back(NewEvent(i));
    sender->Send(events.back());
  }
  // However the first calls and the breaker's trials interleave, time runs on until all are in.
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (sender->DeliveriesInFlight() > 0 && std::chrono::steady_clock::now() < end) {
    clock_->Advance(1s);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(sender->WaitIdle(10s));
  // At least once: time runs far faster here than the calls do, so on a slow machine a call the
  // tracker took can still count as expired and be sent again; the tracker counts by event id.
  for (const auto& e : events) EXPECT_GE(Arrivals(e->Id), 1);
  EXPECT_TRUE(sender->FailedEvents().empty());
  EXPECT_FALSE(PlayerPrefs::HasKey(kKey));
  EXPECT_GE(log_.Count("Added failed event "), 1u);
}

// What a start finds stored stays stored until a call for it succeeded: a process that dies
// while re-sending it loses nothing.
TEST_F(GrpcSenderTest, TheRestoreAtStartKeepsTheBufferUntilEachEventIsConfirmed) {
  std::vector<std::string> ids;
  {
    tracker().SetFault(Down());
    auto first = NewSender();
    first->Init();
    for (int i = 0; i < 3; ++i) {
      auto e = NewEvent(i);
      ids.push_back(e->Id);
      first->Send(e);
    }
    Settle(*first, 3);
  }
  {
    auto second = NewSender();  // the tracker still fails
    second->Init();
    EXPECT_TRUE(log_.Has("Sending 3 failed events on Init"));
    Settle(*second, 1);
    EXPECT_EQ(StoredIds(*second), ids) << "a failed re-send must not empty the buffer";
  }
  tracker().ClearFault();
  auto third = NewSender();
  third->Init();
  ASSERT_TRUE(third->WaitIdle(10s));
  for (const auto& id : ids) EXPECT_EQ(Arrivals(id), 1) << id;
  EXPECT_TRUE(StoredIds(*third).empty());
}

// A sender destroyed while its calls hang and its retries wait ends every call before the
// library goes: under the sanitizers this is where completions used to outlive their objects.
TEST_F(GrpcSenderTest, SendersDestroyedWithCallsInFlightLeaveNothingBehind) {
  backend::TrackerFault hang;
  hang.kind = backend::TrackerFault::Kind::Hang;
  tracker().SetFault(hang);
  std::vector<std::string> ids;
  for (int round = 0; round < 8; ++round) {
    auto sender = NewSender();
    sender->Init();
    for (int i = 0; i < 10; ++i) {
      auto e = NewEvent(i);
      ids.push_back(e->Id);
      sender->Send(e);
    }
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
  }  // each destroyed here, calls outstanding
  tracker().ClearFault();
  auto sender = NewSender();
  sender->Init();
  ASSERT_TRUE(sender->WaitIdle(30s));
  for (const auto& id : ids) EXPECT_GE(Arrivals(id), 1) << id << " lost";
}

}  // namespace
