/*
 * Builds analytics events, writes them as JSON and rebuilds them from it. A new event takes a
 * snapshot of time, device, app and platform, then adds attribution and user properties if the
 * analytics manager has them; AppendData adds the event's own values as text. ToJson and
 * RestoreFrom mirror each other through the field lists of envelope_fields.h, and the "$type"
 * member leads through the registry back to the class to create. A JSON member of the wrong kind
 * throws std::invalid_argument, so callers of FromJson must be ready for it.
 */
#include "sdk/analytics/event_base.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/engine/application.h"
#include "sdk/analytics/clock.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/config/game_config.h"
#include "sdk/core/device_utils.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"
#include "sdk/core/string_utils.h"
#include "sdk/core/version.h"

namespace rix {

// ---- TextMap

bool TextMap::Add(std::string key, OptionalText value) {
  // The value already present stays; AppendData relies on the false result to notice a repeated
  // key.
  if (Contains(key)) return false;
  entries_.emplace_back(std::move(key), std::move(value));
  return true;
}

// Replaces the value in place, so an existing key keeps its position; a new key goes to the end.
void TextMap::Set(std::string key, OptionalText value) {
  for (auto& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// A null result means the key is missing, while a pointer to an empty optional means it is present
// without a value. The pointer leads into the map, so do not keep it across a change to the map.
const OptionalText* TextMap::Find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

// A missing key and a key without a value both give an empty string; use Find to tell them apart.
std::string TextMap::Get(std::string_view key) const {
  const OptionalText* v = Find(key);
  return v && *v ? **v : std::string();
}

// ---- EventParameter

namespace {

// The invariant "G<precision>" form: scientific below 1e-4 or from 10^precision upward (judged
// after rounding to `precision` significant digits), trailing zeros dropped.
std::string GeneralFormat(double value, int precision) {
  // NaN and the infinities must leave here, since their printed text has no exponent for the
  // parsing below to find.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0" : "0";

  char buf[64];
  // Printing in scientific form rounds first, so the exponent read below is the rounded one. With
  // precision 7, 9999999.6 prints as 1.000000e+07; its exponent 7 then selects the scientific form
  // and gives "1E+07".
  std::snprintf(buf, sizeof buf, "%.*e", precision - 1, value);
  // buf: [-]d.ddddde[+-]xx
  std::string text(buf);
  bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  size_t ePos = text.find('e');
  int exponent = std::atoi(text.c_str() + ePos + 1);
  std::string digits;
  // Keeps the digits alone, whatever decimal mark the C locale printed. 12.5 becomes "125" once
  // the trailing zeros are dropped, and the exponent 1 says where the point belongs.
  for (size_t i = 0; i < ePos; ++i)
    if (std::isdigit(static_cast<unsigned char>(text[i]))) digits.push_back(text[i]);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= precision) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    char exp[16];
    // The exponent has a sign and at least two digits: 0.00001 becomes "1E-05".
    std::snprintf(exp, sizeof exp, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp;
  } else if (exponent < 0) {
    out += "0.";
    // 0.00012 has digits "12" and exponent -4, so three zeros go in front: "0.00012".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      out += digits;
      // Puts back zeros that were dropped as trailing but belong to the whole part: 1500 has
      // digits "15" and needs four, giving "1500".
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, intDigits);
      out += '.';
      out.append(digits, intDigits, std::string::npos);
    }
  }
  return out;
}

}  // namespace

// Seven digits hide the noise of widening a float: 0.1f gives "0.1", where 15 digits would give
// "0.100000001490116".
std::string EventParameter::FormatSingle(float value) {
  return GeneralFormat(static_cast<double>(value), 7);
}
std::string EventParameter::FormatDouble(double value) {
  return GeneralFormat(value, 15);
}

EventParameter::EventParameter(std::string key, int32_t value)
    : Key(std::move(key)), Value(std::to_string(value)) {}
EventParameter::EventParameter(std::string key, int64_t value)
    : Key(std::move(key)), Value(std::to_string(value)) {}
EventParameter::EventParameter(std::string key, float value)
    : Key(std::move(key)), Value(FormatSingle(value)) {}
