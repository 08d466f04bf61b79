/*
 * Serves a browser read-out of the recorded requests and events under /qa. QaSnapshot condenses
 * one run from the store into a JSON document; PageHtml renders it for the first load, and kScript
 * then polls /qa/data for the same document and updates the tables. A login with the admin token
 * creates a session in a mutex-guarded map. The cookie carries the session id, while a separate
 * CSRF token travels in the page and must come back with each poll and with the logout. The
 * handlers check reachability first, then the session, and only then read the store.
 */
#include "tools/backend/qa_page.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"

namespace backend {

namespace {

using nlohmann::json;

// Browsers accept a cookie with the __Host- prefix only if it is Secure, has Path=/ and names no
// Domain. The Set-Cookie headers of both login and logout must keep those attributes, or the
// browser ignores them.
constexpr const char* kCookie = "__Host-rix_qa";
// kScript spells this header name out in its fetch call, so a change here must be made there too.
constexpr const char* kCsrfHeader = "X-QA-CSRF";
// Limits the request rows of one snapshot, not its totals, which still count the whole run.
constexpr size_t kMaxRequestsShown = 500;
constexpr size_t kMaxTextShown = 64 * 1024;
// Used twice at login: as the server-side expiry and as the cookie's Max-Age (12 hours, 43200
// seconds). Using a session does not extend it.
constexpr auto kSessionLife = std::chrono::hours(12);

// Inline scripts and styles are blocked by this policy, which is why the style sheet and the
// script have routes of their own. A style attribute or an onclick added to the page markup would
// have no effect.
constexpr const char* kCsp =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// The replace handler matters because recorded bodies can hold any bytes: by default
// nlohmann::json throws on invalid UTF-8 while dumping. An indent of -1 gives a single line.
std::string Dump(const json& j, int indent = -1) {
  return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

// Both kinds of quote are replaced as well, so the result fits inside quoted attributes and not
// just between tags. Apply it once per value: a second pass would escape the ampersands of the
// first.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// "HH:MM:SS.mmm" UTC, as the script shows it too.
std::string TimeText(int64_t ms) {
  // The seconds go through gmtime_r and the remainder becomes the milliseconds: 1500 gives 1
  // second and 500, shown as "00:00:01.500". The date is dropped, so equal times on different days
  // look the same.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

// JSON text pretty-printed; anything else as it stands. Cut to a size a page can hold.
std::string Pretty(const std::string& text) {
  std::string out = text;
  // With exceptions switched off, text that is not JSON yields a discarded value instead of a
  // throw, and the original text is kept. Empty text takes that way too and stays empty.
  const json j = json::parse(text, nullptr, false);
  if (!j.is_discarded()) out = Dump(j, 2);
  // Measured after the indenting, which can make the text much longer than what was recorded. The
  // limit counts bytes, so the cut can split a multi-byte character; Dump replaces such a remnant
  // when the snapshot is sent as JSON.
  if (out.size() > kMaxTextShown) out = out.substr(0, kMaxTextShown) + "\n… (cut)";
  return out;
}

// Picks the most readable form on record: the opened text, else size and digest, else the start of
// the raw body. The bodyKept test must come before the test for an empty body, or a body that was
// dropped would look like one that was never sent.
std::string ShownBody(const RequestRecord& r) {
  if (!r.text.empty()) return Pretty(r.text);
  if (!r.bodyKept)
    return "(not kept: " + std::to_string(r.bodySize) + " bytes, SHA-256 " + r.bodySha256 + ")";
  if (r.body.empty()) return "";
  return "(did not open) " + r.body.substr(0, 2048);
}

// These keys are read by name in both PageHtml and the script's requestRow, so renaming one means
// changing all three. The body and reply are already cut and formatted here, which leaves the
// renderers only the escaping.
json RequestJson(const RequestRecord& r) {
  return {{"id", r.id},
          {"time_ms", r.timeMs},
          {"time", TimeText(r.timeMs)},
          {"method", r.method},
          {"path", r.path},
          {"status", r.status},
          {"mode", r.mode},
          {"body_size", r.bodySize},
          {"body_kept", r.bodyKept},
          {"problem", r.shapeError},
          {"body", ShownBody(r)},
          {"reply", Pretty(r.reply)}};
}

// The last exchange on each path whose answer QA asks about.
const std::pair<const char*, const char*> kAnswerPaths[] = {
    {"consent_check", "/consent/c"},
    {"consent_set", "/consent/s"},
    {"stepback", "/config/s/v3"},
};

// Walks the "name=value" items between semicolons and returns the first match, or an empty string.
// Looking for "id" in "idx=1; id=7", the first item has an x where the equals sign must be and is
// passed over; the second loses its leading space and gives "7".
std::string CookieValue(const httplib::Request& req, std::string_view name) {
  const std::string header = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view item(header.data() + pos, end - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    // The length test comes first so that the index of the equals sign lies inside the item.
    if (item.size() > name.size() && item.substr(0, name.size()) == name &&
        item[name.size()] == '=')
      return std::string(item.substr(name.size() + 1));
    // For the last item end equals the header's size, so this step moves past it and ends the
    // loop.
    pos = end + 1;
  }
  return {};
}

// CRYPTO_memcmp takes the same time wherever the first difference lies. The sizes must be compared
// first because it reads a.size() bytes from both sides. Two empty texts count as equal, so
// callers have to rule out an empty expected value beforehand.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool IsLoopback(const std::string& addr) {
  return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

void Secure(httplib::Response& res) {
  res.set_header("Content-Security-Policy", kCsp);
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
}

constexpr const char* kStyle = R"css(
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; color: #1d2430; background: #f4f6f9; }
header { display: flex; align-items: center; gap: 16px; padding: 10px 20px; background: #1d2430;
  color: #fff; }
header h1 { font-size: 18px; margin: 0; }
header form { margin-left: auto; }
main { display: grid; grid-template-columns: repeat(auto-fit, minmax(360px, 1fr)); gap: 14px;
  padding: 14px 20px; }
section { background: #fff; border-radius: 6px; padding: 10px 14px;
  box-shadow: 0 1px 2px rgba(0,0,0,.12); overflow: auto; }
section.wide { grid-column: 1 / -1; }
h2 { font-size: 15px; margin: 4px 0 8px; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 3px 8px; border-bottom: 1px solid #e3e7ee;
  vertical-align: top; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
pre { margin: 4px 0; white-space: pre-wrap; word-break: break-all; font-size: 12px;
  background: #f4f6f9; padding: 6px; border-radius: 4px; max-height: 320px; overflow: auto; }
.bad { color: #b3261e; font-weight: 600; }
.muted { color: #6b7380; }
details summary { cursor: pointer; }
form.login { max-width: 360px; margin: 80px auto; background: #fff; padding: 24px;
  border-radius: 6px; box-shadow: 0 1px 3px rgba(0,0,0,.2); }
form.login input { width: 100%; box-sizing: border-box; margin: 8px 0 14px; padding: 6px; }
)css";

// Renders the same sections as the server does, from /qa/data; builds nodes with textContent
// only, so nothing received is ever taken for markup.
constexpr const char* kScript = R"js(
"use strict";
(function () {
  const csrf = document.querySelector('meta[name="qa-csrf"]').content;
  const run = document.querySelector('meta[name="qa-run"]').content;
  let lastId = Number(document.querySelector('meta[name="qa-last"]').content);

  function el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
    for (const c of children) e.append(c instanceof Node ? c : document.createTextNode(String(c)));
    return e;
  }
  function td(text, cls) { return el("td", cls ? {class: cls} : {}, text); }
  function fill(id, header, rows) {
    const table = document.getElementById(id);
    if (!rows.length)
      rows = [el("tr", {class: "none"}, el("td", {class: "muted", colspan: header.length}, "none"))];
    table.replaceChildren(el("tr", {}, ...header.map(h => el("th", {}, h))), ...rows);
  }
  function requestRow(r) {
    const details = el("details", {}, el("summary", {}, r.method + " " + r.path),
                       el("pre", {class: "body"}, r.body));
    if (r.reply) details.append(el("div", {class: "muted"}, "answer"), el("pre", {}, r.reply));
    return el("tr", {"data-id": r.id}, td(r.id, "n"), td(r.time), el("td", {}, details),
              td(r.status, r.status >= 400 || r.status === 0 ? "n bad" : "n"),
              td(r.mode), td(r.body_size, "n"), td(r.problem, "bad"));
  }
  function render(d) {
    document.getElementById("totals").textContent =
        "run " + d.run_id + " · " + d.totals.requests + " requests · " + d.totals.events +
        " events · " + d.totals.arrivals + " arrivals";
    fill("types-table", ["Type", "Events", "Arrivals"], d.event_types.map(t =>
        el("tr", {"data-type": t.type}, td(t.type), td(t.events, "n events"),
           td(t.arrivals, "n"))));
    fill("sessions-table", ["Session", "Events", "Types"], d.sessions.map(s =>
        el("tr", {"data-session": s.session_id}, td(s.session_id || "(none)"),
           td(s.events, "n"),
           td(Object.entries(s.types).map(([k, v]) => k + " " + v).join(", ")))));
    fill("duplicates-table", ["Event id", "Type", "Arrivals"], d.duplicates.map(x =>
        el("tr", {}, td(x.event_id), td(x.event_type), td(x.count, "n bad"))));
    fill("faults-table", ["Where", "Fault"], d.faults.map(f =>
        el("tr", {}, td(f.where), td(f.fault, "bad"))));
    fill("answers-table", ["What", "When", "Request", "Answer"], d.answers.map(a =>
        el("tr", {}, td(a.name), td(a.time), el("td", {}, el("pre", {}, a.request)),
           el("td", {}, el("pre", {}, a.reply)))));
    const select = document.getElementById("run");
    select.replaceChildren(...d.runs.map(r => {
      const o = el("option", {value: r.run_id},
                   (r.run_id || "(before run ids)") + " · " + r.requests + " requests");
      o.selected = r.run_id === d.run_id;
      return o;
    }));
    const requests = document.getElementById("requests-table");
    for (const r of d.requests) {
      if (r.id <= lastId) continue;
      requests.append(requestRow(r));
      lastId = r.id;
    }
  }
  async function poll() {
    try {
      const reply = await fetch("/qa/data?run=" + encodeURIComponent(run) + "&after=" + lastId,
                                {headers: {"X-QA-CSRF": csrf}, credentials: "same-origin",
                                 cache: "no-store"});
      if (reply.status === 401) { location.reload(); return; }
      if (reply.ok) {
        render(await reply.json());
        document.getElementById("live").textContent = "live";
      }
    } catch (e) {
      document.getElementById("live").textContent = "backend not reachable";
    }
    setTimeout(poll, 1000);
  }
  document.getElementById("run").addEventListener("change", e => {
    location.search = "?run=" + encodeURIComponent(e.target.value);
  });
  setTimeout(poll, 1000);
})();
)js";

// The text is escaped but cls is inserted as it stands, so pass only literals for it. A JSON value
// given as text converts implicitly and throws unless it is a string, which is why the numbers go
// through std::to_string first.
std::string Cell(const std::string& text, const char* cls = nullptr) {
  return std::string("<td") + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">" +
         Escape(text) + "</td>";
}

// The rows are finished markup and are inserted unescaped; whoever builds them must have escaped
// the values, as Cell does.
std::string Table(const char* id, std::initializer_list<const char*> header,
                  const std::string& rows, bool noneRow = true) {
  std::string out = std::string("<table id=\"") + id + "\"><tr>";
  for (const char* h : header) out += std::string("<th>") + h + "</th>";
  out += "</tr>";
  if (rows.empty() && noneRow)
    out += "<tr class=\"none\"><td class=\"muted\" colspan=\"" + std::to_string(header.size()) +
           "\">none</td></tr>";
  return out + rows + "</table>";
}

// Expects a document with every key QaSnapshot writes: operator[] on a const json does not create
// a missing key, and reading one is undefined behaviour. The column order, table ids and row
// attributes have counterparts in kScript, which refills or extends these same tables, so change
// both sides together.
std::string PageHtml(const json& d, const std::string& csrf) {
  std::string types, sessions, duplicates, faults, answers, requests, runs;
  for (const auto& t : d["event_types"])
    types += "<tr data-type=\"" + Escape(t["type"].get<std::string>()) + "\">" + Cell(t["type"]) +
             Cell(std::to_string(t["events"].get<int64_t>()), "n events") +
             Cell(std::to_string(t["arrivals"].get<int64_t>()), "n") + "</tr>";
  for (const auto& s : d["sessions"]) {
    std::string kinds;
    for (const auto& [k, v] : s["types"].items())
      kinds += (kinds.empty() ? "" : ", ") + k + " " + std::to_string(v.get<int64_t>());
    const std::string id = s["session_id"];
    sessions += "<tr data-session=\"" + Escape(id) + "\">" + Cell(id.empty() ? "(none)" : id) +
                Cell(std::to_string(s["events"].get<int64_t>()), "n") + Cell(kinds) + "</tr>";
  }
  for (const auto& x : d["duplicates"])
    duplicates += "<tr>" + Cell(x["event_id"]) + Cell(x["event_type"]) +
                  Cell(std::to_string(x["count"].get<int64_t>()), "n bad") + "</tr>";
  for (const auto& f : d["faults"])
    faults += "<tr>" + Cell(f["where"]) + Cell(f["fault"], "bad") + "</tr>";
  for (const auto& a : d["answers"])
    answers += "<tr>" + Cell(a["name"]) + Cell(a["time"]) + "<td><pre>" +
               Escape(a["request"].get<std::string>()) + "</pre></td><td><pre>" +
               Escape(a["reply"].get<std::string>()) + "</pre></td></tr>";
  // Ends up as the id of the last row rendered and goes into the qa-last meta tag. The first poll
  // asks for requests after it; with no rows it stays 0 and the poll starts from the beginning.
  int64_t last = 0;
  for (const auto& r : d["requests"]) {
    const int status = r["status"];
    std::string reply = r["reply"];
    requests +=
        "<tr data-id=\"" + std::to_string(r["id"].get<int64_t>()) + "\">" +
        Cell(std::to_string(r["id"].get<int64_t>()), "n") + Cell(r["time"]) +
        "<td><details><summary>" +
        Escape(r["method"].get<std::string>() + " " + r["path"].get<std::string>()) +
        "</summary><pre class=\"body\">" + Escape(r["body"].get<std::string>()) + "</pre>" +
        (reply.empty() ? std::string()
                       : "<div class=\"muted\">answer</div><pre>" + Escape(reply) + "</pre>") +
        "</details></td>" +
        Cell(std::to_string(status), status >= 400 || status == 0 ? "n bad" : "n") +
        Cell(r["mode"]) + Cell(std::to_string(r["body_size"].get<int64_t>()), "n") +
        Cell(r["problem"], "bad") + "</tr>";
    last = r["id"];
  }
  // This is the run the snapshot settled on, not the raw query parameter. Written to the qa-run
  // meta tag, a non-empty id keeps the polls on this run even after a newer one starts.
  const std::string run = d["run_id"];
  for (const auto& r : d["runs"]) {
    const std::string id = r["run_id"];
    runs += "<option value=\"" + Escape(id) + "\"" + (id == run ? " selected" : "") + ">" +
            Escape((id.empty() ? std::string("(before run ids)") : id) + " · " +
                   std::to_string(r["requests"].get<int64_t>()) + " requests") +
            "</option>";
  }
  const json& totals = d["totals"];
  // The script tag is deferred, so the meta tags and tables it looks up exist when it runs. The
  // logout form carries the CSRF token as a hidden field because a plain form cannot set a request
  // header.
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>Backend read-out</title>"
         "<meta name=\"qa-csrf\" content=\"" +
         Escape(csrf) + "\"><meta name=\"qa-run\" content=\"" + Escape(run) +
         "\"><meta name=\"qa-last\" content=\"" + std::to_string(last) +
         "\"><link rel=\"stylesheet\" href=\"/qa/style.css\">"
         "<script src=\"/qa/app.js\" defer></script></head><body>"
         "<header><h1>Backend read-out</h1><span id=\"totals\">" +
         Escape("run " + run + " · " + std::to_string(totals["requests"].get<int64_t>()) +
                " requests · " + std::to_string(totals["events"].get<int64_t>()) + " events · " +
                std::to_string(totals["arrivals"].get<int64_t>()) + " arrivals") +
         "</span><span id=\"live\" class=\"muted\"></span>"
         "<label>Run <select id=\"run\">" +
         runs +
         "</select></label>"
         "<form method=\"post\" action=\"/qa/logout\"><input type=\"hidden\" name=\"csrf\" "
         "value=\"" +
         Escape(csrf) +
         "\"><button>Log out</button></form></header><main>"
         "<section id=\"types\"><h2>Events per type</h2>" +
         Table("types-table", {"Type", "Events", "Arrivals"}, types) +
         "</section><section id=\"sessions\"><h2>Events per session</h2>" +
         Table("sessions-table", {"Session", "Events", "Types"}, sessions) +
         "</section><section id=\"duplicates\"><h2>Duplicates by event id</h2>" +
         Table("duplicates-table", {"Event id", "Type", "Arrivals"}, duplicates) +
         "</section><section id=\"faults\"><h2>Faults set now</h2>" +
         Table("faults-table", {"Where", "Fault"}, faults) +
         "</section><section id=\"answers\" class=\"wide\"><h2>Last consent and stepback "
         "answers</h2>" +
         Table("answers-table", {"What", "When", "Request", "Answer"}, answers) +
         "</section><section id=\"requests\" class=\"wide\"><h2>Requests as they arrived</h2>" +
         Table("requests-table",
               {"#", "Time (UTC)", "Request", "Status", "Mode", "Bytes", "Problem"}, requests) +
         "</section></main></body></html>";
}

// Loads no script, so nothing polls before the login. The input's name, "token", is what the login
// handler reads; an empty message leaves out the error paragraph.
std::string LoginHtml(const std::string& message) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>Backend read-out: log in</title>"
         "<link rel=\"stylesheet\" href=\"/qa/style.css\"></head><body>"
         "<form class=\"login\" method=\"post\" action=\"/qa/login\">"
         "<h1>Backend read-out</h1>" +
         (message.empty() ? std::string() : "<p class=\"bad\">" + Escape(message) + "</p>") +
         "<label for=\"token\">Admin token</label>"
         "<input id=\"token\" name=\"token\" type=\"password\" autocomplete=\"current-password\" "
         "autofocus required><button type=\"submit\" id=\"login\">Log in</button></form>"
         "</body></html>";
}

}  // namespace

// Only the request list honours afterId. The event counts, duplicates, answers and totals are
// worked out over the whole run on each call, which is why the script replaces those tables but
// appends to the requests.
json QaSnapshot(const Store& store, std::string_view runId, int64_t afterId, const json& faults) {
  const std::vector<RunSummary> runs = store.Runs();
  std::string run(runId);
  // A given run id is used as it is, even if the store does not list it. Without one, the last run
  // listed is shown, or the store's current run id while none is listed.
  if (run.empty()) run = runs.empty() ? store.RunId() : runs.back().runId;
  json d;
  d["run_id"] = run;
  d["runs"] = json::array();
  for (const auto& r : runs)
    d["runs"].push_back({{"run_id", r.runId},
                         {"first_ms", r.firstMs},
                         {"last_ms", r.lastMs},
                         {"requests", r.requests}});

  const std::vector<RequestRecord> requests = store.RunRequests(run, afterId);
  d["requests"] = json::array();
  // Skips from the front and keeps the tail: with 620 records first is 120, and records 120 to 619
  // are shown. Comparing before subtracting keeps the unsigned difference from wrapping around on
  // a short list.
  const size_t first =
      requests.size() > kMaxRequestsShown ? requests.size() - kMaxRequestsShown : 0;
  for (size_t i = first; i < requests.size(); ++i)
    d["requests"].push_back(RequestJson(requests[i]));

  // One tally serves both groupings; the types map is filled only for sessions and stays empty in
  // the per-type counts.
  struct Count {
    int64_t events = 0, arrivals = 0;
    std::map<std::string, int64_t> types;
  };
  std::map<std::string, Count> types, sessions;
  d["duplicates"] = json::array();
  int64_t events = 0, arrivals = 0;
  // Each record is one event and its count says how often it arrived. Two records with counts 1
  // and 3 give 2 events, 4 arrivals and one duplicate row showing 3.
  for (const EventRecord& e : store.RunEvents(run)) {
    ++events;
    arrivals += e.count;
    Count& t = types[e.eventType];
    ++t.events;
    t.arrivals += e.count;
    Count& s = sessions[e.sessionId];
    ++s.events;
    s.arrivals += e.count;
    ++s.types[e.eventType];
    if (e.count > 1)
      d["duplicates"].push_back(
          {{"event_id", e.eventId}, {"event_type", e.eventType}, {"count", e.count}});
  }
  d["event_types"] = json::array();
  for (const auto& [type, c] : types)
    d["event_types"].push_back({{"type", type}, {"events", c.events}, {"arrivals", c.arrivals}});
  d["sessions"] = json::array();
  for (const auto& [id, c] : sessions)
    d["sessions"].push_back(
        {{"session_id", id}, {"events", c.events}, {"arrivals", c.arrivals}, {"types", c.types}});

  d["answers"] = json::array();
  for (const auto& [name, path] : kAnswerPaths) {
    // This list is not limited to one run, so it is walked from the end until a record of the
    // wanted run turns up. The break leaves at most one answer per path; a path not requested in
    // this run adds no row.
    const std::vector<RequestRecord> onPath = store.Requests(path);
    for (auto it = onPath.rbegin(); it != onPath.rend(); ++it) {
      if (it->runId != run) continue;
      d["answers"].push_back({{"name", name},
                              {"time", TimeText(it->timeMs)},
                              {"status", it->status},
                              {"request", ShownBody(*it)},
                              {"reply", Pretty(it->reply)}});
      break;
    }
  }
  // Both renderers iterate over this value, so anything but an array becomes an empty list.
  d["faults"] = faults.is_array() ? faults : json::array();
  // Taken from the run summary because the request list above may be shortened by afterId. A run
  // that is not listed keeps 0.
  int64_t total = 0;
  for (const auto& r : runs)
    if (r.runId == run) total = r.requests;
  d["totals"] = {{"requests", total}, {"events", events}, {"arrivals", arrivals}};
  return d;
}

// Keeps the store by reference, so the store must outlive the page. The token and the callbacks
// are set once in the constructor; the session map is what changes afterwards.
struct QaPage::Impl {
  std::string token;
  const Store& store;
  std::function<json()> faults;
  std::function<std::string()> origin;

  struct Session {
    std::string csrf;
    // A steady clock, so setting the system time neither ends nor prolongs a session.
    std::chrono::steady_clock::time_point expires;
  };
  // Guards sessions, since httplib runs handlers on several threads. It is not recursive:
  // SessionOf locks it itself and must not be called while it is held.
  std::mutex mutex;
  // Keyed by the digest of the cookie, so a lookup's timing says nothing about live ids.
  std::map<std::string, Session> sessions;

  Impl(std::string t, const Store& s, std::function<json()> f, std::function<std::string()> o)
      : token(std::move(t)), store(s), faults(std::move(f)), origin(std::move(o)) {}

  // The session's CSRF token, or nothing without a live session.
  std::optional<std::string> SessionOf(const httplib::Request& req) {
    const std::string id = CookieValue(req, kCookie);
    if (id.empty()) return std::nullopt;
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    // Expired sessions are removed on each lookup that brings a cookie, before the search, so the
    // find below cannot return one.
    for (auto it = sessions.begin(); it != sessions.end();)
      it = it->second.expires < now ? sessions.erase(it) : std::next(it);
    auto it = sessions.find(platform::Sha256Hex(id));
    if (it == sessions.end()) return std::nullopt;
    // Returns a copy, because another thread may erase the entry as soon as the lock is released.
    return it->second.csrf;
  }

  // Loopback and a token configured; else answers and returns false.
  bool Reachable(const httplib::Request& req, httplib::Response& res) {
    // Set before the checks so that the refusals below carry the same headers as the pages.
    Secure(res);
    if (!IsLoopback(req.remote_addr)) {
      res.status = 403;
      res.set_content("the read-out is local only", "text/plain");
      return false;
    }
    // Also protects the comparison at login: a missing form field reads as empty text, which
    // SameText would find equal to an empty token.
    if (token.empty()) {
      res.status = 403;
      res.set_content("the read-out needs an admin token (--admin-token-env)", "text/plain");
      return false;
    }
    return true;
  }

  // A POST that another site's page could have made carries that site's Origin.
  bool SameOrigin(const httplib::Request& req) {
    const std::string o = req.get_header_value("Origin");
    // The page's own forms can arrive with the Origin "null", because browsers send that for a
    // POST under the no-referrer policy set in Secure. For those requests the Sec-Fetch-Site test
    // below decides. A missing Origin passes on to it as well.
    if (!o.empty() && o != origin() && o != "null") return false;
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    return site.empty() || site == "same-origin" || site == "none";
  }
};

QaPage::QaPage(std::string adminToken, const Store& store, std::function<json()> faults,
               std::function<std::string()> origin)
    : impl_(std::make_unique<Impl>(std::move(adminToken), store, std::move(faults),
                                   std::move(origin))) {}

// Defined here, where Impl is complete, because the unique_ptr needs the full type to delete it.
QaPage::~QaPage() = default;

void QaPage::Install(httplib::Server& http) {
  // The handlers capture this bare pointer, so the QaPage must stay alive for as long as the
  // server can call them.
  Impl* m = impl_.get();
  // The style sheet and the script are constants with no recorded data, so they need no session;
  // the login page uses the style sheet before there is one.
  http.Get("/qa/style.css", [](const httplib::Request&, httplib::Response& res) {
    Secure(res);
    res.set_content(kStyle, "text/css; charset=utf-8");
  });
  http.Get("/qa/app.js", [](const httplib::Request&, httplib::Response& res) {
    Secure(res);
    res.set_content(kScript, "text/javascript; charset=utf-8");
  });
  http.Get("/qa", [m](const httplib::Request& req, httplib::Response& res) {
    if (!m->Reachable(req, res)) return;
    const auto csrf = m->SessionOf(req);
    // A missing or expired session gets the login form under the same address. An open page gets
    // here by itself: its poll is answered 401 and the script reloads.
    if (!csrf) return res.set_content(LoginHtml(""), "text/html; charset=utf-8");
    const json d = QaSnapshot(m->store, req.get_param_value("run"), 0, m->faults());
    res.set_content(PageHtml(d, *csrf), "text/html; charset=utf-8");
  });
  http.Post("/qa/login", [m](const httplib::Request& req, httplib::Response& res) {
    if (!m->Reachable(req, res)) return;
    // The token comes only in the form body: a URL would leave it in histories and logs.
    if (!m->SameOrigin(req) || req.target != "/qa/login") {
      // The target includes any query string, so only the bare path passes. The check is needed
      // because get_param_value below would also return a token given in the URL.
      res.status = 403;
      return res.set_content("login refused: post the form of /qa", "text/plain");
    }
    if (!SameText(req.get_param_value("token"), m->token)) {
      res.status = 401;
      return res.set_content(LoginHtml("That is not the admin token."), "text/html; charset=utf-8");
    }
    const std::string id = platform::RandomToken(64), csrf = platform::RandomToken(64);
    // An empty token means the random source failed. No session is stored then, as SessionOf
    // treats an empty cookie as no session at all.
    if (id.empty() || csrf.empty()) {
      res.status = 500;
      return res.set_content("no random source", "text/plain");
    }
    {
      std::lock_guard lock(m->mutex);
      m->sessions[platform::Sha256Hex(id)] = {csrf,
                                              std::chrono::steady_clock::now() + kSessionLife};
    }
    // HttpOnly hides the id from the script, which therefore proves itself with the CSRF token
    // from the page's meta tag.
    res.set_header("Set-Cookie", std::string(kCookie) + "=" + id +
                                     "; Path=/; Secure; HttpOnly; SameSite=Strict; Max-Age=" +
                                     std::to_string(std::chrono::seconds(kSessionLife).count()));
    // Status 303 makes the browser fetch /qa with GET, so reloading the page does not post the
    // token again.
    res.set_redirect("/qa", 303);
  });
  http.Post("/qa/logout", [m](const httplib::Request& req, httplib::Response& res) {
    if (!m->Reachable(req, res)) return;
    const auto csrf = m->SessionOf(req);
    if (!m->SameOrigin(req) || req.target != "/qa/logout" || !csrf ||
        !SameText(req.get_param_value("csrf"), *csrf)) {
      res.status = 403;
      return res.set_content("logout refused", "text/plain");
    }
    {
      std::lock_guard lock(m->mutex);
      // The session may have gone since the lookup above, as the lock was released in between;
      // erasing an absent key does nothing.
      m->sessions.erase(platform::Sha256Hex(CookieValue(req, kCookie)));
    }
    // Max-Age=0 makes the browser delete the cookie. Name and path must match those set at login,
    // or the old cookie would stay.
    res.set_header("Set-Cookie", std::string(kCookie) +
                                     "=; Path=/; Secure; HttpOnly; SameSite=Strict; Max-Age=0");
    res.set_redirect("/qa", 303);
  });
  http.Get("/qa/data", [m](const httplib::Request& req, httplib::Response& res) {
    if (!m->Reachable(req, res)) return;
    const auto csrf = m->SessionOf(req);
    if (!csrf || !SameText(req.get_header_value(kCsrfHeader), *csrf)) {
      // The script reloads the page on exactly this status, which brings up the login form;
      // another code would leave it polling.
      res.status = 401;
      return res.set_content("{\"error\":\"log in first\"}", "application/json");
    }
    // A missing or non-numeric value becomes 0, which asks for the run's requests from the start.
    const int64_t after = std::strtoll(req.get_param_value("after").c_str(), nullptr, 10);
    res.set_content(Dump(QaSnapshot(m->store, req.get_param_value("run"), after, m->faults())),
                    "application/json");
  });
}

}  // namespace backend
