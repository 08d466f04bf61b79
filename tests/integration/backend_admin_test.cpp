// The admin API over HTTPS: token guard, reply rules, remote-config values, read-outs, reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/integration/backend_fixture.h"
#include "tools/backend/cross_promo.h"

namespace integration {
namespace {

using ::testing::HasSubstr;

// Drives the backend's admin API the way an outside tool would, over HTTPS with a token header,
// and checks the effect on the public paths. A typical test changes something through AdminPost,
// sends a client request and compares the reply, or reads the records back through AdminGet.
// Rules, remote-config values, the promotion list and the recorded requests live in one server,
// and a reset returns them to the starting options. Refused calls are followed by a normal request
// to show that they changed nothing.
class BackendAdminTest : public BackendTest {
 protected:
  std::string TokenHeader() const { return "X-Admin-Token: " + backend_.AdminToken(); }
  HttpReply AdminGet(const std::string& path) {
    return client_.Get(backend_.Url(path), {TokenHeader()});
  }
  HttpReply AdminPost(const std::string& path, const json& body) {
    return client_.Post(backend_.Url(path), body.dump(),
                        {"Content-Type: application/json", TokenHeader()});
  }
};

TEST_F(BackendAdminTest, RefusesWithoutTheRightToken) {
  struct Endpoint {
    const char* method;
    const char* path;
  } endpoints[] = {{"GET", "/_admin/requests"},      {"GET", "/_admin/events"},
                   {"POST", "/_admin/reply"},        {"POST", "/_admin/remote-config"},
                   {"GET", "/_admin/remote-config"}, {"POST", "/_admin/reset"}};
  // A known value set beforehand: had a refused reset or remote-config call gone through, the
  // check on "sb" at the end would fail.
  backend_->SetRemoteConfig({{"sb", "4"}});
  // No header, an empty token, one character short, one too many, and the right length with wrong
  // letters. Together they rule out a comparison that looks only at the length or at a common
  // prefix.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"X-Admin-Token: "},
      {"X-Admin-Token: " + backend_.AdminToken().substr(1)},
      {"X-Admin-Token: " + backend_.AdminToken() + "x"},
      {"X-Admin-Token: " + std::string(backend_.AdminToken().size(), 'A')}};
  for (const auto& e : endpoints) {
    for (const auto& headers : wrong) {
      // The posted body is a valid reply rule. If the reply endpoint accepted it, the later
      // request to /ga/v1 would get 500 instead of 200.
      const HttpReply reply =
          std::string(e.method) == "GET"
              ? client_.Get(backend_.Url(e.path), headers)
              : client_.Post(backend_.Url(e.path), R"({"path":"/ga/v1","status":500})", headers);
      EXPECT_EQ(reply.status, 401) << e.method << " " << e.path;
      EXPECT_THAT(reply.body, HasSubstr("X-Admin-Token"));
    }
  }
  // Nothing was changed by the refused calls.
  EXPECT_EQ(PostRaw("/ga/v1", json{{"os", "android"}}).status, 200);
  EXPECT_EQ(backend_->RemoteConfig().at("sb"), "4");
  // The right token still works after the long row of wrong ones, so failed attempts do not lock
  // the API.
  EXPECT_EQ(AdminGet("/_admin/events").status, 200);
}

// With no token in the options the admin paths answer 403, whether or not the caller sends a
// header. That differs from the 401 for a wrong token on a server that has one.
TEST(BackendAdminOffTest, NoTokenConfiguredMeansNoAdminApi) {
  backend::TempDir dir;
  const auto certs = backend::MakeTestCertificates(dir.Path());
  backend::ServerOptions options;
  options.certFile = certs.certFile;
  options.keyFile = certs.keyFile;
  options.payloadKey = backend::RandomText(32);
  backend::Server server(options);
  server.Start();
  {
    // The inner block ends the client, and with it its connections, before the server is stopped.
    CurlClient client(certs.caCertFile);
    EXPECT_EQ(client.Get(server.Url("/_admin/requests"), {"X-Admin-Token: x"}).status, 403);
    EXPECT_EQ(client.Get(server.Url("/_admin/requests")).status, 403);
  }
  server.Stop();
}

TEST_F(BackendAdminTest, ReplyRuleSetOverHttpReachesTheNextRequest) {
  // The rule carries no "times", yet it does not need clearing before the next step: a later rule
  // for the same path takes its place.
  EXPECT_EQ(AdminPost("/_admin/reply", {{"path", "/config/v1"}, {"status", 500}, {"body", "boom"}})
                .status,
            200);
  HttpReply reply = PostRaw("/config/v1", ConfigRequestBody());
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "boom");

