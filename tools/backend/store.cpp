/*
 * Keeps requests and events in one SQLite database, stamping each new row with the run id given to
 * the constructor. Opening creates or extends the tables and then prepares five statements, which
 * the methods reuse until Close. Those statements and the connection are shared, so each public
 * method that reads or writes holds the mutex while it binds, steps and reads columns. Rows come
 * back as records ordered by id, and ToJson turns a record into JSON. SQLite errors surface as
 * std::runtime_error.
 */
#include "tools/backend/store.h"

#include <sqlite3.h>

#include <set>
#include <stdexcept>

#include "platform/crypto/sha256.h"
#include "tools/backend/services.h"

namespace backend {

namespace {

using nlohmann::json;

// Runs at every open, and IF NOT EXISTS leaves an existing table untouched. A new column therefore
// has to be added both here and in kAddedColumns. The unique index covers only rows with an event
// id, which lets many rows have none.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS requests (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time_ms INTEGER NOT NULL,
  method TEXT NOT NULL,
  path TEXT NOT NULL,
  query TEXT NOT NULL,
  headers TEXT NOT NULL,
  body BLOB NOT NULL,
  form TEXT,
  text TEXT NOT NULL,
  decrypted INTEGER NOT NULL,
  plain INTEGER NOT NULL,
  agent_ok INTEGER NOT NULL,
  shape_ok INTEGER NOT NULL,
  shape_error TEXT NOT NULL,
  status INTEGER NOT NULL,
  mode TEXT NOT NULL,
  body_size INTEGER NOT NULL DEFAULT 0,
  body_sha256 TEXT NOT NULL DEFAULT '',
  body_kept INTEGER NOT NULL DEFAULT 1,
  reply TEXT NOT NULL DEFAULT '',
  run_id TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS requests_path ON requests(path, id);
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  time_ms INTEGER NOT NULL,
  last_time_ms INTEGER NOT NULL,
  source TEXT NOT NULL,
  event_id TEXT,
  event_type TEXT NOT NULL,
  json TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 1,
  session_id TEXT NOT NULL DEFAULT '',
  run_id TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX IF NOT EXISTS events_event_id ON events(event_id) WHERE event_id IS NOT NULL;
)sql";

// Columns added after the first schema; a file written before them gains them at open.
struct AddedColumn {
  const char* table;
  const char* name;
  const char* definition;
};
// SQLite accepts a NOT NULL column in ALTER TABLE only with a non-null default, so each definition
// has one. Rows already in the file read back with these defaults, such as an empty run id.
constexpr AddedColumn kAddedColumns[] = {
    {"requests", "body_size", "INTEGER NOT NULL DEFAULT 0"},
    {"requests", "body_sha256", "TEXT NOT NULL DEFAULT ''"},
    {"requests", "body_kept", "INTEGER NOT NULL DEFAULT 1"},
    {"requests", "reply", "TEXT NOT NULL DEFAULT ''"},
    {"requests", "run_id", "TEXT NOT NULL DEFAULT ''"},
    {"events", "session_id", "TEXT NOT NULL DEFAULT ''"},
    {"events", "run_id", "TEXT NOT NULL DEFAULT ''"},
};

// Kept apart from kSchema because an older file has no run_id column until AddMissingColumns has
// run; indexing it earlier would fail.
constexpr const char* kRunIndexes = R"sql(
CREATE INDEX IF NOT EXISTS requests_run ON requests(run_id, id);
CREATE INDEX IF NOT EXISTS events_run ON events(run_id, id);
)sql";

// AddRequest binds these parameters by number, so the column list, the placeholders and the bind
// calls must change together.
constexpr const char* kInsertRequest =
    "INSERT INTO requests (time_ms, method, path, query, headers, body, form, text, decrypted, "
    "plain, agent_ok, shape_ok, shape_error, status, mode, body_size, body_sha256, body_kept, "
    "reply, run_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20)";
