/*
 * Converts an analytics event into the tracker's protobuf message, that message into JSON under
 * either of two name sets, and the tracker-named JSON back into a message. The record fields come
 * from shared RIX_..._FIELDS lists, each expanded with a local macro, so one list drives all
 * directions. The top-level members are spelled out by hand in each function and must be kept in
 * step. Reading goes through small typed helpers that default absent or null members and throw on
 * a wrong type.
 */
#include "sdk/analytics/analytics_grpc_mapping.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace rix {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- Offline-buffer JSON

std::string Text(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string(name) + " is not a string");
  return it->get<std::string>();
}

// Returns a reference into the argument, or to one shared empty object when the member is absent
// or null. The parsed JSON must therefore outlive the result, so don't pass a temporary and keep
// the reference.
const json& Object(const json& object, const char* name) {
  static const json empty = json::object();
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return empty;
  if (!it->is_object()) throw std::invalid_argument(std::string(name) + " is not an object");
  return *it;
}

int64_t Int64(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return 0;
  // The JSON parser stores non-negative integers as unsigned, so parsed timestamps normally take
  // this branch. The range check keeps 9223372036854775808 from turning negative in the cast.
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      throw std::invalid_argument(std::string(name) + " is out of range");
    return static_cast<int64_t>(v);
  }
  // Only negative or signed-built integers get past this; a float is refused even when whole, such
  // as 5.0.
  if (!it->is_number_integer())
    throw std::invalid_argument(std::string(name) + " is not an integer");
  return it->get<int64_t>();
}

uint64_t UInt64(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  // Reached by numbers held as signed. Without the check below, -1 would become
  // 18446744073709551615.
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    if (v < 0) throw std::invalid_argument(std::string(name) + " is negative");
    return static_cast<uint64_t>(v);
  }
  throw std::invalid_argument(std::string(name) + " is not an integer");
}

void ReadMap(const json& object, const char* name,
             google::protobuf::Map<std::string, std::string>& out) {
  for (const auto& [key, value] : Object(object, name).items()) {
    if (value.is_null()) {
      // A null value keeps its key with an empty text, so the map has the same keys after loading.
      out[key] = "";
    } else if (value.is_string()) {
      out[key] = value.get<std::string>();
    } else {
      throw std::invalid_argument(std::string(name) + "." + key + " is not a string");
    }
  }
}

// Protobuf map iteration order is unspecified, so the same event may produce its keys in a
// different order; don't compare the dumped text.
ordered_json MapJson(const google::protobuf::Map<std::string, std::string>& map) {
  // Starting from an explicit object makes an empty map come out as {} and not null.
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

}  // namespace

// ---- Mapping

analyticspb::Event ToTrackerEvent(const EventBase& e) {
  analyticspb::Event m;
  m.set_id(e.Id);
  m.set_type(e.EventType());
  m.set_timestamp(e.Time);
  m.set_userid(TextOrEmpty(e.UserId));
  m.set_firsteventtimestamp(static_cast<uint64_t>(e.FirstEventTimestamp));
  m.set_platform(TextOrEmpty(e.Platform));
  auto& data = *m.mutable_eventdata();
  // Assignment by key means the last of two equal keys would win here; the gRPC sender's Send
  // turns such events away before converting them.
  for (const auto& [key, value] : e.EventData) data[key] = TextOrEmpty(value);
  auto& props = *m.mutable_userproperties();
  for (const auto& [key, value] : e.UserProperties) props[key] = TextOrEmpty(value);

// Expands to one setter per listed field and expects locals named record and source, which is why
// each list sits in its own block. The variadic tail swallows the tracker name, unused here.
#define RIX_SET_FIELD(Member, name, field, ...) record.set_##field(TextOrEmpty(source.Member));
  {
    analyticspb::Device& record = *m.mutable_device();
    const DeviceData& source = e.Device;
    RIX_DEVICE_FIELDS(RIX_SET_FIELD)
  }
  {
    analyticspb::AppInfo& record = *m.mutable_appinfo();
    const AppInfo& source = e.App;
    RIX_APP_FIELDS(RIX_SET_FIELD)
  }
  {
    analyticspb::AdjustAttribution& record = *m.mutable_attribution();
    const UserAttribution& source = e.Attribution;
    RIX_ATTRIBUTION_FIELDS(RIX_SET_FIELD)
  }
#undef RIX_SET_FIELD

  // Setting even an empty country creates the location submessage, so it is present in the
  // message.
  m.mutable_location()->set_country("");
  return m;
}

