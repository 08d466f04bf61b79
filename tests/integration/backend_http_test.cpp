// The publisher paths over real HTTPS: envelope in and out, form bodies, the agent header,
// body shapes, default answers and recording.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "tests/integration/backend_fixture.h"

namespace integration {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends requests to a running backend and compares two views of each: the reply the client got and
// the record the server kept. The usual path is to seal a body, post it, open the reply with the
// same key, and then read Requests or Events for the stored body, its decrypted text and the
// results of the checks. Case tables that send to one path repeatedly call Reset first, so each
// case finds only its own record. Tests that need other server options start a further backend
// with those options.
class BackendHttpTest : public BackendTest {};

TEST_F(BackendHttpTest, ConfigRequestIsRecordedDecryptedAndAnsweredWithAnEncryptedConfig) {
  const json request = ConfigRequestBody();
  // Sealed here and not through PostRaw, so that the recorded body can be compared with the exact
  // text that was sent.
  const std::string sealed = Seal(request);
  const HttpReply reply = client_.Post(backend_.Url("/config/v1"), sealed);
  ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
  ASSERT_EQ(reply.status, 200);

  // The reply is an envelope for our key, not JSON in the clear.
  EXPECT_TRUE(json::parse(reply.body, nullptr, false).is_discarded());
  const json config = OpenJson(reply);
  ASSERT_TRUE(config["data"].is_object());
  for (const auto& [key, value] : config["data"].items())
    EXPECT_TRUE(value.is_string()) << key << " must be text";
  EXPECT_EQ(config["data"]["server_implementation_protocol"], "0");
  EXPECT_TRUE(config["data"].contains("interstitial_interval_seconds"));

  const auto recorded = backend_->Requests("/config/v1");
  ASSERT_EQ(recorded.size(), 1u);
  const auto& r = recorded[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, sealed);
  EXPECT_TRUE(r.decrypted);
  EXPECT_FALSE(r.plain);
  // Compared as JSON values, so member order and spacing do not matter.
  EXPECT_EQ(json::parse(r.text), request);
  EXPECT_TRUE(r.agentOk);
  EXPECT_TRUE(r.shapeOk) << r.shapeError;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mode, "normal");
  // No headers were passed to Post, so this is the agent header that the client sends by default.
  EXPECT_EQ(r.headers["X-RIX-Agent"], "com.rix.ropegame 1.4.2 Android rope-game-01");
  EXPECT_EQ(r.headers["Content-Type"], "text/plain");
  // A raw post has no form parts, and the record shows this as null and not as an empty array.
  EXPECT_TRUE(r.form.is_null());
}

TEST_F(BackendHttpTest, FormRequestIsParsedFromTheDataPartAndRecorded) {
  const std::string sealed = Seal(ConsentRequestBody());
  const HttpReply reply = client_.PostForm(backend_.Url("/consent/c"), sealed);
  ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json consent = OpenJson(reply);
  EXPECT_EQ(consent["needs_consent"], false);
  EXPECT_EQ(consent["text"]["lang"], "en");

  const auto recorded = backend_->Requests("/consent/c");
  ASSERT_EQ(recorded.size(), 1u);
  // For a form post the record's body is the content of the data part, without the multipart
  // wrapping.
  EXPECT_EQ(recorded[0].body, sealed);
  EXPECT_TRUE(recorded[0].decrypted);
  EXPECT_EQ(json::parse(recorded[0].text), ConsentRequestBody());
  ASSERT_EQ(recorded[0].form.size(), 1u);
  EXPECT_EQ(recorded[0].form[0]["name"], "data");
  EXPECT_EQ(recorded[0].form[0]["filename"], "data.dat");
  EXPECT_EQ(recorded[0].form[0]["content_type"], "application/octet-stream");
  EXPECT_EQ(recorded[0].form[0]["size"], sealed.size());
}

