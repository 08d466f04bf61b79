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
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/backend/guard.h"
#include "tools/backend/store.h"
#include "tools/backend/tracker.h"

namespace backend {

enum class ReplyMode {
  Normal,     // the configured status; 200 answers the reply JSON encrypted with the key
  NotBase64,  // 200 with a body that is not Base64 (for remote-config: not JSON)
  WrongKey,   // 200 with the reply encrypted with another key
  Empty,      // 200 with an empty body
  Drop,       // close the connection without answering
};

const char* ReplyModeName(ReplyMode mode);
std::optional<ReplyMode> ReplyModeFromName(std::string_view name);

// How one path answers. With status 200 and mode Normal: `json` (or `body` as the plaintext)
// is encrypted and sent, the default reply when neither is set. Any other status sends `body`
// as it stands (or nothing). `times` > 0 applies the rule to that many requests, then the path
// goes back to its default.
struct ReplyRule {
  int status = 200;
  std::optional<std::string> body;
  std::optional<nlohmann::json> json;
  int delayMs = 0;
  ReplyMode mode = ReplyMode::Normal;
  int times = 0;
};

// Admin JSON form: {"status", "body", "json", "delay_ms", "mode", "times"}; every member is
// optional. Throws std::invalid_argument on a wrong type or an unknown mode.
ReplyRule ReplyRuleFromJson(const nlohmann::json& j);
// Remote-config values as text: strings stay, other JSON values become their JSON text.
// Throws std::invalid_argument unless `j` is an object.
std::map<std::string, std::string> RemoteValuesFromJson(const nlohmann::json& j);

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0 picks a free port; Port() tells which
  std::string certFile;
  std::string keyFile;
  std::string payloadKey;    // 32 characters, shared with the client
  std::string dbPath;        // SQLite file; empty keeps the records in memory
  bool checkAgent = true;    // answer 400 to a request without a well-formed "X-RIX-Agent"
  bool strictShape = false;  // answer 400 when a request object lacks a member it should carry
  std::string adminToken;    // empty switches the admin API off
  std::string filesDir;      // served under /crosspromo/video/ (cross-promotion videos)
  // The gRPC tracker (tracker.h) on its own port with the same certificate: -1 none, 0 a free
  // port (GrpcTracker()->Port() tells which).
  int trackerPort = -1;
  // An idle keep-alive connection is closed after this long; Stop() waits for idle
  // connections at most this long.
  int keepAliveTimeoutSec = 2;
  // Workers, connection limits and per-phase deadlines (guard.h).
  GuardLimits limits;
  // The largest body opened. A larger one answers 413 and is recorded by size and SHA-256
  // digest only; bodies up to kMaxReadBody are read through (to measure them), larger ones
  // are not read at all.
  size_t maxBodyBytes = 1u << 20;
  // Records carry this run id; empty: a new one ("YYYYMMDD-HHMMSS-xxxxxx", UTC).
  std::string runId;
  std::map<std::string, ReplyRule> replies;         // initial rules, restored by Reset()
  std::map<std::string, std::string> remoteConfig;  // initial values, restored by Reset()
  // Initial ad fills served at /ads/fills, restored by Reset(); none: DefaultAdFills().
  std::optional<nlohmann::json> adFills;
  // One line per request (method, path, status); never bodies or secrets. Null: silent.
  std::function<void(std::string_view)> log;
  // Also log the decrypted request text (debug only).
  bool logBodies = false;
};

// Bodies up to this size are read to the end, so a rejected one is measured and digested.
inline constexpr size_t kMaxReadBody = 64u << 20;
// A rejected body (answer 400 or more) larger than this is recorded by size and digest only.
inline constexpr size_t kMaxKeptRejectedBody = 4096;

// Reads {"replies": {PATH: rule, ...}, "remote_config": {KEY: value, ...}, "ad_fills": {...}}
// into `options`.
// Throws std::invalid_argument / std::runtime_error on a bad file.
void LoadConfigFile(const std::string& file, ServerOptions& options);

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
