// The tracker message of an event and its offline-buffer JSON: every envelope member lands in its
// field, absent texts become empty strings, the stored form reads back to the same message, and
// stored text of the wrong shape is refused rather than half-read.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sdk/analytics/analytics_server_grpc.h"
#include "sdk/analytics/event_base.h"
#include "sdk/analytics/events.h"

namespace {

using nlohmann::json;

// Baseline for the tests below. Each text that could be confused with its neighbour is distinct,
// so a swapped mapping shows up. Two values are nullopt to exercise absent texts, and Location is
// filled so that its empty field on the wire proves it was left out, not merely missing here.
rix::EventBase FullEvent() {
  rix::EventBase e;
  e.Id = "6f1c2d3e-4b5a-4978-8a9b-0c1d2e3f4a5b";
  e.Time = 1734940800123;
  e.UserId = "u-7f3a";
  e.FirstEventTimestamp = 1734940000000;
  e.Platform = "android";
  // Filled by position, in the struct's own order: the device id comes fifth, while the checks on
  // the message list it first. Inserting a member in the middle of the struct would shift every
  // value after it.
  e.Device = {
      "Pixel 7", "Android OS 14 / API-34", "Android 14", "English", "dev-1", "1", "Carrier X", "DE",
      "0"};
  e.Location = {"Europe", "Germany", "Berlin", "Berlin"};
  e.App = {"com.rix.ropegame", "1.4.2", "2022.3.1", "3.0.1", "rope-game-01"};
  e.Attribution = {"ad-1", "net", "group", "camp", "creat", "click", "tname", "ttoken"};
  e.EventData.Add("level", "12");
  e.EventData.Add("note", std::nullopt);
  e.UserProperties.Add("session_id", "42");
  e.UserProperties.Add("advertising_id", std::nullopt);
  return e;
}

TEST(GrpcMapping, EveryEnvelopeMemberLandsInItsField) {
  const rix::EventBase e = FullEvent();
  const analyticspb::Event m = rix::ToTrackerEvent(e);
  EXPECT_EQ(m.id(), e.Id);
  EXPECT_EQ(m.type(), "event_base");
  EXPECT_EQ(m.timestamp(), 1734940800123);
  EXPECT_EQ(m.userid(), "u-7f3a");
  EXPECT_EQ(m.firsteventtimestamp(), 1734940000000u);
  EXPECT_EQ(m.platform(), "android");

  const std::vector<std::pair<std::string, std::string>> fields = {
      {m.device().deviceid(), "dev-1"},
      {m.device().model(), "Pixel 7"},
      {m.device().operatingsystem(), "Android OS 14 / API-34"},
      {m.device().operatingsystemversion(), "Android 14"},
      {m.device().language(), "English"},
      {m.device().wifistate(), "1"},
      {m.device().carrier(), "Carrier X"},
      {m.device().locale(), "DE"},
      {m.device().istablet(), "0"},
      {m.device().ipaddress(), ""},
      {m.appinfo().id(), "com.rix.ropegame"},
      {m.appinfo().appversion(), "1.4.2"},
      {m.appinfo().engineversion(), "2022.3.1"},
      {m.appinfo().sdkversion(), "3.0.1"},
      {m.appinfo().gameid(), "rope-game-01"},
      {m.attribution().adid(), "ad-1"},
      {m.attribution().network(), "net"},
      {m.attribution().adgroup(), "group"},
      {m.attribution().campaign(), "camp"},
      {m.attribution().creative(), "creat"},
      {m.attribution().clicklabel(), "click"},
      {m.attribution().trackername(), "tname"},
      {m.attribution().trackertoken(), "ttoken"},
      // The geolocation does not travel on this wire.
      {m.location().country(), ""},
  };
  // The streamed index names the failing row, since the pairs hold only the two texts and not the
  // field's name.
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].first, fields[i].second) << i;
  // Reading country() gives an empty string whether or not the submessage was set, so presence
  // needs its own check.
  EXPECT_TRUE(m.has_location());

  // A size of 2 shows that the null "note" was kept as a key. ASSERT stops here because at() on a
  // key missing from a protobuf map ends the process instead of failing the test.
  ASSERT_EQ(m.eventdata().size(), 2u);
  EXPECT_EQ(m.eventdata().at("level"), "12");
  EXPECT_EQ(m.eventdata().at("note"), "");
  ASSERT_EQ(m.userproperties().count("advertising_id"), 1u) << "an absent value must stay a key";
  EXPECT_EQ(m.userproperties().at("advertising_id"), "");

  // A level event keeps its type and data keys.
  rix::LevelEvent level(7, 3, 12.5f, rix::LevelStatus::Success);
  const analyticspb::Event lm = rix::ToTrackerEvent(level);
  EXPECT_EQ(lm.type(), "level_event");
  EXPECT_EQ(lm.eventdata().at("status"), "1");
  EXPECT_EQ(lm.eventdata().at("duration"), "12.5");
  // The two keys are compared with each other, not with a literal, so this pins only that they
  // agree.
  EXPECT_EQ(lm.eventdata().at("progress"), lm.eventdata().at("play_count"));
}

