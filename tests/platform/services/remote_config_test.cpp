// The remote-configuration client against the backend's plain JSON service: fetch, activate and
// read with defaults beneath; failures with their reasons; the cache lifetime; joined fetches.
#include "platform/services/remote_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <thread>

#include "platform/engine/engine.h"
#include "tests/support/reply_rules.h"
#include "tools/backend/test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::FetchFailureReason;
using platform::LastFetchStatus;
using platform::RemoteConfig;
using platform::ValueSource;

backend::ServerOptions Quick() {
  backend::ServerOptions o;
  o.keepAliveTimeoutSec = 1;
  return o;
}

// Joins a local backend, an engine whose frames deliver replies, and a client aimed at that
// backend. Tests script the backend's answer, fetch, run frames and then read the client's state.
class RemoteConfigTest : public ::testing::Test {
 protected:
  RemoteConfigTest() : backend_(Quick()) {
    config_.SetUrl(backend_.Url("/remote-config"));
    config_.SetCaFile(backend_.CaFile());
  }

  // Fetches and runs frames until the callback came; its argument, or nullopt on a hang.
  std::optional<bool> FetchAndWait(std::chrono::seconds cache = 0s) {
    std::optional<bool> result;
    config_.Fetch(cache, [&](bool ok) { result = ok; });
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The reply comes in real time while callbacks run in frames, so the loop does both: a frame
    // to deliver, then a short sleep to let the server work. A clock limits the wait because the
    // 0.02 s step does not measure real time.
    while (!result && std::chrono::steady_clock::now() < end) {
      engine_.Frame(0.02f);
      std::this_thread::sleep_for(1ms);
    }
    return result;
  }

  // Members are destroyed in reverse order: client first, then engine, then server, so the client
  // never outlives what it uses.
  backend::TestBackend backend_;
  platform::Engine engine_;
  RemoteConfig config_;
};

TEST_F(RemoteConfigTest, FetchedValuesWaitForActivateAndSitAboveDefaults) {
  // "empty" has a remote value of no characters. Its source must still be Remote, which separates
  // it from "absent", whose text is empty too but whose source is Static.
  backend_->SetRemoteConfig({{"sb", "7"}, {"rix_rewarded_grace", "12"}, {"empty", ""}});
  config_.SetDefaults({{"sb", "-1"}, {"level_order", "1,2,3"}});
  EXPECT_EQ(config_.Info().LastFetchStatus, LastFetchStatus::NoFetchYet);

  std::optional<bool> result;
  config_.Fetch(0s, [&](bool ok) { result = ok; });
  EXPECT_EQ(config_.Info().LastFetchStatus, LastFetchStatus::Pending);
  EXPECT_FALSE(result);  // the reply arrives in a later frame
  while (!result) {
    engine_.Frame(0.02f);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(*result);
  EXPECT_EQ(config_.Info().LastFetchStatus, LastFetchStatus::Success);
  EXPECT_GT(config_.Info().FetchTimeMs, 0);

  // The fetched 7 is held back, so the default -1 still answers; reading before Activate must not
  // switch values.
  EXPECT_EQ(config_.GetValue("sb").StringValue, "-1");  // not active yet
  EXPECT_TRUE(config_.Activate());
  EXPECT_FALSE(config_.Activate());  // nothing new since
  auto sb = config_.GetValue("sb");
  EXPECT_EQ(sb.StringValue, "7");
  EXPECT_EQ(sb.Source, ValueSource::Remote);
  EXPECT_EQ(config_.GetValue("rix_rewarded_grace").StringValue, "12");
  EXPECT_EQ(config_.GetValue("empty").Source, ValueSource::Remote);
  // The remote set lacks this key, so the default shows through even after activation.
  EXPECT_EQ(config_.GetValue("level_order").Source, ValueSource::Default);
  auto none = config_.GetValue("absent");
  EXPECT_EQ(none.Source, ValueSource::Static);
  EXPECT_EQ(none.StringValue, "");

  // One record for the whole test shows that Activate and GetValue send nothing themselves.
  auto records = backend_->Requests("/remote-config");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].method, "GET");
}

struct FailureCase {
  const char* name;
  backend::ReplyRule rule;
  FetchFailureReason reason;
};

// GoogleTest finds this overload by the argument's namespace and prints the case name instead of
// the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

using test_support::Rule;

class RemoteConfigFailureTest : public RemoteConfigTest,
                                public ::testing::WithParamInterface<FailureCase> {};

