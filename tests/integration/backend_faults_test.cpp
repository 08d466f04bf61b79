// Fault injection as a client meets it, and the remote-configuration service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "sdk/net/base64.h"
#include "tests/integration/backend_fixture.h"
#include "tests/support/reply_rules.h"

namespace integration {
namespace {

using ::testing::HasSubstr;

// Installs reply rules on a running backend with SetReply, then checks both what a real curl
// client receives and what the server recorded. A rule governs one path until it is replaced or
// has used up its times count. Requests are mostly sealed through the fixture's helpers; replies
// that are meant to be broken are judged by raw status, body or curl code, and only the others are
// opened and parsed. The remote-configuration tests at the end read plain JSON, so they need no
// key.
class BackendFaultsTest : public BackendTest {};

using test_support::Rule;

TEST_F(BackendFaultsTest, EachFaultModeReachesTheClientAsConfigured) {
  using backend::ReplyMode;
  // check looks at the client's side, the last two members at the server's record. For a drop the
  // record says status 0 although the rule says 200, because no answer went out.
  struct Case {
    const char* name;
    backend::ReplyRule rule;
    std::function<void(const HttpReply&)> check;
    int recordedStatus;
    const char* recordedMode;
  } cases[] = {
      {"500 with a body", Rule(500, ReplyMode::Normal, "boom"),
       [](const HttpReply& r) {
         EXPECT_EQ(r.status, 500);
         EXPECT_EQ(r.body, "boom");
       },
       500, "normal"},
      {"404 without a body", Rule(404),
       [](const HttpReply& r) {
         EXPECT_EQ(r.status, 404);
         EXPECT_EQ(r.body, "");
       },
       404, "normal"},
      {"204", Rule(204),
       [](const HttpReply& r) {
         EXPECT_EQ(r.status, 204);
         EXPECT_EQ(r.body, "");
       },
       204, "normal"},
      {"200 not Base64", Rule(200, ReplyMode::NotBase64),
       [this](const HttpReply& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_FALSE(r.body.empty());
         // Decrypt throws on text that is not Base64, but returns an empty string when the framing
         // is fine and the key does not fit. This case and the next keep the two failures apart.
         EXPECT_THROW(Open(r.body), rix::FormatException);
       },
       200, "not_base64"},
      {"200 sealed with another key", Rule(200, ReplyMode::WrongKey),
       [this](const HttpReply& r) {
         EXPECT_EQ(r.status, 200);
         // Valid framing around a message our key cannot open.
         EXPECT_GE(rix::Base64::Decode(r.body).size(), 12u + 16u + 1u);
         // At least 29 decoded bytes were required just above, so the empty result comes from the
         // key and not from a message that is too short.
         EXPECT_EQ(Open(r.body), "");
       },
       200, "wrong_key"},
      {"200 empty", Rule(200, ReplyMode::Empty),
       [](const HttpReply& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.body, "");
       },
       200, "empty"},
      {"dropped connection", Rule(200, ReplyMode::Drop),
       [](const HttpReply& r) {
         EXPECT_NE(r.code, CURLE_OK);
         EXPECT_EQ(r.status, 0);
       },
       0, "drop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the recorded requests, so the counts below belong to this case alone.
    backend_->Reset();
    backend_->SetReply("/config/v1", c.rule);
    c.check(PostRaw("/config/v1", ConfigRequestBody()));
    // curl resends once when a reused connection closes without an answer, so a drop may be
    // seen twice.
    const auto recorded = backend_->Requests("/config/v1");
    ASSERT_GE(recorded.size(), 1u);
    ASSERT_LE(recorded.size(), c.rule.mode == backend::ReplyMode::Drop ? 2u : 1u);
    for (const auto& r : recorded) {
      EXPECT_EQ(r.status, c.recordedStatus);
      EXPECT_EQ(r.mode, c.recordedMode);
      // The request itself was fine, whatever the answer.
      EXPECT_TRUE(r.decrypted);
    }
    // Other paths keep answering normally on the same client.
    const HttpReply other = PostRaw("/ga/v1", json{{"os", "android"}});
    EXPECT_EQ(other.status, 200) << other.error;
    EXPECT_TRUE(OpenJson(other).contains("t"));
  }
}

TEST_F(BackendFaultsTest, FaultsApplyToFormPathsToo) {
  backend_->SetReply("/consent/s", Rule(200, backend::ReplyMode::Drop));
  json request = ConsentRequestBody();
  // /consent/s takes the same body as /consent/c plus this member.
  request["ac"] = false;
  EXPECT_NE(PostForm("/consent/s", request).code, CURLE_OK);
  // Replaces the drop rule on the same path, and the client that has just lost its connection must
  // be able to carry on.
  backend_->SetReply("/consent/s", Rule(500, backend::ReplyMode::Normal, "down"));
  const HttpReply reply = PostForm("/consent/s", request);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "down");
}

TEST_F(BackendFaultsTest, DelayHoldsTheAnswerBack) {
  // Status and mode keep their defaults, so what arrives late is still the normal sealed answer.
  backend::ReplyRule rule;
  rule.delayMs = 300;
  backend_->SetReply("/ga/v1", rule);
  const auto start = std::chrono::steady_clock::now();
  const HttpReply reply = PostRaw("/ga/v1", json{{"os", "android"}});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(OpenJson(reply).contains("t"));
  // Only the lower bound is checked: a busy machine can make the answer later, but not earlier
  // than the delay.
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
}

TEST_F(BackendFaultsTest, LimitedRuleRevertsToTheDefaultAfterItsCount) {
  backend::ReplyRule rule = Rule(503, backend::ReplyMode::Normal, "busy");
  // The first two requests use up the rule, and the third gets the default answer without a call
  // to ClearReply.
  rule.times = 2;
  backend_->SetReply("/analytics/v3", rule);
  EXPECT_EQ(PostRaw("/analytics/v3", AnalyticsEventBody("e-1")).status, 503);
  EXPECT_EQ(PostRaw("/analytics/v3", AnalyticsEventBody("e-1")).status, 503);
  const HttpReply third = PostRaw("/analytics/v3", AnalyticsEventBody("e-1"));
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(OpenJson(third), json({{"ok", true}}));
  // All three posts carry the id e-1, so they form one event with three arrivals; the two answered
  // with 503 count as well.
  EXPECT_EQ(backend_->Events().at(0).count, 3);
}

TEST_F(BackendFaultsTest, FaultRulesWinOverRequestChecks) {
  // A test of the client's error path must not depend on the request being perfect.
  backend_->SetReply("/config/v1", Rule(500, backend::ReplyMode::Normal, "boom"));
  // The body cannot be read and the empty header list leaves out the agent header. Either would
  // normally earn a 400, yet the rule's 500 comes back.
  const HttpReply reply = client_.Post(backend_.Url("/config/v1"), "garbage", {});
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "boom");
}