EventParameter::EventParameter(std::string key, double value)
    : Key(std::move(key)), Value(FormatDouble(value)) {}
EventParameter::EventParameter(std::string key, OptionalText value)
    : Key(std::move(key)), Value(std::move(value)) {}
EventParameter::EventParameter(std::string key, std::string value)
    : Key(std::move(key)), Value(std::move(value)) {}
// A null pointer becomes an absent value; building a std::string from it would be undefined
// behaviour.
EventParameter::EventParameter(std::string key, const char* value)
    : Key(std::move(key)), Value(value ? OptionalText(value) : std::nullopt) {}

// ---- Records

std::string DeviceData::AndroidVersionOf(std::string_view os) {
  // Takes the last word of the text as the version: "Android OS 13 " gives "Android 13". Text
  // without a blank is used whole, and text that is empty or all blanks is returned unchanged,
  // without the prefix.
  const char* blanks = " \t\r\n";
  size_t end = os.find_last_not_of(blanks);
  if (end == std::string_view::npos) return std::string(os);
  size_t before = os.find_last_of(blanks, end);
  size_t start = before == std::string_view::npos ? 0 : before + 1;
  return "Android " + std::string(os.substr(start, end - start + 1));
}

DeviceData DeviceData::Current() {
  DeviceData d;
  d.DeviceModel = platform::SystemInfo::deviceModel();
  d.OperatingSystem = platform::SystemInfo::operatingSystem();
  // Reads the member set on the line before, so the two must stay in this order.
  d.OperatingSystemVersion = AndroidVersionOf(*d.OperatingSystem);
  d.DeviceLanguage = platform::Application::systemLanguage();
  d.DeviceId = platform::SystemInfo::deviceUniqueIdentifier();
  d.IsWifi = NetworkUtils::IsConnectedViaWifi() ? "1" : "0";
  d.Carrier = DeviceUtils::GetCarrier();
  d.Locale = DeviceUtils::GetLocale();
  d.IsTablet = DeviceUtils::IsTablet() ? "1" : "0";
  return d;
}

AppInfo AppInfo::Current() {
  AppInfo a;
  a.Id = platform::Application::identifier();
  a.AppVersion = platform::Application::version();
  a.EngineVersion = platform::Application::engineVersion();
  a.SdkVersion = std::string(Version::Number);
  a.KELGameId = Settings::Instance().KELGameId;
  return a;
}

namespace {

// An absent value is written as null and not left out, so each listed name appears in the JSON;
// GetText turns the null back into absent.
template <class J>
void PutText(J& j, const char* name, const OptionalText& t) {
  if (t)
    j[name] = *t;
  else
    j[name] = nullptr;
}

// Missing or null: absent. Anything but a string throws.
template <class J>
OptionalText GetText(const J& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("member is not text: ") + name);
  return it->template get<std::string>();
}

// Missing or null reads as 0. A number with a fraction part, even 5.0, is not an integer here and
// throws.
template <class J>
int64_t GetInt64(const J& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return 0;
  if (!it->is_number_integer())
    throw std::invalid_argument(std::string("member is not an integer: ") + name);
  return it->template get<int64_t>();
}

// Missing or null gives a shared empty object, so the readers then find each field absent.
// Otherwise the reference points into j and is valid only as long as j is.
template <class J>
const J& GetObject(const J& j, const char* name) {
  static const J empty = J::object();
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return empty;
  if (!it->is_object())
    throw std::invalid_argument(std::string("member is not an object: ") + name);
  return *it;
}

template <class J>
J MapToJson(const TextMap& m) {
  J j = J::object();
  for (const auto& [k, v] : m) PutText(j, k.c_str(), v);
  return j;
}

// Null values are kept as keys without a value, matching what MapToJson writes. Numbers, booleans
// and nested values throw, because map values are text only.
template <class J>
TextMap MapFromJson(const J& j) {
  TextMap m;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it->is_null())
      m.Set(it.key(), std::nullopt);
    else if (it->is_string())
      m.Set(it.key(), it->template get<std::string>());
    else
      throw std::invalid_argument("map value is not text: " + it.key());
  }
  return m;
}

