// The ad fills path: plain JSON fills, set through the admin API or the server, restored by a
// reset, recorded like every request, and faulted by reply rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/integration/backend_fixture.h"
#include "tools/backend/services.h"

namespace integration {
namespace {

// Follows the ad fills through the test backend: read by clients over HTTPS, replaced over the
// admin API or directly on the server object, and overridden for single requests by reply rules.
// Fills reads the public path without a token, while AdminPost adds one by default. A replacement
// is stored whole, and a reset goes back to the fills the server started with, whether built in or
// from a config file. Client reads are recorded, so the tests also count requests.
class BackendAdFillsTest : public BackendTest {
 protected:
  std::string TokenHeader() const { return "X-Admin-Token: " + backend_.AdminToken(); }
  HttpReply Fills() { return client_.Get(backend_.Url("/ads/fills")); }
  HttpReply AdminPost(const std::string& path, const std::string& body,
                      std::vector<std::string> headers = {}) {
    // An empty list means the usual headers. To send a call without the token, a test has to pass
    // a list with at least one other header.
    if (headers.empty()) headers = {"Content-Type: application/json", TokenHeader()};
    return client_.Post(backend_.Url(path), body, headers);
  }
};

TEST_F(BackendAdFillsTest, ServesTheDefaultsAsPlainJsonAndRecordsTheGet) {
  HttpReply reply = Fills();
  ASSERT_EQ(reply.status, 200) << reply.error;
  const json fills = json::parse(reply.body);
  // The reply is parsed directly, with no opening step as for the sealed paths, which shows it is
  // sent as plain JSON.
  EXPECT_EQ(fills, backend::DefaultAdFills());
  for (const char* format : {"interstitial", "rewarded", "banner"}) {
    ASSERT_TRUE(fills.contains(format)) << format;
    for (const char* member : {"latency", "fill_rate", "revenue", "failures", "expiry", "countdown",
                               "network", "placement"})
      EXPECT_TRUE(fills[format].contains(member)) << format << "." << member;
  }
  // No agent header is needed and none is checked on this path.
  auto records = backend_->Requests("/ads/fills");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].method, "GET");
  EXPECT_EQ(records[0].status, 200);
  EXPECT_EQ(records[0].mode, "normal");
}

TEST_F(BackendAdFillsTest, AdminApiReplacesReadsAndResetRestores) {
  // Leaves out two formats and most members on purpose: if the server filled gaps from the
  // defaults, the comparison below would fail.
  const json mine = {{"interstitial", {{"fill_rate", 0}, {"latency", 0.1}}}, {"seed", 3}};
  EXPECT_EQ(AdminPost("/_admin/ad-fills", mine.dump()).status, 200);
  EXPECT_EQ(json::parse(Fills().body), mine);  // as sent: nothing merged in
  EXPECT_EQ(backend_->AdFills(), mine);
  HttpReply read = client_.Get(backend_.Url("/_admin/ad-fills"), {TokenHeader()});
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(json::parse(read.body), mine);

  // Refused: anything but an object, and any call without the token.
  for (const char* bad : {"[1,2]", "\"fills\"", "{broken", ""}) {
    SCOPED_TRACE(bad);
    HttpReply r = AdminPost("/_admin/ad-fills", bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_THAT(r.body, ::testing::HasSubstr("object"));
  }
  EXPECT_EQ(AdminPost("/_admin/ad-fills", "{}", {"Content-Type: application/json"}).status, 401);
  EXPECT_EQ(client_.Get(backend_.Url("/_admin/ad-fills")).status, 401);
  // Read again after the refused calls to show that none of them touched the stored fills, not
  // even the "{}" sent without a token.
  EXPECT_EQ(json::parse(Fills().body), mine);

  EXPECT_EQ(AdminPost("/_admin/reset", "{}").status, 200);
  EXPECT_EQ(json::parse(Fills().body), backend::DefaultAdFills());
  EXPECT_EQ(backend_->Requests("/ads/fills").size(), 1u);  // the reset dropped the records

  backend_->SetAdFills({{"seed", 4}});
  EXPECT_EQ(json::parse(Fills().body), json({{"seed", 4}}));
  // The direct setter keeps the same rule as the HTTP route, but reports a non-object by throwing
  // instead of with a 400.
  EXPECT_THROW(backend_->SetAdFills(json::array()), std::invalid_argument);
  backend_->Reset();
  EXPECT_EQ(backend_->AdFills(), backend::DefaultAdFills());
}

TEST_F(BackendAdFillsTest, ReplyRulesFaultThePath) {
  backend::ReplyRule garbage;
  garbage.mode = backend::ReplyMode::NotBase64;
  // One use only, so the rule is spent by the next request and does not affect the later steps.
  garbage.times = 1;
  backend_->SetReply("/ads/fills", garbage);
  HttpReply reply = Fills();
  EXPECT_EQ(reply.status, 200);
  // The status stays 200 while the body is not JSON, so a client cannot judge this reply by its
  // status alone.
  EXPECT_TRUE(json::parse(reply.body, nullptr, false).is_discarded()) << reply.body;

  backend::ReplyRule down;
  down.status = 503;
  down.body = "down";
  down.times = 1;
  backend_->SetReply("/ads/fills", down);
  reply = Fills();
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "down");

  backend::ReplyRule other;
  other.json = json{{"seed", 8}};
  other.times = 1;
  backend_->SetReply("/ads/fills", other);
  EXPECT_EQ(json::parse(Fills().body), json({{"seed", 8}}));
  EXPECT_EQ(json::parse(Fills().body), backend::DefaultAdFills());  // rule used up

  auto records = backend_->Requests("/ads/fills");
  // Three ruled replies and the final default one: faulted requests are recorded as well, with the
  // mode or status they were answered with.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].mode, "not_base64");
  EXPECT_EQ(records[1].status, 503);
}

TEST(BackendAdFillsConfigTest, ConfigFileSetsTheStartingFills) {
  backend::TempDir dir;
  const std::string file = dir.Path() + "/backend.json";
  // The unnamed stream is closed at the end of the statement, so the file is complete when
  // LoadConfigFile opens it.
  std::ofstream(file) << R"({"ad_fills": {"banner": {"fill_rate": 0.5}}})";
  backend::ServerOptions options;
  backend::LoadConfigFile(file, options);
  ASSERT_TRUE(options.adFills);
  EXPECT_EQ((*options.adFills)["banner"]["fill_rate"], 0.5);

  backend::TestBackend server(options);
  server->SetAdFills({{"seed", 2}});
  // Back to the banner fills from the config file, not to the built-in defaults and not to seed 2.
  server->Reset();
  EXPECT_EQ(server->AdFills(), json::parse(R"({"banner": {"fill_rate": 0.5}})"));
  CurlClient client(server.CaFile());
  EXPECT_EQ(json::parse(client.Get(server.Url("/ads/fills")).body), server->AdFills());

  // Opening the file again truncates it, so only the array remains; the same must-be-an-object
  // rule applies at load time.
  std::ofstream(file) << R"({"ad_fills": [1]})";
  backend::ServerOptions bad;
  EXPECT_THROW(backend::LoadConfigFile(file, bad), std::invalid_argument);
}

}  // namespace
}  // namespace integration
