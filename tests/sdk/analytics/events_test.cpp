// The event envelope with and without an analytics manager, every catalogue class with its data
// keys in order, the duplicate-key rule and the "$type" round trip of the offline buffer.
#include "sdk/analytics/events.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "analytics_env.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/storage/preference_store.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/core/settings.h"
#include "sdk/core/string_utils.h"
#include "tools/backend/test_support.h"

namespace {

using analyticstest::LogCapture;
using analyticstest::ManualClock;
using rix::EventBase;

// 8-4-4-4-12 lower-case hexadecimal digits.
bool IsLowerGuid(const std::string& t) {
  // 32 digits and 4 dashes make 36 characters. Checking the length first rules out cut or padded
  // ids before the positions are looked at.
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The conditional covers the whole right-hand side: at 8, 13, 18 and 23 a character other than
    // a dash fails, elsewhere one that is not a digit or is upper case. isxdigit accepts 'A' to
    // 'F' too, hence the separate isupper test, which runs just for characters already known to be
    // hexadecimal. The cast keeps a negative char from reaching isxdigit, where it would be
    // undefined behaviour.
    if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i])) || std::isupper(t[i]))
      return false;
  }
  return true;
}

// Drops the values and keeps the map's iteration order, so comparing the result with a list checks
// the order of the keys as well as their presence.
std::vector<std::string> Keys(const rix::TextMap& m) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  return keys;
}

// Sets up the process-wide state an event reads when it is built. The members exist before the
// constructor body runs, so the directory, clock, log capture and engine are in place before the
// application is configured. On the way out Application::Reset runs first, then the members go in
// reverse order.
class EventsTest : public ::testing::Test {
 protected:
  EventsTest() {
    platform::ApplicationOptions app;
    app.dataDir = dir_.Path();
    app.version = "1.0";
    // The envelope test expects this identifier, the version and the platform back in the event,
    // and the local-network reachability below as IsWifi "1".
    app.identifier = "com.rix.ropepuzzle";
    app.platform = platform::RuntimePlatform::Android;
    app.internetReachability = platform::NetworkReachability::ReachableViaLocalAreaNetwork;
    platform::Application::Configure(app);
    platform::PlayerPrefs::Open(dir_.Path() + "/prefs.json");
    // Starts each test from an empty store, so values saved earlier cannot change what the manager
    // reports, such as the session number "1".
    platform::PlayerPrefs::DeleteAll();
    platform::MobileAnalytics::Instance().SetLogFile(dir_.Path() + "/mobile.jsonl");
    rix::Settings s;
    s.KELGameId = "rope-test-game";
    // The settings must be in place before a test builds its first event, because the event's
    // App.KELGameId is expected to hold this value.
    rix::Settings::Set(s);
    rix::RixGameConfig::Instance().Init();
  }
  ~EventsTest() override { platform::Application::Reset(); }

  // The manager, created and initialised for real (its sender goes nowhere: no URL is set).
  rix::RixAnalytics& Manager() {
    // A test of the envelope without a manager must not come through here first:
    // EnvelopeWithoutManager asserts that Exists() is false before it builds its event.
    rix::RixAnalytics* m = rix::RixAnalytics::Instance();
    return *m;
  }

  // Declared first and so destroyed last: the preference file and the mobile log lie in this
  // directory, and the engine, clock and log capture are gone before it is.
  backend::TempDir dir_;
  ManualClock clock_;
  LogCapture log_;
  platform::Engine engine_;
};

