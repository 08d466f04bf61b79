#pragma once
// The backend's gRPC tracker: service analyticspb.Tracker (Track, TrackAll) over TLS, with the
// same certificate and key as the HTTPS server.
//
// Every call is recorded in the Store: one request record (method "GRPC", path
// "/analyticspb.Tracker/Track" or ".../TrackAll", body = Base64 of the request message as
// received, text = the events as a JSON array, status = the gRPC status code answered, mode
// "normal", "fail" or "hang") and, for a call that reached the tracker, one event record per event
// (source "grpc") in the envelope's JSON names ("event_id", "event_timestamp", "event_type",
// "user_id", "first_event_timestamp", "platform", "event_data", "user_properties", "device",
// "app_info", "attribution", "location"), so arrivals of one event id are counted across calls.
//
// Faults: fail every call with a status, or hang it until the caller's deadline passes (or the
// tracker stops); optionally after recording its events (the case of a reply lost on the way
// back). Stop() and Start() again keep the port, so a client's channel finds it back.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tools/backend/store.h"

namespace backend {

struct TrackerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free port, chosen at the first Start and kept afterwards
  std::string certFile;
  std::string keyFile;
  // One line per call (method, events, status); never bodies. Null: silent.
  std::function<void(std::string_view)> log;
};

struct TrackerFault {
  enum class Kind { Fail, Hang };
  Kind kind = Kind::Fail;
  int status = 14;  // gRPC status code of a Fail (14 = UNAVAILABLE)
  std::string message = "tracker fault";
  bool record = false;  // record the call's events before failing or hanging
  int times = 0;        // > 0: that many calls, then normal answers again
};

// Admin JSON form {"fail": CODE, "message": TEXT, "hang": true, "record": true, "times": N}.
// Throws std::invalid_argument on a wrong type or a code outside 1..16.
TrackerFault TrackerFaultFromJson(const nlohmann::json& j);

class Tracker {
 public:
  Tracker(TrackerOptions options, Store& store);
  ~Tracker();  // stops
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Binds and serves. Throws std::runtime_error (bad certificate or key, port taken).
  void Start();
  // Stops serving: hanging calls are cut short, connections closed. Idempotent.
  void Stop();
  bool Running() const;

  int Port() const;            // the bound port (0 before the first Start)
  std::string Target() const;  // "127.0.0.1:PORT"

  void SetFault(TrackerFault fault);
  void ClearFault();
  std::optional<TrackerFault> Fault() const;  // the fault set now, if any

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace backend