TEST_F(BackendHttpTest, FormPathRefusesBodiesThatAreNotTheDataFilePart) {
  const std::string sealed = Seal(ConsentRequestBody());
  // After the raw body, each case changes a single property of the form post and leaves the ones
  // before it correct, so the error must name exactly that property. problem is a piece of the
  // expected shapeError.
  struct Case {
    const char* name;
    std::function<HttpReply()> send;
    const char* problem;
  } cases[] = {
      {"raw body", [&] { return client_.Post(backend_.Url("/consent/c"), sealed); },
       "expected a multipart form body"},
      {"other part name",
       [&] { return client_.PostForm(backend_.Url("/consent/c"), sealed, "payload"); },
       "no form part \"data\""},
      {"other file name",
       [&] { return client_.PostForm(backend_.Url("/consent/c"), sealed, "data", "data.bin"); },
       "\"data.bin\""},
      {"other type",
       [&] {
         return client_.PostForm(backend_.Url("/consent/c"), sealed, "data", "data.dat",
                                 "text/plain");
       },
       "\"text/plain\""},
  };
  for (const auto& c : cases) {
    backend_->Reset();
    const HttpReply reply = c.send();
    // A 400 is still a completed transfer for curl, so the transfer code and the HTTP status are
    // checked separately.
    ASSERT_EQ(reply.code, CURLE_OK) << c.name << ": " << reply.error;
    EXPECT_EQ(reply.status, 400) << c.name;
    const auto recorded = backend_->Requests("/consent/c");
    ASSERT_EQ(recorded.size(), 1u) << c.name;
    EXPECT_FALSE(recorded[0].shapeOk) << c.name;
    EXPECT_THAT(recorded[0].shapeError, HasSubstr(c.problem)) << c.name;
    EXPECT_EQ(recorded[0].status, 400) << c.name;
  }
}