TEST_F(EventsTest, EnvelopeWithoutManager) {
  // Stops the test at once if a manager exists, since the user fields checked below would then be
  // filled from it.
  ASSERT_FALSE(rix::RixAnalytics::Exists());
  EventBase e;
  EXPECT_EQ(e.EventType(), "event_base");
  // The clock is driven by hand, so the time can be compared exactly instead of within a
  // tolerance.
  EXPECT_EQ(e.Time, clock_.now);
  EXPECT_TRUE(IsLowerGuid(e.Id)) << e.Id;
  // With no manager the user part keeps its defaults: no user id, first timestamp 0, no properties
  // and an empty attribution. Platform, App and Device are still filled, because they do not
  // depend on the manager.
  EXPECT_FALSE(e.UserId.has_value());
  EXPECT_EQ(e.FirstEventTimestamp, 0);
  EXPECT_EQ(e.Location, rix::GeoLocation{});
  EXPECT_TRUE(e.UserProperties.empty());
  EXPECT_EQ(e.Attribution, rix::UserAttribution{});
  EXPECT_EQ(e.Platform, "android");
  EXPECT_EQ(e.App.Id, "com.rix.ropepuzzle");
  EXPECT_EQ(e.App.AppVersion, "1.0");
  EXPECT_EQ(e.App.SdkVersion, "3.0.1");
  EXPECT_EQ(e.App.KELGameId, "rope-test-game");
  EXPECT_TRUE(e.App.EngineVersion.has_value());
  EXPECT_EQ(e.Device.IsWifi, "1");
  EXPECT_TRUE(e.Device.OperatingSystemVersion->starts_with("Android"));
  // The list holds pointers, so the optionals are looked at in place. has_value is tested before
  // the text is read, which keeps an absent field a plain failure.
  for (const rix::OptionalText* t :
       {&e.Device.DeviceModel, &e.Device.OperatingSystem, &e.Device.DeviceLanguage,
        &e.Device.DeviceId, &e.Device.Carrier, &e.Device.Locale, &e.Device.IsTablet})
    EXPECT_TRUE(t->has_value() && !(*t)->empty());
}

TEST_F(EventsTest, SameMillisecondSameTimeDifferentIds) {
  // The manual clock does not move between the two constructions, so the times are equal and the
  // id alone tells the events apart.
  EventBase a, b;
  EXPECT_EQ(a.Time, b.Time);
  EXPECT_NE(a.Id, b.Id);
}

