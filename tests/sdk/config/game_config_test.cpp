// RixGameConfig lookup and typed getters: remote over defaults, the two warning texts, parse
// fallbacks, JSON values and service overrides. The fetch itself is in game_config_fetch_test.
#include "sdk/config/game_config.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/log.h"
#include "platform/services/remote_config.h"

namespace {

using rix::RixGameConfig;

// No backend here: Reply hands a record straight to OnGetGameConfigSuccess, so the tests cover
// lookup and parsing without a request or a wait.
class GameConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures `this`, so TearDown has to remove it before the fixture goes away. Each
    // line is copied out of its string_view, which need not stay valid after the call.
    platform::Debug::SetSink([this](platform::LogChannel channel, std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({channel, std::string(line)});
    });
    // The warning texts are part of what is tested, so the level is lowered to let them through;
    // TearDown raises it to Error again.
    rix::Log::SetLogLevel(rix::LogLevel::Warning);
    config().Init();
  }
  void TearDown() override {
    platform::Debug::SetSink({});
    rix::Log::SetLogLevel(rix::LogLevel::Error);
    // The override test puts its values in the service's default layer, which is shared, so they
    // are cleared for the tests that follow.
    platform::RemoteConfig::DefaultInstance().SetDefaults({});
  }
  static RixGameConfig& config() { return RixGameConfig::Instance(); }
  // Passing nullopt gives a reply without data, which is a different state from a reply with an
  // empty map.
  void Reply(std::optional<std::map<std::string, std::string>> data) {
    rix::ConfigResponse r;
    r.Data = std::move(data);
    config().OnGetGameConfigSuccess(r);
  }
  // An empty `part` is found in every line, so Count(channel, "") gives the number of lines on
  // that channel.
  int Count(platform::LogChannel channel, const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& [c, l] : lines_)
      if (c == channel && l.find(part) != std::string::npos) ++n;
    return n;
  }
  // Called right before a step whose log lines are counted, so that lines from earlier steps do
  // not add to the result.
  void ClearLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  std::mutex mutex_;
  std::vector<std::pair<platform::LogChannel, std::string>> lines_;
};

TEST_F(GameConfigTest, BeforeTheFetchDefaultsAnswerAndUnknownKeysWarn) {
  EXPECT_EQ(config().GetIntValue("interstitial_interval_seconds"), 30);
  EXPECT_EQ(config().GetIntValue("rewarded_grace_seconds"), 5);
  EXPECT_EQ(config().GetValue("ad_interval_days_config"), "[30]");
  // An unknown key also reads as -1, as shown below, so this value alone does not tell whether the
  // key is in the table.
  EXPECT_EQ(config().GetIntValue("stepback_config_id"), -1);
  EXPECT_FALSE(config().GetBoolValue("enable_ltv_prediction"));
  // The count is exact, so adding or removing a default means changing this number too.
  EXPECT_EQ(config().Defaults().size(), 23u);  // the table plus the debug panel's switch

  // An unknown key does not throw: the text lookup warns and the integer getter gives -1.
  EXPECT_EQ(config().GetIntValue("no_such_key"), -1);
  EXPECT_EQ(
      Count(platform::LogChannel::Warning,
            "[WARN]RIX/GetValue: Requested key no_such_key was neither in Remote or defaults"),
      1);
}

TEST_F(GameConfigTest, RemoteValuesWinAndAbsentOnesFallBackToDefaults) {
  // "custom" is not among the defaults, so the getters also serve keys that only the reply knows.
  Reply(
      std::map<std::string, std::string>{{"interstitial_interval_seconds", "45"}, {"custom", "x"}});
  EXPECT_EQ(config().GetIntValue("interstitial_interval_seconds"), 45);
  EXPECT_EQ(config().GetIntValue("rewarded_grace_seconds"), 5);
  EXPECT_EQ(config().GetStringValue("custom"), "x");
  // No merge: a second reply replaces the first map.
  Reply(std::map<std::string, std::string>{{"rewarded_grace_seconds", "9"}});
  // The first reply's 45 is gone with its map, so the default 30 answers again.
  EXPECT_EQ(config().GetIntValue("interstitial_interval_seconds"), 30);
  EXPECT_EQ(config().GetIntValue("rewarded_grace_seconds"), 9);
}