TEST_F(BackendHttpTest, EveryPathAnswersItsRecordEncrypted) {
  const std::string base = backend_->BaseUrl();
  json setConsent = ConsentRequestBody();
  setConsent["ac"] = true;
  const json stepbackRequest = {{"idfa", "x"},
                                {"bundle_id", "com.rix.ropegame"},
                                {"os", "android"},
                                {"app_version", "1.4.2"},
                                {"sdk_version", "3.0.1"},
                                {"device_id", "d"},
                                {"version", "v3"},
                                {"config_id", 7}};
  const json crossPromoRequest = {{"idfa", "x"},
                                  {"bundle_id", "com.rix.ropegame"},
                                  {"locale", "DE"},
                                  {"os", "android"},
                                  {"app_version", "1.4.2"},
                                  {"sdk_version", "3.0.1"},
                                  {"device_id", "d"},
                                  {"version", "v1"},
                                  {"kel_id", "rope-game-01"}};
  // form chooses between PostForm and PostRaw, and check receives the reply already opened and
  // parsed. A path appears only once in the table, which is why one record per path can be
  // expected below without a Reset.
  struct Case {
    std::string path;
    bool form;
    json request;
    std::function<void(const json&)> check;
  } cases[] = {
      {"/consent/c", true, ConsentRequestBody(),
       [](const json& r) {
         EXPECT_EQ(r["needs_consent"], false);
         EXPECT_EQ(r["has_consent"], false);
         EXPECT_TRUE(r["ads_consent"].is_boolean());
         EXPECT_THAT(r["text"]["initial_text_title"].get<std::string>(),
                     HasSubstr("[REPLACE_GAME_NAME]"));
       }},
      {"/consent/s", true, setConsent, [](const json& r) { EXPECT_EQ(r["acknowledged"], true); }},
      {"/config/v1", false, ConfigRequestBody(),
       [](const json& r) { EXPECT_TRUE(r["data"].is_object()); }},
      {"/analytics/v3", false, AnalyticsEventBody("0b6f1c1e-0000-4000-8000-000000000001"),
       [](const json& r) {
         EXPECT_EQ(r, json({{"ok", true}}));
       }},
      {"/geo", true, json::object(),
       [](const json& r) {
         for (const char* m : {"continent", "country", "region", "city"})
           EXPECT_TRUE(r[m].is_string()) << m;
       }},
      {"/crosspromo", true, crossPromoRequest,
       [&](const json& r) {
         // ASSERT macros return from the enclosing function, which is why the lambda returns void.
         // A failure here leaves only this check, and the loop goes on with the next path.
         ASSERT_TRUE(r.is_array());
         ASSERT_FALSE(r.empty());
         // The links in the answer are absolute and must point back to this very server, whose
         // port is known only at run time.
         EXPECT_THAT(r[0]["url"].get<std::string>(), StartsWith(base + "/crosspromo/video/"));
         EXPECT_THAT(r[0]["impression_url"].get<std::string>(), StartsWith(base));
         EXPECT_TRUE(r[0]["format"].is_number_integer());
         for (const char* m : {"android_bundle_id", "button_text", "text", "click_url", "game_id",
                               "game_name", "creative"})
           EXPECT_TRUE(r[0][m].is_string()) << m;
       }},
      {"/config/s/v3", false, stepbackRequest,
       [](const json& r) {
         // Pins the number of members, so one added to or lost from the default answer is noticed
         // even if no check names it.
         EXPECT_EQ(r.size(), 35u);
         EXPECT_EQ(r["error_code"], 0);
         EXPECT_TRUE(r["exclude_networks"].is_array());
         EXPECT_TRUE(r["banner_admob_stepdown"].is_string());
         EXPECT_TRUE(r["enable_stepback"].is_boolean());
       }},
      {"/ltv/v1/p",
       false,
       {{"user_id", "u-7f3a"}, {"bundle_id", "com.rix.ropegame"}, {"conversion_type", 0}},
       [](const json& r) {
         EXPECT_EQ(r["error_code"], 0);
         EXPECT_EQ(r["user_id"], "u-7f3a");
         // Timestamps travel as text. stoll throws when the text does not begin with a number,
         // which also fails the test.
         EXPECT_GT(std::stoll(r["prediction_timestamp"].get<std::string>()), 0);
         EXPECT_TRUE(r["conversion_value"].is_number_integer());
       }},
      {"/ltv/v1/d",
       false,
       {{"user_id", "u-7f3a"}, {"bundle_id", "com.rix.ropegame"}, {"revenue_sum", 0.125}},
       [](const json& r) {
         EXPECT_EQ(r["conversion_type"], 4);
         // A revenue_sum of 0.125 is 12.5 cents; the thirteenth cent has been started, so the
         // value is 13 and not 12.
         EXPECT_EQ(r["conversion_value"], 13);  // one step per started cent
         // 13 is 8 + 4 + 1, binary 1101, filled up with zeros to six digits.
         EXPECT_EQ(r["conversion_value_binary_format"], "001101");
         EXPECT_GT(std::stoll(r["processed_timestamp"].get<std::string>()), 0);
       }},
      {"/ga/v1",
       false,
       {{"idfv", "d"},
        {"bundle_id", "com.rix.ropegame"},
        {"fot", "1734940800123"},
        {"a", "x"},
        {"os", "android"}},
       [](const json& r) { EXPECT_GT(std::stoll(r["t"].get<std::string>()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpReply reply = c.form ? PostForm(c.path, c.request) : PostRaw(c.path, c.request);
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    ASSERT_EQ(reply.status, 200) << reply.body;
    c.check(OpenJson(reply));
    const auto recorded = backend_->Requests(c.path);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded[0].shapeOk) << recorded[0].shapeError;
    EXPECT_TRUE(recorded[0].decrypted);
  }
}

TEST_F(BackendHttpTest, PlainJsonFromADebugClientIsAcceptedMarkedAndStillAnsweredEncrypted) {
  const json request = ConfigRequestBody();
  // dump() without Seal: the body goes out as readable JSON.
  const HttpReply reply = client_.Post(backend_.Url("/config/v1"), request.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(OpenJson(reply)["data"].is_object());
  const auto r = backend_->Requests("/config/v1").at(0);
  // decrypted and plain tell the two ways in apart; a sealed request has them the other way round.
  EXPECT_FALSE(r.decrypted);
  EXPECT_TRUE(r.plain);
  EXPECT_EQ(json::parse(r.text), request);
}

TEST_F(BackendHttpTest, BodiesThatAreNotRequestObjectsAreRefused) {
  // The bodies fail at different stages. Some cannot be read at all, because they are empty or are
  // neither sealed with our key nor JSON; others can be read, sealed or plain, but hold an array
  // or a string where an object is needed.
  struct Case {
    const char* name;
    std::string body;
    const char* problem;
  } cases[] = {
      {"garbage", "this is neither", "neither opens with the key nor parses as JSON"},
      {"empty", "", "empty body"},
      {"sealed with another key",
       rix::Crpyto::Encrypt(ConfigRequestBody().dump(), "0123456789abcdef0123456789abcdef"),
       "neither opens"},
      {"sealed array", Seal(json::array({1, 2})), "not a JSON object"},
      {"plain string", "\"text\"", "not a JSON object"},
  };
  for (const auto& c : cases) {
    backend_->Reset();
    const HttpReply reply = client_.Post(backend_.Url("/config/v1"), c.body);
    ASSERT_EQ(reply.code, CURLE_OK) << c.name;
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_THAT(reply.body, HasSubstr(c.problem)) << c.name;
    const auto r = backend_->Requests("/config/v1").at(0);
    EXPECT_FALSE(r.shapeOk) << c.name;
    // A refused body is still recorded exactly as it came in, so a test can look at what the
    // client really sent.
    EXPECT_EQ(r.body, c.body) << c.name;
  }
}

TEST_F(BackendHttpTest, MissingMembersAreRecordedButOnlyRefusedWhenStrict) {
  json request = ConfigRequestBody();
  request.erase("user_id");
  request.erase("device_id");
  const HttpReply reply = PostRaw("/config/v1", request);
  EXPECT_EQ(reply.status, 200);
  const auto r = backend_->Requests("/config/v1").at(0);
  EXPECT_FALSE(r.shapeOk);
  // The list has its own order: user_id was erased first, yet device_id is named first. Code that
  // compares this text has to follow the server's order.
  EXPECT_EQ(r.shapeError, "missing members: device_id, user_id");
}

TEST(BackendStrictShapeTest, MissingMemberIsRefused) {
  backend::ServerOptions options;
  // Turns the remark that is otherwise only recorded into a refusal, with the same text as the
  // body of the 400.
  options.strictShape = true;
  backend::TestBackend backend(options);
  CurlClient client(backend.CaFile());
  json request = ConfigRequestBody();
  request.erase("game_id");
  const HttpReply reply = client.Post(backend.Url("/config/v1"),
                                      rix::Crpyto::Encrypt(request.dump(), backend.PayloadKey()));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "missing members: game_id");
}

TEST_F(BackendHttpTest, AgentHeaderNeedsFourSingleSpacedFields) {
  // Counting words would not be enough. Split at single spaces, the double space gives five fields
  // with an empty second one, and the trailing space gives four with an empty last one; both must
  // be refused.
  struct Case {
    const char* header;  // null: no header at all
    bool ok;
  } cases[] = {
      {"X-RIX-Agent: com.rix.ropegame 1.4.2 Android rope-game-01", true},
      {nullptr, false},
      {"X-RIX-Agent: com.rix.ropegame 1.4.2 Android", false},
      {"X-RIX-Agent: com.rix.ropegame 1.4.2 Android rope-game-01 extra", false},
      {"X-RIX-Agent: com.rix.ropegame  1.4.2 Android rope-game-01", false},
      {"X-RIX-Agent: com.rix.ropegame 1.4.2 Android ", false},  // empty game id
  };
  for (const auto& c : cases) {
    backend_->Reset();
    // A list given to Post replaces the client's default headers. That makes the case without an
    // agent header possible, and it is why the content type has to be named here.
    std::vector<std::string> headers = {"Content-Type: text/plain"};
    if (c.header) headers.push_back(c.header);
    const HttpReply reply =
        client_.Post(backend_.Url("/config/v1"), Seal(ConfigRequestBody()), headers);
    const std::string name = c.header ? c.header : "(none)";
    EXPECT_EQ(reply.status, c.ok ? 200 : 400) << name;
    // Reset has emptied the records, so the first one belongs to this case. at() throws if nothing
    // was recorded, where operator[] would read past the end.
    const auto r = backend_->Requests().at(0);
    EXPECT_EQ(r.agentOk, c.ok) << name;
    EXPECT_EQ(r.status, c.ok ? 200 : 400) << name;
  }
}

TEST(BackendAgentCheckOffTest, BadAgentIsRecordedButAnswered) {
  backend::ServerOptions options;
  // The check still runs and its result is recorded; only the refusal with 400 is switched off.
  options.checkAgent = false;
  backend::TestBackend backend(options);
  CurlClient client(backend.CaFile());
  const HttpReply reply =
      client.Post(backend.Url("/config/v1"),
                  rix::Crpyto::Encrypt(ConfigRequestBody().dump(), backend.PayloadKey()),
                  {"Content-Type: text/plain"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(backend->Requests().at(0).agentOk);
}

TEST_F(BackendHttpTest, ReplyOverrideIsSealedForThatPathOnly) {
  backend::ReplyRule rule;
  // Only the json member is set, so status and mode keep their defaults and the object goes out
  // sealed, as the default answer would.
  rule.json = json{{"data", {{"rewarded_grace_seconds", "12"}}}};
  backend_->SetReply("/config/v1", rule);
  EXPECT_EQ(OpenJson(PostRaw("/config/v1", ConfigRequestBody())),
            json({{"data", {{"rewarded_grace_seconds", "12"}}}}));
  // Another path, asked while the rule is in place, still gives its default answer.
  EXPECT_EQ(OpenJson(PostRaw("/analytics/v3", AnalyticsEventBody("e-1"))), json({{"ok", true}}));

  // A 200 body rule is sealed as it stands, so a client can meet JSON it cannot parse.
  backend::ReplyRule text;
  text.body = "{\"data\": ";
  backend_->SetReply("/config/v1", text);
  EXPECT_EQ(Open(PostRaw("/config/v1", ConfigRequestBody()).body), "{\"data\": ");

  backend_->ClearReply("/config/v1");
  // log_level is in the default config but in neither override, so finding it shows that the
  // default is back.
  EXPECT_TRUE(OpenJson(PostRaw("/config/v1", ConfigRequestBody()))["data"].contains("log_level"));
}

// Ciphertext does not compress: sealed replies go out as they are even to a client that offers
// brotli and gzip, while a plain JSON reply from the same server still gets compressed.
TEST_F(BackendHttpTest, SealedRepliesAreSentUncompressedWhateverTheClientAccepts) {
  // An explicit list replaces the default headers, so the agent has to be repeated here; without
  // it the server would answer 400.
  const std::vector<std::string> offering = {"Content-Type: text/plain", kAgent,
                                             "Accept-Encoding: br, gzip, deflate"};
  const HttpReply sealed =
      client_.Post(backend_.Url("/config/v1"), Seal(ConfigRequestBody()), offering);
  ASSERT_EQ(sealed.code, CURLE_OK) << sealed.error;
  ASSERT_EQ(sealed.status, 200);
  EXPECT_EQ(sealed.contentEncoding, "");
  EXPECT_TRUE(OpenJson(sealed)["data"].is_object());

  backend::ReplyRule wrongKey;
  // A reply sealed with another key is ciphertext as well, so the same rule has to hold for this
  // mode.
  wrongKey.mode = backend::ReplyMode::WrongKey;
  backend_->SetReply("/config/v1", wrongKey);
  const HttpReply other =
      client_.Post(backend_.Url("/config/v1"), Seal(ConfigRequestBody()), offering);
  ASSERT_EQ(other.status, 200);
  EXPECT_EQ(other.contentEncoding, "");
  EXPECT_FALSE(other.body.empty());

  const HttpReply plain =
      client_.Get(backend_.Url("/remote-config"), {"Accept-Encoding: br, gzip, deflate"});
  ASSERT_EQ(plain.status, 200);
  // Only requires that some encoding was applied; which of the offered ones is left to the server.
  EXPECT_NE(plain.contentEncoding, "");
}

TEST_F(BackendHttpTest, RequestsReadOutInArrivalOrderAndByPath) {
  const std::vector<std::string> paths = {"/ga/v1", "/config/v1", "/ga/v1", "/analytics/v3"};
  for (size_t i = 0; i < paths.size(); ++i) {
    // The index travels inside the body, so each record can be matched to the request that caused
    // it. The bodies lack the usual members, which does not keep them from being recorded.
    json body = json{{"n", i}};
    client_.Post(backend_.Url(paths[i]), Seal(body));
  }
  const auto all = backend_->Requests();
  ASSERT_EQ(all.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(all[i].path, paths[i]);
    EXPECT_EQ(json::parse(all[i].text)["n"], i);
    // Ids must rise with arrival, but the test does not ask for them to be consecutive.
    if (i > 0) {
      EXPECT_GT(all[i].id, all[i - 1].id);
    }
  }
  const auto ga = backend_->Requests("/ga/v1");
  ASSERT_EQ(ga.size(), 2u);
  // The second /ga/v1 request was the third one sent, so its index is 2.
  EXPECT_EQ(json::parse(ga[1].text)["n"], 2);
  // An empty path selects every path, and the second argument leaves out records up to and
  // including that id. After the second of four records, two remain.
  EXPECT_EQ(backend_->Requests({}, all[1].id).size(), 2u);
}

TEST_F(BackendHttpTest, AnalyticsEventsAreKeptOncePerEventIdWithTheirArrivals) {
  PostRaw("/analytics/v3", AnalyticsEventBody("11111111-0000-4000-8000-000000000001"));
  PostRaw("/analytics/v3", AnalyticsEventBody("22222222-0000-4000-8000-000000000002", "ad_event"));
  PostRaw("/analytics/v3", AnalyticsEventBody("11111111-0000-4000-8000-000000000001"));
  // Events the client could not deliver are still what the server saw.
  backend::ReplyRule fail;
  fail.status = 503;
  backend_->SetReply("/analytics/v3", fail);
  PostRaw("/analytics/v3", AnalyticsEventBody("11111111-0000-4000-8000-000000000001"));
  // Without an id there is nothing to merge by, so the same body sent twice has to give two
  // entries.
  json noId = AnalyticsEventBody("x");
  noId.erase("event_id");
  PostRaw("/analytics/v3", noId);
  PostRaw("/analytics/v3", noId);

  const auto events = backend_->Events();
  // Six posts give four entries: the first id with three arrivals, one of them answered with 503,
  // the second id with one, and the two events without an id.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].eventId, "11111111-0000-4000-8000-000000000001");
  EXPECT_EQ(events[0].eventType, "level_event");
  EXPECT_EQ(events[0].count, 3);
  EXPECT_EQ(events[0].source, "http");
  EXPECT_EQ(json::parse(events[0].json)["event_data"]["level"], "12");
  EXPECT_EQ(events[1].eventType, "ad_event");
  EXPECT_EQ(events[1].count, 1);
  EXPECT_EQ(events[2].eventId, "");
  EXPECT_EQ(events[2].count, 1);
  EXPECT_EQ(events[3].count, 1);
  EXPECT_EQ(backend_->Requests("/analytics/v3").size(), 6u);
}

TEST_F(BackendHttpTest, ParallelClientsAreAllAnsweredAndRecorded) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads are already running.
    // Everything else is shared by reference and lives until after the joins.
    threads.emplace_back([&, t] {
      // A libcurl easy handle must not be used by two threads at once, so each thread has a client
      // of its own.
      CurlClient client(backend_.CaFile());
      for (int i = 0; i < kEach; ++i) {
        // Thread and loop number together make the id unique, for example "3-17", so no two of the
        // 200 events may be merged.
        const json event = AnalyticsEventBody(std::to_string(t) + "-" + std::to_string(i));
        const HttpReply reply = client.Post(backend_.Url("/analytics/v3"), Seal(event));
        if (reply.status == 200 && Open(reply.body) == R"({"ok":true})") ++ok;
      }
    });
  }
  // All threads must be done before the counter and the records are read, or the totals could
  // still be growing.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  const auto recorded = backend_->Requests("/analytics/v3");
  ASSERT_EQ(recorded.size(), static_cast<size_t>(kThreads * kEach));
  std::set<std::string> ids;
  for (const auto& r : recorded) ids.insert(json::parse(r.text)["event_id"].get<std::string>());
  // The set drops duplicates, so equal sizes mean that no event was recorded twice and none was
  // mixed up with another.
  EXPECT_EQ(ids.size(), recorded.size());
  const auto events = backend_->Events();
  EXPECT_EQ(events.size(), recorded.size());
  for (const auto& e : events) EXPECT_EQ(e.count, 1) << e.eventId;
}

TEST_F(BackendHttpTest, CertificateNamesBothLoopbackAndLocalhostAndNothingElseIsTrusted) {
  CurlClient byName(backend_.CaFile());
  // curl's host:port:address form. It ties localhost to the IPv4 loopback address without a
  // lookup, so the result does not depend on how the machine resolves the name.
  byName.Resolve("localhost:" + std::to_string(backend_->Port()) + ":127.0.0.1");
  const HttpReply named =
      byName.Get("https://localhost:" + std::to_string(backend_->Port()) + "/remote-config");
  EXPECT_EQ(named.code, CURLE_OK) << named.error;
  EXPECT_EQ(named.status, 200);

  // This client is given no CA file, so the development certificate must fail verification before
  // any HTTP answer arrives.
  CurlClient systemRoots("");
  const HttpReply untrusted = systemRoots.Get(backend_.Url("/remote-config"));
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION) << untrusted.error;
}

TEST_F(BackendHttpTest, UnknownPathIsNotFoundAndNotRecorded) {
  const HttpReply reply = client_.Post(backend_.Url("/config/v2"), Seal(ConfigRequestBody()));
  EXPECT_EQ(reply.status, 404);
  // Unlike a request refused with 400 on a known path, this one leaves no record.
  EXPECT_TRUE(backend_->Requests().empty());
}

TEST_F(BackendHttpTest, CrossPromotionVideoAndTrackingAreServed) {
  backend::ServerOptions options;
  {
    // The length of 12 is given because the data begins with zero bytes, at which a plain C string
    // would end. The literal is in two pieces because the f of "ftyp" is a hex digit and would
    // otherwise be read as part of the \x18 escape.
    std::ofstream(backend_.Dir() + "/towerstack.mp4", std::ios::binary) << std::string(
        "\0\0\0\x18"
        "ftypmp42",
        12);
  }
  // The video directory is an option of the server, so start one that serves the temp dir.
  options.filesDir = backend_.Dir();
  // The fixture's own backend only lends its directory here; the requests below go to this second
  // one, with its own CA file and key.
  backend::TestBackend withFiles(options);
  CurlClient client(withFiles.CaFile());
  const json list = json::parse(rix::Crpyto::Decrypt(
      client
          .PostForm(withFiles.Url("/crosspromo"),
                    rix::Crpyto::Encrypt(json::object().dump(), withFiles.PayloadKey()))
          .body,
      withFiles.PayloadKey()));
  const HttpReply video = client.Get(list[0]["url"].get<std::string>());
  EXPECT_EQ(video.status, 200);
  // Compared at full length, including the leading zero bytes, so a body cut off at the first zero
  // would fail.
  EXPECT_EQ(video.body, std::string("\0\0\0\x18"
                                    "ftypmp42",
                                    12));
  EXPECT_EQ(client.Get(withFiles.Url("/crosspromo/video/missing.mp4")).status, 404);
  // %2F is an encoded slash, so the decoded name is ../server.key, which lies outside the served
  // directory. It has to get the same 404 as a file that does not exist.
  EXPECT_EQ(client.Get(withFiles.Url("/crosspromo/video/..%2Fserver.key")).status, 404);
  EXPECT_EQ(client.Get(list[0]["impression_url"].get<std::string>()).status, 200);
  // Tracking calls are recorded under their own path, so a test can count the impressions a client
  // reported.
  EXPECT_EQ(withFiles->Requests("/crosspromo/track/impression").size(), 1u);
}

}  // namespace
}  // namespace integration