TEST_F(EventsTest, UserPropertiesFromTheManager) {
  // Three hours east of UTC, whatever the machine's zone.
  const char* oldTz = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer that getenv returned. After this,
  // oldTz serves just to tell whether the variable was set at all.
  std::string savedTz = oldTz ? oldTz : "";
  // The sign in the Etc zones is reversed: GMT-3 lies east of UTC. The offset expected below is
  // therefore 3 * 3600 = 10800 seconds, positive.
  setenv("TZ", "Etc/GMT-3", 1);
  // Makes the C library read TZ again; it has to happen before the events that report the offset
  // are built.
  tzset();

  rix::RixAnalytics& m = Manager();
  // An assertion and not an expectation, because the user data is dereferenced right below.
  ASSERT_TRUE(m.UserData.has_value());
  {
    EventBase e;
    EXPECT_EQ(e.UserId, m.UserData->UserId);
    // The store was empty and the clock has stood still since the manager was created, so the
    // first event's time is the current time.
    EXPECT_EQ(e.FirstEventTimestamp, clock_.now);
    EXPECT_EQ(Keys(e.UserProperties),
              (std::vector<std::string>{"session_id", "session_number", "advertising_id", "is_lat",
                                        "timezone_offset", "free_diskspace", "total_diskspace",
                                        "push_notifications_status", "ad_interval_config_id"}));
    EXPECT_EQ(e.UserProperties.Get("session_id"), std::to_string(m.GetSessionId()));
    EXPECT_EQ(e.UserProperties.Get("session_number"), "1");
    // Absent identifier: the key is there with no value, and not limited.
    ASSERT_NE(e.UserProperties.Find("advertising_id"), nullptr);
    EXPECT_FALSE(e.UserProperties.Find("advertising_id")->has_value());
    EXPECT_EQ(e.UserProperties.Get("is_lat"), "0");
    EXPECT_EQ(e.UserProperties.Get("timezone_offset"), "10800");
    EXPECT_EQ(e.UserProperties.Get("push_notifications_status"), "0");
    // The expected value is read from the same configuration, so the test holds whatever number
    // the configuration gives.
    EXPECT_EQ(e.UserProperties.Get("ad_interval_config_id"),
              std::to_string(rix::RixGameConfig::Instance().GetIntValue("ad_interval_config_id")));
    // Disk space differs between machines, so the test asks just that the text starts with a
    // number; stod throws if it does not.
    EXPECT_NO_THROW((void)std::stod(e.UserProperties.Get("free_diskspace")));
  }
  // The identifier decides is_lat: Guid::Empty gives "1" and the ordinary identifier after it
  // gives "0" again. Each check builds a new event after the setter has run.
  m.SetAdvertisingIdentifier(std::string(rix::Guid::Empty));
  EXPECT_EQ(EventBase().UserProperties.Get("is_lat"), "1");
  m.SetAdvertisingIdentifier(std::string("38400000-8cf0-11bd-b23e-10b96e40000d"));
  EXPECT_EQ(EventBase().UserProperties.Get("is_lat"), "0");

  rix::UserAttribution attribution;
  attribution.Network = "Organic";
  attribution.TrackerToken = "abc123";
  m.UserAttribution = attribution;
  EXPECT_EQ(EventBase().Attribution, attribution);

  // A variable that was not set before is removed and not set to an empty text, since an empty TZ
  // has a meaning of its own (UTC). The tzset that follows makes the restored zone take effect for
  // later tests.
  if (oldTz)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// One event of the catalogue; its expected type and data (every key, in order) are the entry of
// the same name in event_catalogue.golden.json.
struct CatalogueCase {
  std::string what;
  // Held through the base class, so one table can mix all the event classes and the checks go
  // through the common interface.
  std::shared_ptr<EventBase> event;
};

using DataKeys = std::vector<std::pair<std::string, rix::OptionalText>>;
// The data is a list of pairs and not a map, so comparison is sensitive to order, and the optional
// value keeps a null apart from an empty text.
struct CatalogueEntry {
  std::string type;
  DataKeys data;
};

// The golden file's entries by name, in file order.
std::vector<std::pair<std::string, CatalogueEntry>> LoadCatalogueGolden() {
  std::ifstream in(std::string(SOURCE_DIR) + "/tests/sdk/analytics/event_catalogue.golden.json");
  // ordered_json keeps members as they stand in the file. The plain json type sorts them by name,
  // which would lose both the order of the cases and the order of the data keys. If the file
  // cannot be opened, parsing the empty input throws and the test fails.
  const nlohmann::ordered_json golden = nlohmann::ordered_json::parse(in);
  std::vector<std::pair<std::string, CatalogueEntry>> entries;
  for (auto it = golden.begin(); it != golden.end(); ++it) {
    CatalogueEntry entry{it->at("event_type").get<std::string>(), {}};
    const auto& data = it->at("event_data");
    // A null becomes an optional without a value, and a text becomes its value. Anything else,
    // such as a bare number, makes get throw, so numbers must be written as text in the golden
    // file.
    for (auto d = data.begin(); d != data.end(); ++d)
      entry.data.emplace_back(
          d.key(), d->is_null() ? rix::OptionalText() : rix::OptionalText(d->get<std::string>()));
    entries.emplace_back(it.key(), std::move(entry));
  }
  return entries;
}

// A type known to this test alone, so the event constructors have to accept it as a template
// argument and read it by member name. Renaming a member they read breaks the build. Both filled
// and empty optionals occur among the members.
struct FakePrediction {
  int32_t Range = 4;
  double Prediction = 0.25;
  rix::OptionalText Model = "gbm";
  rix::OptionalText ModelVersion;
  std::string ModelResponseTime = "12ms";
  rix::OptionalText PredictionTimestamp = "1700000000001";
  int32_t ConversionValue = 17;
  enum class Conversion { Prediction = 0, ActualD0 = 2 } ConversionType = Conversion::ActualD0;
  rix::OptionalText ConversionValueBinaryFormat;
  rix::OptionalText RangeFormat = "0.2-0.3";
  rix::OptionalText ProcessedTimestamp;
};
// Deriving from the prediction lets one object supply the prediction's members together with the
// ones about consuming it.
struct FakeAcknowledge : FakePrediction {
  enum class Consume { NotConsumed = 0, Success = 1 } ConsumeResult = Consume::Success;
  std::string ConsumeTimestamp = "1700000000500";
  int32_t PredictionType = 0;
};

TEST_F(EventsTest, CatalogueKeysInOrder) {
  rix::StepbackAdLoad load;
  // The numbers and floors within each record differ from one another (2, 3, 1 and 1234 here), so
  // two members swapped on the way into the event show up as a difference in the data.
  load.AdType = "INTERSTITIAL";
  load.Stepback = 2;
  load.FillIndex = 3;
  load.PreviousFillIndex = 1;
  load.IsLat = true;
  load.Network = "admob";
  load.LineItemName = "li-7";
  load.CurrentFloor = "1.5";
  load.PreviousFloor = "2.0";
  load.Duration = 1234;
  rix::StepbackFillEvent fill;
  fill.AdType = "REWARDED_VIDEO";
  fill.Network = "unity";
  fill.LineItemName = "li-9";
  fill.Duration = 88;
  fill.FillIndex = 5;
  fill.PreviousFillIndex = 4;
  fill.CurrentFloor = "0.5";
  fill.PreviousFloor = "0.7";

  // The two contexts cover both branches of the load event: one has no StepbackLoadTuning, the
  // other has one with four distinct values.
  rix::AdLoadContext noTuning{true, std::nullopt, 4, 2};
  rix::AdLoadContext tuned{false, rix::StepbackLoadTuning{"1", "2", "3", 5}, 6, 1};
  FakePrediction prediction;
  FakeAcknowledge ack;
  // Starts as a copy and then differs in three members: 2 against 4, 0.125 against 0.25 and 9
  // against 17. Values taken from the wrong one of the two are thereby noticed.
  std::optional<FakePrediction> previous = prediction;
  previous->Range = 2;
  previous->Prediction = 0.125;
  previous->ConversionValue = 9;

  const rix::ExtraParams extra{{"attempt", int32_t{3}}, {"speed", 2.5f}, {"hard", true}};
  // The order matters: case i is compared with golden entry i, so a new case needs its golden
  // entry at the same position and under the same name. The casts such as AdUnitType(9) make
  // values outside the named types on purpose, to reach the fallback paths.
  const std::vector<CatalogueCase> cases = {
      {"session start", std::make_shared<rix::SessionStartEvent>(int64_t{99}, 2)},
      {"first open", std::make_shared<rix::FirstOpenEvent>(int64_t{1700000000000})},
      {"app update", std::make_shared<rix::AppUpdateEvent>("1.0", "1.1")},
      {"engagement", std::make_shared<rix::UserEngagement>(300000.0)},
      {"level start", std::make_shared<rix::LevelEvent>(12, 7, 0.f, rix::LevelStatus::Start)},
      {"level with extras", std::make_shared<rix::LevelEvent>(rix::OptionalText("L-12"), 8, 60.f,
                                                              rix::LevelStatus::Success, extra)},
      {"market int id", std::make_shared<rix::MarketEvent>("skin", 4, 1.99)},
      {"market text id", std::make_shared<rix::MarketEvent>("skin", rix::OptionalText("red"), 0.0)},
      {"generic", std::make_shared<rix::GenericEvent>("market_click")},
      {"generic with params", std::make_shared<rix::GenericEventWithParams>("chest_open", extra)},
      {"iap", std::make_shared<rix::InAppPurchaseEvent>("no_ads", "EUR", 2.99, true)},
      {"banner impression, absent network and placement",
       std::make_shared<rix::ImpressionEvent>(rix::AdUnitType::Banner, std::nullopt, std::nullopt,
                                              0.0015, int64_t{4500})},
      {"interstitial impression",
       std::make_shared<rix::ImpressionEvent>(rix::AdUnitType::Interstitial, "admob", "p1", 0.02)},
      {"ad request", std::make_shared<rix::AdRequestEvent>(rix::AdUnitType::Rewarded)},
      {"missed, unknown type", std::make_shared<rix::MissedOpportunityEvent>(rix::AdUnitType(3))},
      {"ad load without stepback configuration",
       std::make_shared<rix::AdLoadEvent>(rix::AdUnitType::Interstitial, load, noTuning)},
      {"banner load with stepback configuration",
       std::make_shared<rix::AdLoadEvent>(rix::AdUnitType::Banner, load, tuned)},
      {"ad load of an unknown type stops after sampled",
       std::make_shared<rix::AdLoadEvent>(rix::AdUnitType(9), load, tuned)},
      {"line item", std::make_shared<rix::StepbackFill>(fill, true)},
      {"expired, empty ad type is a banner",
       std::make_shared<rix::AdExpiredEvent>(nlohmann::json{{"line", "li-3"},
                                                            {"network", "fb"},
                                                            {"stepback", 2},
                                                            {"is_lat", true},
                                                            {"ad_type", ""}})},
      {"expired rewarded",
       std::make_shared<rix::AdExpiredEvent>(nlohmann::json{{"ad_type", "REWARDED_VIDEO"}})},
      {"cross promo impression",
       std::make_shared<rix::CrossPromoImpressionEvent>("g1", "Saw Master", "v1.mp4")},
      {"cross promo click", std::make_shared<rix::CrossPromoClickEvent>("g1", "Saw Master", "v1")},
      {"consent", std::make_shared<rix::GDPRGaveConsentEvent>(false)},
      {"rate us", std::make_shared<rix::RateUsImpressionEvent>()},
      {"prediction", std::make_shared<rix::PredictionEvent>(prediction, 1)},
      {"d0 range", std::make_shared<rix::D0RangeEvent>(prediction, 0)},
      {"consume without previous",
       std::make_shared<rix::ConversionValueConsumeEvent>(ack, std::optional<FakePrediction>{}, 2)},
      {"consume with previous",
       std::make_shared<rix::ConversionValueConsumeEvent>(ack, previous, 2)},
  };
  const auto golden = LoadCatalogueGolden();
  // The loop below indexes the golden list with the positions of the cases, so a difference in
  // length has to end the test here.
  ASSERT_EQ(golden.size(), cases.size()) << "one golden entry per case";
  for (size_t i = 0; i < cases.size(); ++i) {
    const CatalogueCase& c = cases[i];
    SCOPED_TRACE(c.what);
    ASSERT_EQ(golden[i].first, c.what) << "the golden file lists the cases in order";
    const CatalogueEntry& expected = golden[i].second;
    EXPECT_EQ(c.event->EventType(), expected.type);
    EXPECT_TRUE(c.event->IsValid());
    // Copied into the same pair list as the golden data, so one comparison covers keys, values,
    // nulls and order.
    DataKeys data(c.event->EventData.begin(), c.event->EventData.end());
    EXPECT_EQ(data, expected.data);

    // The offline buffer's record rebuilds the same class with the same members.
    nlohmann::ordered_json stored = c.event->ToJson(true);
    // In an ordered object begin() is the member written first, so this requires "$type" to lead
    // the record and not merely to be present.
    EXPECT_EQ(stored.begin().key(), "$type");
    // The record goes through text and back, as a saved one would, so a value that does not
    // survive printing and parsing is caught too.
    std::unique_ptr<EventBase> back =
        EventBase::FromJson(nlohmann::ordered_json::parse(stored.dump()));
    EXPECT_EQ(back->TypeName(), c.event->TypeName());
    EXPECT_EQ(back->EventType(), expected.type);
    EXPECT_EQ(back->Id, c.event->Id);
    EXPECT_EQ(back->Time, c.event->Time);
    EXPECT_EQ(back->Device, c.event->Device);
    EXPECT_EQ(back->App, c.event->App);
    EXPECT_EQ(back->Platform, c.event->Platform);
    // Compares the full serialised form, which also covers members the lines above do not name.
    EXPECT_EQ(back->ToJson(false), c.event->ToJson(false));
  }
}

TEST_F(EventsTest, KeyAppendedTwiceMakesTheEventInvalid) {
  // The level event already stores its status under "status", and the extra parameter uses the
  // same key. The clash is recorded and logged but does not throw: Start stays as "2" and "boss"
  // is dropped.
  rix::LevelEvent e(3, 1, 0.f, rix::LevelStatus::Start, {{"status", std::string("boss")}});
  EXPECT_FALSE(e.IsValid());
  EXPECT_EQ(e.DuplicateKey(), "status");
  EXPECT_EQ(e.EventData.Get("status"), "2");  // the first value stays
  EXPECT_TRUE(log_.Has("[ERROR]RIX/AppendData: Event level_event already has the data key status"));
  EXPECT_TRUE(rix::GenericEventWithParams("x", {{"a", 1}, {"b", 2}}).IsValid());
  // The rule also holds within the parameters themselves: the same key given twice is enough,
  // without a clash with a key of the class.
  EXPECT_FALSE(rix::GenericEventWithParams("x", {{"a", 1}, {"a", 2}}).IsValid());
}

TEST_F(EventsTest, BadStoredRecordsAreRefused) {
  EventBase good;
  // Turned into plain json so that the helper below can copy and change it. Starting from a good
  // record means a refusal can be put down to the one member that was changed.
  nlohmann::json ok = nlohmann::json::parse(good.ToJson(true).dump());
  // Works on a fresh copy each time, so changes do not add up from one bad record to the next. A
  // nullptr value leaves the key in place with a JSON null.
  auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json j = ok;
    j[key] = std::move(value);
    return j;
  };
  const std::pair<const char*, nlohmann::json> bad[] = {
      {"not an object", nlohmann::json::array()},
      {"no id", with("event_id", nullptr)},
      {"id not text", with("event_id", 5)},
      {"timestamp text", with("event_timestamp", "soon")},
      {"device an array", with("device", nlohmann::json::array())},
      {"event data with a number", with("event_data", {{"level", 3}})},
      {"user properties text", with("user_properties", "x")},
  };
  for (const auto& [what, j] : bad) EXPECT_ANY_THROW(EventBase::FromJson(j)) << what;

  // An unknown class name still gives the stored event back, event type included.
  nlohmann::json unknown = with("$type", "Rix.Analytics.FutureEvent, sdk_analytics");
  // The stored type is changed as well, to something other than the base class's own "event_base".
  // The check below thus proves that the type comes from the record.
  unknown["event_type"] = "future_thing";
  auto e = EventBase::FromJson(unknown);
  EXPECT_EQ(e->EventType(), "future_thing");
  EXPECT_EQ(e->Id, good.Id);
}

