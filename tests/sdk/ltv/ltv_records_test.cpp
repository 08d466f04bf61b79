// The LTV records: exact JSON of the request bodies and the answer, the persisted state across
// versions and damage, the acknowledge item's copy rule, and the numeric ordering of timestamps.
#include "sdk/ltv/ltv_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/engine/application.h"

namespace {

using nlohmann::json;
using rix::ConversionTypeConfig;
using rix::ConversionValueData;
using rix::LTVPredictionResponse;

// A record as its wire text reads back.
template <class T>
json Written(const T& record) {
  // Parsing the text back makes the comparisons below ignore member order and spacing, and text
  // that is not valid JSON throws, which fails the calling test.
  return json::parse(rix::ToWireText(record));
}

// Every member set to a value that differs from the new-record value.
LTVPredictionResponse FullAnswer() {
  LTVPredictionResponse r;
  r.Range = 5;
  // 0.4375 is 7/16, which a double holds exactly, so no rounding can blur a comparison of this
  // member.
  r.Prediction = 0.4375;
  r.Model = "ltv_d30";
  r.ModelVersion = "2.1";
  r.ModelResponseTime = "12ms";
  r.PredictionTimestamp = "1734940800123";
  r.ErrorCode = 3;
  r.ConversionValue = 42;
  // This enumerator goes out as the number 2, which the answer test checks under
  // "conversion_type".
  r.ConversionType = ConversionTypeConfig::PredictionD07;
  r.ConversionValueBinaryFormat = "101010";
  r.RangeFormat = "0.40-0.45";
  r.ProcessedTimestamp = "1734940800999";
  r.UserId = "5c1e0a8e-9b7d-4f0e-8f3c-2d4a6b8c0e1f";
  return r;
}

TEST(LtvRecordsTest, RequestBodiesCarryExactNamesAndNullForAbsentTexts) {
  rix::LTVPredictionRequest p;
  p.UserId = "u-1";
  p.BundleId = "com.rix.ropepuzzle";
  // The conversion type is left unset and still has to be sent, as 0. Whole objects are compared,
  // so an extra, missing or misspelled member fails here.
  EXPECT_EQ(Written(p), json::parse(R"({"user_id":"u-1","bundle_id":"com.rix.ropepuzzle",
                                     "conversion_type":0})"));
  rix::D0RangeRequest d;
  d.BundleId = "b";
  d.RevenueSum = 0.0125;
  // The user id was never set, so the body must carry the member with null and not leave it out.
  EXPECT_EQ(Written(d), json::parse(R"({"user_id":null,"bundle_id":"b","revenue_sum":0.0125})"));
  EXPECT_TRUE(Written(d)["revenue_sum"].is_number_float());
}

TEST(LtvRecordsTest, AnswerWritesThirteenMembersAndReadsThemBack) {
  const json j = Written(FullAnswer());
  // The count matches the thirteen members FullAnswer sets. A member added to the record needs a
  // value there and a new count both here and in the saved-state test.
  ASSERT_EQ(j.size(), 13u) << j.dump();
  EXPECT_EQ(j["ltv_range"], 5);
  EXPECT_EQ(j["conversion_type"], 2);
  EXPECT_EQ(j["conversion_value_binary_format"], "101010");
  EXPECT_EQ(j["processed_timestamp"], "1734940800999");
  // Since no member of FullAnswer has its new-record value, one that is dropped on the way out or
  // skipped on the way in shows up as a difference.
  EXPECT_EQ(j.get<LTVPredictionResponse>(), FullAnswer());

  // Absent texts go out as null and come back absent.
  const json empty = Written(LTVPredictionResponse{});
  EXPECT_TRUE(empty["model"].is_null());
  EXPECT_EQ(empty.get<LTVPredictionResponse>(), LTVPredictionResponse{});
}

TEST(LtvRecordsTest, AnswerWithoutErrorCodeReadsAsSuccess) {
  // The starting error code is 3, so the 0 expected below can only come from the rule for an
  // absent or null code.
  json j = Written(FullAnswer());
  j.erase("error_code");
  EXPECT_EQ(j.get<LTVPredictionResponse>().ErrorCode, 0);
  // Indexing a non-const json puts the erased member back, this time holding null, which covers
  // the second way of having no code.
  j["error_code"] = nullptr;
  EXPECT_EQ(j.get<LTVPredictionResponse>().ErrorCode, 0);
  // A conversion type the enumeration does not name is kept as it came.
  j["conversion_type"] = 9;
  EXPECT_EQ(static_cast<int>(j.get<LTVPredictionResponse>().ConversionType), 9);
}

TEST(LtvRecordsTest, ConsumedAnswerSurvivesSaveAndLoadWithEveryMember) {
  ConversionValueData d;
  // A full and an empty answer in one list exercise both present and null texts on the same trip.
  d.Predictions = {FullAnswer(), LTVPredictionResponse{}};
  d.D0Ranges = {FullAnswer()};
  d.LatestConsumedConversionValue = FullAnswer();
  d.UsedPredictionInFirstHour = true;
  // The sum is 0.30000000000000004 when written in full. A writer that shortened it to 0.3 would
  // read back as a different double.
  d.RevenueSum = 0.1 + 0.2;  // not exactly representable in short decimal form

  const std::string text = d.ToJson();
  const json j = json::parse(text);
  EXPECT_EQ(j.size(), 5u);
  // Five members in all plus these five names present means that nothing else is written.
  for (const char* name : {"Predictions", "D0Ranges", "LatestConsumedConversionValue",
                           "UsedPredictionInFirstHour", "RevenueSum"})
    EXPECT_TRUE(j.contains(name)) << name;
  EXPECT_EQ(j["LatestConsumedConversionValue"].size(), 13u);

  const ConversionValueData back = ConversionValueData::FromJson(text);
  EXPECT_EQ(back, d);
  // EXPECT_EQ compares with plain equality. EXPECT_DOUBLE_EQ would accept a neighbouring double
  // and hide a loss in the last digit.
  EXPECT_EQ(back.RevenueSum, 0.1 + 0.2);  // bit for bit
  // ASSERT ends the test here if the answer was lost, so the next line never dereferences an empty
  // optional.
  ASSERT_TRUE(back.LatestConsumedConversionValue);
  EXPECT_EQ(*back.LatestConsumedConversionValue, FullAnswer());

  // A new state writes empty lists, null, false and 0.
  EXPECT_EQ(json::parse(ConversionValueData{}.ToJson()),
            json::parse(R"({"Predictions":[],"D0Ranges":[],"LatestConsumedConversionValue":null,
                            "UsedPredictionInFirstHour":false,"RevenueSum":0.0})"));
}

TEST(LtvRecordsTest, OlderStatesLackingMembersReadThemAsNew) {
  const ConversionValueData fresh;
  EXPECT_EQ(ConversionValueData::FromJson("{}"), fresh);

  // Each member missing in turn (or null) leaves the others intact.
  ConversionValueData full;
  // Every member gets a value unlike that of a new state, otherwise losing it in the loop below
  // would go unnoticed.
  full.Predictions = {FullAnswer()};
  full.D0Ranges = {FullAnswer()};
  full.LatestConsumedConversionValue = FullAnswer();
  full.UsedPredictionInFirstHour = true;
  full.RevenueSum = 1.5;
  const json all = json::parse(full.ToJson());
  // The names come from the written state itself: five members, each erased once and set to null
  // once, give ten cases. A member added to the state needs a value in the full state and its own
  // reset line in the loop.
  for (const auto& [name, _] : all.items()) {
    for (bool asNull : {false, true}) {
      json j = all;
      if (asNull) {
        j[name] = nullptr;
      } else {
        j.erase(name);
      }
      // Only the member taken away falls back to its new-state value. A reader that gave up at the
      // first gap and returned a new state would fail here.
      ConversionValueData expected = full;
      if (name == "Predictions") expected.Predictions.clear();
      if (name == "D0Ranges") expected.D0Ranges.clear();
      if (name == "LatestConsumedConversionValue") expected.LatestConsumedConversionValue.reset();
      if (name == "UsedPredictionInFirstHour") expected.UsedPredictionInFirstHour = false;
      if (name == "RevenueSum") expected.RevenueSum = 0;
      EXPECT_EQ(ConversionValueData::FromJson(j.dump()), expected) << name << " null=" << asNull;
    }
  }
  // Members a later version might add are ignored.
  EXPECT_EQ(ConversionValueData::FromJson(R"({"RevenueSum":2,"FutureMember":[1,2]})").RevenueSum,
            2.0);
}

TEST(LtvRecordsTest, DamagedStatesThrowInsteadOfReadingHalf) {
  const std::string good = [] {
    ConversionValueData d;
    d.Predictions = {FullAnswer()};
    d.LatestConsumedConversionValue = FullAnswer();
    d.RevenueSum = 0.25;
    return d.ToJson();
  }();
  // Each row must throw as a whole. 4294967296 is 2^32 and would wrap to 0 if merely cut to 32
  // bits, and -2147483649 is one below the smallest 32-bit value. 1e400 lies past the largest
  // double, about 1.8e308. The text "{}" in quotes is valid JSON, but a string and not an object.
  // The 100000 nested brackets must end in an exception, not in an exhausted stack.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty text", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"not JSON", "RevenueSum=3"},
      {"a list", "[]"},
      {"a text", R"("{}")"},
      {"predictions an object", R"({"Predictions":{}})"},
      {"prediction a number", R"({"Predictions":[7]})"},
      {"revenue as text", R"({"RevenueSum":"0.5"})"},
      {"flag as number", R"({"UsedPredictionInFirstHour":1})"},
      {"consumed a list", R"({"LatestConsumedConversionValue":[]})"},
      {"range fractional", R"({"D0Ranges":[{"ltv_range":2.5}]})"},
      {"range beyond 32 bits", R"({"D0Ranges":[{"ltv_range":4294967296}]})"},
      {"value below 32 bits", R"({"D0Ranges":[{"conversion_value":-2147483649}]})"},
      {"timestamp a number", R"({"Predictions":[{"prediction_timestamp":1734940800123}]})"},
      {"revenue overflows a double", R"({"RevenueSum":1e400})"},
      {"huge integer", R"({"Predictions":[{"error_code":123456789012345678901234567890}]})"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
      {"trailing garbage", good + "x"},
  };
  for (const auto& [name, text] : cases) {
    // Any exception type passes, so these rows fix only that loading fails, not how. The row name
    // tells which case broke.
    EXPECT_ANY_THROW(ConversionValueData::FromJson(text)) << name;
  }
  // Whole integers written as doubles by a lenient writer are still integers.
  EXPECT_EQ(ConversionValueData::FromJson(R"({"D0Ranges":[{"ltv_range":3.0}]})").D0Ranges[0].Range,
            3);
}

TEST(LtvRecordsTest, HugeButWellFormedStateReadsInFull) {
  ConversionValueData d;
  LTVPredictionResponse big = FullAnswer();
  big.Model = std::string(4 << 20, 'm');  // a 4 MiB text
  d.D0Ranges.assign(2000, FullAnswer());
  // The large answer goes in last, so finding it at the back with its full length shows that
  // reading did not stop early.
  d.D0Ranges.push_back(big);
  const ConversionValueData back = ConversionValueData::FromJson(d.ToJson());
  EXPECT_EQ(back.D0Ranges.size(), 2001u);
  EXPECT_EQ(back.D0Ranges.back().Model->size(), size_t{4 << 20});
}

TEST(LtvRecordsTest, InvalidUtf8FromTheServiceStillSaves) {
  ConversionValueData d;
  LTVPredictionResponse r;
  // The bytes 0xff and 0xfe never occur in valid UTF-8. By default nlohmann's dump throws on such
  // text, so saving has to handle it in another way or one bad answer would block the whole state.
  r.Model = std::string("ab\xff\xfe", 4);
  d.Predictions = {r};
  ConversionValueData back;
  ASSERT_NO_THROW(back = ConversionValueData::FromJson(d.ToJson()));
  ASSERT_EQ(back.Predictions.size(), 1u);
  // Only the valid start of the text is pinned. What becomes of the two bad bytes is left open.
  EXPECT_EQ(back.Predictions[0].Model->substr(0, 2), "ab");
}

TEST(LtvRecordsTest, AcknowledgeItemCopiesTheAnswerAndStampsTheBundle) {
  platform::ApplicationOptions options;
  options.identifier = "com.rix.ack-test";
  platform::Application::Configure(options);
  // The item takes its bundle id from the configured application, so Configure has to run before
  // this call.
  const auto item = rix::ConversionValueAcknowledgeItem::From(FullAnswer());
  // The application settings outlive a single test, so they are reset here. The bundle id checked
  // below must therefore have been taken when the item was made.
  platform::Application::Reset();
  const LTVPredictionResponse a = FullAnswer();
  // The item is a different type from the answer, so the copy is checked member by member. A new
  // answer member needs its own line here.
  EXPECT_EQ(item.Range, a.Range);
  EXPECT_EQ(item.Prediction, a.Prediction);
  EXPECT_EQ(item.Model, a.Model);
  EXPECT_EQ(item.ModelVersion, a.ModelVersion);
  EXPECT_EQ(item.ModelResponseTime, a.ModelResponseTime);
  EXPECT_EQ(item.PredictionTimestamp, a.PredictionTimestamp);
  EXPECT_EQ(item.ErrorCode, a.ErrorCode);
  EXPECT_EQ(item.ConversionValue, a.ConversionValue);
  EXPECT_EQ(item.ConversionType, a.ConversionType);
  EXPECT_EQ(item.ConversionValueBinaryFormat, a.ConversionValueBinaryFormat);
  EXPECT_EQ(item.ProcessedTimestamp, a.ProcessedTimestamp);
  EXPECT_EQ(item.UserId, a.UserId);
  EXPECT_EQ(item.RangeFormat, a.RangeFormat);
  EXPECT_EQ(item.BundleId, "com.rix.ack-test");
  // These last values do not come from the answer: a new item starts as not consumed, with no
  // consume time and type 0.
  EXPECT_EQ(item.ConsumeResult, rix::ConsumeErrorCode::NotConsumed);
  EXPECT_FALSE(item.ConsumeTimestamp);
  EXPECT_EQ(item.PredictionType, 0);
}

TEST(LtvRecordsTest, TimestampsCompareByNumericValue) {
  struct Case {
    std::optional<std::string> a, b;
    int expected;
  };
  // The result must be exactly -1, 0 or 1. The two 30-digit values differ only in the last digit,
  // which a double would lose. 1.7349408e12 is 1734940800000, so it is 123 below its partner. A
  // number followed by letters, as in "12ab", counts as no number at all, and two values that are
  // not numbers are equal.
  const std::vector<Case> cases = {
      {"9", "10", -1},  // not text order
      {"1734940800123", "1734940800122", 1},
      {"007", "7", 0},
      {"-0", "0", 0},
      {"-5", "3", -1},
      {"-5", "-30", 1},
      {"123456789012345678901234567890", "123456789012345678901234567889", 1},  // beyond 64 bits
      {" 42 ", "42", 0},
      {"+42", "42", 0},
      {"1.5", "1", 1},
      {"1.7349408e12", "1734940800123", -1},
      {"1e3", "999", 1},
      {"abc", "0", -1},  // not a number ranks below every number
      {"", "-1", -1},
      {std::nullopt, "-1", -1},
      {"nan", "-1", -1},
      {"12ab", "1", -1},
      {"abc", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rix::CompareTimestamps(c.a, c.b), c.expected)
        << c.a.value_or("<none>") << " vs " << c.b.value_or("<none>");
    // Swapping the sides must flip the sign. Without that, the latest answer could depend on which
    // side of the comparison it stood.
    EXPECT_EQ(rix::CompareTimestamps(c.b, c.a), -c.expected)
        << c.b.value_or("<none>") << " vs " << c.a.value_or("<none>");
  }
}

TEST(LtvRecordsTest, LatestPicksTheGreatestTimestampOfItsOwnKind) {
  // The conversion value serves as a tag that tells which entry was picked.
  auto answer = [](int value, std::optional<std::string> prediction,
                   std::optional<std::string> processed) {
    LTVPredictionResponse r;
    r.ConversionValue = value;
    r.PredictionTimestamp = std::move(prediction);
    r.ProcessedTimestamp = std::move(processed);
    return r;
  };
  EXPECT_EQ(rix::LatestPrediction({}), nullptr);
  EXPECT_EQ(rix::LatestD0Range({}), nullptr);

  // By prediction time 1000 wins, giving entry 2, where text order would pick "x". By processed
  // time 40 wins, giving entry 3, where text order would pick "7". The two winners differ, so
  // reading the wrong timestamp is caught as well.
  const std::vector<LTVPredictionResponse> list = {answer(1, "900", "5"), answer(2, "1000", "3"),
                                                   answer(3, "99", "40"), answer(4, "x", "7")};
  EXPECT_EQ(rix::LatestPrediction(list)->ConversionValue, 2);
  EXPECT_EQ(rix::LatestD0Range(list)->ConversionValue, 3);

  // Equal timestamps: the later arrival.
  const std::vector<LTVPredictionResponse> ties = {answer(1, "5", "5"), answer(2, "5", "5")};
  EXPECT_EQ(rix::LatestPrediction(ties)->ConversionValue, 2);
  // Nothing numeric: still an answer (the last one), never none.
  const std::vector<LTVPredictionResponse> words = {answer(1, "a", std::nullopt),
                                                    answer(2, "b", std::nullopt)};
  EXPECT_EQ(rix::LatestPrediction(words)->ConversionValue, 2);
  // Both processed times are absent here and therefore equal, so the tie rule again gives the last
  // entry.
  EXPECT_EQ(rix::LatestD0Range(words)->ConversionValue, 2);
}

TEST(LtvRecordsTest, ErrorCodeNames) {
  EXPECT_EQ(rix::PredictionErrorCodeName(-1), "HttpError");
  EXPECT_EQ(rix::PredictionErrorCodeName(0), "Success");
  EXPECT_EQ(rix::PredictionErrorCodeName(1), "UserDataMissing");
  EXPECT_EQ(rix::PredictionErrorCodeName(2), "PredictionError");
  EXPECT_EQ(rix::PredictionErrorCodeName(3), "InvalidTargetModel");
  // A code without a name comes back as its decimal digits, so an unfamiliar value still shows in
  // the result.
  EXPECT_EQ(rix::PredictionErrorCodeName(17), "17");
}

}  // namespace
