#pragma once
// The local publisher backend: one HTTPS server on 127.0.0.1 that speaks every publisher
// service path (encrypted Base64 envelope), the remote-configuration service (plain JSON) and
// an admin API, records what it receives and fails on request.
//
// Service prefixes (so each service gets its own base URL):
//   /consent      "/c" get consent, "/s" set consent (form bodies)
//   /config       "/v1" game config, "/s/v3" stepback (raw bodies)
//   /analytics    "/v3" one event per request (raw)
//   /geo          identity service at its root (form)
//   /crosspromo   cross promotion at its root (form); "/video/NAME" files, "/track/KIND" pixels
//   /ltv          "/v1/p" LTV range, "/v1/d" day-0 range (raw)
//   /ga           "/v1" (raw)
//   /remote-config  GET: a JSON object of text values, not encrypted
//   /ads/fills    GET: the ad mediation adapter's fill settings, plain JSON
//   /_admin/...   control and read-out, 127.0.0.1 only, "X-Admin-Token" required
//
// The pieces: options.h (what it is told), faults.h (reply rules and the faults they make),
// service_routes.h (the service paths, remote config, ad fills, files), admin_api.h (/_admin
// and the QA page); server.cpp binds them and runs the loop.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tools/backend/guard.h"
#include "tools/backend/options.h"
#include "tools/backend/store.h"
#include "tools/backend/tracker.h"

namespace backend {

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, then serves on a thread of its own. Throws std::runtime_error (bad certificate,
  // port taken, database not writable, key not 32 bytes).
  void Start();
  // Stops serving and joins; requests waiting in a delay are cut short. Idempotent.
  void Stop();
  bool Running() const;

  int Port() const;
  std::string BaseUrl() const;                   // "https://127.0.0.1:PORT"
  std::string Url(std::string_view path) const;  // BaseUrl() + path

  void SetReply(const std::string& path, ReplyRule rule);
  void ClearReply(const std::string& path);
  void SetRemoteConfig(std::map<std::string, std::string> values);
  std::map<std::string, std::string> RemoteConfig() const;
  // What /ads/fills answers from now on. Throws std::invalid_argument unless `fills` is an object.
  void SetAdFills(nlohmann::json fills);
  nlohmann::json AdFills() const;
  // Rules, remote-config values and ad fills back to the options, records and events deleted.
  void Reset();

  std::vector<RequestRecord> Requests(std::string_view path = {}, int64_t afterId = 0) const;
  std::vector<EventRecord> Events() const;
  // The record store, shared with peers that record into the same tables.
  Store& Records();
  // The gRPC tracker; null unless options.trackerPort >= 0.
  Tracker* GrpcTracker();
  // Connections served, refused and closed by the guard since Start().
  GuardCounts Connections() const;
  const std::string& RunId() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace backend
