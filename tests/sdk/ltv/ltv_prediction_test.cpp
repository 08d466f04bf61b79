// The LTV predictor against a real backend on 127.0.0.1, with the analytics manager's HTTP sender
// delivering its events there. Wall-clock time is injected through AnalyticsClock (the user's
// first touch is its start) and the trigger delay passes in engine frames, so nothing waits for
// the windows or the delay in real time.
#include "sdk/ltv/ltv_prediction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "platform/engine/application.h"
#include "platform/storage/preference_store.h"
#include "sdk/analytics/clock.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/config/game_config.h"
#include "sdk/core/constants.h"
#include "sdk/core/prefs_storage.h"
#include "tests/sdk/net/sdk_backend_env.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using rix::ConversionTypeConfig;
using rix::ConversionValueData;
using rix::LTVPrediction;
using rix::LTVPredictionResponse;
using rix::TriggerConfig;

// In milliseconds, like the other clock values here: adding 90'000 means a minute and a half
// later.
constexpr int64_t kFirstTouch = 1734940800000;  // 2024-12-23T08:00:00Z
// The predictor's whole state is stored under this one key as a single JSON text.
constexpr const char* kKey = rix::Constants::ConversionValueData;

// Shared by prediction_event and d0_range_event. The comparison is exact, so an additional key
// fails just as a missing one does; the answer's error_code and user_id are not passed on to the
// event.
const std::vector<std::string> kPredictionKeys = {
    "ltv_range",           "ltv_prediction",      "model",
    "model_version",       "model_response_time", "prediction_timestamp",
    "conversion_value",    "conversion_type",     "conversion_value_binary_format",
    "processed_timestamp", "trigger_config",      "range_format"};

// The twelve prediction keys plus three previous_ values and three that describe the consumption:
// prediction_type, consume_result and consume_timestamp.
const std::vector<std::string> kConsumeKeys = {"ltv_range",
                                               "ltv_prediction",
                                               "previous_ltv_range",
                                               "previous_ltv_prediction",
                                               "model",
                                               "model_version",
                                               "model_response_time",
                                               "prediction_timestamp",
                                               "conversion_value",
                                               "previous_conversion_value",
                                               "conversion_type",
                                               "conversion_value_binary_format",
                                               "prediction_type",
                                               "processed_timestamp",
                                               "consume_result",
                                               "consume_timestamp",
                                               "trigger_config",
                                               "range_format"};

// The keys of an event's data, sorted: the HTTP body does not keep their order.
std::vector<std::string> KeysOf(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : object.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}
// Takes a copy, so the constants above can keep their readable order while being compared with the
// sorted result of KeysOf.
std::vector<std::string> Sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

// An answer as the LTV service would send it.
json Answer(int conversionValue, const std::string& predictionTimestamp, int errorCode = 0) {
  // Serves both as an HTTP reply and, converted with get, as a stored range. The range uses
  // integer division: a value of 40 gives range 5 and prediction 0.8, a value of 9 gives range 1
  // and prediction 0.18. The binary format is a fixed text that does not follow the value.
  return {{"ltv_range", conversionValue / 8},
          {"ltv_prediction", conversionValue / 50.0},
          {"model", "ltv_d30"},
          {"model_version", "2.1"},
          {"model_response_time", "12ms"},
          {"prediction_timestamp", predictionTimestamp},
          {"error_code", errorCode},
          {"conversion_value", conversionValue},
          {"conversion_type", 1},
          {"conversion_value_binary_format", "000000"},
          {"range_format", "0.00-0.01"},
          {"processed_timestamp", "0"},
          {"user_id", "echo"}};
}

// Common ground of the tests: configure, Start, trigger, then observe. Results are visible in the
// log, in the requests the backend recorded, in the predictor's memory and in the preference
// store, and many tests compare several of these. Clock time and engine time are separate here:
// assigning now_ moves the windows, running frames moves the trigger delay.
class LtvPredictionTest : public sdktest::SdkBackendTest {
 protected:
  LtvPredictionTest() {
    // The clock reads now_ at each call, so a plain assignment in a test moves time at once.
    rix::AnalyticsClock::Set([this] { return now_; });
    // The configuration is a process-wide singleton; initialising it again drops the keys that
    // another test has put on top of the defaults.
    rix::RixGameConfig::Instance().Init();
  }
  ~LtvPredictionTest() override {
    // The installed function captures this fixture, so it must be removed before the fixture is
    // gone.
    rix::AnalyticsClock::Reset();
    rix::RixGameConfig::Instance().Init();
  }

  static LTVPrediction& ltv() { return LTVPrediction::Instance(); }
  static rix::RixAnalytics& analytics() { return *rix::RixAnalytics::Instance(); }

  // The publisher's configuration as a fetch would leave it: LTV keys on top of the defaults.
  void Configure(int trigger, ConversionTypeConfig type, int delay = 0, bool enabled = true,
                 int firstNSeconds = 3600) {
    // Values travel as text, as in a fetched configuration: Configure(2, type, 3) yields
    // ltv_trigger "2" and ltv_trigger_delay "3". Call it before Start, because the predictor takes
    // its parameters over in Init.
    ConfigureRaw({{"ltv_trigger", std::to_string(trigger)},
                  {"ltv_conversion_type", std::to_string(static_cast<int>(type))},
                  {"ltv_trigger_delay", std::to_string(delay)},
                  {"ltv_prediction_first_n_seconds", std::to_string(firstNSeconds)},
                  {"enable_ltv_prediction", enabled ? "1" : "0"}});
  }
  // Enters through the handler of a successful fetch and passes the values on unchecked, so
  // malformed ones can be tested as well.
  void ConfigureRaw(std::map<std::string, std::string> values) {
    rix::ConfigResponse reply;
    reply.Data = std::move(values);
    rix::RixGameConfig::Instance().OnGetGameConfigSuccess(reply);
  }

  // The analytics manager (first touch now) and the predictor, as the start-up chain runs them.
  void Start() {
    // Start sets the clock back to the first touch. A test that needs another time has to assign
    // now_ afterwards.
    now_ = kFirstTouch;
    analytics().Init();
    // A failed ASSERT leaves only this helper, not the calling test; the predictor is then not
    // initialised.
    ASSERT_TRUE(analytics().UserData);
    // The windows are measured from this timestamp, so the elapsed times used in the tests are
    // right only if it equals the injected clock.
    ASSERT_EQ(analytics().UserData->FirstTouchTimestamp, kFirstTouch);
    // Comes after the analytics manager, whose user record supplies the first touch for the time
    // windows.
    ltv().Init();
  }

