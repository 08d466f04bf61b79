#pragma once
// The read-out page for publisher QA, on the backend's own port under /qa: what arrived (each
// request with its opened body pretty-printed), events per type and per session, duplicates by
// event id, the last consent and stepback exchanges and the faults set now, for one run at a
// time. Plain server-rendered HTML; a small script polls /qa/data to keep it live.
//
// Access: 127.0.0.1 only and the admin token, typed into a login form (POST, never in a URL)
// and compared in constant time. A login gives a session cookie (__Host-, Secure, HttpOnly,
// SameSite=Strict) and a CSRF token the page carries; /qa/data and the logout form need both,
// and POSTs from another origin are refused. Every answer is no-store with a strict
// Content-Security-Policy (no inline script).
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tools/backend/store.h"

namespace httplib {
class Server;
}

namespace backend {

// The page's data for run `runId` (empty: the newest run with records): "run_id", "runs",
// "requests" (those after `afterId`, at most the last 500), "event_types", "sessions",
// "duplicates", "answers", "faults" (as given), "totals".
nlohmann::json QaSnapshot(const Store& store, std::string_view runId, int64_t afterId,
                          const nlohmann::json& faults);

class QaPage {
 public:
  // `faults` tells the faults set now (reply rules, tracker fault) as JSON; `origin` is the
  // server's "https://host:port", for the cross-origin check.
  QaPage(std::string adminToken, const Store& store, std::function<nlohmann::json()> faults,
         std::function<std::string()> origin);
  ~QaPage();
  QaPage(const QaPage&) = delete;
  QaPage& operator=(const QaPage&) = delete;

  // Adds the /qa routes.
  void Install(httplib::Server& http);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace backend