// An empty ?1 or ?3 switches that filter off, and ?2 is an exclusive lower bound on the id.
// SelectRequests reads the columns by position, so their order here is part of its contract.
constexpr const char* kSelectRequests =
    "SELECT id, time_ms, method, path, query, headers, body, form, text, decrypted, plain, "
    "agent_ok, shape_ok, shape_error, status, mode, body_size, body_sha256, body_kept, reply, "
    "run_id FROM requests "
    "WHERE (?1 = '' OR path = ?1) AND (?3 = '' OR run_id = ?3) AND id > ?2 ORDER BY id";
// The conflict target repeats the partial index's condition, so events without an id never
// collide with each other.
constexpr const char* kUpsertEvent =
    "INSERT INTO events (time_ms, last_time_ms, source, event_id, event_type, json, session_id, "
    "run_id) "
    "VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(event_id) WHERE event_id IS NOT NULL "
    "DO UPDATE SET count = count + 1, last_time_ms = excluded.last_time_ms "
    "RETURNING count";
// An empty ?1 selects the events of all runs. RunEvents reads these columns by position.
constexpr const char* kSelectEvents =
    "SELECT id, time_ms, last_time_ms, source, event_id, event_type, json, count, session_id, "
    "run_id FROM events WHERE (?1 = '' OR run_id = ?1) ORDER BY id";
// Groups requests only, so a run that stored just events is not listed. Rows without a run id form
// one group of their own, and the runs come in the order of their first stored request.
constexpr const char* kSelectRuns =
    "SELECT run_id, MIN(time_ms), MAX(time_ms), COUNT(*) FROM requests GROUP BY run_id "
    "ORDER BY MIN(id)";