  AdminPost("/_admin/reply",
            {{"path", "/config/v1"}, {"json", {{"data", {{"log_level", "3"}}}}}, {"delay_ms", 10}});
  // The JSON given in the rule is sealed like an ordinary reply, so it has to be opened before it
  // can be compared.
  EXPECT_EQ(OpenJson(PostRaw("/config/v1", ConfigRequestBody())),
            json({{"data", {{"log_level", "3"}}}}));

  AdminPost("/_admin/reply", {{"path", "/config/v1"}, {"mode", "wrong_key"}, {"times", 1}});
  // The reply is sealed with another key, which Open reports as an empty string. The request after
  // it gets the normal answer, because the rule was good for one use.
  EXPECT_EQ(Open(PostRaw("/config/v1", ConfigRequestBody()).body), "");
  EXPECT_TRUE(OpenJson(PostRaw("/config/v1", ConfigRequestBody())).contains("data"))
      << "a one-time rule leaves the default behind";

  AdminPost("/_admin/reply", {{"path", "/config/v1"}, {"status", 404}});
  // Removes the 404 rule before a request has met it; the 200 that follows is the default reply.
  AdminPost("/_admin/reply", {{"path", "/config/v1"}, {"clear", true}});
  EXPECT_EQ(PostRaw("/config/v1", ConfigRequestBody()).status, 200);
}

TEST_F(BackendAdminTest, MalformedRulesAreRefusedWithTheReason) {
  // Each case pairs a bad rule with a piece of text the error must contain, so a refusal for the
  // wrong reason fails too. The status "500" given as text is refused, not converted, and 42 is a
  // proper integer but outside the accepted range.
  struct Case {
    json body;
    const char* reason;
  } cases[] = {
      {{{"status", 500}}, "path"},
      {{{"path", "/ga/v1"}, {"mode", "explode"}}, "unknown mode explode"},
      {{{"path", "/ga/v1"}, {"status", "500"}}, "status is not an integer"},
      {{{"path", "/ga/v1"}, {"status", 42}}, "status out of range"},
      {{{"path", "/ga/v1"}, {"delay_ms", -1}}, "negative"},
      {{{"path", "/ga/v1"}, {"body", 5}}, "body is not a string"},
  };
  for (const auto& c : cases) {
    const HttpReply reply = AdminPost("/_admin/reply", c.body);
    EXPECT_EQ(reply.status, 400) << c.body.dump();
    EXPECT_THAT(reply.body, HasSubstr(c.reason)) << c.body.dump();
  }
  // Sent through the client directly, because AdminPost takes a JSON value and could not produce
  // broken text.
  EXPECT_EQ(client_.Post(backend_.Url("/_admin/reply"), "{not json", {TokenHeader()}).status, 400);
  EXPECT_EQ(AdminPost("/_admin/remote-config", json::array({1})).status, 400);
  // Five of the refused rules named this path; a normal 200 shows that no part of them was
  // installed.
  EXPECT_EQ(PostRaw("/ga/v1", json{{"os", "android"}}).status, 200);
}

TEST_F(BackendAdminTest, RemoteConfigValuesSetOverHttpAreServed) {
  EXPECT_EQ(
      AdminPost("/_admin/remote-config", {{"rix_interstitial_interval_seconds", 60}, {"sb", "9"}})
          .status,
      200);
  const json served = json::parse(client_.Get(backend_.Url("/remote-config")).body);
  // Values are served as text whatever type was posted: the number 60 comes back as "60", and "9"
  // stays as it was.
  EXPECT_EQ(served, json({{"rix_interstitial_interval_seconds", "60"}, {"sb", "9"}}));
  EXPECT_EQ(json::parse(AdminGet("/_admin/remote-config").body), served);
  // Reply rules also cover this plain path, and they win over the values set just before.
  AdminPost("/_admin/reply", {{"path", "/remote-config"}, {"status", 429}});
  EXPECT_EQ(client_.Get(backend_.Url("/remote-config")).status, 429);
}

