/*
 * Two handlers read and replace the promotion list held in the server state, each behind the same
 * admin check. A reply is sent as JSON and logged with its method, path and status. The handlers
 * keep a reference to the state, so it must outlive the HTTP server.
 */
#include "tools/backend/cross_promo_routes.h"

#include <stdexcept>
#include <string>

#include "tools/backend/admin_api.h"
#include "tools/backend/options.h"

namespace backend {

namespace {

constexpr const char* kPath = "/_admin/crosspromo";

void Answer(const ServerState& s, const httplib::Request& req, httplib::Response& res, int status,
            const nlohmann::json& j) {
  res.status = status;
  res.set_content(Dump(j), "application/json");
  s.Log(req.method + " " + req.path + " -> " + std::to_string(status));
}

}  // namespace

void InstallCrossPromoRoutes(ServerState& s, httplib::Server& http) {
  http.Get(kPath, [&s](const httplib::Request& req, httplib::Response& res) {
    if (!AdminAllowed(s, req, res)) return;
    Answer(s, req, res, 200, s.crossPromo.Stored());
  });
  http.Post(kPath, [&s](const httplib::Request& req, httplib::Response& res) {
    if (!AdminAllowed(s, req, res)) return;
    try {
      nlohmann::json games = nlohmann::json::parse(req.body, nullptr, false);
      // Taken before the move below empties the array. Malformed JSON parses to a discarded value,
      // which is no array, so Set throws and the answer is 400.
      const size_t n = games.is_array() ? games.size() : 0;
      s.crossPromo.Set(std::move(games));
      Answer(s, req, res, 200, {{"games", n}});
    } catch (const std::exception& e) {
      Answer(s, req, res, 400, {{"error", e.what()}});
    }
  });
}

}  // namespace backend
