// The request runner against a real backend on 127.0.0.1: envelope, agent header, both workers,
// every failure path, debug and background modes, timeouts, downloads and tracking GETs.
#include "sdk/net/request_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "platform/web/background_sender.h"
#include "sdk/net/crpyto.h"
#include "tests/sdk/net/sdk_backend_env.h"
#include "tests/support/reply_rules.h"

namespace {

using nlohmann::json;
using rix::RequestError;
using rix::RequestRunner;
using rix::RequestType;
using rix::SDKError;

// Each inner pair starts with a string, which makes this an object and not an array. The library
// keeps object keys sorted, so dump() gives the same text each time and can be compared with the
// bytes the server received.
json GaBody() {
  return {{"idfv", "4f0c2a9e"},
          {"bundle_id", "com.rix.ropepuzzle"},
          {"fot", "1734940800123"},
          {"a", "38400000-8cf0-11bd-b23e-10b96e40000d"},
          {"os", "android"}};
}

// Body for the form worker test, which also requires the backend to report its shape as valid.
json ConsentBody() {
  return {{"idfa", "38400000-8cf0-11bd-b23e-10b96e40000d"},
          {"bundle_id", "com.rix.ropepuzzle"},
          {"locale", "DE"},
          {"os", "android"},
          {"app_version", "1.0.0"},
          {"sdk_version", "3.0.1"},
          {"device_id", "a1b2c3d4"},
          {"gdpr_version", "v3"},
          {"kel_id", "rope-test-game"}};
}

// What one request ended with.
struct Outcome {
  // Counters rather than flags, so that a callback running twice is noticed.
  int successes = 0;
  int errors = 0;
  std::optional<json> reply;
  // Tells a success that carried no reply from a callback that has not run yet; reply is empty in
  // both cases.
  bool emptyReply = false;
  std::optional<RequestError> error;
  bool done() const { return successes + errors > 0; }
};

class RequestRunnerTest : public sdktest::SdkBackendTest {
 protected:
  using SdkBackendTest::SdkBackendTest;

  // Looked up on each use and not cached, because a destroyed runner is replaced by a new one.
  RequestRunner& runner() { return *RequestRunner::Instance(); }

  // The returned callback keeps a reference to the Outcome, so that object has to outlive the
  // request.
  rix::SuccessCallback<json> OnSuccess(Outcome& o) {
    return [&o](std::optional<json> r) {
      ++o.successes;
      o.emptyReply = !r;
      o.reply = std::move(r);
    };
  }
  rix::ErrorCallback OnError(Outcome& o) {
    return [&o](RequestError e) {
      ++o.errors;
      o.error = std::move(e);
    };
  }