TEST_F(BackendAdminTest, ReadOutsListRequestsInOrderAndEvents) {
  PostRaw("/config/v1", ConfigRequestBody());
  PostRaw("/analytics/v3", AnalyticsEventBody("aaaaaaaa-0000-4000-8000-000000000001"));
  // The same event id sent twice on purpose: it adds a second request record but only raises the
  // count of the one event.
  PostRaw("/analytics/v3", AnalyticsEventBody("aaaaaaaa-0000-4000-8000-000000000001"));
  // Not encrypted, so the server answers 400, but the request is still recorded with its raw body
  // for the read-out.
  client_.Post(backend_.Url("/ga/v1"), "not sealed at all");

  const json all = json::parse(AdminGet("/_admin/requests").body);
  ASSERT_EQ(all.size(), 4u);
  const char* paths[] = {"/config/v1", "/analytics/v3", "/analytics/v3", "/ga/v1"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(all[i]["path"], paths[i]);
  EXPECT_LT(all[0]["id"], all[1]["id"]);
  // The opened body is stored as a string inside the record, so it takes a second parse to compare
  // it as JSON.
  EXPECT_EQ(json::parse(all[0]["text"].get<std::string>()), ConfigRequestBody());
  EXPECT_EQ(all[0]["decrypted"], true);
  EXPECT_EQ(all[0]["agent_ok"], true);
  EXPECT_EQ(all[0]["headers"]["X-RIX-Agent"], "com.rix.ropegame 1.4.2 Android rope-game-01");
  EXPECT_EQ(all[3]["decrypted"], false);
  EXPECT_EQ(all[3]["status"], 400);
  EXPECT_EQ(all[3]["body"], "not sealed at all");
  for (const char* member :
       {"time_ms", "method", "query", "form", "plain", "shape_ok", "shape_error", "mode"})
    EXPECT_TRUE(all[0].contains(member)) << member;

  // The path filter picks the two analytics calls out of the four records.
  const json analytics = json::parse(AdminGet("/_admin/requests?path=/analytics/v3").body);
  ASSERT_EQ(analytics.size(), 2u);
  // The "after" bound is exclusive: given the third record's id, only the fourth comes back. A
  // caller can pass the last id it saw and get just the newer records.
  const json after = json::parse(
      AdminGet("/_admin/requests?after=" + std::to_string(all[2]["id"].get<int64_t>())).body);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["path"], "/ga/v1");

  const json events = json::parse(AdminGet("/_admin/events").body);
  // Two posts with one event id make a single entry whose count is 2.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_id"], "aaaaaaaa-0000-4000-8000-000000000001");
  EXPECT_EQ(events[0]["event_type"], "level_event");
  EXPECT_EQ(events[0]["count"], 2);
  EXPECT_EQ(json::parse(events[0]["json"].get<std::string>())["user_id"], "u-7f3a");
  // Admin calls themselves are not recorded.
  EXPECT_EQ(backend_->Requests().size(), 4u);
}

TEST_F(BackendAdminTest, ResetForgetsRecordsRulesAndValues) {
  // One record with its event, one rule and one value are put in place first, so each check after
  // the reset has something that must be gone.
  PostRaw("/analytics/v3", AnalyticsEventBody("e-1"));
  AdminPost("/_admin/reply", {{"path", "/ga/v1"}, {"status", 500}});
  AdminPost("/_admin/remote-config", {{"sb", "3"}});
  EXPECT_EQ(AdminPost("/_admin/reset", json::object()).status, 200);
  EXPECT_EQ(json::parse(AdminGet("/_admin/requests").body), json::array());
  EXPECT_EQ(json::parse(AdminGet("/_admin/events").body), json::array());
  EXPECT_EQ(json::parse(client_.Get(backend_.Url("/remote-config")).body), json::object());
  EXPECT_EQ(PostRaw("/ga/v1", json{{"os", "android"}}).status, 200);
}