template <class J>
J DeviceJson(const DeviceData& r) {
  J j = J::object();
// Only the member and its JSON name are used; the variadic part takes up the tracker columns,
// which the location rows do not have.
#define RIX_PUT_FIELD(Member, name, ...) PutText(j, name, r.Member);
  RIX_DEVICE_FIELDS(RIX_PUT_FIELD)
#undef RIX_PUT_FIELD
  return j;
}
template <class J>
J AppJson(const AppInfo& r) {
  J j = J::object();
#define RIX_PUT_FIELD(Member, name, ...) PutText(j, name, r.Member);
  RIX_APP_FIELDS(RIX_PUT_FIELD)
#undef RIX_PUT_FIELD
  return j;
}
template <class J>
J GeoJson(const GeoLocation& r) {
  J j = J::object();
#define RIX_PUT_FIELD(Member, name, ...) PutText(j, name, r.Member);
  RIX_GEO_FIELDS(RIX_PUT_FIELD)
#undef RIX_PUT_FIELD
  return j;
}
template <class J>
J AttributionJson(const UserAttribution& r) {
  J j = J::object();
#define RIX_PUT_FIELD(Member, name, ...) PutText(j, name, r.Member);
  RIX_ATTRIBUTION_FIELDS(RIX_PUT_FIELD)
#undef RIX_PUT_FIELD
  return j;
}

}  // namespace

void to_json(WireJson& j, const DeviceData& d) {
  j = DeviceJson<WireJson>(d);
}
namespace {
// These readers are templates because RestoreFrom runs them on both json and ordered_json. A field
// missing from j is set to absent, overwriting what the record held.
template <class J>
void ReadDevice(const J& j, DeviceData& r) {
  if (!j.is_object()) throw std::invalid_argument("device is not an object");
#define RIX_GET_FIELD(Member, name, ...) r.Member = GetText(j, name);
  RIX_DEVICE_FIELDS(RIX_GET_FIELD)
#undef RIX_GET_FIELD
}
template <class J>
void ReadApp(const J& j, AppInfo& r) {
  if (!j.is_object()) throw std::invalid_argument("app_info is not an object");
#define RIX_GET_FIELD(Member, name, ...) r.Member = GetText(j, name);
  RIX_APP_FIELDS(RIX_GET_FIELD)
#undef RIX_GET_FIELD
}
template <class J>
void ReadGeo(const J& j, GeoLocation& r) {
  if (!j.is_object()) throw std::invalid_argument("location is not an object");
#define RIX_GET_FIELD(Member, name, ...) r.Member = GetText(j, name);
  RIX_GEO_FIELDS(RIX_GET_FIELD)
#undef RIX_GET_FIELD
}
template <class J>
void ReadAttribution(const J& j, UserAttribution& r) {
  if (!j.is_object()) throw std::invalid_argument("attribution is not an object");
#define RIX_GET_FIELD(Member, name, ...) r.Member = GetText(j, name);
  RIX_ATTRIBUTION_FIELDS(RIX_GET_FIELD)
#undef RIX_GET_FIELD
}
}  // namespace

void from_json(const nlohmann::json& j, DeviceData& d) {
  ReadDevice(j, d);
}
void to_json(WireJson& j, const AppInfo& a) {
  j = AppJson<WireJson>(a);
}
void from_json(const nlohmann::json& j, AppInfo& a) {
  ReadApp(j, a);
}
void to_json(WireJson& j, const GeoLocation& g) {
  j = GeoJson<WireJson>(g);
}
void from_json(const nlohmann::json& j, GeoLocation& g) {
  ReadGeo(j, g);
}
void to_json(WireJson& j, const UserAttribution& a) {
  j = AttributionJson<WireJson>(a);
}
void from_json(const nlohmann::json& j, UserAttribution& a) {
  ReadAttribution(j, a);
}

// ---- EventBase

