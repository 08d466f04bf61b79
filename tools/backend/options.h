#pragma once
// What the local backend is told at start: listen address, certificate, payload key, limits,
// and the reply rules, remote-config values and ad fills it starts from (and goes back to on a
// reset). The admin API and the --config file give rules in the JSON form read here.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tools/backend/guard.h"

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

// JSON text with invalid UTF-8 replaced, so a record or a reply never throws while dumped.
std::string Dump(const nlohmann::json& j);

}  // namespace backend