TEST(StepbackRecordsTest, ReadsReportsAndMapsAdTypes) {
  auto load = nlohmann::json::parse(R"({"ad_type":"BANNER","stepback":1,"fill_index":2,
      "previous_fill_index":0,"is_lat":false,"network":"n","line":"l","current_floor":"c",
      "previous_floor":"p","total_duration":321})")
                  .get<rix::StepbackAdLoad>();
  // These two members have JSON names unlike their own: "total_duration" fills Duration and "line"
  // fills LineItemName. The fill record below reads its Duration from "duration" instead.
  EXPECT_EQ(load.Duration, 321);
  EXPECT_EQ(load.LineItemName, "l");
  // Keys left out are accepted and leave their optionals empty, whereas a value of the wrong type
  // or a record that is not an object throws, as the two checks after this show.
  auto fill = nlohmann::json::parse(R"({"duration":5})").get<rix::StepbackFillEvent>();
  EXPECT_EQ(fill.Duration, 5);
  EXPECT_FALSE(fill.AdType.has_value());
  EXPECT_ANY_THROW(nlohmann::json::parse(R"({"stepback":"two"})").get<rix::StepbackFillEvent>());
  EXPECT_ANY_THROW(nlohmann::json::parse("[1]").get<rix::StepbackAdLoad>());

  EXPECT_EQ(rix::AdUnitTypeFromText("BANNER"), rix::AdUnitType::Banner);
  EXPECT_EQ(rix::AdUnitTypeFromText("INTERSTITIAL"), rix::AdUnitType::Interstitial);
  EXPECT_EQ(rix::AdUnitTypeFromText("REWARDED_VIDEO"), rix::AdUnitType::Rewarded);
  // The match is exact and case-sensitive. A text that is not recognised falls back to Banner,
  // just as an absent one does.
  EXPECT_EQ(rix::AdUnitTypeFromText("rewarded_video"), rix::AdUnitType::Banner);
  EXPECT_EQ(rix::AdUnitTypeFromText(std::nullopt), rix::AdUnitType::Banner);

  // Parse reports failure by returning null and does not throw, both for text that is not JSON and
  // for a member of the wrong type. Missing members are no failure.
  EXPECT_EQ(rix::AdExpiredEvent::Parse("not json"), nullptr);
  EXPECT_EQ(rix::AdExpiredEvent::Parse(R"({"stepback":"x"})"), nullptr);
  EXPECT_NE(rix::AdExpiredEvent::Parse(R"({"line":"a"})"), nullptr);
}

}  // namespace