  // Event data of the events of `type` that reached the backend, in arrival order.
  std::vector<ordered_json> EventsOf(const std::string& type) {
    // Scans the complete request log at each call, so results accumulate over the test and counts
    // never start again from zero.
    std::vector<ordered_json> out;
    for (const auto& r : server().Requests("/analytics/v3")) {
      // An empty text cannot be parsed and would throw.
      if (r.text.empty()) continue;
      const ordered_json event = ordered_json::parse(r.text);
      // An event without a type compares as empty and is skipped, while a matching event is
      // expected to carry event_data.
      if (event.value("event_type", "") == type) out.push_back(event["event_data"]);
    }
    return out;
  }
  // Waits until `count` events of `type` arrived.
  std::vector<ordered_json> WaitForEvents(const std::string& type, size_t count) {
    // A time-out is recorded as a failure but does not stop the test, as ASSERT cannot be used in
    // a function that returns a value. Callers therefore check the size before they index. More
    // than `count` events may come back, which is why they check for equality.
    EXPECT_TRUE(RunUntil([&] { return EventsOf(type).size() >= count; })) << type;
    return EventsOf(type);
  }
  // Everything sent before this call has arrived (or was never sent): a marker event sent after
  // it is delivered.
  void Flush() {
    // The counter gives each marker its own event type; otherwise the marker of an earlier flush
    // would end the wait immediately.
    const std::string marker = "ltv_flush_" + std::to_string(++flushes_);
    analytics().LogGenericEvent(marker);
    ASSERT_TRUE(RunUntil([&] { return !EventsOf(marker).empty(); }));
    RunFrames(5);
  }

  // Requests made (synchronously logged by the runner), by request type name.
  size_t RequestsPrepared(const std::string& typeName) {
    // Counts log lines, so a request shows up as soon as it is prepared, without waiting for the
    // network. Clearing the log also resets this count. The full stop in the pattern keeps a
    // longer type name with the same beginning from matching.
    return log_.Matching("Preparing for request " + typeName + ".").size();
  }
  // Counts what reached the backend, whether it was answered well or with an error.
  size_t Arrived(const std::string& path) { return server().Requests(path).size(); }

  // Runs engine frames of a quarter second: the delayed trigger sees `seconds` pass.
  void PassEngineTime(float seconds) {
    // A quarter is exact in binary, so the steps add up without rounding: 4.75 takes 19 frames.
    // The small tolerance guards the end of the loop against an extra frame. Times between two
    // steps are rounded up, so 0.3 would run two frames.
    for (float t = 0; t < seconds - 1e-4f; t += 0.25f) engine_.Frame(0.25f);
  }

  // The default text tells a key that was never written from one that holds a value, which matters
  // when checking that nothing was stored.
  static std::string Stored() { return platform::PlayerPrefs::GetString(kKey, "<absent>"); }
  // What was saved, as opposed to Data(), which is what the predictor holds in memory. Comparing
  // the two shows that a change was written and not just made.
  static ConversionValueData StoredState() { return ConversionValueData::FromJson(Stored()); }

  // The injected wall clock in milliseconds; it stands still until a test assigns it.
  int64_t now_ = kFirstTouch;
  int flushes_ = 0;
};

// ---- parameters

TEST_F(LtvPredictionTest, InitReadsItsFiveKeysWithDefaultsAndFallbacks) {
  // Defaults of the configuration: trigger 0, type 1, delay 2, 3600 s, off.
  ltv().Init();
  EXPECT_EQ(ltv().GetTriggerConfig(), TriggerConfig::LevelEvent);
  EXPECT_EQ(ltv().Params().ConversionType, ConversionTypeConfig::PredictionD30);
  EXPECT_EQ(ltv().Params().TriggerDelay, 2);
  EXPECT_EQ(ltv().Params().FirstNSeconds, 3600);
  EXPECT_FALSE(ltv().Params().Enabled);

  // The trigger and the delay are readable numbers and are taken over. "four" is not a number and
  // gives -1 instead of keeping the default type, and the switch accepts no number other than 1.
  ConfigureRaw({{"ltv_trigger", "2"},
                {"ltv_conversion_type", "four"},
                {"ltv_trigger_delay", "7"},
                {"ltv_prediction_first_n_seconds", ""},
                {"enable_ltv_prediction", "2"}});
  ltv().Init();
  EXPECT_EQ(ltv().GetTriggerConfig(), TriggerConfig::Pause);
  // Compared as a number, since the fallback is described by its value and not by a named type.
  EXPECT_EQ(static_cast<int>(ltv().Params().ConversionType), -1);
  EXPECT_EQ(ltv().Params().TriggerDelay, 7);
  EXPECT_EQ(ltv().Params().FirstNSeconds, -1);
  EXPECT_FALSE(ltv().Params().Enabled);  // only "1" switches it on

  // The built-in values differ from the configuration's defaults in the delay: 0 here, 2 once Init
  // has read the defaults.
  const rix::InitParams before;  // what holds until Init
  EXPECT_EQ(before.Trigger, TriggerConfig::LevelEvent);
  EXPECT_EQ(before.ConversionType, ConversionTypeConfig::PredictionD30);
  EXPECT_EQ(before.TriggerDelay, 0);
  EXPECT_EQ(before.FirstNSeconds, 3600);
  EXPECT_FALSE(before.Enabled);
}

// ---- disabled

class LtvDisabledTest : public LtvPredictionTest, public ::testing::WithParamInterface<bool> {};

