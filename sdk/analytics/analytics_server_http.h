#pragma once
// AnalyticsServerHttpImpl: delivers events one per request to the analytics service ("/v3")
// through the request runner. Events that fail for lack of a connection or because the request
// failed wait in a failed list that a routine retries for the life of the app.
//
// Offline buffer (write-ahead): the events of a frame are handed together to the journal of
// "RIX.EventData" (EventJournal; elements as in the stored array, "$type" first) at the frame's
// end and posted once that write is done, at most 32 posts out at once; an event leaves the buffer
// only when its post was answered with success, or when it cannot be serialised (its own fault).
// Any other failure (no connection, a status, a reply that does not open as a sealed envelope)
// keeps it for retry. A pause writes what is queued and empties the failed list; the return
// rebuilds it from the buffer. A payload key that cannot seal keeps every event stored, unsent,
// with an error at Init.
//
// Main thread only: sends, runner callbacks and the retry routine all run there; the journal
// makes the stored texts and writes them on a thread of its own (a sent event is not changed).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/engine/routine.h"
#include "sdk/analytics/analytics_server.h"
#include "sdk/analytics/event_base.h"
#include "sdk/analytics/event_journal.h"
#include "sdk/core/wire_json.h"
#include "sdk/net/errors.h"

namespace rix {

// Reply of the analytics path; its value is not looked at.
struct PushBatchResponse {
  bool Ok = false;  // "ok"
};
void to_json(WireJson& j, const PushBatchResponse& r);
void from_json(const nlohmann::json& j, PushBatchResponse& r);

// A batch body ({"data": [...]}); nothing sends it, the backend accepts it.
struct PushBatchRequest {
  std::vector<EventPtr> Data;  // "data"
};
void to_json(WireJson& j, const PushBatchRequest& r);

class AnalyticsServerHttpImpl final : public IAnalyticsServer {
 public:
  AnalyticsServerHttpImpl();
  ~AnalyticsServerHttpImpl() override;
  AnalyticsServerHttpImpl(const AnalyticsServerHttpImpl&) = delete;
  AnalyticsServerHttpImpl& operator=(const AnalyticsServerHttpImpl&) = delete;

  // Loads the offline buffer and starts the retry routine on the analytics routine host.
  void Init() override;
  // true: save the failed list and empty it; false: load the offline buffer.
  void OnApplicationPause(bool pause) override;
  // Writes what is queued for the buffer.
  void OnApplicationQuit(bool forReal) override;
  void Send(EventPtr item) override;
  size_t PendingDeliveries() const override;

  // The ids in the offline buffer, oldest first.
  std::vector<std::string> StoredIds() const;
  // Writes what is queued for the buffer now and moves the written events on.
  void FlushBuffer();

  // The retry routine's wait after each post: a whole number of seconds, 1 or 2 by default.
  void SetRetryDelaySource(std::function<int()> source);

  // State, for the manager's tools and tests.
  const std::vector<EventPtr>& FailedEvents() const;
  size_t SessionEventCount() const;
  bool RetryRoutineRunning() const;
  // Batches handed to the offline buffer since creation.
  int64_t BufferWrites() const;
  // Posts answered with success since creation.
  int64_t DeliveredCount() const;

  // The offline buffer text of `events`; the reverse fills `out` and returns false when `text` is
  // not a JSON array. Elements that cannot be rebuilt are skipped (and logged), as are repeats of
  // an event id.
  static std::string SerializeBuffer(const std::vector<EventPtr>& events);
  // One element of the buffer.
  static std::string SerializeElement(const EventBase& event);
  static bool ParseBuffer(const std::string& text, std::vector<EventPtr>& out);

  static constexpr const char* Tag = "AnalyticsServerHttpImpl";

 private:
  struct State;
  static platform::Routine RetryRoutine(std::weak_ptr<State> state);

  std::shared_ptr<State> state_;
  platform::RoutineHandle retry_;
};

}  // namespace rix