// A first good fetch makes "sb" active as 7, so the failing one has something to lose. Afterwards
// Activate must return false, since the failure left nothing new to take over.
TEST_P(RemoteConfigFailureTest, FailedFetchKeepsTheActiveValues) {
  backend_->SetRemoteConfig({{"sb", "7"}});
  // The comparison is with an optional: a timeout gives nullopt, which equals neither true nor
  // false, so a hang fails here too.
  ASSERT_EQ(FetchAndWait(), true);
  config_.Activate();

  backend_->SetReply("/remote-config", GetParam().rule);
  ASSERT_EQ(FetchAndWait(), false);
  EXPECT_EQ(config_.Info().LastFetchStatus, LastFetchStatus::Failure);
  EXPECT_EQ(config_.Info().LastFetchFailureReason, GetParam().reason);
  EXPECT_FALSE(config_.Info().LastError.empty());
  EXPECT_FALSE(config_.Activate());
  EXPECT_EQ(config_.GetValue("sb").StringValue, "7");
}

// Only status 429 maps to Throttled. A 500, a dropped connection and a 200 whose body is not an
// object of texts all map to Error. The case names become part of the test names, so they must be
// distinct and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Replies, RemoteConfigFailureTest,
    ::testing::Values(
        FailureCase{"Throttled", Rule(429, "slow down"), FetchFailureReason::Throttled},
        FailureCase{"ServerError", Rule(500), FetchFailureReason::Error},
        FailureCase{"NotJson", Rule(200, std::nullopt, backend::ReplyMode::NotBase64),
                    FetchFailureReason::Error},
        FailureCase{"Array", Rule(200, "[\"sb\", \"7\"]"), FetchFailureReason::Error},
        FailureCase{"NumberValue", Rule(200, "{\"sb\": 7}"), FetchFailureReason::Error},
        FailureCase{"Dropped", Rule(200, std::nullopt, backend::ReplyMode::Drop),
                    FetchFailureReason::Error}),
    [](const auto& info) { return std::string(info.param.name); });

// The first fetch goes out despite the one-hour lifetime, because nothing is cached yet. The
// second is answered inside Fetch, with no frame run, and the count stays 1. A lifetime of 0 s
// then forces a new request, making it 2.
TEST_F(RemoteConfigTest, YoungCacheAnswersWithoutARequest) {
  ASSERT_EQ(FetchAndWait(1h), true);
  bool cached = false;
  config_.Fetch(1h, [&](bool ok) { cached = ok; });
  EXPECT_TRUE(cached);  // at once
  EXPECT_EQ(backend_->Requests("/remote-config").size(), 1u);
  ASSERT_EQ(FetchAndWait(0s), true);
  EXPECT_EQ(backend_->Requests("/remote-config").size(), 2u);
}

// The 300 ms delay keeps the first request in flight while FetchAndWait issues the second. `calls`
// grows only on success, so 1 means the first callback ran once with true, although one request
// served both.
TEST_F(RemoteConfigTest, FetchWhilePendingJoinsTheRequestInFlight) {
  backend::ReplyRule slow;
  slow.delayMs = 300;
  backend_->SetReply("/remote-config", slow);
  int calls = 0;
  config_.Fetch(0s, [&](bool ok) { calls += ok; });
  std::optional<bool> second = FetchAndWait();
  ASSERT_EQ(second, true);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(backend_->Requests("/remote-config").size(), 1u);
}

// No frame runs here, so the callback has to come from inside Fetch.
TEST_F(RemoteConfigTest, NoUrlFailsAtOnce) {
  RemoteConfig unset;
  std::optional<bool> result;
  unset.Fetch(0s, [&](bool ok) { result = ok; });
  EXPECT_EQ(result, false);
  EXPECT_EQ(unset.Info().LastFetchStatus, LastFetchStatus::Failure);
  EXPECT_EQ(unset.Info().LastFetchFailureReason, FetchFailureReason::Error);
}

// `called` lives outside the inner scope, so a late callback would still write to a live variable
// and be noticed. Fifty sleeps of 10 ms last at least 500 ms, well past the 200 ms delay, so the
// reply has time to arrive after its client is gone.
TEST_F(RemoteConfigTest, ClientGoneBeforeTheReplyIsHarmless) {
  backend::ReplyRule slow;
  slow.delayMs = 200;
  backend_->SetReply("/remote-config", slow);
  bool called = false;
  {
    RemoteConfig shortLived;
    shortLived.SetUrl(backend_.Url("/remote-config"));
    shortLived.SetCaFile(backend_.CaFile());
    shortLived.Fetch(0s, [&](bool) { called = true; });
  }
  for (int i = 0; i < 50; ++i) {
    engine_.Frame(0.02f);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(called);
  EXPECT_EQ(backend_->Requests("/remote-config").size(), 1u);
}

// An empty text is a valid value, but null or a nested object is not. The last bad body is an
// object cut off before its closing brace.
TEST(RemoteConfigBodyTest, OnlyAnObjectOfTextsParses) {
  std::map<std::string, std::string> out;
  std::string error;
  EXPECT_TRUE(platform::ParseRemoteConfigBody(R"({"a":"1","b":""})", out, error));
  EXPECT_EQ(out.size(), 2u);
  for (const char* bad : {"", "null", "\"text\"", "{\"a\":null}", "{\"a\":{}}", "{\"a\":\"1\""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(platform::ParseRemoteConfigBody(bad, out, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