namespace {

// Seconds east of UTC at the current local time.
double TimezoneOffsetSeconds() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills a local buffer, so events made on different threads do not share the static
  // result of localtime. If the conversion fails, the offset reads as 0.
  if (!localtime_r(&now, &local)) return 0;
  return static_cast<double>(local.tm_gmtoff);
}

std::string PlatformText() {
  std::string name = platform::Application::platformName();
  // The cast to unsigned char is required: tolower is undefined for negative char values.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

EventBase::EventBase()
    : Id(Guid::NewGuid()),
      Time(AnalyticsClock::NowMs()),
      Device(DeviceData::Current()),
      App(AppInfo::Current()),
      Platform(PlatformText()) {
  // Exists() is asked first, so Instance() is called only when there is a manager. An event can
  // therefore be made before that, just without user details.
  RixAnalytics* manager = RixAnalytics::Exists() ? RixAnalytics::Instance() : nullptr;
  // Copied before the user data check, so attribution is present even when the user data is not.
  if (manager && manager->UserAttribution) Attribution = *manager->UserAttribution;
  if (!manager || !manager->UserData) return;
  const rix::UserData& user = *manager->UserData;
  UserId = user.UserId;
  FirstEventTimestamp = user.FirstTouchTimestamp;
  Location = user.Location;
  // Properties are stored as text, like the event data. A zone 5 hours 30 minutes east of UTC, for
  // example, gives 19800 seconds and is stored as "19800".
  UserProperties.Add("session_id", std::to_string(manager->GetSessionId()));
  UserProperties.Add("session_number", std::to_string(user.AmountSession));
  UserProperties.Add("advertising_id", user.AdvertisingIdentifier);
  UserProperties.Add("is_lat", user.AdvertisingIdentifier == Guid::Empty ? "1" : "0");
  UserProperties.Add("timezone_offset", EventParameter::FormatDouble(TimezoneOffsetSeconds()));
  UserProperties.Add("free_diskspace", EventParameter::FormatDouble(
                                           static_cast<double>(DeviceUtils::GetFreeDiskspace())));
  UserProperties.Add("total_diskspace", EventParameter::FormatDouble(
                                            static_cast<double>(DeviceUtils::GetTotalDiskspace())));
  UserProperties.Add("push_notifications_status",
                     DeviceUtils::HasUserAllowedPushNotifications() ? "1" : "0");
  UserProperties.Add("ad_interval_config_id",
                     std::to_string(RixGameConfig::Instance().GetIntValueWithOverride(
                         GlobalConfigKeys::AdIntervalConfigId,
                         FirebaseRemoteConfigGlobalConfigKeys::AdIntervalConfigId)));
}

// A restored type text, when there is one, takes precedence, so an event whose class is unknown
// can still report the type it was stored with.
std::string EventBase::EventType() const {
  return restoredType_.empty() ? "event_base" : restoredType_;
}
std::string EventBase::TypeName() const {
  return QualifiedEventTypeName("EventBase");
}
// Copies the whole event, including its id and time, so the clone counts as the same event. A
// derived class must override this, or its clone would be cut down to an EventBase.
std::unique_ptr<EventBase> EventBase::Clone() const {
  return std::make_unique<EventBase>(*this);
}

void EventBase::AppendData(const EventParameter& parameter) {
  if (EventData.Add(parameter.Key, parameter.Value)) return;
  // Only the first repeated key is remembered; later ones are just logged. The value added first
  // stays in EventData.
  if (duplicateKey_.empty()) duplicateKey_ = parameter.Key;
  Log::Error("Event " + EventType() + " already has the data key " + parameter.Key +
                 "; it will not be sent",
             "AppendData");
}

// ordered_json keeps members in the order they are assigned here, so moving a line changes the
// written text.
nlohmann::ordered_json EventBase::ToJson(bool withType) const {
  using J = nlohmann::ordered_json;
  J j = J::object();
  // Assigned first so that it leads the object. RestoreFrom needs it to find the class; without it
  // the event comes back as a plain EventBase.
  if (withType) j["$type"] = TypeName();
  j["event_id"] = Id;
  j["event_timestamp"] = Time;
  j["event_type"] = EventType();
  PutText(j, "user_id", UserId);
  j["first_event_timestamp"] = FirstEventTimestamp;
  j["device"] = DeviceJson<J>(Device);
  j["location"] = GeoJson<J>(Location);
  j["app_info"] = AppJson<J>(App);
  PutText(j, "platform", Platform);
  j["attribution"] = AttributionJson<J>(Attribution);
  j["event_data"] = MapToJson<J>(EventData);
  j["user_properties"] = MapToJson<J>(UserProperties);
  return j;
}

// Checks and reads member by member, and the event is handed out only when all have been read; a
// throw midway destroys the partial one.
template <class J>
std::unique_ptr<EventBase> EventBase::RestoreFrom(const J& j) {
  if (!j.is_object()) throw std::invalid_argument("event is not an object");
  std::unique_ptr<EventBase> e;
  OptionalText typeName = GetText(j, "$type");
  if (typeName) {
    if (EventRegistry::Factory f = EventRegistry::Find(*typeName)) e = f();
  }
  // Reached when there is no type name or no factory is registered under it. The common fields are
  // still restored, so such an event is not lost.
  if (!e) e = std::unique_ptr<EventBase>(new EventBase(RestoreTag{}));
  OptionalText id = GetText(j, "event_id");
  // The id is the one member that must be there; the others may be missing and then read as
  // absent, 0 or empty.
  if (!id || id->empty()) throw std::invalid_argument("event without event_id");
  e->Id = *id;
  e->Time = GetInt64(j, "event_timestamp");
  if (OptionalText type = GetText(j, "event_type")) e->RestoreEventType(*type);
  e->UserId = GetText(j, "user_id");
  e->FirstEventTimestamp = GetInt64(j, "first_event_timestamp");
  ReadDevice(GetObject(j, "device"), e->Device);
  ReadGeo(GetObject(j, "location"), e->Location);
  ReadApp(GetObject(j, "app_info"), e->App);
  e->Platform = GetText(j, "platform");
  ReadAttribution(GetObject(j, "attribution"), e->Attribution);
  // Replaces the whole map, so data that a factory's constructor may have put in does not mix with
  // the stored data.
  e->EventData = MapFromJson(GetObject(j, "event_data"));
  e->UserProperties = MapFromJson(GetObject(j, "user_properties"));
  return e;
}

std::unique_ptr<EventBase> EventBase::FromJson(const nlohmann::json& j) {
  return RestoreFrom(j);
}
std::unique_ptr<EventBase> EventBase::FromJson(const nlohmann::ordered_json& j) {
  return RestoreFrom(j);
}

// ---- Registry

namespace {
// The mutex and the map are function-local statics, created on first use, so registration works
// even from another file's static initialiser.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
// The transparent comparison lets Find look up a string_view without building a std::string.
std::map<std::string, EventRegistry::Factory, std::less<>>& Factories() {
  static std::map<std::string, EventRegistry::Factory, std::less<>> f;
  return f;
}
}  // namespace

void RegisterCatalogue();  // events.cpp

EventRegistry::Factory EventRegistry::Find(std::string_view typeName) {
  static std::once_flag once;
  // Must come before the lock: the mutex is not recursive and Add takes it too. RegisterCatalogue
  // must not call Find, since entering the same call_once again would deadlock.
  std::call_once(once, RegisterCatalogue);
  std::lock_guard lock(RegistryMutex());
  auto it = Factories().find(typeName);
  return it == Factories().end() ? nullptr : it->second;
}

// Adding a name again replaces its factory. The name must equal the class's TypeName(), as that is
// what RestoreFrom looks up.
void EventRegistry::Add(std::string typeName, Factory factory) {
  std::lock_guard lock(RegistryMutex());
  Factories()[std::move(typeName)] = factory;
}

// "EventBase" becomes "Rix.Analytics.EventBase, sdk_analytics". This text is written into events
// as "$type", so changing its form would stop events already stored from finding their class.
std::string QualifiedEventTypeName(std::string_view className) {
  return "Rix.Analytics." + std::string(className) + ", sdk_analytics";
}

}  // namespace rix