TEST_F(GameConfigTest, ReplyWithoutDataUsesTheOtherWarning) {
  Reply(std::nullopt);
  // RemoteData stays without a value, and this is what selects the second warning text for an
  // unknown key.
  EXPECT_FALSE(config().RemoteData());
  EXPECT_EQ(config().GetIntValue("interstitial_interval_seconds"), 30);
  // The raw text getter gives an empty text where the integer getter would give -1.
  EXPECT_EQ(config().GetValue("missing"), "");
  EXPECT_EQ(Count(platform::LogChannel::Warning,
                  "[WARN]RIX/GetValue: Remote Data was null and requested key missing was not "
                  "found in defaults"),
            1);
}

TEST_F(GameConfigTest, TypedGettersParseOrFallBackWithTheExceptionLogged) {
  // The keys name the kind of text they hold. The integer rules that follow accept outer blanks, a
  // leading plus and the full 32-bit range, and refuse anything left over after the number.
  Reply(std::map<std::string, std::string>{{"two", "2"},
                                           {"one", " 1 "},
                                           {"word", "true"},
                                           {"neg", "-17"},
                                           {"big", "2147483648"},
                                           {"frac", "2.5"},
                                           {"empty", ""},
                                           {"plus", "+3"},
                                           {"exp", "1e3"},
                                           {"junk", "3 apples"},
                                           {"min", "-2147483648"},
                                           {"hex", "0x10"}});
  // `logged` tells a failed parse from an empty value: both give -1, but the empty text is
  // answered without an exception line.
  struct IntCase {
    const char* key;
    int32_t value;
    bool logged;
  } ints[] = {{"two", 2, false},         {"one", 1, false}, {"neg", -17, false}, {"plus", 3, false},
              {"min", INT32_MIN, false}, {"big", -1, true}, {"frac", -1, true},  {"word", -1, true},
              {"junk", -1, true},        {"hex", -1, true}, {"empty", -1, false}};
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.key);
    ClearLines();
    EXPECT_EQ(config().GetIntValue(c.key), c.value);
    EXPECT_EQ(Count(platform::LogChannel::Exception, ""), c.logged ? 1 : 0);
  }
  EXPECT_FALSE(config().GetBoolValue("two"));  // only 1 is true
  EXPECT_TRUE(config().GetBoolValue("one"));
  ClearLines();
  // The flag getter reads an integer, so the word "true" fails to parse and comes out as false
  // with one logged exception.
  EXPECT_FALSE(config().GetBoolValue("word"));
  EXPECT_EQ(Count(platform::LogChannel::Exception, ""), 1);
  EXPECT_FALSE(config().GetBoolValue("empty"));

  // The same text "2.5" that the integer getter refuses is valid here, and the double getter also
  // takes the exponent form: "1e3" is 1000.
  EXPECT_FLOAT_EQ(config().GetFloatValue("frac"), 2.5f);
  EXPECT_DOUBLE_EQ(config().GetDoubleValue("exp"), 1000.0);
  EXPECT_DOUBLE_EQ(config().GetDoubleValue("plus"), 3.0);
  EXPECT_FLOAT_EQ(config().GetFloatValue("empty"), -1.f);
  ClearLines();
  EXPECT_FLOAT_EQ(config().GetFloatValue("junk"), -1.f);
  EXPECT_DOUBLE_EQ(config().GetDoubleValue("word"), -1.0);
  // One line from the float getter and one from the double getter; the empty text was read before
  // the clear.
  EXPECT_EQ(Count(platform::LogChannel::Exception, ""), 2);
}

