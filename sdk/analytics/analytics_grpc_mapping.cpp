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
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      throw std::invalid_argument(std::string(name) + " is out of range");
    return static_cast<int64_t>(v);
  }
  if (!it->is_number_integer())
    throw std::invalid_argument(std::string(name) + " is not an integer");
  return it->get<int64_t>();
}

uint64_t UInt64(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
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
      out[key] = "";
    } else if (value.is_string()) {
      out[key] = value.get<std::string>();
    } else {
      throw std::invalid_argument(std::string(name) + "." + key + " is not a string");
    }
  }
}

ordered_json MapJson(const google::protobuf::Map<std::string, std::string>& map) {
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
  for (const auto& [key, value] : e.EventData) data[key] = TextOrEmpty(value);
  auto& props = *m.mutable_userproperties();
  for (const auto& [key, value] : e.UserProperties) props[key] = TextOrEmpty(value);

  analyticspb::Device& d = *m.mutable_device();
  d.set_deviceid(TextOrEmpty(e.Device.DeviceId));
  d.set_model(TextOrEmpty(e.Device.DeviceModel));
  d.set_operatingsystem(TextOrEmpty(e.Device.OperatingSystem));
  d.set_operatingsystemversion(TextOrEmpty(e.Device.OperatingSystemVersion));
  d.set_language(TextOrEmpty(e.Device.DeviceLanguage));
  d.set_wifistate(TextOrEmpty(e.Device.IsWifi));
  d.set_carrier(TextOrEmpty(e.Device.Carrier));
  d.set_locale(TextOrEmpty(e.Device.Locale));
  d.set_istablet(TextOrEmpty(e.Device.IsTablet));

  analyticspb::AppInfo& a = *m.mutable_appinfo();
  a.set_id(TextOrEmpty(e.App.Id));
  a.set_appversion(TextOrEmpty(e.App.AppVersion));
  a.set_engineversion(TextOrEmpty(e.App.EngineVersion));
  a.set_sdkversion(TextOrEmpty(e.App.SdkVersion));
  a.set_gameid(TextOrEmpty(e.App.KELGameId));

  analyticspb::AdjustAttribution& at = *m.mutable_attribution();
  at.set_adid(TextOrEmpty(e.Attribution.AdId));
  at.set_network(TextOrEmpty(e.Attribution.Network));
  at.set_adgroup(TextOrEmpty(e.Attribution.AdGroup));
  at.set_campaign(TextOrEmpty(e.Attribution.Campaign));
  at.set_creative(TextOrEmpty(e.Attribution.Creative));
  at.set_clicklabel(TextOrEmpty(e.Attribution.ClickLabel));
  at.set_trackername(TextOrEmpty(e.Attribution.TrackerName));
  at.set_trackertoken(TextOrEmpty(e.Attribution.TrackerToken));

  m.mutable_location()->set_country("");
  return m;
}

ordered_json TrackerEventToJson(const analyticspb::Event& e) {
  const analyticspb::Device& d = e.device();
  const analyticspb::AppInfo& a = e.appinfo();
  const analyticspb::AdjustAttribution& at = e.attribution();
  return ordered_json{
      {"ID", e.id()},
      {"Type", e.type()},
      {"Timestamp", e.timestamp()},
      {"UserID", e.userid()},
      {"FirstEventTimestamp", e.firsteventtimestamp()},
      {"Platform", e.platform()},
      {"EventData", MapJson(e.eventdata())},
      {"UserProperties", MapJson(e.userproperties())},
      {"Device",
       {{"DeviceID", d.deviceid()},
        {"Model", d.model()},
        {"OperatingSystem", d.operatingsystem()},
        {"OperatingSystemVersion", d.operatingsystemversion()},
        {"Language", d.language()},
        {"WifiState", d.wifistate()},
        {"Carrier", d.carrier()},
        {"Locale", d.locale()},
        {"IsTablet", d.istablet()},
        {"IPAddress", d.ipaddress()}}},
      {"AppInfo",
       {{"ID", a.id()},
        {"AppVersion", a.appversion()},
        {"EngineVersion", a.engineversion()},
        {"SdkVersion", a.sdkversion()},
        {"GameID", a.gameid()}}},
      {"Attribution",
       {{"AdID", at.adid()},
        {"Network", at.network()},
        {"AdGroup", at.adgroup()},
        {"Campaign", at.campaign()},
        {"Creative", at.creative()},
        {"ClickLabel", at.clicklabel()},
        {"TrackerName", at.trackername()},
        {"TrackerToken", at.trackertoken()}}},
      {"Location", {{"Country", e.location().country()}}},
  };
}

ordered_json TrackerEventsToJson(const std::vector<analyticspb::Event>& events) {
  ordered_json out = ordered_json::array();
  for (const auto& e : events) out.push_back(TrackerEventToJson(e));
  return out;
}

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

  const json& d = Object(j, "Device");
  analyticspb::Device& md = *m.mutable_device();
  md.set_deviceid(Text(d, "DeviceID"));
  md.set_model(Text(d, "Model"));
  md.set_operatingsystem(Text(d, "OperatingSystem"));
  md.set_operatingsystemversion(Text(d, "OperatingSystemVersion"));
  md.set_language(Text(d, "Language"));
  md.set_wifistate(Text(d, "WifiState"));
  md.set_carrier(Text(d, "Carrier"));
  md.set_locale(Text(d, "Locale"));
  md.set_istablet(Text(d, "IsTablet"));
  md.set_ipaddress(Text(d, "IPAddress"));

  const json& a = Object(j, "AppInfo");
  analyticspb::AppInfo& ma = *m.mutable_appinfo();
  ma.set_id(Text(a, "ID"));
  ma.set_appversion(Text(a, "AppVersion"));
  ma.set_engineversion(Text(a, "EngineVersion"));
  ma.set_sdkversion(Text(a, "SdkVersion"));
  ma.set_gameid(Text(a, "GameID"));

  const json& at = Object(j, "Attribution");
  analyticspb::AdjustAttribution& mat = *m.mutable_attribution();
  mat.set_adid(Text(at, "AdID"));
  mat.set_network(Text(at, "Network"));
  mat.set_adgroup(Text(at, "AdGroup"));
  mat.set_campaign(Text(at, "Campaign"));
  mat.set_creative(Text(at, "Creative"));
  mat.set_clicklabel(Text(at, "ClickLabel"));
  mat.set_trackername(Text(at, "TrackerName"));
  mat.set_trackertoken(Text(at, "TrackerToken"));

  m.mutable_location()->set_country(Text(Object(j, "Location"), "Country"));
  return m;
}

std::vector<analyticspb::Event> TrackerEventsFromJson(const json& j) {
  if (!j.is_array()) throw std::invalid_argument("the offline buffer is not a JSON array");
  std::vector<analyticspb::Event> out;
  out.reserve(j.size());
  for (const auto& element : j) out.push_back(TrackerEventFromJson(element));
  return out;
}

}  // namespace rix