ordered_json TrackerEventToJson(const analyticspb::Event& e, TrackerJsonNames names) {
  const bool tracker = names == TrackerJsonNames::Tracker;
  ordered_json device = ordered_json::object(), app = ordered_json::object(),
               attribution = ordered_json::object();
#define RIX_STORE_FIELD(Member, name, field, trackerName) \
  out[tracker ? trackerName : name] = record.field();
// Its arguments come in another order than above: the tracker name precedes the envelope name, and
// there is no event member because these fields exist only in the message.
#define RIX_STORE_TRACKER_FIELD(field, trackerName, name) \
  out[tracker ? trackerName : name] = record.field();
  {
    ordered_json& out = device;
    const analyticspb::Device& record = e.device();
    RIX_DEVICE_FIELDS(RIX_STORE_FIELD)
    RIX_TRACKER_ONLY_DEVICE_FIELDS(RIX_STORE_TRACKER_FIELD)
  }
  {
    ordered_json& out = app;
    const analyticspb::AppInfo& record = e.appinfo();
    RIX_APP_FIELDS(RIX_STORE_FIELD)
  }
  {
    ordered_json& out = attribution;
    const analyticspb::AdjustAttribution& record = e.attribution();
    RIX_ATTRIBUTION_FIELDS(RIX_STORE_FIELD)
  }
#undef RIX_STORE_FIELD
#undef RIX_STORE_TRACKER_FIELD
  if (!tracker)
    return ordered_json{
        {"event_id", e.id()},
        {"event_timestamp", e.timestamp()},
        {"event_type", e.type()},
        {"user_id", e.userid()},
        {"first_event_timestamp", e.firsteventtimestamp()},
        {"platform", e.platform()},
        {"event_data", MapJson(e.eventdata())},
        {"user_properties", MapJson(e.userproperties())},
        {"device", device},
        {"app_info", app},
        {"attribution", attribution},
        {"location", {{"country", e.location().country()}}},
    };
  // The names here are what TrackerEventFromJson looks up, and the gRPC sender also takes an
  // element's id from "ID". A rename on one side would silently read as an empty value, since
  // missing members are no error.
  return ordered_json{
      {"ID", e.id()},
      {"Type", e.type()},
      {"Timestamp", e.timestamp()},
      {"UserID", e.userid()},
      {"FirstEventTimestamp", e.firsteventtimestamp()},
      {"Platform", e.platform()},
      {"EventData", MapJson(e.eventdata())},
      {"UserProperties", MapJson(e.userproperties())},
      {"Device", device},
      {"AppInfo", app},
      {"Attribution", attribution},
      {"Location", {{"Country", e.location().country()}}},
  };
}

ordered_json TrackerEventsToJson(const std::vector<analyticspb::Event>& events) {
  ordered_json out = ordered_json::array();
  for (const auto& e : events) out.push_back(TrackerEventToJson(e));
  return out;
}

// One member of a wrong type rejects the whole event; the gRPC sender then drops that element from
// its buffer at start. Unknown members are ignored, so JSON written with the envelope names yields
// empty fields without an error.
analyticspb::Event TrackerEventFromJson(const json& j) {
  if (!j.is_object()) throw std::invalid_argument("an offline event is not an object");
  analyticspb::Event m;
  m.set_id(Text(j, "ID"));
  m.set_type(Text(j, "Type"));
  m.set_timestamp(Int64(j, "Timestamp"));
  m.set_userid(Text(j, "UserID"));
  m.set_firsteventtimestamp(UInt64(j, "FirstEventTimestamp"));
  m.set_platform(Text(j, "Platform"));
  ReadMap(j, "EventData", *m.mutable_eventdata());
  ReadMap(j, "UserProperties", *m.mutable_userproperties());

#define RIX_LOAD_FIELD(Member, name, field, tracker) record.set_##field(Text(in, tracker));
#define RIX_LOAD_TRACKER_FIELD(field, tracker, name) record.set_##field(Text(in, tracker));
  {
    const json& in = Object(j, "Device");
    analyticspb::Device& record = *m.mutable_device();
    RIX_DEVICE_FIELDS(RIX_LOAD_FIELD)
    RIX_TRACKER_ONLY_DEVICE_FIELDS(RIX_LOAD_TRACKER_FIELD)
  }
  {
    const json& in = Object(j, "AppInfo");
    analyticspb::AppInfo& record = *m.mutable_appinfo();
    RIX_APP_FIELDS(RIX_LOAD_FIELD)
  }
  {
    const json& in = Object(j, "Attribution");
    analyticspb::AdjustAttribution& record = *m.mutable_attribution();
    RIX_ATTRIBUTION_FIELDS(RIX_LOAD_FIELD)
  }
#undef RIX_LOAD_FIELD
#undef RIX_LOAD_TRACKER_FIELD

  // Set even when absent, so a loaded message carries a location just as a freshly converted one
  // does.
  m.mutable_location()->set_country(Text(Object(j, "Location"), "Country"));
  return m;
}

// All or nothing: the first unreadable element throws and the events already read are lost with
// it.
std::vector<analyticspb::Event> TrackerEventsFromJson(const json& j) {
  if (!j.is_array()) throw std::invalid_argument("the offline buffer is not a JSON array");
  std::vector<analyticspb::Event> out;
  out.reserve(j.size());
  for (const auto& element : j) out.push_back(TrackerEventFromJson(element));
  return out;
}

}  // namespace rix