// Runs with and without an earlier stored state. With one, the test also shows that a disabled
// predictor neither loads nor rewrites it.
TEST_P(LtvDisabledTest, LoadsNothingRequestsNothingSendsNothingStoresNothing) {
  const bool stateStored = GetParam();
  ConversionValueData earlier;
  earlier.RevenueSum = 1.25;
  earlier.D0Ranges = {Answer(5, "7").get<LTVPredictionResponse>()};
  // Has to be stored before Start, because Init is the point at which an enabled predictor would
  // load it.
  if (stateStored) rix::PrefsStorage::Instance().SetString(kKey, earlier.ToJson());
  // The raw text is kept rather than the parsed state, so that even rewriting an equal state in
  // another form would be noticed.
  const std::string before = Stored();

  Configure(0, ConversionTypeConfig::ActualD0, 1, /*enabled=*/false);
  Start();
  EXPECT_FALSE(ltv().IsEnabled());
  EXPECT_EQ(ltv().Data(), ConversionValueData{});  // not loaded
  // The clock stands exactly at the first touch, where an enabled predictor has both windows open.
  // They are closed here because of the switch alone.
  EXPECT_FALSE(ltv().InFirstDay());
  EXPECT_FALSE(ltv().InFirstNSeconds());

  // The entry points are called directly as well as through level events, so each has to respect
  // the switch by itself.
  ltv().OnImpression(0.5);
  ltv().TriggerConversion();
  ltv().TriggerOnPause();
  ltv().UpdateConversionValue();
  ltv().StartConversionRoutine();
  analytics().LogLevelEvent(1, rix::LevelStatus::Start);
  analytics().LogLevelEvent(1, rix::LevelStatus::Success);
  // Longer than the configured delay of one second, so a trigger that had been scheduled after all
  // would have fired by now.
  PassEngineTime(2);
  Flush();

  // The counts are unsigned, so their sum is zero only if both are.
  EXPECT_EQ(RequestsPrepared("LtvRange") + RequestsPrepared("D0Range"), 0u);
  EXPECT_EQ(Arrived("/ltv/v1/p") + Arrived("/ltv/v1/d"), 0u);
  for (const char* type : {"prediction_event", "d0_range_event", "conversion_value_event"})
    EXPECT_TRUE(EventsOf(type).empty()) << type;
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(ltv().Data(), ConversionValueData{});
  EXPECT_FALSE(log_.Has("Current Revenue Sum"));
  // Also shows that delivery was working, which gives the empty event lists above their meaning.
  EXPECT_EQ(EventsOf("level_event").size(), 2u);  // the analytics side went on as usual
}

