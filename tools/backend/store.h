#pragma once
// What the backend received, kept in SQLite so tests, tools and later peers (the gRPC tracker)
// read one record. Thread-safe: every call takes the store's lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace backend {

struct RequestRecord {
  int64_t id = 0;      // arrival order
  int64_t timeMs = 0;  // arrival, UTC milliseconds
  std::string method;
  std::string path;
  std::string query;                                  // raw query text, without "?"
  nlohmann::json headers = nlohmann::json::object();  // name → value (repeated names: last)
  std::string body;        // the payload as received (a form request: the "data" part);
                           // empty when not kept (see bodyKept)
  int64_t bodySize = 0;    // bytes of the payload as received
  std::string bodySha256;  // hex SHA-256 of the payload; empty when it was not read
  bool bodyKept = true;    // false: a rejected or oversized payload, kept by size and digest
  nlohmann::json form;     // null for raw bodies; else [{name, filename, content_type, size}]
  std::string text;        // the decrypted (or plain) JSON text; empty when undecodable
  bool decrypted = false;  // the payload opened with the shared key
  bool plain = false;      // the payload was plain JSON (the client's debug mode)
  bool agentOk = false;    // "X-RIX-Agent" had four fields
  bool shapeOk = false;    // the body had the shape the path expects
  std::string shapeError;  // why not
  int status = 0;          // status answered (0 when the connection was dropped)
  std::string mode;        // the reply mode applied ("normal", "drop", ...)
  std::string reply;       // the reply's text before sealing (JSON for the services)
  std::string runId;       // the backend run that received it
};

struct EventRecord {
  int64_t id = 0;
  int64_t timeMs = 0;      // first arrival
  int64_t lastTimeMs = 0;  // latest arrival
  std::string source;      // "http" or "grpc"
  std::string eventId;     // empty when the event had none
  std::string eventType;
  std::string json;       // the event as first received
  int count = 1;          // arrivals with this event id (duplicates + 1)
  std::string sessionId;  // "user_properties"."session_id"; empty when absent
  std::string runId;      // the backend run of the first arrival
};

// One backend run: the records it received.
struct RunSummary {
  std::string runId;
  int64_t firstMs = 0;
  int64_t lastMs = 0;
  int64_t requests = 0;
};

nlohmann::json ToJson(const RequestRecord& r);
nlohmann::json ToJson(const EventRecord& e);

class Store {
 public:
  // `path` empty or ":memory:" keeps everything in memory. Records added carry `runId`. A file
  // written by an older backend gains the new columns. Throws std::runtime_error when the
  // database cannot be opened or set up.
  explicit Store(const std::string& path, std::string runId = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  int64_t AddRequest(const RequestRecord& r);
  // Requests in arrival order; `path` empty means all; only ids greater than `afterId`.
  std::vector<RequestRecord> Requests(std::string_view path = {}, int64_t afterId = 0) const;
  // The same for one run (empty: every run).
  std::vector<RequestRecord> RunRequests(std::string_view runId, int64_t afterId = 0) const;

  // Records one event from its JSON text. An event whose "event_id" was seen before counts as
  // a duplicate of the first. Returns the number of arrivals of that event id so far.
  int RecordEvent(std::string_view source, std::string_view jsonText);
  std::vector<EventRecord> Events() const;
  // Events first received in one run (empty: every run).
  std::vector<EventRecord> RunEvents(std::string_view runId) const;
  // Runs that received requests, oldest first.
  std::vector<RunSummary> Runs() const;
  const std::string& RunId() const { return runId_; }

  void Clear();

 private:
  void Close();
  void Exec(const char* sql);
  [[noreturn]] void Fail(const char* what) const;
  void AddMissingColumns();
  std::vector<RequestRecord> SelectRequests(std::string_view path, std::string_view runId,
                                            int64_t afterId) const;

  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insertRequest_ = nullptr;
  sqlite3_stmt* selectRequests_ = nullptr;
  sqlite3_stmt* upsertEvent_ = nullptr;
  sqlite3_stmt* selectEvents_ = nullptr;
  sqlite3_stmt* selectRuns_ = nullptr;
  std::string runId_;
};

}  // namespace backend
