/*
 * Serves the /_admin routes that let a local client inspect and steer the running test backend.
 * Each handler first calls AdminAllowed, which has already written the refusal when it returns
 * false, then reads or changes the shared ServerState and answers through AdminJson, which also
 * logs the call. Bad input that raises an exception while a change is applied comes back as a 400
 * with the exception's text. FaultsJson merges the HTTP reply rules with the tracker's state for
 * the read-out page.
 */
#include "tools/backend/admin_api.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <string>

namespace backend {

namespace {

using nlohmann::json;

constexpr const char* kAdminHeader = "X-Admin-Token";

// Compares exact text, so other 127.x.x.x addresses are refused. The last form is how an IPv4
// loopback client shows up on a dual-stack IPv6 socket.
bool IsLoopback(const std::string& addr) {
  return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1";
}

void AdminJson(const ServerState& s, const httplib::Request& req, httplib::Response& res,
               int status, const json& j) {
  res.status = status;
  res.set_content(Dump(j), "application/json");
  s.Log(req.method + " " + req.path + " -> " + std::to_string(status));
}

}  // namespace

bool AdminAllowed(const ServerState& s, const httplib::Request& req, httplib::Response& res) {
  auto refuse = [&](int status, const char* why) {
    res.status = status;
    res.set_content(why, "text/plain");
    s.Log(req.method + " " + req.path + " -> " + std::to_string(status) + " (" + why + ")");
    return false;
  };
  if (!IsLoopback(req.remote_addr)) return refuse(403, "admin API is local only");
  // An empty configured token must be refused before the comparison, because a request without the
  // header also yields an empty token and the two would match.
  if (s.options.adminToken.empty()) return refuse(403, "admin API is switched off");
  const std::string token = req.get_header_value(kAdminHeader);
  // CRYPTO_memcmp reads the same number of bytes from both buffers, so the lengths have to be
  // equal before it runs.
  if (token.size() != s.options.adminToken.size() ||
      CRYPTO_memcmp(token.data(), s.options.adminToken.data(), token.size()) != 0)
    return refuse(401, "missing or wrong X-Admin-Token");
  return true;
}

json FaultsJson(const ServerState& s) {
  json out = s.faults.Describe();
  // A tracker can add two entries, one for being stopped and one for its fault. For example, a
  // non-hang fault with status 14, message "down", `record` set and `times` 2 reads "fail with
  // status 14 (down), events recorded first, 2 more call(s)". A `times` of zero or less adds no
  // count.
  if (const Tracker* tracker = s.tracker.get()) {
    if (!tracker->Running()) out.push_back({{"where", "gRPC tracker"}, {"fault", "stopped"}});
    if (const auto f = tracker->Fault()) {
      std::string text = f->kind == TrackerFault::Kind::Hang
                             ? std::string("hang")
                             : "fail with status " + std::to_string(f->status);
      if (!f->message.empty()) text += " (" + f->message + ")";
      if (f->record) text += ", events recorded first";
      if (f->times > 0) text += ", " + std::to_string(f->times) + " more call(s)";
      out.push_back({{"where", "gRPC tracker"}, {"fault", text}});
    }
  }
  return out;
}

// The routes and the page's callbacks hold `s` by reference and read it at call time, so the state
// must stay alive as long as the server can handle requests.
std::unique_ptr<QaPage> InstallAdminRoutes(ServerState& s, httplib::Server& http) {
  auto qa = std::make_unique<QaPage>(
      s.options.adminToken, s.store, [&s] { return FaultsJson(s); }, [&s] { return s.BaseUrl(); });
  qa->Install(http);

  http.Get("/_admin/requests", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!AdminAllowed(s, req, res)) return;
    // Without `after`, or when it does not start with a number, the value passed to the store is
    // 0.
    int64_t after = 0;
    if (req.has_param("after"))
      after = std::strtoll(req.get_param_value("after").c_str(), nullptr, 10);
    json out = json::array();
    for (const auto& r : s.store.Requests(req.get_param_value("path"), after))
      out.push_back(ToJson(r));
    AdminJson(s, req, res, 200, out);
  });
  http.Get("/_admin/events", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!AdminAllowed(s, req, res)) return;
    json out = json::array();
    for (const auto& e : s.store.Events()) out.push_back(ToJson(e));
    AdminJson(s, req, res, 200, out);
  });
  http.Post("/_admin/reply", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!AdminAllowed(s, req, res)) return;
    // With exceptions turned off, malformed JSON parses to a discarded value, which is not an
    // object and so gets the 400 below.
    const json j = json::parse(req.body, nullptr, false);
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string())
      return AdminJson(s, req, res, 400, {{"error", "expected {\"path\": ..., rule members}"}});
    const std::string path = j["path"].get<std::string>();
    // `clear` wins over any rule members sent along: the rule for the path is removed and nothing
    // new is set.
    if (j.value("clear", false)) {
      s.faults.Clear(path);
      return AdminJson(s, req, res, 200, {{"ok", true}});
    }
    try {
      s.faults.Set(path, ReplyRuleFromJson(j));
    } catch (const std::exception& e) {
      return AdminJson(s, req, res, 400, {{"error", e.what()}});
    }
    AdminJson(s, req, res, 200, {{"ok", true}});
  });
  http.Get("/_admin/remote-config", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!AdminAllowed(s, req, res)) return;
    json out = json::object();
    for (const auto& [k, v] : s.RemoteValues()) out[k] = v;
    AdminJson(s, req, res, 200, out);
  });
  http.Post("/_admin/remote-config", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!AdminAllowed(s, req, res)) return;
    try {
      s.SetRemoteValues(RemoteValuesFromJson(json::parse(req.body, nullptr, false)));
    } catch (const std::exception& e) {
      return AdminJson(s, req, res, 400, {{"error", e.what()}});
    }
    AdminJson(s, req, res, 200, {{"ok", true}});
  });
  http.Get("/_admin/ad-fills", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!AdminAllowed(s, req, res)) return;
    AdminJson(s, req, res, 200, s.AdFills());
  });
  http.Post("/_admin/ad-fills", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!AdminAllowed(s, req, res)) return;
    try {
      s.SetAdFills(json::parse(req.body, nullptr, false));
    } catch (const std::exception& e) {
      return AdminJson(s, req, res, 400, {{"error", e.what()}});
    }
    AdminJson(s, req, res, 200, {{"ok", true}});
  });
  http.Post("/_admin/tracker", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!AdminAllowed(s, req, res)) return;
    // The tracker is optional, so its absence is answered here before anything below dereferences
    // it.
    if (!s.tracker) return AdminJson(s, req, res, 404, {{"error", "no gRPC tracker"}});
    const json j = json::parse(req.body, nullptr, false);
    try {
      // The first true member wins, in the order stop, start, clear; {"stop": true, "start": true}
      // stops the tracker. Anything else is read as a fault description. A member of the wrong
      // type makes value() throw, which ends in the 400 below.
      if (j.is_object() && j.value("stop", false)) {
        s.tracker->Stop();
      } else if (j.is_object() && j.value("start", false)) {
        // Starting a tracker that already runs changes nothing and still answers ok.
        if (!s.tracker->Running()) s.tracker->Start();
      } else if (j.is_object() && j.value("clear", false)) {
        s.tracker->ClearFault();
      } else {
        s.tracker->SetFault(TrackerFaultFromJson(j));
      }
    } catch (const std::exception& e) {
      return AdminJson(s, req, res, 400, {{"error", e.what()}});
    }
    AdminJson(s, req, res, 200, {{"ok", true}, {"running", s.tracker->Running()}});
  });
  http.Post("/_admin/reset", [&s](const httplib::Request& req, httplib::Response& res) {
    if (!AdminAllowed(s, req, res)) return;
    s.Reset();
    AdminJson(s, req, res, 200, {{"ok", true}});
  });
  return qa;
}

}  // namespace backend