  // Sends in foreground mode and waits until either callback has run. The Outcome is returned even
  // when the wait fails, so tests assert on its counters before reading the reply or the error.
  Outcome PostAndWait(RequestType type, const json& body, rix::RequestHeaders headers = {}) {
    Outcome o;
    runner().Post<json, json>(type, body, false, OnSuccess(o), OnError(o), std::move(headers));
    EXPECT_TRUE(RunUntil([&] { return o.done(); }));
    RunFrames(5);  // a second callback would show up here
    return o;
  }
};

TEST_F(RequestRunnerTest, EncryptedPostRoundTripsWithAgentHeaderAndExactLogLines) {
  Outcome o = PostAndWait(RequestType::Ga, GaBody());
  ASSERT_EQ(o.successes, 1);
  EXPECT_EQ(o.errors, 0);
  ASSERT_TRUE(o.reply);
  EXPECT_TRUE(o.reply->contains("t")) << o.reply->dump();

  auto records = server().Requests("/ga/v1");
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_TRUE(r.decrypted);
  EXPECT_FALSE(r.plain);
  // Compares parsed values, which shows that the backend recovered the whole body from the
  // envelope.
  EXPECT_EQ(json::parse(r.text), GaBody());
  EXPECT_EQ(r.headers.value("X-RIX-Agent", ""), RequestRunner::AgentHeader());
  EXPECT_TRUE(r.agentOk);
  EXPECT_EQ(r.headers.value("Content-Type", ""), "text/plain");
  EXPECT_NE(r.body, r.text);  // the envelope, not the JSON, went over the wire

  const std::string url = backend_.Url("/ga/v1");
  // From here on the plain name json means this text and hides the type alias. Its size is the
  // length that the log line must show.
  const std::string json = GaBody().dump();
  EXPECT_TRUE(
      log_.Has("[DEBUG]RIX/MakeRequest: Preparing for request Ga. Debug Mode: False Dev "
               "Mode: False Background: False"));
  EXPECT_TRUE(
      log_.Has("[DEBUG]RIX/MakeRequest: Serialized data. Length: " + std::to_string(json.size())));
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/MakeRequest: " + json));
  // The id differs from run to run, so the line is found by its prefix and the id is then cut out
  // of it.
  auto making =
      log_.Matching("[DEBUG]RIX/InternalHttpWorker: Making Post request to " + url + ". Id: ");
  ASSERT_EQ(making.size(), 1u);
  EXPECT_TRUE(making[0].ends_with(" Timeout: 5")) << making[0];
  // The marker ". Id: " is 6 characters long and the id after it 36. The same id must turn up in
  // the return and callback lines, which ties all three to one request.
  const std::string id = making[0].substr(making[0].find(". Id: ") + 6, 36);
  auto returned = log_.Matching("[DEBUG]RIX/InternalHttpWorker: Request returned (" + id + ") in ");
  // The elapsed time between the prefix and the suffix varies, so only the two ends are checked.
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_TRUE(returned[0].ends_with("s with response code 200")) << returned[0];
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/InternalHttpWorker: Received data size: "));
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/InternalHttpWorker: Decrypted request contents: {"));
  EXPECT_TRUE(
      log_.Has("[DEBUG]RIX/InternalHttpWorker: Invoking request success callback for " + id + "."));
}

struct FailureCase {
  const char* name;
  backend::ReplyRule rule;
  SDKError expected;
  // Zero means that no HTTP response arrived, as with a dropped connection.
  int status;
  const char* message;  // nullptr: a non-empty text containing `contains`
  // Left empty, it matches at position 0 of whatever text there is, so the only remaining demand
  // is that the message is not empty.
  const char* contains = "";
};

// GoogleTest finds this function through the namespace of FailureCase and prints the name instead
// of the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class RequestFailureTest : public RequestRunnerTest,
                           public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RequestFailureTest, EndsInExactlyOneErrorCallback) {
  const FailureCase& c = GetParam();
  // The rule has to be in place before the request goes out, or the backend would give its usual
  // reply.
  server().SetReply("/ga/v1", c.rule);
  Outcome o = PostAndWait(RequestType::Ga, GaBody());
  EXPECT_EQ(o.successes, 0);
  ASSERT_EQ(o.errors, 1);
  EXPECT_EQ(o.error->SDKError, c.expected) << rix::SDKErrorName(o.error->SDKError);
  // Error is optional. Stopping here keeps the lines below from dereferencing an empty one.
  ASSERT_TRUE(o.error->Error);
  EXPECT_EQ(o.error->Error->StatusCode, c.status);
  // A given message must match exactly, so "" demands an empty message, while nullptr demands some
  // text.
  if (c.message) {
    EXPECT_EQ(o.error->Error->Message, c.message);
  } else {
    EXPECT_FALSE(o.error->Error->Message.empty());
    EXPECT_NE(o.error->Error->Message.find(c.contains), std::string::npos)
        << o.error->Error->Message;
  }
  // The other kinds arise after a 200 reply has arrived, while its contents are being read, and
  // this warning is not expected of them here.
  if (c.expected == SDKError::RequestError) {
    EXPECT_TRUE(log_.Has("[WARN]RIX/InternalHttpWorker: Invoking request error callback for "));
  }
}

using test_support::Rule;

// Three cases arrive with status 200 and still fail: text that is not Base64 ends as Exception,
// while a foreign key and an empty body end as DecryptionError. A 204 counts as a RequestError
// although it is in the success range, because a reply body is expected. The generator at the end
// names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Replies, RequestFailureTest,
    ::testing::Values(
        FailureCase{"NotBase64", Rule(200, std::nullopt, backend::ReplyMode::NotBase64),
                    SDKError::Exception, 200, ""},
        FailureCase{"OtherKey", Rule(200, std::nullopt, backend::ReplyMode::WrongKey),
                    SDKError::DecryptionError, 200, ""},
        FailureCase{"Empty200", Rule(200, std::nullopt, backend::ReplyMode::Empty),
                    SDKError::DecryptionError, 200, ""},
        FailureCase{"ServerErrorWithBody", Rule(500, "upstream exploded"), SDKError::RequestError,
                    500, "upstream exploded"},
        // No body: the message is the transport's text (the status line).
        FailureCase{"NotFoundEmpty", Rule(404), SDKError::RequestError, 404, nullptr, " 404"},
        FailureCase{"NoContent", Rule(204), SDKError::RequestError, 204, ""},
        FailureCase{"Dropped", Rule(200, std::nullopt, backend::ReplyMode::Drop),
                    SDKError::RequestError, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestRunnerTest, NotBase64ReplyLogsTheExceptionOnTheWorkerTag) {
  server().SetReply("/ga/v1", Rule(200, std::nullopt, backend::ReplyMode::NotBase64));
  Outcome o = PostAndWait(RequestType::Ga, GaBody());
  ASSERT_EQ(o.errors, 1);
  // The exception goes to the engine's exception channel; the body never reaches the game.
  bool sawException = false;
  // Looks for the word in either spelling and leaves the rest of the exception text open.
  for (auto& l : log_.Lines())
    if (l.find("Base64") != std::string::npos || l.find("base64") != std::string::npos)
      sawException = true;
  EXPECT_TRUE(sawException);
}

TEST_F(RequestRunnerTest, TypeWithoutUrlFailsAtOnce) {
  Outcome o;
  // This type has no address configured, so the error callback runs before Post returns.
  runner().Post<json, json>(RequestType::ConversionValueConsume, GaBody(), false, OnSuccess(o),
                            OnError(o));
  // Synchronous: nothing was sent, no frame needed.
  ASSERT_EQ(o.errors, 1);
  EXPECT_EQ(o.successes, 0);
  EXPECT_EQ(o.error->SDKError, SDKError::InvalidRequestURL);
  // No exchange took place, so there is no status or message to pass on. Error handlers must check
  // this field before reading it.
  EXPECT_FALSE(o.error->Error);
  EXPECT_EQ(
      log_.Matching("[ERROR]RIX/MakeRequest: Empty URL. Something is seriously wrong!").size(), 1u);
  // Gives a late second callback or a stray send the chance to show up.
  RunFrames(5);
  EXPECT_EQ(o.errors, 1);
  EXPECT_TRUE(server().Requests().empty());
}

TEST_F(RequestRunnerTest, UnsetBaseUrlCountsAsNoUrl) {
  // Ga takes its address from this setting, so clearing it must end like a type that has no
  // address at all.
  rix::Settings::Instance().HttpPaths.InitGA.clear();
  Outcome o;
  runner().Post<json, json>(RequestType::Ga, GaBody(), false, OnSuccess(o), OnError(o));
  ASSERT_EQ(o.errors, 1);
  EXPECT_EQ(o.error->SDKError, SDKError::InvalidRequestURL);
}

// The parameter picks the flag to set: true for DebugMode, false for DevelopmentMode.
class RequestModeTest : public RequestRunnerTest, public ::testing::WithParamInterface<bool> {};

// Either flag alone is enough to send the body as plain JSON, while a parsed reply must still come
// back.
TEST_P(RequestModeTest, DebugAndDevelopmentModesSendPlainJsonYetDecryptTheReply) {
  auto& s = rix::Settings::Instance();
  (GetParam() ? s.DebugMode : s.DevelopmentMode) = true;
  Outcome o = PostAndWait(RequestType::Ga, GaBody());
  ASSERT_EQ(o.successes, 1) << (o.error ? o.error->Error->Message : "");
  EXPECT_TRUE(o.reply->contains("t"));
  auto records = server().Requests("/ga/v1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].plain);
  // The body must be the serialized text byte for byte, with no envelope around it.
  EXPECT_EQ(records[0].body, GaBody().dump());
  EXPECT_TRUE(log_.Has(GetParam() ? "Debug Mode: True Dev Mode: False"
                                  : "Debug Mode: False Dev Mode: True"));
}

// Names the two runs after their mode, since the bare parameter would say little in a test report.
INSTANTIATE_TEST_SUITE_P(Modes, RequestModeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Debug" : "Development"; });

TEST_F(RequestRunnerTest, BackgroundModeSucceedsAtOnceWithoutReplyAndStillDelivers) {
  Outcome o;
  runner().Post<json, json>(RequestType::Analytics,
                            json{{"event_id", "e-1"},
                                 {"event_timestamp", 1734940800123LL},
                                 {"event_type", "level_event"},
                                 {"user_id", "u-1"}},
                            true, OnSuccess(o), OnError(o));
  // In background mode success means only that the request was handed over. The callback runs
  // inside Post with an empty reply, so callers learn nothing about delivery.
  ASSERT_EQ(o.successes, 1);  // before any frame
  EXPECT_TRUE(o.emptyReply);
  EXPECT_EQ(o.errors, 0);
  EXPECT_TRUE(log_.Has("Background: True"));
  // No callback marks the delivery, so the test has to wait for the sender to drain before it
  // reads the server's records.
  ASSERT_TRUE(platform::BackgroundSender::WaitIdle(std::chrono::seconds(10)));
  auto records = server().Requests("/analytics/v3");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].decrypted);
  EXPECT_TRUE(records[0].agentOk);
  EXPECT_EQ(json::parse(records[0].text).value("event_id", ""), "e-1");
  // Once the message is delivered, further frames must not bring a second callback.
  RunFrames(5);
  EXPECT_EQ(o.successes, 1);
  EXPECT_EQ(o.errors, 0);
}

TEST_F(RequestRunnerTest, SameBodyTwiceGoesOutUnderTwoNoncesAndOpensToTheSameText) {
  PostAndWait(RequestType::Ga, GaBody());
  PostAndWait(RequestType::Ga, GaBody());
  auto records = server().Requests("/ga/v1");
  ASSERT_EQ(records.size(), 2u);
  // The same key, text and nonce would give the same envelope, so equal bodies would mean a nonce
  // was used twice.
  EXPECT_NE(records[0].body, records[1].body);
  EXPECT_EQ(rix::Crpyto::Decrypt(records[0].body, backend_.PayloadKey()), GaBody().dump());
  EXPECT_EQ(rix::Crpyto::Decrypt(records[1].body, backend_.PayloadKey()), GaBody().dump());
}

TEST_F(RequestRunnerTest, FormWorkerSendsOneOctetStreamPartNamedData) {
  // This type goes through the form worker, unlike Ga, which sends the envelope directly as the
  // request body.
  Outcome o = PostAndWait(RequestType::GDPRGetConsent, ConsentBody());
  ASSERT_EQ(o.successes, 1) << (o.error ? o.error->Error->Message : "");
  auto records = server().Requests("/consent/c");
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.method, "POST");
  // Stops the test before the element accesses below if the part is missing.
  ASSERT_EQ(r.form.size(), 1u) << r.form.dump();
  EXPECT_EQ(r.form[0]["name"], "data");
  EXPECT_EQ(r.form[0]["filename"], "data.dat");
  EXPECT_EQ(r.form[0]["content_type"], "application/octet-stream");
  // The recorded body is the content of the part, without the multipart framing around it.
  EXPECT_EQ(r.form[0]["size"], r.body.size());
  // The boundary after the equals sign is not fixed, so only the start of the header is compared.
  EXPECT_TRUE(r.headers.value("Content-Type", "").starts_with("multipart/form-data; boundary="))
      << r.headers.dump();
  EXPECT_TRUE(r.decrypted);
  EXPECT_TRUE(r.shapeOk) << r.shapeError;
  EXPECT_EQ(json::parse(r.text), ConsentBody());
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/InternalHttpWorkerForm: Making Post request to "));
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/InternalHttpWorkerForm: Invoking request success callback"));
}

TEST_F(RequestRunnerTest, KeyThatIsNot256BitFailsWithEncryptionErrorBeforeSending) {
  // Sixteen characters are 128 bits. Encryption refuses the key and returns an empty string, which
  // MakeRequest takes as a failure and reports without contacting the server.
  rix::Settings::Instance().PayloadKey = "only-sixteen-chr";
  Outcome o;
  runner().Post<json, json>(RequestType::Ga, GaBody(), false, OnSuccess(o), OnError(o));
  ASSERT_EQ(o.errors, 1);
  EXPECT_EQ(o.error->SDKError, SDKError::EncryptionError);
  EXPECT_TRUE(log_.Has("[ERROR]RIX/InternalEncrypt: Key needs to be 256 bit!"));
  EXPECT_TRUE(log_.Has("[ERROR]RIX/MakeRequest: Empty encrypted data. Something is wrong!"));
  RunFrames(5);
  EXPECT_TRUE(server().Requests().empty());
}

TEST_F(RequestRunnerTest, MissingKeyVariableAlsoFailsWithEncryptionError) {
  auto& s = rix::Settings::Instance();
  // With no key in the settings, the variable named by PayloadKeyEnv is consulted. It is not set
  // either, so the run ends like the one with a short key.
  s.PayloadKey.clear();
  s.PayloadKeyEnv = "RIX_TEST_UNSET_PAYLOAD_KEY_VARIABLE";
  Outcome o;
  runner().Post<json, json>(RequestType::Ga, GaBody(), false, OnSuccess(o), OnError(o));
  ASSERT_EQ(o.errors, 1);
  EXPECT_EQ(o.error->SDKError, SDKError::EncryptionError);
}

TEST_F(RequestRunnerTest, KeyFromEnvironmentWorksAndIsNeverLogged) {
  auto& s = rix::Settings::Instance();
  // Copied before the setting is cleared, because it is needed both for the variable and for the
  // search through the log.
  const std::string key = s.PayloadKey;
  s.PayloadKey.clear();
  s.PayloadKeyEnv = "RIX_TEST_PAYLOAD_KEY";
  ::setenv("RIX_TEST_PAYLOAD_KEY", key.c_str(), 1);
  Outcome ok = PostAndWait(RequestType::Ga, GaBody());
  // A success and a failure are both run, so that the log lines of both paths are searched for the
  // key.
  server().SetReply("/ga/v1", Rule(500, "nope"));
  Outcome failed = PostAndWait(RequestType::Ga, GaBody());
  ::unsetenv("RIX_TEST_PAYLOAD_KEY");
  // The variable is already removed at this point, so a failing ASSERT below cannot leave it set
  // for later tests.
  EXPECT_EQ(ok.successes, 1);
  EXPECT_EQ(failed.errors, 1);
  // Without this check the loop below would also pass on an empty log.
  ASSERT_FALSE(log_.Lines().empty());
  for (const auto& line : log_.Lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

TEST_F(RequestRunnerTest, TimeoutOfTheTypeCutsADelayedReply) {
  backend::ReplyRule slow;
  // Far enough above the 5-second limit that the measured time shows which of the two ended the
  // request.
  slow.delayMs = 9000;
  server().SetReply("/config/v1", slow);
  Outcome o;
  // A steady clock is not affected by changes to the system time during the wait.
  const auto start = std::chrono::steady_clock::now();
  runner().Post<json, json>(RequestType::GetGameConfig, json{{"advertising_id", "x"}}, false,
                            OnSuccess(o), OnError(o));
  ASSERT_TRUE(RunUntil([&] { return o.done(); }, 20));
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(o.errors, 1);
  EXPECT_EQ(o.error->SDKError, SDKError::RequestError);
  // The reply never arrived, so there is no HTTP status to report.
  EXPECT_EQ(o.error->Error->StatusCode, 0);
  EXPECT_FALSE(o.error->Error->Message.empty());
  // The 5-second limit of the type ended it, not the server's 9-second delay.
  EXPECT_GE(waited, 4.5);
  // Staying below nine seconds makes the test fail if the request had simply waited for the
  // delayed reply.
  EXPECT_LT(waited, 8.5);
  EXPECT_TRUE(log_.Has(" Timeout: 5"));
}

TEST_F(RequestRunnerTest, BothGetFormsSendBodylessGets) {
  Outcome byType, byUrl;
  runner().Get<json>(RequestType::Ga, OnSuccess(byType), OnError(byType));
  // An explicit address takes the place of the type's own: the type is Ga, yet the request must
  // arrive at /config/v1.
  runner().Get<json>(backend_.Url("/config/v1"), RequestType::Ga, OnSuccess(byUrl), OnError(byUrl));
  // Both requests are in flight together, so the wait ends only when each has had a callback.
  ASSERT_TRUE(RunUntil([&] { return byType.done() && byUrl.done(); }));
  EXPECT_EQ(byType.successes, 1);
  EXPECT_EQ(byUrl.successes, 1);
  auto ga = server().Requests("/ga/v1");
  auto config = server().Requests("/config/v1");
  ASSERT_EQ(ga.size(), 1u);
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(ga[0].method, "GET");
  EXPECT_EQ(config[0].method, "GET");
  EXPECT_TRUE(ga[0].body.empty());
  EXPECT_TRUE(log_.Has("Making Get request to " + backend_.Url("/config/v1")));
}

TEST_F(RequestRunnerTest, ExtraHeadersAreAddedAsGiven) {
  Outcome o = PostAndWait(RequestType::Ga, GaBody(), {{"X-Rix-Test", "header value"}});
  ASSERT_EQ(o.successes, 1);
  auto records = server().Requests("/ga/v1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].headers.value("X-Rix-Test", ""), "header value");
  // Extra headers come on top of the agent header and do not replace it.
  EXPECT_TRUE(records[0].agentOk);
}

TEST_F(RequestRunnerTest, ConcurrentRequestsCompleteIndependently) {
  backend::ReplyRule slow;
  // Holds back the first request long enough for the second, sent right after it, to overtake it.
  slow.delayMs = 600;
  server().SetReply("/ga/v1", slow);
  Outcome first, second;
  // Each success callback takes the next number, so firstAt and secondAt record the order of
  // completion.
  int order = 0, firstAt = 0, secondAt = 0;
  runner().Post<json, json>(
      RequestType::Ga, GaBody(), false,
      [&](std::optional<json>) {
        ++first.successes;
        firstAt = ++order;
      },
      OnError(first));
  runner().Post<json, json>(
      RequestType::Stepback,
      json{{"idfa", "i"},
           {"bundle_id", "b"},
           {"os", "android"},
           {"app_version", "1"},
           {"sdk_version", "3.0.1"},
           {"device_id", "d"},
           {"version", "v"},
           {"config_id", 7}},
      false,
      [&](std::optional<json>) {
        ++second.successes;
        secondAt = ++order;
      },
      OnError(second));
  ASSERT_TRUE(RunUntil([&] { return first.done() && second.done(); }));
  RunFrames(5);
  EXPECT_EQ(first.successes, 1);
  EXPECT_EQ(second.successes, 1);
  EXPECT_EQ(first.errors + second.errors, 0);
  EXPECT_EQ(secondAt, 1);  // the quick one did not wait for the slow one
  EXPECT_EQ(firstAt, 2);
}

// An exception from a success handler is logged and goes no further. Passing it to the error
// callback would report two outcomes for one request.
TEST_F(RequestRunnerTest, ThrowingCallbackIsLoggedAndNotTurnedIntoAnError) {
  int errors = 0;
  bool called = false;
  runner().Post<json, json>(
      RequestType::Ga, GaBody(), false,
      [&](std::optional<json>) {
        // Set before the throw, since the wait below depends on it.
        called = true;
        throw std::runtime_error("handler bug");
      },
      [&](RequestError) { ++errors; });
  ASSERT_TRUE(RunUntil([&] { return called; }));
  RunFrames(5);
  EXPECT_EQ(errors, 0);
  EXPECT_TRUE(log_.Has("handler bug"));
}

TEST_F(RequestRunnerTest, DestroyedRunnerDropsItsRequestsAndANewOneWorks) {
  backend::ReplyRule slow;
  slow.delayMs = 300;
  slow.times = 1;
  server().SetReply("/ga/v1", slow);
  Outcome lost;
  // Kept as a pointer so that the object being destroyed is the very one that took the request.
  RequestRunner* old = &runner();
  old->Post<json, json>(RequestType::Ga, GaBody(), false, OnSuccess(lost), OnError(lost));
  // Destroying the game object while the request is in flight abandons it. Neither callback runs
  // then, so code that waits for one must not count on it after the runner is gone.
  platform::Object::DestroyImmediate(old->gameObject());
  RunFrames(40);
  EXPECT_FALSE(lost.done());

  // PostAndWait goes through Instance(), which has to supply a working runner again.
  Outcome o = PostAndWait(RequestType::Ga, GaBody());
  EXPECT_EQ(o.successes, 1);
  EXPECT_EQ(RequestRunner::Instance()->gameObject()->name(), "_RIX_RequestRunner");
}

class RequestFilesTest : public RequestRunnerTest {
 protected:
  // Static because it runs while the base class is still being constructed, before the derived
  // object exists.
  static backend::ServerOptions WithFiles(const std::string& dir) {
    backend::ServerOptions o;
    o.filesDir = dir;
    return o;
  }
  // The base class needs the directory path first, and an ordinary member would not be constructed
  // yet at that point. This is why files_ is static.
  RequestFilesTest() : RequestRunnerTest(WithFiles(files_.Path())) {}
  static backend::TempDir files_;
};
// One directory serves all tests of this class, so the file names used in it must not clash.
backend::TempDir RequestFilesTest::files_;

TEST_F(RequestFilesTest, DownloadDeliversTheBytesOrCallsOnError) {
  std::string bytes;
  // Multiplying by 7, an odd number, runs through all 256 byte values before repeating, so zero
  // bytes and line-ending bytes are included. 70000 bytes is also more than 64 KiB.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the download starts.
  std::ofstream(files_.Path() + "/clip.bin", std::ios::binary) << bytes;

  std::optional<std::vector<uint8_t>> got;
  int failures = 0;
  runner().Download(
      backend_.Url("/crosspromo/video/clip.bin"),
      [&](std::vector<uint8_t> b) { got = std::move(b); }, [&] { ++failures; });
  bool missingFailed = false;
  // For the missing file the roles are reversed: receiving bytes counts as a failure and the error
  // callback is the expected end.
  runner().Download(
      backend_.Url("/crosspromo/video/missing.bin"), [&](std::vector<uint8_t>) { ++failures; },
      [&] { missingFailed = true; });
  // The two downloads may finish in either order, so the wait covers both.
  ASSERT_TRUE(RunUntil([&] { return got && missingFailed; }));
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(std::string(got->begin(), got->end()), bytes);
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/Download: Downloading file from url " +
                       backend_.Url("/crosspromo/video/clip.bin")));
}

TEST_F(RequestFilesTest, AdjustTrackLogsTheOutcome) {
  runner().AdjustTrack(backend_.Url("/crosspromo/track/impression"));
  // The call is given no callback, so the log line is the sign that the request has finished.
  ASSERT_TRUE(RunUntil([&] { return log_.Has("Adjust - successfully tracked"); }));
  server().SetReply("/crosspromo/track/click", Rule(503));
  runner().AdjustTrack(backend_.Url("/crosspromo/track/click"));
  ASSERT_TRUE(RunUntil([&] { return log_.Has("Adjust - error tracking event"); }));
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/AdjustTrack: Adjust - error tracking eventHTTP/"));
  EXPECT_EQ(server().Requests("/crosspromo/track/impression").size(), 1u);
}

// Callbacks that own state (as the senders' do) are released exactly once, whichever one ran.
TEST_F(RequestRunnerTest, CallbackStateIsReleasedOnceAfterEitherOutcome) {
  // Success comes first because the failing reply rule, once set, would affect that round too.
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "error" : "success");
    if (fail) server().SetReply("/ga/v1", Rule(500, "down"));
    auto owned = std::make_shared<std::string>(std::string(100, 'x'));
    // Observes the string without keeping it alive.
    std::weak_ptr<std::string> watch = owned;
    int calls = 0;
    // Both callbacks hold a copy of the pointer and only one of them will run. Reading the size
    // there shows that the state is still alive at the moment of the call.
    runner().Post<json, json>(
        RequestType::Ga, GaBody(), false,
        [owned, &calls](std::optional<json>) { calls += owned->size() == 100; },
        [owned, &calls](RequestError) { calls += owned->size() == 100; });
    // From here on only the callbacks own the string.
    owned.reset();
    ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
    RunFrames(5);
    EXPECT_EQ(calls, 1);
    // The pointer has expired only if the callback that did not run was released as well.
    EXPECT_TRUE(watch.expired());
  }
}