TEST(GrpcMapping, AnEventWithoutAttributionCarriesAnEmptyAttributionMessage) {
  rix::EventBase e = FullEvent();
  // Assigning empty braces puts every member back to its default, so all eight attribution texts
  // are absent at once.
  e.Attribution = {};
  e.Device = {};
  e.UserId.reset();
  const analyticspb::Event m = rix::ToTrackerEvent(e);
  // Must come before the size check: an unset submessage reads as the default instance, which also
  // has size 0, so the size alone could not tell the two apart.
  ASSERT_TRUE(m.has_attribution());
  EXPECT_EQ(m.attribution().ByteSizeLong(), 0u) << "eight empty strings encode as nothing";
  EXPECT_EQ(m.device().deviceid(), "");
  EXPECT_EQ(m.userid(), "");

  // On the wire: field 11 present with length 0.
  analyticspb::Event only;
  *only.mutable_attribution() = m.attribution();
  // The tag byte is field number times 8 plus wire type 2 for length-delimited: 11 * 8 + 2 = 90 =
  // 0x5a. The explicit length 2 is needed because the string constructor would otherwise stop at
  // the zero byte.
  EXPECT_EQ(only.SerializeAsString(), std::string("\x5a\x00", 2));
  analyticspb::Event back;
  ASSERT_TRUE(back.ParseFromString(m.SerializeAsString()));
  EXPECT_TRUE(back.has_attribution());
}

TEST(GrpcMapping, TheStoredFormUsesTheFieldNamesAndReadsBackToTheSameMessage) {
  const analyticspb::Event m = rix::ToTrackerEvent(FullEvent());
  // ordered_json keeps insertion order. With plain json the keys would come out sorted and the
  // name list below could not check the order written.
  const nlohmann::ordered_json j = rix::TrackerEventToJson(m);
  std::vector<std::string> names;
  for (const auto& [k, v] : j.items()) names.push_back(k);
  EXPECT_EQ(names,
            (std::vector<std::string>{"ID", "Type", "Timestamp", "UserID", "FirstEventTimestamp",
                                      "Platform", "EventData", "UserProperties", "Device",
                                      "AppInfo", "Attribution", "Location"}));
  // Protobuf's standard JSON mapping writes 64-bit integers as strings; this stored form uses
  // plain numbers, and the refusal test below rejects a timestamp given as text.
  EXPECT_TRUE(j["Timestamp"].is_number_integer());
  EXPECT_TRUE(j["FirstEventTimestamp"].is_number_integer());
  EXPECT_EQ(j["Device"].size(), 10u);
  EXPECT_EQ(j["Device"]["IPAddress"], "");
  EXPECT_EQ(j["AppInfo"]["GameID"], "rope-game-01");
  EXPECT_EQ(j["Attribution"]["TrackerToken"], "ttoken");
  EXPECT_EQ(j["Location"], nlohmann::ordered_json({{"Country", ""}}));

  // Going through text and the sorting json type means the reader must find members by name,
  // because their written order is gone by then.
  const analyticspb::Event back = rix::TrackerEventFromJson(json::parse(j.dump()));
  // Compares field by field, including which submessages are present. Serialized bytes would be a
  // poor substitute, as protobuf does not promise an order for map entries.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(m, back)) << back.DebugString();

  const std::vector<analyticspb::Event> list = {m, back, m};
  const auto all = rix::TrackerEventsFromJson(json::parse(rix::TrackerEventsToJson(list).dump()));
  ASSERT_EQ(all.size(), 3u);
}