TEST_F(GameConfigTest, JsonObjectsParseOrGiveNothing) {
  // The list is ordinary JSON, so the blank after the comma does not matter.
  Reply(std::map<std::string, std::string>{
      {"ad_interval_days_config", "[30, 25,20]"}, {"broken", "[30,"}, {"blank", ""}});
  EXPECT_EQ(config().GetJsonObject<std::vector<int>>("ad_interval_days_config"),
            (std::vector<int>{30, 25, 20}));
  // This key is not in the reply, so its default text "[30]" is what gets parsed.
  EXPECT_EQ(config().GetJsonObject<std::vector<int>>("ad_interval_ads_config"),
            (std::vector<int>{30}));
  ClearLines();
  EXPECT_FALSE(config().GetJsonObject<std::vector<int>>("broken"));
  EXPECT_FALSE(config().GetJsonObject<std::vector<int>>("blank"));
  // Two reads gave nothing but one line was logged: the cut-off text is a parse failure, while the
  // blank one counts as no value.
  EXPECT_EQ(Count(platform::LogChannel::Exception, ""), 1);
  EXPECT_FALSE(config().GetJsonObject<int>("ad_interval_days_config"));  // wrong shape
}

TEST_F(GameConfigTest, ServiceValuesOverrideUnlessEmpty) {
  Reply(std::map<std::string, std::string>{{"rewarded_grace_seconds", "7"},
                                           {"ad_interval_days_config", "[20]"}});
  auto& service = platform::RemoteConfig::DefaultInstance();
  // The default layer answers like fetched values do, so overrides can be tested without the
  // service being reached.
  service.SetDefaults({{"rix_rewarded_grace", "12"},
                       {"ad_interval_days_config", ""},
                       {"rix_interstitial_interval_seconds", "soon"}});
  EXPECT_TRUE(config().HasOverride("rix_rewarded_grace"));
  EXPECT_EQ(config().GetIntValueWithOverride("rewarded_grace_seconds", "rix_rewarded_grace"), 12);
  EXPECT_FALSE(config().HasOverride("ad_interval_days_config"));
  // The service's text is empty, so the lookup goes on to the reply and finds "[20]".
  EXPECT_EQ(
      config().GetStringValueWithOverride("ad_interval_days_config", "ad_interval_days_config"),
      "[20]");
  EXPECT_FALSE(config().HasOverride("sb"));
  // A service text that is no integer leaves the SDK's value, with the exception logged.
  ClearLines();
  // "soon" is present and not empty, so it is tried first. After it fails to parse, the SDK lookup
  // gives the default 30, because the reply does not carry the interval.
  EXPECT_EQ(config().GetIntValueWithOverride("interstitial_interval_seconds",
                                             "rix_interstitial_interval_seconds"),
            30);
  EXPECT_EQ(Count(platform::LogChannel::Exception, ""), 1);
}

TEST_F(GameConfigTest, ReplyRecordReadsTextsNumbersAndMissingData) {
  using nlohmann::json;
  auto parse = [](const char* text) { return json::parse(text).get<rix::ConfigResponse>(); };
  // Scalars are turned into texts while the record is read: the number 2 becomes "2", true becomes
  // "1", false "0" and null an empty text.
  auto r = parse(R"({"data": {"a": "1", "b": 2, "c": true, "d": null, "e": false}})");
  ASSERT_TRUE(r.Data);
  EXPECT_EQ((*r.Data)["a"], "1");
  EXPECT_EQ((*r.Data)["b"], "2");
  EXPECT_EQ((*r.Data)["c"], "1");
  EXPECT_EQ((*r.Data)["d"], "");
  EXPECT_EQ((*r.Data)["e"], "0");
  // A JSON boolean reads as the flag it says.
  config().OnGetGameConfigSuccess(r);
  EXPECT_TRUE(config().GetBoolValue("c"));
  EXPECT_FALSE(config().GetBoolValue("e"));
  // An absent "data" and a null one both leave the optional empty, which later picks the null-data
  // warning.
  EXPECT_FALSE(parse(R"({})").Data);
  EXPECT_FALSE(parse(R"({"data": null})").Data);
  // Containers are refused wherever the record expects something else: a list for the map, an
  // object for a value, or a list for the whole reply.
  EXPECT_THROW(parse(R"({"data": [1]})"), std::exception);
  EXPECT_THROW(parse(R"({"data": {"a": {}}})"), std::exception);
  EXPECT_THROW(parse(R"([])"), std::exception);
}

}  // namespace