// Writes compact JSON and replaces invalid UTF-8 with U+FFFD; the default error handler would
// throw on such bytes.
std::string DumpJson(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The text must be fetched before its byte count, since the fetch may convert the value and change
// its length. The explicit length keeps embedded zero bytes, and SQL NULL becomes an empty string.
std::string ColumnText(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// SQLite returns a null pointer for a zero-length blob as well as for NULL, so both become an
// empty string.
std::string ColumnBlob(sqlite3_stmt* s, int i) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// The false argument turns off parse exceptions; malformed text then gives a discarded value,
// which is swapped for the fallback.
json ParseOr(const std::string& text, json fallback) {
  if (text.empty()) return fallback;
  json j = json::parse(text, nullptr, false);
  return j.is_discarded() ? fallback : j;
}

// An empty view may have no data pointer, which SQLite would bind as NULL rather than ''.
void BindText(sqlite3_stmt* s, int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers pass temporaries such as
  // DumpJson results, which are gone before the statement is stepped.
  sqlite3_bind_text(s, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Resets a statement on every way out of a scope.
struct StatementScope {
  sqlite3_stmt* s;
  ~StatementScope() {
    // Resetting ends the statement's hold on the database, but bound values survive a reset, so
    // they are cleared separately to release their copies and leave nothing for the next use.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

}  // namespace

// The body holds raw bytes that need not be UTF-8, so dumping the result with nlohmann's default
// error handler can throw. Headers and form are nested as JSON values, and an absent form shows as
// null.
nlohmann::json ToJson(const RequestRecord& r) {
  return {{"id", r.id},
          {"time_ms", r.timeMs},
          {"method", r.method},
          {"path", r.path},
          {"query", r.query},
          {"headers", r.headers},
          {"body", r.body},
          {"form", r.form},
          {"text", r.text},
          {"decrypted", r.decrypted},
          {"plain", r.plain},
          {"agent_ok", r.agentOk},
          {"shape_ok", r.shapeOk},
          {"shape_error", r.shapeError},
          {"status", r.status},
          {"mode", r.mode},
          {"body_size", r.bodySize},
          {"body_sha256", r.bodySha256},
          {"body_kept", r.bodyKept},
          {"reply", r.reply},
          {"run_id", r.runId}};
}

// The event's own JSON is included as a string, not as a nested object, so a reader has to parse
// it a second time.
nlohmann::json ToJson(const EventRecord& e) {
  return {{"id", e.id},         {"time_ms", e.timeMs},   {"last_time_ms", e.lastTimeMs},
          {"source", e.source}, {"event_id", e.eventId}, {"event_type", e.eventType},
          {"json", e.json},     {"count", e.count},      {"session_id", e.sessionId},
          {"run_id", e.runId}};
}

Store::Store(const std::string& path, std::string runId) : runId_(std::move(runId)) {
  // An empty path selects a database in memory, whose content is lost when the connection closes.
  const std::string name = path.empty() ? ":memory:" : path;
  if (sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // A failed open can still leave a handle that holds the error text, so the message is copied
    // before the handle is closed.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open database " + name + ": " + message);
  }
  // A constructor that throws does not get its destructor run, so the handler closes what was
  // opened before passing the error on.
  try {
    // Waits up to 5000 ms for a lock held by another connection before a call fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // WAL lets another process (a tracker, a test reading the file) read while we write.
    Exec("PRAGMA journal_mode=WAL");
    // With WAL this syncs less often: a power cut may lose the latest commits but does not corrupt
    // the file.
    Exec("PRAGMA synchronous=NORMAL");
    Exec(kSchema);
    // The order matters: the tables must exist before columns are added, the columns before the
    // run indexes are made, and all of them before the statements are prepared.
    AddMissingColumns();
    Exec(kRunIndexes);
    auto prepare = [this](const char* sql, sqlite3_stmt** out) {
      if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr) != SQLITE_OK)
        Fail("prepare");
    };
    prepare(kInsertRequest, &insertRequest_);
    prepare(kSelectRequests, &selectRequests_);
    prepare(kUpsertEvent, &upsertEvent_);
    prepare(kSelectEvents, &selectEvents_);
    prepare(kSelectRuns, &selectRuns_);
  } catch (...) {
    Close();
    throw;
  }
}

Store::~Store() {
  Close();
}

// Finalises the statements first, because sqlite3_close refuses to close a connection that still
// has some. Null statements are harmless, and the pointers are nulled, so Close also works after a
// partly failed constructor.
void Store::Close() {
  for (sqlite3_stmt** s :
       {&insertRequest_, &selectRequests_, &upsertEvent_, &selectEvents_, &selectRuns_}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

// Runs one or more statements separated by semicolons and stops at the first error; those already
// committed stay in effect. It takes no lock, so a caller outside the constructor must hold the
// mutex.
void Store::Exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    // The message belongs to SQLite, so it is copied first and then freed before the throw.
    sqlite3_free(error);
    throw std::runtime_error(std::string("sqlite: ") + message);
  }
}

// Compares the columns the file has with kAddedColumns and adds only the absent ones, so a second
// open changes nothing. Names are joined into the SQL because identifiers cannot be bound as
// parameters.
void Store::AddMissingColumns() {
  for (const char* table : {"requests", "events"}) {
    std::set<std::string> have;
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("PRAGMA table_info(") + table + ")";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail("table info");
    while (sqlite3_step(s) == SQLITE_ROW) have.insert(ColumnText(s, 1));
    // Column 1 of table_info was the column name. The query is finalised before ALTER TABLE
    // changes the table it describes.
    sqlite3_finalize(s);
    for (const AddedColumn& c : kAddedColumns)
      if (std::string(c.table) == table && !have.count(c.name))
        Exec((std::string("ALTER TABLE ") + table + " ADD COLUMN " + c.name + " " + c.definition)
                 .c_str());
  }
}

// Reads the connection's latest error, so call it directly after the failing call, before another
// SQLite call replaces the message.
void Store::Fail(const char* what) const {
  throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
}

// Returns the new row's id. The record's own id and run id are ignored: SQLite assigns the first,
// and the store's runId_ supplies the second.
int64_t Store::AddRequest(const RequestRecord& r) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* s = insertRequest_;
  // Declared after the lock and so destroyed before it: the statement is reset while the mutex is
  // still held, also when Fail throws.
  StatementScope scope{s};
  sqlite3_bind_int64(s, 1, r.timeMs);
  BindText(s, 2, r.method);
  BindText(s, 3, r.path);
  BindText(s, 4, r.query);
  BindText(s, 5, DumpJson(r.headers));
  // An empty body needs a non-null pointer, since a null one would bind NULL and break the
  // column's NOT NULL rule.
  sqlite3_bind_blob(s, 6, r.body.empty() ? "" : r.body.data(), static_cast<int>(r.body.size()),
                    SQLITE_TRANSIENT);
  if (r.form.is_null())
    sqlite3_bind_null(s, 7);
  else
    BindText(s, 7, DumpJson(r.form));
  BindText(s, 8, r.text);
  sqlite3_bind_int(s, 9, r.decrypted);
  sqlite3_bind_int(s, 10, r.plain);
  sqlite3_bind_int(s, 11, r.agentOk);
  sqlite3_bind_int(s, 12, r.shapeOk);
  BindText(s, 13, r.shapeError);
  sqlite3_bind_int(s, 14, r.status);
  BindText(s, 15, r.mode);
  // Peers that record the body themselves (the tracker) leave size and digest to the store.
  const bool measured = !r.bodySha256.empty() || r.bodySize > 0;
  // If the record has a digest or a positive size, both fields are stored as given, which suits a
  // body that was not kept. Otherwise a body of "abc" is stored with size 3 and its SHA-256, and
  // an empty body with size 0 and an empty digest.
  sqlite3_bind_int64(s, 16, measured ? r.bodySize : static_cast<int64_t>(r.body.size()));
  BindText(s, 17, measured || r.body.empty() ? r.bodySha256 : platform::Sha256Hex(r.body));
  sqlite3_bind_int(s, 18, r.bodyKept);
  BindText(s, 19, r.reply);
  BindText(s, 20, runId_);
  if (sqlite3_step(s) != SQLITE_DONE) Fail("insert request");
  // Read while the mutex is held, so an insert by another thread through this store cannot change
  // the answer.
  return sqlite3_last_insert_rowid(db_);
}

// An empty path matches all paths. Pass the last id already seen as afterId to get only newer
// rows, or 0 to start from the beginning.
std::vector<RequestRecord> Store::Requests(std::string_view path, int64_t afterId) const {
  return SelectRequests(path, {}, afterId);
}

std::vector<RequestRecord> Store::RunRequests(std::string_view runId, int64_t afterId) const {
  return SelectRequests({}, runId, afterId);
}

std::vector<RequestRecord> Store::SelectRequests(std::string_view path, std::string_view runId,
                                                 int64_t afterId) const {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* s = selectRequests_;
  StatementScope scope{s};
  BindText(s, 1, path);
  sqlite3_bind_int64(s, 2, afterId);
  BindText(s, 3, runId);
  std::vector<RequestRecord> out;
  // Declared outside the loop so that the check after it can tell a normal end, SQLITE_DONE, from
  // an error that cut the rows short.
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    RequestRecord r;
    r.id = sqlite3_column_int64(s, 0);
    r.timeMs = sqlite3_column_int64(s, 1);
    r.method = ColumnText(s, 2);
    r.path = ColumnText(s, 3);
    r.query = ColumnText(s, 4);
    r.headers = ParseOr(ColumnText(s, 5), json::object());
    r.body = ColumnBlob(s, 6);
    // Stored NULL arrives as empty text and becomes JSON null again, matching what AddRequest was
    // given.
    r.form = ParseOr(ColumnText(s, 7), nullptr);
    r.text = ColumnText(s, 8);
    r.decrypted = sqlite3_column_int(s, 9) != 0;
    r.plain = sqlite3_column_int(s, 10) != 0;
    r.agentOk = sqlite3_column_int(s, 11) != 0;
    r.shapeOk = sqlite3_column_int(s, 12) != 0;
    r.shapeError = ColumnText(s, 13);
    r.status = sqlite3_column_int(s, 14);
    r.mode = ColumnText(s, 15);
    r.bodySize = sqlite3_column_int64(s, 16);
    r.bodySha256 = ColumnText(s, 17);
    r.bodyKept = sqlite3_column_int(s, 18) != 0;
    r.reply = ColumnText(s, 19);
    r.runId = ColumnText(s, 20);
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) Fail("select requests");
  return out;
}

// Returns how often this event id has been stored: 1 at first, 2 for the first repeat. A repeat
// updates only the count and last time, so the row keeps its first JSON, source, session and run.
// Text that does not parse is still stored, with empty type and session and no id.
int Store::RecordEvent(std::string_view source, std::string_view jsonText) {
  std::string eventId;
  std::string eventType;
  std::string sessionId;
  const json j = json::parse(jsonText, nullptr, false);
  if (j.is_object()) {
    if (auto it = j.find("event_id"); it != j.end() && it->is_string())
      eventId = it->get<std::string>();
    if (auto it = j.find("event_type"); it != j.end() && it->is_string())
      eventType = it->get<std::string>();
    if (auto it = j.find("user_properties"); it != j.end() && it->is_object()) {
      // A session id that is not a string is stored as its JSON text, so the number 42 becomes
      // "42".
      if (auto s = it->find("session_id"); s != it->end())
        sessionId = s->is_string() ? s->get<std::string>() : DumpJson(*s);
    }
  }
  // Taken only after parsing, so a long event does not hold up other threads while it is read.
  std::lock_guard lock(mutex_);
  sqlite3_stmt* s = upsertEvent_;
  StatementScope scope{s};
  sqlite3_bind_int64(s, 1, NowMs());
  BindText(s, 2, source);
  // NULL keeps an event without an id out of the unique index, so each such event gets its own row
  // and returns 1.
  if (eventId.empty())
    sqlite3_bind_null(s, 3);
  else
    BindText(s, 3, eventId);
  BindText(s, 4, eventType);
  BindText(s, 5, jsonText);
  BindText(s, 6, sessionId);
  BindText(s, 7, runId_);
  // The upsert gives back its count as a row, so success is SQLITE_ROW here, not SQLITE_DONE.
  // SQLite finishes the write before it returns that row, so one step is enough.
  if (sqlite3_step(s) != SQLITE_ROW) Fail("record event");
  return sqlite3_column_int(s, 0);
}

std::vector<EventRecord> Store::Events() const {
  return RunEvents({});
}

// An empty run id returns the events of all runs, which is how Events uses it.
std::vector<EventRecord> Store::RunEvents(std::string_view runId) const {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* s = selectEvents_;
  StatementScope scope{s};
  BindText(s, 1, runId);
  std::vector<EventRecord> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    EventRecord e;
    e.id = sqlite3_column_int64(s, 0);
    e.timeMs = sqlite3_column_int64(s, 1);
    e.lastTimeMs = sqlite3_column_int64(s, 2);
    e.source = ColumnText(s, 3);
    e.eventId = ColumnText(s, 4);
    e.eventType = ColumnText(s, 5);
    e.json = ColumnText(s, 6);
    e.count = sqlite3_column_int(s, 7);
    e.sessionId = ColumnText(s, 8);
    e.runId = ColumnText(s, 9);
    out.push_back(std::move(e));
  }
  if (rc != SQLITE_DONE) Fail("select events");
  return out;
}

// The times are the smallest and largest request times of the run, not those of its first and last
// rows, which may differ if the clock was set back.
std::vector<RunSummary> Store::Runs() const {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* s = selectRuns_;
  StatementScope scope{s};
  std::vector<RunSummary> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    RunSummary r;
    r.runId = ColumnText(s, 0);
    r.firstMs = sqlite3_column_int64(s, 1);
    r.lastMs = sqlite3_column_int64(s, 2);
    r.requests = sqlite3_column_int64(s, 3);
    out.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) Fail("select runs");
  return out;
}

void Store::Clear() {
  std::lock_guard lock(mutex_);
  // AUTOINCREMENT counters survive a plain DELETE, so new rows get higher ids than the removed
  // ones and a reader's afterId stays usable.
  Exec("DELETE FROM requests; DELETE FROM events;");
}

}  // namespace backend
