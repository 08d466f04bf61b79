#pragma once
// AnalyticsServerHttpImpl: delivers events one per request to the analytics service ("/v3")
// through the request runner. Events that fail for lack of a connection or because the request
// failed wait in a failed list that a routine retries for the life of the app.
//
// Offline buffer ("RIX.EventData"): a JSON array of the failed events, each with "$type" first.
// It is saved when the app goes to the background (the list is then emptied and reloaded when it
// comes back), and also written whenever the failed list changes and at quit, so that a killed
// process loses at most the events whose request is still in flight. The first change of a frame
// is written at once; further changes in the same frame are written at its end (each write is
// the whole buffer, so a burst would otherwise cost one full write per event). While the list is
// parked by a pause, changes are written together with the parked events, so nothing saved is
// dropped.
//
// Main thread only: sends, runner callbacks and the retry routine all run there.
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
#include "sdk/net/errors.h"

namespace rix {

// Reply of the analytics path; its value is not looked at.
struct PushBatchResponse {
  bool Ok = false;  // "ok"
};
void to_json(nlohmann::json& j, const PushBatchResponse& r);
void from_json(const nlohmann::json& j, PushBatchResponse& r);

// A batch body ({"data": [...]}); nothing sends it, the backend accepts it.
struct PushBatchRequest {
  std::vector<EventPtr> Data;  // "data"
};
void to_json(nlohmann::json& j, const PushBatchRequest& r);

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
  // Writes the offline buffer.
  void OnApplicationQuit(bool forReal) override;
  void Send(EventPtr item) override;

  // The retry routine's wait after each post: a whole number of seconds, 1 or 2 by default.
  void SetRetryDelaySource(std::function<int()> source);

  // State, for the manager's tools and tests.
  const std::vector<EventPtr>& FailedEvents() const;
  size_t SessionEventCount() const;
  bool RetryRoutineRunning() const;
  // Number of offline-buffer writes since creation.
  int64_t BufferWrites() const;
  // Posts answered with success since creation.
  int64_t DeliveredCount() const;

  // The offline buffer text of `events`; the reverse fills `out` and returns false when `text` is
  // not a JSON array. Elements that cannot be rebuilt are skipped (and logged), as are repeats of
  // an event id.
  static std::string SerializeBuffer(const std::vector<EventPtr>& events);
  static bool ParseBuffer(const std::string& text, std::vector<EventPtr>& out);

  static constexpr const char* Tag = "AnalyticsServerHttpImpl";

 private:
  struct State;
  static platform::Routine RetryRoutine(std::weak_ptr<State> state);

  std::shared_ptr<State> state_;
  platform::RoutineHandle retry_;
};

}  // namespace rix
