#pragma once
// The gRPC sender: each event becomes an analyticspb::Event delivered with Tracker.Track; the
// events kept from an earlier run go out together with Tracker.TrackAll.
//
// Delivery: every error is followed by a 3 s wait and a new attempt, without limit, until a call
// succeeds or the delivery's cancellation source is cancelled (Cancel, CancelSendAll, quit). All
// calls pass one shared circuit breaker (3 failures in a row open it for 5 s). An event whose
// call failed (a gRPC status, or the open circuit's refusal) waits in the failed list (once per
// event id) until a call for it succeeds.
//
// Offline buffer (write-ahead): an event is in the journal of "RIX.EventData.gRPC" (EventJournal,
// elements as TrackerEventToJson) before its first call leaves, and leaves it only when a call
// for it succeeded. Init takes in what is stored (an earlier version's array under the key too)
// and sends it with TrackAll, keeping it stored until it is confirmed; so a killed process loses
// no event that was stored, and the worst case is a duplicate (the tracker counts by event id).
//
// Lifetime: calls run on a completion queue drained by a thread of the sender's own, and the
// sender holds its own reference on the gRPC library. The destructor ends every delivery, drains
// and shuts the queue, then drops the stub, the channel and finally the library with a blocking
// shutdown, so no completion or library thread outlives it.
//
// Threads: Init, Send and the offline routine run on the main thread; deliveries start on the
// journal's thread once their events are written, calls complete on the queue's thread and
// retries run on the retry clock's. The failed list has a lock of its own; the session list is
// main-thread only.
#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics/analytics.pb.h"
#include "platform/engine/routine.h"
#include "sdk/analytics/analytics_grpc_mapping.h"
#include "sdk/analytics/analytics_server.h"
#include "sdk/analytics/event_base.h"
#include "sdk/analytics/event_journal.h"
#include "sdk/analytics/retry_policy.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace rix {

// A call that ended with a gRPC status other than OK. what() reads
// Status(StatusCode="Unavailable", Detail="failed to connect to all addresses").
class RpcException : public std::runtime_error {
 public:
  RpcException(int statusCode, std::string detail);
  int StatusCode() const { return code_; }
  // "Unavailable", "DeadlineExceeded", ...
  const char* StatusCodeName() const { return NameOf(code_); }
  const std::string& Detail() const { return detail_; }
  static const char* NameOf(int statusCode);

 private:
  int code_;
  std::string detail_;
};

class AnalyticsServergRPCImpl final : public IAnalyticsServer {
 public:
  static constexpr int CircuitBreakerThreshold = 3;  // failures
  static constexpr int RetryWaitTime = 3;            // seconds
  static constexpr int CircutBreakerTime = 5;        // seconds
  static constexpr int gRPCDeadline = 5;             // seconds

  struct Options {
    std::string host;  // the tracker's host name or address
    int port = 443;
    std::string rootCertFile;  // PEM roots; empty: the system roots
    // The time of retry waits and of the breaker's open window; null: the steady clock.
    std::shared_ptr<PolicyClock> clock;
    // Per call, on the real clock (gRPC deadlines are wall-clock).
    std::chrono::milliseconds deadline{gRPCDeadline * 1000};
    // TrackAll calls are cut so that none carries more than this many message bytes (the
    // tracker refuses messages over 4 MiB); a single larger event still goes alone.
    size_t maxBatchBytes = 1u << 20;
    // Calls on the channel at once; more wait for a free slot.
    size_t maxCallsInFlight = 64;
    // false: deliveries start at once and nothing is stored (the cost baseline of the
    // benchmarks; never in the app).
    bool writeAhead = true;
    // The buffer; null: the journal of "RIX.EventData.gRPC" beside the preference store.
    std::shared_ptr<OfflineEventStore> store;
    size_t bufferCapacity = EventJournal::DefaultCapacity;

    // Host, port and roots from the SDK settings (TrackerHost, TrackerPort, RootCertFile).
    static Options FromSettings();
  };

  AnalyticsServergRPCImpl();  // Options::FromSettings()
  explicit AnalyticsServergRPCImpl(Options options);
  // Cancels every delivery, cuts calls in flight short, waits for them to end and shuts gRPC
  // down (see above). Main thread.
  ~AnalyticsServergRPCImpl() override;
  AnalyticsServergRPCImpl(const AnalyticsServergRPCImpl&) = delete;
  AnalyticsServergRPCImpl& operator=(const AnalyticsServergRPCImpl&) = delete;

  void Init() override;
  // true: what is queued for the buffer is written before this returns.
  void OnApplicationPause(bool pause) override;
  // Cancels both sources (every retry loop ends) and writes what is queued for the buffer.
  void OnApplicationQuit(bool forReal) override;
  // Maps the event and starts its delivery; a second send of the same event id does nothing.
  void Send(EventPtr item) override;

  // Delivers `events` with TrackAll (several calls when they exceed maxBatchBytes). An empty
  // list sends nothing.
  void SendAll(std::vector<analyticspb::Event> events);
  // Cancels the single-send source / the batch source; the next delivery gets a new one.
  void Cancel();
  void CancelSendAll();

  // A copy of the failed list, in the order events were added.
  std::vector<analyticspb::Event> FailedEvents() const;
  // The ids in the offline buffer, oldest first.
  std::vector<std::string> StoredIds() const;
  // Blocks until what is queued for the buffer is written. False when the disk refused it.
  bool FlushBuffer();
  // Deliveries that have not ended (succeeded or cancelled), from their Send on.
  size_t DeliveriesInFlight() const;
  size_t PendingDeliveries() const override;
  // Blocks until no delivery runs, at most `timeout`. False on timeout.
  bool WaitIdle(std::chrono::milliseconds timeout) const;
  // The channel to the tracker (null before Init).
  std::shared_ptr<grpc::Channel> Channel() const;

 private:
  struct Impl;
  // Mirrors the failed list into storage every 10 s (real time), the first pass at once.
  static platform::Routine OfflineEventsRoutine(Impl* impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace rix