INSTANTIATE_TEST_SUITE_P(StoredOrNot, LtvDisabledTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StateStored" : "NoState"; });

// ---- day-0 path

TEST_F(LtvPredictionTest, ActualD0WithDelayFiveRequestsAfterTheWaitAndThePauseConsumes) {
  // Follows the day-0 path from end to end: impressions build the sum, a level event starts the
  // delay, the answer is stored as a range, and the pause consumes it.
  Configure(0, ConversionTypeConfig::ActualD0, 5);
  Start();
  ltv().OnImpression(0.012);
  ltv().OnImpression(0.013);
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/OnImpression: Current Revenue Sum: 0.012"));
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/OnImpression: Current Revenue Sum: 0.025"));
  EXPECT_DOUBLE_EQ(StoredState().RevenueSum, 0.025);  // saved at each impression

  // Trigger 0 is the level event, so this call starts the five-second wait.
  analytics().LogLevelEvent(3, rix::LevelStatus::Start);
  // 19 frames bring engine time to 4.75 s, just short of the delay; the two frames after that
  // reach 5.25 s and cross it.
  PassEngineTime(4.75f);
  EXPECT_EQ(RequestsPrepared("D0Range"), 0u) << "asked before the delay passed";
  PassEngineTime(0.5f);
  EXPECT_EQ(RequestsPrepared("D0Range"), 1u);
  EXPECT_EQ(RequestsPrepared("LtvRange"), 0u);

  const auto ranges = WaitForEvents("d0_range_event", 1);
  ASSERT_EQ(ranges.size(), 1u);
  const auto requests = server().Requests("/ltv/v1/d");
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(requests[0].decrypted);
  const json body = json::parse(requests[0].text);
  // The sum is written as an addition so that it carries the same floating-point rounding as the
  // two impressions added in turn. The outer parentheses protect the commas from the macro.
  EXPECT_EQ(body, (json{{"user_id", *analytics().UserData->UserId},
                        {"bundle_id", platform::Application::identifier()},
                        {"revenue_sum", 0.012 + 0.013}}));

  // The backend turns 2.5 cents into conversion value 3.
  const ordered_json& range = ranges[0];
  // Numbers arrive as text in the event data. The binary format is the conversion value in six
  // digits: 3 is 2 + 1, hence 000011.
  EXPECT_EQ(KeysOf(range), Sorted(kPredictionKeys));
  EXPECT_EQ(range["conversion_value"], "3");
  EXPECT_EQ(range["conversion_type"], "4");
  EXPECT_EQ(range["ltv_prediction"], "0.025");
  EXPECT_EQ(range["conversion_value_binary_format"], "000011");
  EXPECT_EQ(range["trigger_config"], "0");
  // Read from the store before the pause, which shows that the answer is saved on arrival and not
  // only when it is consumed.
  const ConversionValueData afterAnswer = StoredState();
  ASSERT_EQ(afterAnswer.D0Ranges.size(), 1u);
  EXPECT_EQ(afterAnswer.D0Ranges[0].ConversionValue, 3);
  EXPECT_EQ(afterAnswer.D0Ranges[0].ProcessedTimestamp, range["processed_timestamp"]);

  // 90 seconds later is still inside both windows, and it separates the time of consumption from
  // the time of the request.
  now_ += 90'000;
  // With no prediction stored, the pause falls through to the day-0 ranges. The log lines below
  // trace that path.
  ltv().TriggerOnPause();
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/UpdateConversionValue: InFirstNSeconds: True"));
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/UpdateConversionValue: InFirstDay: True"));
  EXPECT_TRUE(
      log_.Has("[WARN]RIX/UpdateConversionValue: Latest prediction was null. Predictions: 0"));
  EXPECT_TRUE(
      log_.Has("[DEBUG]RIX/UpdateConversionValue: Prediction was not consumed. Using D0 "
               "revenue"));
  const auto consumed = WaitForEvents("conversion_value_event", 1);
  ASSERT_EQ(consumed.size(), 1u);
  const ordered_json& c = consumed[0];
  EXPECT_EQ(KeysOf(c), Sorted(kConsumeKeys));
  EXPECT_EQ(c["consume_result"], "1");
  EXPECT_EQ(c["consume_timestamp"], std::to_string(kFirstTouch + 90'000));
  EXPECT_EQ(c["conversion_value"], "3");
  // Nothing has been consumed before, which the previous_ values report as -1.
  EXPECT_EQ(c["previous_ltv_range"], "-1");
  EXPECT_EQ(c["previous_ltv_prediction"], "-1");
  EXPECT_EQ(c["previous_conversion_value"], "-1");
  EXPECT_EQ(c["prediction_type"], "0");
  // Carried over from the stored range; only consume_timestamp takes the time of the pause.
  EXPECT_EQ(c["processed_timestamp"], range["processed_timestamp"]);

  const ConversionValueData after = StoredState();
  // Consuming empties the list and moves the range into LatestConsumedConversionValue, so a later
  // pause has nothing left to take.
  EXPECT_TRUE(after.D0Ranges.empty());
  EXPECT_TRUE(after.Predictions.empty());
  ASSERT_TRUE(after.LatestConsumedConversionValue);
  EXPECT_EQ(*after.LatestConsumedConversionValue, afterAnswer.D0Ranges[0]);
  // This flag marks a used prediction, and a day-0 range does not set it.
  EXPECT_FALSE(after.UsedPredictionInFirstHour);
  EXPECT_EQ(after, ltv().Data());
}

TEST_F(LtvPredictionTest, DayZeroFailureIsLoggedAndNotRetried) {
  backend::ReplyRule fail;
  fail.status = 503;
  fail.body = "busy";
  server().SetReply("/ltv/v1/d", fail);
  Configure(0, ConversionTypeConfig::ActualD0);
  Start();
  // Called directly, so no engine time has to pass before the request goes out.
  ltv().TriggerConversion();
  ASSERT_TRUE(RunUntil([&] {
    return log_.Has("[DEBUG]RIX/OnD0RangeError: Received D0 Conversion value request error.");
  }));
  // A repeated request needs time to appear. The frames and the flush give it that time before the
  // single arrival is counted.
  RunFrames(20);
  Flush();
  EXPECT_EQ(Arrived("/ltv/v1/d"), 1u);
  EXPECT_TRUE(EventsOf("d0_range_event").empty());
  // The failed request leaves the state untouched, equal to a new user's.
  EXPECT_EQ(ltv().Data(), ConversionValueData{});
}

// ---- prediction errors

struct ErrorCase {
  const char* name;
  backend::ReplyRule rule;
  // The text expected after "Received error: " in the warning; a code without a name is expected
  // as its number.
  const char* codeName;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

// The reply is a complete answer with a usable value of 40, so nothing but the error code can make
// the predictor reject it.
ErrorCase WithCode(const char* name, int code, const char* codeName) {
  backend::ReplyRule r;
  r.json = Answer(40, "100", code);
  return {name, r, codeName};
}
// Failures below the level of the answer, which are all expected to be reported under one name.
// The body is replaced only for an error status; with status 200 it is the reply mode that spoils
// the answer.
ErrorCase WithRule(const char* name, int status, backend::ReplyMode mode) {
  backend::ReplyRule r;
  r.status = status;
  r.mode = mode;
  if (status != 200) r.body = "no model today";
  return {name, r, "HttpError"};
}

class LtvPredictionErrorTest : public LtvPredictionTest,
                               public ::testing::WithParamInterface<ErrorCase> {};

// A failed prediction is not the end of the attempt: its handler asks for the day-0 range straight
// away, using the revenue summed so far.
TEST_P(LtvPredictionErrorTest, WarnsWithTheCodeNameAndAsksForTheDayZeroRangeInstead) {
  server().SetReply("/ltv/v1/p", GetParam().rule);
  Configure(0, ConversionTypeConfig::PredictionD30);
  Start();
  ltv().OnImpression(0.031);
  ltv().TriggerConversion();

  const auto ranges = WaitForEvents("d0_range_event", 1);
  ASSERT_EQ(ranges.size(), 1u);
  // As 2.5 cents gave 3 in the day-0 test, 3.1 cents give 4. The value 40 from the rejected answer
  // must not show up here.
  EXPECT_EQ(ranges[0]["conversion_value"], "4");  // from the 3.1 cents summed
  EXPECT_TRUE(log_.Has(std::string("[WARN]RIX/OnPredictionReceived: Received error: ") +
                       GetParam().codeName));
  // The receipt is logged for a failed request too, so this line alone does not indicate a usable
  // prediction.
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/OnPredictionReceived: Received Prediction"));
  Flush();
  EXPECT_TRUE(EventsOf("prediction_event").empty());
  // One arrival on each path: the prediction is not retried, and the day-0 request that replaces
  // it is sent once.
  EXPECT_EQ(Arrived("/ltv/v1/p"), 1u);
  EXPECT_EQ(Arrived("/ltv/v1/d"), 1u);
  EXPECT_TRUE(ltv().Data().Predictions.empty());
  EXPECT_EQ(ltv().Data().D0Ranges.size(), 1u);
}

// The first four cases are readable answers with an error code, the last three fail before any
// code can be read. Code 17 stands for values the SDK has no name for.
INSTANTIATE_TEST_SUITE_P(Codes, LtvPredictionErrorTest,
                         ::testing::Values(WithCode("PredictionError", 2, "PredictionError"),
                                           WithCode("UserDataMissing", 1, "UserDataMissing"),
                                           WithCode("InvalidTargetModel", 3, "InvalidTargetModel"),
                                           WithCode("UnknownCode", 17, "17"),
                                           WithRule("Status500", 500, backend::ReplyMode::Normal),
                                           WithRule("WrongKey", 200, backend::ReplyMode::WrongKey),
                                           WithRule("NotBase64", 200,
                                                    backend::ReplyMode::NotBase64)),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- consumption

class LtvTwoPausesTest : public LtvPredictionTest,
                         public ::testing::WithParamInterface<ConversionTypeConfig> {};

// Runs the same sequence for prediction types and for the day-0 type, because the two paths keep
// their results in different lists.
TEST_P(LtvTwoPausesTest, TheSecondPauseFindsNothingNewToConsume) {
  const bool prediction = GetParam() != ConversionTypeConfig::ActualD0;
  Configure(0, GetParam());
  Start();
  ltv().OnImpression(0.02);
  ltv().TriggerConversion();
  WaitForEvents(prediction ? "prediction_event" : "d0_range_event", 1);
  // Copied before the pause, since consuming empties the lists that the later comparison needs.
  const ConversionValueData stored = ltv().Data();

  ltv().TriggerOnPause();
  ASSERT_EQ(WaitForEvents("conversion_value_event", 1).size(), 1u);
  const ConversionValueData afterFirst = StoredState();
  EXPECT_TRUE(afterFirst.Predictions.empty());
  EXPECT_TRUE(afterFirst.D0Ranges.empty());
  EXPECT_EQ(afterFirst.UsedPredictionInFirstHour, prediction);
  ASSERT_TRUE(afterFirst.LatestConsumedConversionValue);
  // The consumed value has to equal the stored entry as a whole, not just in its conversion value.
  EXPECT_EQ(*afterFirst.LatestConsumedConversionValue,
            prediction ? stored.Predictions.at(0) : stored.D0Ranges.at(0));

  // Drops the lines of the first pause, so that the checks below speak of the second one alone.
  log_.Clear();
  ltv().TriggerOnPause();
  // That no second event was sent can be judged only after everything sent earlier has arrived.
  Flush();
  EXPECT_EQ(EventsOf("conversion_value_event").size(), 1u);
  EXPECT_EQ(StoredState(), afterFirst);
  if (prediction) {
    EXPECT_TRUE(log_.Has("Latest prediction was null. Predictions: 0"));
    EXPECT_FALSE(log_.Has("Using D0 revenue"));  // the day-0 path closed for good
  } else {
    EXPECT_TRUE(
        log_.Has("[DEBUG]RIX/UpdateConversionValue: No D0 conversion value found. Nothing "
                 "else to do."));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, LtvTwoPausesTest,
                         ::testing::Values(ConversionTypeConfig::PredictionD30,
                                           ConversionTypeConfig::PredictionD03,
                                           ConversionTypeConfig::ActualD0),
                         [](const auto& info) {
                           return info.param == ConversionTypeConfig::ActualD0 ? "DayZero"
                                  : info.param == ConversionTypeConfig::PredictionD30
                                      ? "PredictionD30"
                                      : "PredictionD03";
                         });

// The consumed value is 9 and the stored ranges are 9 and 4. Neither is higher, and an equal value
// counts as not higher.
TEST_F(LtvPredictionTest, ARangeNoHigherThanTheConsumedOneIsLeftAloneAtEveryPause) {
  ConversionValueData earlier;
  earlier.LatestConsumedConversionValue = Answer(9, "1").get<LTVPredictionResponse>();
  earlier.D0Ranges = {Answer(9, "1").get<LTVPredictionResponse>(),
                      Answer(4, "2").get<LTVPredictionResponse>()};
  rix::PrefsStorage::Instance().SetString(kKey, earlier.ToJson());
  // A first window of zero seconds is closed from the start, so the test also shows that the day-0
  // path does not depend on it.
  Configure(0, ConversionTypeConfig::ActualD0, 0, true, /*firstNSeconds=*/0);
  Start();
  EXPECT_EQ(ltv().Data(), earlier);

  // Two pauses give two log lines. The ranges are refused but not removed, so the second pause
  // meets them again.
  for (int pause = 0; pause < 2; ++pause) ltv().TriggerOnPause();
  Flush();
  EXPECT_EQ(log_.Matching("[DEBUG]RIX/UpdateConversionValue: This conversion value does not apply "
                          "because latest consumed D0 Conversion Value was higher")
                .size(),
            2u);
  EXPECT_TRUE(EventsOf("conversion_value_event").empty());
  EXPECT_EQ(StoredState(), earlier);
}

// The answers are arranged so that wrong rules give the wrong value: choosing by text order, by
// arrival or by the higher conversion value would each pick 40, while the numerically latest
// timestamp belongs to 5.
TEST_F(LtvPredictionTest, LatestPredictionIsChosenByNumericTimestamp) {
  Configure(0, ConversionTypeConfig::PredictionD30);
  Start();
  // "10" is later than "9" although it sorts first as text.
  for (const json& answer : {Answer(5, "10"), Answer(40, "9")}) {
    backend::ReplyRule r;
    r.json = answer;
    r.times = 1;
    server().SetReply("/ltv/v1/p", r);
    // Events accumulate over the test, so the wait is for one more than there were before this
    // trigger.
    const size_t before = EventsOf("prediction_event").size();
    ltv().TriggerConversion();
    WaitForEvents("prediction_event", before + 1);
  }
  ASSERT_EQ(ltv().Data().Predictions.size(), 2u);
  ltv().TriggerOnPause();
  const auto consumed = WaitForEvents("conversion_value_event", 1);
  ASSERT_EQ(consumed.size(), 1u);
  EXPECT_EQ(consumed[0]["conversion_value"], "5");
  EXPECT_EQ(consumed[0]["prediction_timestamp"], "10");
  EXPECT_EQ(ltv().Data().LatestConsumedConversionValue->ConversionValue, 5);
  EXPECT_TRUE(ltv().Data().Predictions.empty());  // the other one is dropped with it
}

// A second prediction's conversion value and whether it should replace the 21 consumed first.
struct LaterPrediction {
  const char* name;
  int value;
  bool consumed;
};

void PrintTo(const LaterPrediction& c, std::ostream* os) {
  *os << c.name;
}

class LtvLaterPredictionTest : public LtvPredictionTest,
                               public ::testing::WithParamInterface<LaterPrediction> {};

// Consumes one prediction, offers another, and checks both the reported event and the state that
// remains.
TEST_P(LtvLaterPredictionTest, ConsumedValueNeverDecreases) {
  Configure(0, ConversionTypeConfig::PredictionD30);
  Start();
  // First consumption: the backend's default prediction, conversion value 21.
  ltv().TriggerConversion();
  WaitForEvents("prediction_event", 1);
  ltv().TriggerOnPause();
  WaitForEvents("conversion_value_event", 1);
  // A copy, because the second pause may replace the consumed value.
  const LTVPredictionResponse first = *ltv().Data().LatestConsumedConversionValue;
  ASSERT_EQ(first.ConversionValue, 21);

  backend::ReplyRule r;
  // Ten times the first touch lies far beyond the test clock, so the second prediction cannot
  // count as older than the first.
  r.json = Answer(GetParam().value, std::to_string(kFirstTouch * 10));
  server().SetReply("/ltv/v1/p", r);
  // Ten minutes on, still inside the first hour that Configure sets by default.
  now_ += 600'000;
  ltv().TriggerConversion();
  WaitForEvents("prediction_event", 2);
  ltv().TriggerOnPause();
  const auto consumed = WaitForEvents("conversion_value_event", 2);
  ASSERT_EQ(consumed.size(), 2u);
  const ordered_json& c = consumed[1];
  // The event goes out whether or not the prediction is accepted; a refusal shows only in
  // consume_result and consume_timestamp, both "0".
  EXPECT_EQ(c["conversion_value"], std::to_string(GetParam().value));
  EXPECT_EQ(c["previous_conversion_value"], "21");
  // These come from the backend's own answer, not from Answer(), which would give range 2 for a
  // value of 21.
  EXPECT_EQ(c["previous_ltv_range"], "3");
  EXPECT_EQ(c["previous_ltv_prediction"], "0.42");
  const ConversionValueData after = StoredState();
  // A refused prediction is dropped as well, unlike a refused day-0 range, which stays stored.
  EXPECT_TRUE(after.Predictions.empty());
  EXPECT_TRUE(after.UsedPredictionInFirstHour);
  if (GetParam().consumed) {
    EXPECT_EQ(c["consume_result"], "1");
    EXPECT_EQ(c["consume_timestamp"], std::to_string(now_));
    EXPECT_EQ(after.LatestConsumedConversionValue->ConversionValue, GetParam().value);
  } else {
    EXPECT_EQ(c["consume_result"], "0");
    EXPECT_EQ(c["consume_timestamp"], "0");
    EXPECT_TRUE(
        log_.Has("[DEBUG]RIX/UpdateConversionValue: This conversion value does not "
                 "apply because latest consumed Prediction was higher"));
    EXPECT_EQ(*after.LatestConsumedConversionValue, first);
  }
}

// 21 and 22 enclose the limit: an equal value is refused, and one more is accepted.
INSTANTIATE_TEST_SUITE_P(Values, LtvLaterPredictionTest,
                         ::testing::Values(LaterPrediction{"Lower", 10, false},
                                           LaterPrediction{"Equal", 21, false},
                                           LaterPrediction{"Higher", 22, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- triggers

TEST_F(LtvPredictionTest, PauseTriggerRequestsAndConsumesTheAnswerAtOnce) {
  // Trigger 2 is the pause. The delay of three seconds is set to show that it does not apply to
  // this trigger.
  Configure(2, ConversionTypeConfig::PredictionD07, 3);
  Start();
  analytics().LogLevelEvent(1, rix::LevelStatus::Start);  // not this trigger
  // More than the configured delay, so a request started by the level event would have appeared.
  PassEngineTime(4);
  EXPECT_EQ(RequestsPrepared("LtvRange"), 0u);

  ltv().TriggerOnPause();  // no delay for this one
  // Checked without running a frame in between, so the request must have been made inside the
  // call.
  EXPECT_EQ(RequestsPrepared("LtvRange"), 1u);
  // The two events travel in separate requests; either may arrive first.
  const auto consumed = WaitForEvents("conversion_value_event", 1);
  ASSERT_EQ(consumed.size(), 1u);
  const auto predictions = WaitForEvents("prediction_event", 1);
  ASSERT_EQ(predictions.size(), 1u);
  EXPECT_EQ(KeysOf(predictions[0]), Sorted(kPredictionKeys));
  EXPECT_EQ(predictions[0]["trigger_config"], "2");
  EXPECT_EQ(consumed[0]["trigger_config"], "2");
  EXPECT_EQ(consumed[0]["consume_result"], "1");

  const auto requests = server().Requests("/ltv/v1/p");
  ASSERT_EQ(requests.size(), 1u);
  // A prediction request names its conversion type by number, 0 for PredictionD07, where the day-0
  // request sends the revenue sum instead.
  EXPECT_EQ(json::parse(requests[0].text), (json{{"user_id", *analytics().UserData->UserId},
                                                 {"bundle_id", platform::Application::identifier()},
                                                 {"conversion_type", 0}}));
  EXPECT_TRUE(ltv().Data().UsedPredictionInFirstHour);
}

TEST_F(LtvPredictionTest, InterstitialTriggerIgnoresLevelEventsAndFollowsTheAdsLayer) {
  // Trigger 1 is the interstitial, so level events must not start anything even after the
  // two-second delay.
  Configure(1, ConversionTypeConfig::PredictionD30, 2);
  Start();
  analytics().LogLevelEvent(1, rix::LevelStatus::Success);
  PassEngineTime(3);
  EXPECT_EQ(RequestsPrepared("LtvRange"), 0u);

  ltv().StartConversionRoutine();  // what the ads layer does after an interstitial impression
  // 1.75 s is still short of the two-second delay; the next half second brings engine time to 2.25
  // s and crosses it.
  PassEngineTime(1.75f);
  EXPECT_EQ(RequestsPrepared("LtvRange"), 0u);
  PassEngineTime(0.5f);
  EXPECT_EQ(RequestsPrepared("LtvRange"), 1u);
  WaitForEvents("prediction_event", 1);
  EXPECT_EQ(ltv().Data().Predictions.size(), 1u);
  // Makes sure that a consumption event, had one been sent, would be visible to the next check.
  Flush();
  EXPECT_TRUE(EventsOf("conversion_value_event").empty());  // kept for the next pause
}

// The three level events are not merged into one: each starts a wait of its own, so three requests
// go out once the delay of one second has passed.
TEST_F(LtvPredictionTest, EveryLevelEventStatusStartsTheDelayedTrigger) {
  Configure(0, ConversionTypeConfig::PredictionD30, 1);
  Start();
  analytics().LogLevelEvent(1, rix::LevelStatus::Start);
  analytics().LogLevelEvent(1, rix::LevelStatus::Fail);
  analytics().LogLevelEvent(2, rix::LevelStatus::Success);
  PassEngineTime(1.25f);
  EXPECT_EQ(RequestsPrepared("LtvRange"), 3u);
  // Three answers are kept side by side until a pause chooses among them.
  WaitForEvents("prediction_event", 3);
  EXPECT_EQ(ltv().Data().Predictions.size(), 3u);
}

// ---- time windows

struct WindowCase {
  const char* name;
  ConversionTypeConfig type;
  // Milliseconds added to the first touch; a negative value puts the clock before it.
  int64_t elapsedMs;
  // Whether a request is expected at that moment.
  bool requests;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name;
}

class LtvWindowTest : public LtvPredictionTest, public ::testing::WithParamInterface<WindowCase> {};

// Checks each request type against its own window, and that a closed window does not lead to the
// other type being requested instead.
TEST_P(LtvWindowTest, RequestsOnlyInsideTheirWindow) {
  const WindowCase& c = GetParam();
  // 600 seconds put the prediction limit at 600'000 ms. The day-0 limit does not depend on this
  // setting.
  Configure(0, c.type, 0, true, /*firstNSeconds=*/600);
  Start();
  now_ = kFirstTouch + c.elapsedMs;
  ltv().TriggerConversion();
  const bool prediction = c.type != ConversionTypeConfig::ActualD0;
  // Preparation is logged inside the trigger call, so the count can be read without running
  // frames.
  EXPECT_EQ(RequestsPrepared(prediction ? "LtvRange" : "D0Range"), c.requests ? 1u : 0u);
  EXPECT_EQ(RequestsPrepared(prediction ? "D0Range" : "LtvRange"), 0u);
}

// Both windows include their start and exclude their end: 599'999 ms is inside, 600'000 ms is not.
// The case at 600'999 ms is still 600 when cut to whole seconds, so it would expose a comparison
// that rounds down and accepts the limit. A clock behind the first touch counts as inside.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, LtvWindowTest,
    ::testing::Values(
        WindowCase{"PredictionAtStart", ConversionTypeConfig::PredictionD30, 0, true},
        WindowCase{"PredictionLastMs", ConversionTypeConfig::PredictionD30, 599'999, true},
        WindowCase{"PredictionAtLimit", ConversionTypeConfig::PredictionD30, 600'000, false},
        WindowCase{"PredictionPastLimit", ConversionTypeConfig::PredictionD30, 600'999, false},
        WindowCase{"DayZeroLastMs", ConversionTypeConfig::ActualD0, 86'399'999, true},
        WindowCase{"DayZeroAtLimit", ConversionTypeConfig::ActualD0, 86'400'000, false},
        WindowCase{"NoTypeNever", ConversionTypeConfig::None, 0, false},
        WindowCase{"ClockBehindFirstTouch", ConversionTypeConfig::ActualD0, -5'000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The sum is fed on both sides of the day limit, with one millisecond between the two times.
TEST_F(LtvPredictionTest, AfterTheFirstDayImpressionsNoLongerChangeTheSum) {
  Configure(0, ConversionTypeConfig::ActualD0);
  Start();
  // The last millisecond of the first day, so this impression still counts.
  now_ = kFirstTouch + 86'399'999;
  ltv().OnImpression(0.5);
  EXPECT_EQ(StoredState().RevenueSum, 0.5);
  const std::string before = Stored();

  // Removes the sum logged for the accepted impression, which would otherwise hide whether the
  // later ones are logged.
  log_.Clear();
  now_ = kFirstTouch + 86'400'000;
  ltv().OnImpression(0.25);
  ltv().OnImpression(3.0);
  EXPECT_EQ(ltv().Data().RevenueSum, 0.5);
  // The stored text is unchanged to the letter, so the late impressions did not even cause a new
  // save of the same state.
  EXPECT_EQ(Stored(), before);
  EXPECT_FALSE(log_.Has("Current Revenue Sum"));

  // Nor is anything asked or consumed any more.
  ltv().TriggerConversion();
  ltv().TriggerOnPause();
  EXPECT_TRUE(log_.Has("[DEBUG]RIX/UpdateConversionValue: InFirstDay: False"));
  EXPECT_EQ(RequestsPrepared("D0Range"), 0u);
  EXPECT_FALSE(log_.Has("Using D0 revenue"));
}

// A single NaN or infinity would stay in the sum for good, since adding finite revenue to it never
// brings back a finite number.
TEST_F(LtvPredictionTest, RevenueThatIsNotAFiniteNumberIsIgnored) {
  Configure(0, ConversionTypeConfig::ActualD0);
  Start();
  ltv().OnImpression(0.5);
  ltv().OnImpression(std::numeric_limits<double>::quiet_NaN());
  ltv().OnImpression(std::numeric_limits<double>::infinity());
  ltv().OnImpression(0);  // a known zero still counts as an impression
  EXPECT_EQ(ltv().Data().RevenueSum, 0.5);
  EXPECT_EQ(StoredState().RevenueSum, 0.5);
  // One line each for the NaN and the infinity.
  EXPECT_EQ(log_.Matching("Ignoring impression revenue").size(), 2u);
  // Logged after the first impression and again after the zero, which leaves the sum at 0.5.
  EXPECT_EQ(log_.Matching("Current Revenue Sum: 0.5").size(), 2u);
}

TEST_F(LtvPredictionTest, WithoutAUserRecordTheWindowsAreClosed) {
  Configure(0, ConversionTypeConfig::ActualD0);
  Start();
  // Removed only after Start, so the predictor was initialised normally and must cope with the
  // record vanishing later.
  analytics().UserData.reset();  // as after an unreadable user record
  EXPECT_FALSE(ltv().InFirstDay());
  EXPECT_FALSE(ltv().InFirstNSeconds());
  ltv().OnImpression(1.0);
  ltv().TriggerConversion();
  // Without a first touch the day cannot be judged as open, so the revenue is not added either.
  EXPECT_EQ(ltv().Data().RevenueSum, 0);
  EXPECT_EQ(RequestsPrepared("D0Range"), 0u);
}

TEST_F(LtvPredictionTest, DamagedFirstTouchTimesDoNotOverflow) {
  Configure(0, ConversionTypeConfig::ActualD0);
  Start();
  // Subtracting this minimum from the current time would exceed the 64-bit range, which is
  // undefined for signed numbers. The expected outcome is a very long time elapsed, hence closed
  // windows.
  analytics().UserData->FirstTouchTimestamp = std::numeric_limits<int64_t>::min();
  EXPECT_FALSE(ltv().InFirstDay());  // endlessly long ago
  EXPECT_FALSE(ltv().InFirstNSeconds());
  analytics().UserData->FirstTouchTimestamp = std::numeric_limits<int64_t>::max();
  EXPECT_TRUE(ltv().InFirstDay());  // in the future, like a clock set back
  // The opposite direction: the lowest clock value minus 1 would fall below the range. It has to
  // count as a clock behind the first touch, hence inside the day.
  now_ = std::numeric_limits<int64_t>::min();
  analytics().UserData->FirstTouchTimestamp = 1;
  EXPECT_TRUE(ltv().InFirstDay());
}

// ---- stored state

TEST_F(LtvPredictionTest, StateSurvivesARestartWithEveryMember) {
  Configure(0, ConversionTypeConfig::PredictionD30);
  Start();
  ltv().OnImpression(0.07);
  ltv().TriggerConversion();
  WaitForEvents("prediction_event", 1);
  ltv().TriggerOnPause();
  WaitForEvents("conversion_value_event", 1);
  // One more impression after the consumption, so the last save holds a new sum next to the
  // consumed value.
  ltv().OnImpression(0.01);
  const ConversionValueData before = ltv().Data();
  ASSERT_TRUE(before.LatestConsumedConversionValue);

  // A new process: the store is read back from its file.
  const auto file = platform::PlayerPrefs::Store().Path();
  // Opening the same path again makes the store read its file, so what follows depends on what was
  // really written there.
  platform::PlayerPrefs::Open(file);
  ltv().Init();
  EXPECT_EQ(ltv().Data(), before);
  const LTVPredictionResponse& c = *ltv().Data().LatestConsumedConversionValue;
  // These are the values of the backend's default answer, and they agree with one another: 21 in
  // binary is 010101 (16 + 4 + 1), and 0.42 lies within 0.40-0.45.
  EXPECT_EQ(c.ConversionValue, 21);
  EXPECT_EQ(c.Range, 3);
  EXPECT_EQ(c.Prediction, 0.42);
  EXPECT_EQ(c.Model, "ltv_d30");
  EXPECT_EQ(c.ModelVersion, "2.1");
  EXPECT_EQ(c.ModelResponseTime, "12ms");
  EXPECT_TRUE(c.PredictionTimestamp && !c.PredictionTimestamp->empty());
  EXPECT_EQ(c.ErrorCode, 0);
  EXPECT_EQ(c.ConversionType, ConversionTypeConfig::PredictionD30);
  EXPECT_EQ(c.ConversionValueBinaryFormat, "010101");
  EXPECT_EQ(c.RangeFormat, "0.40-0.45");
  EXPECT_EQ(c.ProcessedTimestamp, "0");
  EXPECT_EQ(c.UserId, analytics().UserData->UserId);
}

// One unreadable stored state. With `asInt` set the text is ignored and a number is stored under
// the key instead.
struct BadState {
  const char* name;
  std::string text;  // stored as text unless `asInt`
  bool asInt = false;
};

void PrintTo(const BadState& c, std::ostream* os) {
  *os << c.name;
}

class LtvBadStateTest : public LtvPredictionTest, public ::testing::WithParamInterface<BadState> {};

// Damage must neither stop the start-up nor leave a partly loaded state behind.
TEST_P(LtvBadStateTest, UnreadableStateIsReplacedByANewOneAndLogged) {
  const BadState& c = GetParam();
  if (c.asInt) {
    rix::PrefsStorage::Instance().SetInt(kKey, 7);
  } else {
    rix::PrefsStorage::Instance().SetString(kKey, c.text);
  }
  Configure(0, ConversionTypeConfig::ActualD0);
  Start();
  // Compared with a fresh state as a whole: where part of the text was readable, that part is not
  // kept either.
  EXPECT_EQ(ltv().Data(), ConversionValueData{});
  EXPECT_EQ(log_.Matching("[WARN]RIX/LoadData: Stored RIX.ConversionValueData is ").size(), 1u);

  // It goes on as a new user would: the next save writes a good state over the bad one.
  ltv().OnImpression(0.125);
  // The expected state is built from scratch, so anything left over from the damaged one would
  // break the equality.
  ConversionValueData expected;
  expected.RevenueSum = 0.125;
  EXPECT_EQ(StoredState(), expected);
}

// The padding is inserted right after the opening brace as an unknown first member. Removing the
// last two characters takes the closing brace away, so the damage shows only at the very end of
// the text.
std::string Huge() {
  ConversionValueData d;
  d.RevenueSum = 1;
  std::string text = d.ToJson();
  text.insert(1, "\"Padding\":\"" + std::string(16 << 20, 'x') + "\",");
  return text.substr(0, text.size() - 2);  // well formed for 16 MiB, then cut off
}

// The cases cover broken syntax, valid JSON of the wrong shape, and extremes. 2147483648 is one
// more than a 32-bit int can hold, and 1e999 is beyond the range of a double. The 200000 nested
// lists would use up the stack of a reader that recurses once per level.
INSTANTIATE_TEST_SUITE_P(
    Damage, LtvBadStateTest,
    ::testing::Values(BadState{"Truncated", R"({"Predictions":[{"ltv_range":3,"ltv_pre)"},
                      BadState{"Empty", ""}, BadState{"NotJson", "conversion value: 12"},
                      BadState{"Null", "null"}, BadState{"List", "[{}]"},
                      BadState{"WrongListType", R"({"Predictions":"none"})"},
                      BadState{"WrongRevenueType", R"({"RevenueSum":"0.5"})"},
                      BadState{"WrongFlagType", R"({"UsedPredictionInFirstHour":"yes"})"},
                      BadState{"WrongMemberType", R"({"D0Ranges":[{"conversion_value":"12"}]})"},
                      BadState{"ValueBeyond32Bits",
                               R"({"D0Ranges":[{"conversion_value":2147483648}]})"},
                      BadState{"NumberOverflow", R"({"RevenueSum":1e999})"},
                      BadState{"DeepNesting", std::string(200000, '[') + std::string(200000, ']')},
                      BadState{"HugeAndCut", Huge()}, BadState{"StoredAsInt", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing member is not damage: it takes its default and raises no warning, whereas a member of
// the wrong type, as in the cases above, discards the whole state.
TEST_F(LtvPredictionTest, OlderStateMissingMembersLoadsWhatItHas) {
  rix::PrefsStorage::Instance().SetString(
      kKey, R"({"RevenueSum":0.25,"D0Ranges":[{"conversion_value":6,"processed_timestamp":"5"}]})");
  Configure(0, ConversionTypeConfig::ActualD0);
  Start();
  EXPECT_EQ(ltv().Data().RevenueSum, 0.25);
  ASSERT_EQ(ltv().Data().D0Ranges.size(), 1u);
  EXPECT_EQ(ltv().Data().D0Ranges[0].ErrorCode, 0);
  EXPECT_FALSE(ltv().Data().LatestConsumedConversionValue);
  EXPECT_FALSE(log_.Has("[WARN]RIX/LoadData"));

  // No prediction is stored and nothing has been consumed yet, so the pause goes to the day-0 list
  // and takes its only range, value 6.
  ltv().TriggerOnPause();  // the stored range is consumed like a fresh one
  const auto consumed = WaitForEvents("conversion_value_event", 1);
  ASSERT_EQ(consumed.size(), 1u);
  EXPECT_EQ(consumed[0]["conversion_value"], "6");
  EXPECT_EQ(consumed[0]["model"], "");  // absent texts are reported empty
}

}  // namespace