TEST(BackendStopTest, StopCutsAPendingDelayShort) {
  auto backend = std::make_unique<backend::TestBackend>();
  backend::ReplyRule rule;
  rule.delayMs = 120000;
  (*backend)->SetReply("/ga/v1", rule);
  const std::string url = backend->Url("/ga/v1");
  const std::string ca = backend->CaFile();
  const std::string body = rix::Crpyto::Encrypt("{}", backend->PayloadKey());
  HttpReply reply;
  // The thread writes to reply and reads url, ca and body by reference, so it has to be joined
  // before they go out of scope.
  std::thread client([&] { reply = CurlClient(ca).Post(url, body); });
  // Waits until the server has recorded the request. Without this, Stop could run before the
  // request arrives, and no delay would be pending.
  while ((*backend)->Requests("/ga/v1").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto start = std::chrono::steady_clock::now();
  (*backend)->Stop();
  // join returns only once the held request has ended on the client's side too, so the time
  // measured covers both Stop and the client.
  client.join();
  // Far below the two-minute delay: Stop did not wait it out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_FALSE((*backend)->Running());
}

class RemoteConfigTest : public BackendTest {};

TEST_F(RemoteConfigTest, AnswersPlainJsonWithTextValues) {
  // With no values set the answer is an empty object, not an error.
  EXPECT_EQ(json::parse(client_.Get(backend_.Url("/remote-config")).body), json::object());

  // Values that are not text become their compact JSON text: 4 turns into "4" and the array into
  // "[20,10]". Text stays as it is, including the empty string.
  backend_->SetRemoteConfig(
      backend::RemoteValuesFromJson({{"rix_rewarded_grace", "12"},
                                     {"sb", 4},
                                     {"ad_interval_days_config", json::array({20, 10})},
                                     {"level_order", ""}}));
  const HttpReply reply = client_.Get(backend_.Url("/remote-config"));
  ASSERT_EQ(reply.status, 200);
  const json values = json::parse(reply.body);
  EXPECT_EQ(values, json({{"rix_rewarded_grace", "12"},
                          {"sb", "4"},
                          {"ad_interval_days_config", "[20,10]"},
                          {"level_order", ""}}));
  const auto recorded = backend_->Requests("/remote-config");
  // The first record is the request made before any values were set, so index 1 is the one just
  // checked.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[1].method, "GET");
  EXPECT_EQ(recorded[1].status, 200);
}

TEST_F(RemoteConfigTest, CanBeThrottledFailedOrGarbled) {
  using backend::ReplyMode;
  backend_->SetRemoteConfig({{"sb", "4"}});
  struct Case {
    const char* name;
    backend::ReplyRule rule;
    long status;
    bool parses;
  } cases[] = {
      {"throttled", Rule(429), 429, false},
      {"server error", Rule(500, ReplyMode::Normal, "internal"), 500, false},
      {"garbage", Rule(200, ReplyMode::NotBase64), 200, false},
      {"empty", Rule(200, ReplyMode::Empty), 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend::ReplyRule once = c.rule;
    // Set on a copy because the table is const. One use is enough for the faulty reply, and the
    // second GET below then sees the values again.
    once.times = 1;
    backend_->SetReply("/remote-config", once);
    const HttpReply reply = client_.Get(backend_.Url("/remote-config"));
    EXPECT_EQ(reply.status, c.status);
    // With exceptions turned off, parse returns a discarded value for bad input. An empty body
    // counts as bad input too.
    EXPECT_EQ(!json::parse(reply.body, nullptr, false).is_discarded(), c.parses) << reply.body;
    // Once the rule is used up the values come back.
    EXPECT_EQ(json::parse(client_.Get(backend_.Url("/remote-config")).body)["sb"], "4");
  }
  // This rule has no limit on purpose of the check: curl may resend after a drop on a reused
  // connection, and with times set to 1 that second try would get the normal answer.
  backend_->SetReply("/remote-config", Rule(200, ReplyMode::Drop));
  EXPECT_NE(client_.Get(backend_.Url("/remote-config")).code, CURLE_OK);
}

}  // namespace
}  // namespace integration