// Plays the part of an owner's state, which the callbacks reach through a weak pointer and so do
// not keep alive.
struct SenderState {
  int calls = 0;
};

// The engine going away mid-request stops the worker; the callbacks it held (with the owners'
// state) are released once and never called.
TEST_F(RequestRunnerTest, EngineEndingMidRequestReleasesTheCallbacksOnce) {
  backend::ReplyRule slow;
  // Much longer than the few frames run below, so the request is still open when the test body
  // ends.
  slow.delayMs = 1500;
  server().SetReply("/ga/v1", slow);
  auto state = std::make_shared<SenderState>();
  std::weak_ptr<SenderState> weak = state;
  auto payload = std::make_shared<std::string>(std::string(64, 'e'));
  // Each callback owns some heap data, one a long string and the other the shared payload, so a
  // missed or repeated release can show up under a memory checker.
  runner().Post<json, json>(
      RequestType::Ga, GaBody(), false,
      [weak, id = std::string(40, 'i')](std::optional<json>) {
        if (auto s = weak.lock()) ++s->calls;
      },
      [weak, payload](RequestError) {
        if (auto s = weak.lock()) ++s->calls;
      });
  // Lets the request get under way, so that the engine ends in the middle of it and not before it.
  RunFrames(3);
  std::weak_ptr<std::string> watchPayload = payload;
  payload.reset();
  // With the owner gone, lock() returns null, so even a late callback would leave the counter
  // alone.
  state.reset();
  EXPECT_FALSE(watchPayload.expired());  // still held by the request in flight
  // The fixture's engine ends with the request in flight.
}

}  // namespace
