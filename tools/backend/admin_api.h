#pragma once
// The admin API under /_admin (reply rules, remote-config values, ad fills, tracker faults,
// reset, read-out of requests and events) and the QA read-out page: 127.0.0.1 only, with the
// "X-Admin-Token" compared in constant time; no token configured switches both off.
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "tools/backend/qa_page.h"
#include "tools/backend/server_state.h"

namespace backend {

// Adds the /_admin routes and the /qa page to `http`; the page it returns must outlive `http`.
std::unique_ptr<QaPage> InstallAdminRoutes(ServerState& state, httplib::Server& http);

// Whether `req` may use the admin API (loopback, the token); otherwise answers 403 or 401.
bool AdminAllowed(const ServerState& state, const httplib::Request& req, httplib::Response& res);

// The reply rules and the tracker fault in force, as the read-out page lists them.
nlohmann::json FaultsJson(const ServerState& state);

}  // namespace backend