TEST(GrpcMapping, StoredTextOfTheWrongShapeIsRefused) {
  // The one valid object from which every bad case is made. Each mutation takes its json by value,
  // so a case changes one member of a copy and never affects the next case.
  const json good = json::parse(rix::TrackerEventToJson(rix::ToTrackerEvent(FullEvent())).dump());
  struct Case {
    const char* name;
    json (*mutate)(json);
  };
  const Case bad[] = {
      {"ID is a number",
       [](json j) {
         j["ID"] = 5;
         return j;
       }},
      {"Timestamp is text",
       [](json j) {
         j["Timestamp"] = "1734940800123";
         return j;
       }},
      {"Timestamp is fractional",
       [](json j) {
         // nlohmann's plain conversion to an integer would quietly cut 1.5 down to 1, so a refusal
         // requires the reader to check the number's kind first.
         j["Timestamp"] = 1.5;
         return j;
       }},
      {"Timestamp beyond int64",
       [](json j) {
         // This is 2^64 - 1, which nlohmann holds as unsigned. A plain cast to int64 would turn it
         // into -1 without an error, so the range has to be checked.
         j["Timestamp"] = 18446744073709551615ull;
         return j;
       }},
      {"FirstEventTimestamp negative",
       [](json j) {
         // The message field is unsigned: an unchecked -1 would become 18446744073709551615.
         j["FirstEventTimestamp"] = -1;
         return j;
       }},
      {"EventData is an array",
       [](json j) {
         j["EventData"] = json::array({"a"});
         return j;
       }},
      {"EventData value is a number",
       [](json j) {
         j["EventData"]["level"] = 12;
         return j;
       }},
      {"Device is text",
       [](json j) {
         j["Device"] = "phone";
         return j;
       }},
      {"Device member is a bool",
       [](json j) {
         j["Device"]["Model"] = true;
         return j;
       }},
      {"Attribution is an array",
       [](json j) {
         j["Attribution"] = json::array();
         return j;
       }},
      {"element is not an object", [](json) { return json("event"); }},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(rix::TrackerEventFromJson(c.mutate(good)), std::exception);
    // The valid element comes first, so a reader that returned what it had read before the bad one
    // would fail here. One bad element refuses the whole list.
    EXPECT_THROW(rix::TrackerEventsFromJson(json::array({good, c.mutate(good)})), std::exception);
  }
  EXPECT_THROW(rix::TrackerEventsFromJson(good), std::exception) << "an object, not an array";
  EXPECT_THROW(rix::TrackerEventsFromJson(json(nullptr)), std::exception);

  // Missing members and null texts read as empty: the message's own defaults.
  const analyticspb::Event sparse =
      rix::TrackerEventFromJson(json{{"ID", "x"}, {"UserID", nullptr}, {"Device", nullptr}});
  EXPECT_EQ(sparse.id(), "x");
  EXPECT_EQ(sparse.userid(), "");
  EXPECT_EQ(sparse.timestamp(), 0);
  // An empty array is a valid list with nothing in it, unlike the null and the bare object refused
  // above.
  EXPECT_TRUE(rix::TrackerEventsFromJson(json::array()).empty());
}

TEST(GrpcMapping, RpcErrorsReadAsTheirStatusName) {
  const rix::RpcException e(14, "failed to connect to all addresses");
  EXPECT_STREQ(e.StatusCodeName(), "Unavailable");
  EXPECT_STREQ(e.what(),
               "Status(StatusCode=\"Unavailable\", Detail=\"failed to connect to all addresses\")");
  EXPECT_STREQ(rix::RpcException::NameOf(4), "DeadlineExceeded");
  EXPECT_STREQ(rix::RpcException::NameOf(16), "Unauthenticated");
  // gRPC codes run from 0 to 16. A number outside that range falls back to the name that code 2
  // also carries.
  EXPECT_STREQ(rix::RpcException::NameOf(99), "Unknown");
}

}  // namespace