// Reset means back to the options given at the start, not back to empty. The 418 rule is seen,
// cleared, then seen again after Reset, and "sb" returns to "2" in the same way.
TEST(BackendResetTest, ResetReturnsToTheStartingRulesAndValues) {
  backend::ServerOptions options;
  backend::ReplyRule teapot;
  teapot.status = 418;
  teapot.body = "teapot";
  options.replies["/ga/v1"] = teapot;
  options.remoteConfig = {{"sb", "2"}};
  backend::TestBackend backend(options);
  CurlClient client(backend.CaFile());
  // This client posts the body as it is, so it has to be encrypted with the backend's own key for
  // the 200 after ClearReply.
  const std::string body = rix::Crpyto::Encrypt("{}", backend.PayloadKey());
  EXPECT_EQ(client.Post(backend.Url("/ga/v1"), body).status, 418);
  backend->ClearReply("/ga/v1");
  backend->SetRemoteConfig({});
  EXPECT_EQ(client.Post(backend.Url("/ga/v1"), body).status, 200);
  backend->Reset();
  EXPECT_EQ(client.Post(backend.Url("/ga/v1"), body).status, 418);
  EXPECT_EQ(json::parse(client.Get(backend.Url("/remote-config")).body)["sb"], "2");
}

TEST_F(BackendAdminTest, PromotionListSetOverHttpIsServedWithThisServersAddress) {
  const json crossPromoRequest = {
      {"idfa", "x"},      {"bundle_id", "b"},   {"locale", "US"},
      {"os", "android"},  {"app_version", "1"}, {"sdk_version", "3.0.1"},
      {"device_id", "d"}, {"version", "v1"},    {"kel_id", "k"}};
  // Kept to compare with the list after the reset at the end.
  const json builtIn = OpenJson(PostForm("/crosspromo", crossPromoRequest));
  ASSERT_EQ(builtIn.size(), 1u);
  EXPECT_EQ(builtIn[0]["url"], backend_.Url("/crosspromo/video/towerstack.mp4"));

  // One entry made by the helper, whose addresses start with a "{base}" placeholder, and one with
  // a full address. Only the placeholder is replaced when serving; the full address goes out
  // unchanged.
  json games = json::array({backend::CrossPromoList::Game("a", "A", "com.rix.a", "a.webm"),
                            {{"game_id", "b"}, {"url", "https://cdn.example/b.mp4"}}});
  const HttpReply set = AdminPost("/_admin/crosspromo", games);
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(json::parse(set.body)["games"], 2);
  // The admin read-out returns the list as stored, so it can be edited and posted back without
  // fixing it to one server's address.
  EXPECT_EQ(json::parse(AdminGet("/_admin/crosspromo").body), games);  // "{base}" kept
  const json served = OpenJson(PostForm("/crosspromo", crossPromoRequest));
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0]["url"], backend_.Url("/crosspromo/video/a.webm"));
  EXPECT_EQ(served[0]["click_url"], backend_.Url("/crosspromo/track/click"));
  EXPECT_EQ(served[1]["url"], "https://cdn.example/b.mp4");

  // The list must be an array and its entries must be objects; an object, an array holding a
  // number and a string are each refused.
  for (const json& bad : {json::object(), json::array({1}), json("x")})
    EXPECT_EQ(AdminPost("/_admin/crosspromo", bad).status, 400) << bad;
  EXPECT_EQ(client_.Post(backend_.Url("/_admin/crosspromo"), "[]").status, 401);
  // Still two games: neither the malformed lists nor the empty one sent without a token replaced
  // the list.
  EXPECT_EQ(OpenJson(PostForm("/crosspromo", crossPromoRequest)).size(), 2u);

  EXPECT_EQ(AdminPost("/_admin/reset", json::object()).status, 200);
  EXPECT_EQ(OpenJson(PostForm("/crosspromo", crossPromoRequest)), builtIn);
}

}  // namespace
}  // namespace integration
