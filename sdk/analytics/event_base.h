#pragma once
// The analytics event envelope. Every event the SDK reports is an EventBase: who (user, session,
// device, app, attribution), when, what kind (EventType), its own data (EventData) and the user
// properties, both ordered text maps. Event classes (events.h) fix the type and append their data.
//
// Texts that may be absent are OptionalText; they serialise as JSON null. The JSON member names
// here are those of the HTTP body and of the HTTP offline buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/analytics/envelope_fields.h"
#include "sdk/core/wire_json.h"

namespace rix {

using OptionalText = std::optional<std::string>;

// "" for an absent text.
inline const std::string& TextOrEmpty(const OptionalText& text) {
  static const std::string empty;
  return text ? *text : empty;
}

namespace detail {
// Texts of other parts' records, which may hold them as std::string or OptionalText.
inline OptionalText AsOptionalText(const std::string& t) {
  return t;
}
inline OptionalText AsOptionalText(const OptionalText& t) {
  return t;
}
inline OptionalText AsOptionalText(const char* t) {
  return t ? OptionalText(t) : std::nullopt;
}
inline std::string AsText(const std::string& t) {
  return t;
}
inline std::string AsText(const OptionalText& t) {
  return t ? *t : std::string();
}
inline std::string AsText(const char* t) {
  return t ? std::string(t) : std::string();
}
}  // namespace detail

// Text keys to optional text values, kept in insertion order (the order keys were appended is
// part of the wire form). Keys are unique.
class TextMap {
 public:
  using Entry = std::pair<std::string, OptionalText>;
  using const_iterator = std::vector<Entry>::const_iterator;

  // Appends; false (and no change) when the key is already present.
  bool Add(std::string key, OptionalText value);
  // Replaces the value of a present key or appends a new one.
  void Set(std::string key, OptionalText value);
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  // The entry's value, or null when the key is absent.
  const OptionalText* Find(std::string_view key) const;
  // The value as text: "" when absent or null.
  std::string Get(std::string_view key) const;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  bool operator==(const TextMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

// A key and the text form of a value. The constructor overload fixes the form:
//   int32_t, int64_t  decimal ("-1", "42")
//   float             invariant general format, at most 7 significant digits, no trailing zeros;
//                     exponent form ("1E+07", "1E-05") below 1e-4 or from 1e7 upward
//   double            the same with at most 15 significant digits; exponent form below 1e-4 or
//                     from 1e15 upward
//   text              unchanged; may be absent
// bool converts to int32_t and reads "1" / "0" (the catalogue's flag form).
struct EventParameter {
  std::string Key;
  OptionalText Value;

  EventParameter(std::string key, int32_t value);
  EventParameter(std::string key, int64_t value);
  EventParameter(std::string key, float value);
  EventParameter(std::string key, double value);
  EventParameter(std::string key, OptionalText value);
  EventParameter(std::string key, std::string value);
  EventParameter(std::string key, const char* value);  // null is an absent text

  // The text forms above.
  static std::string FormatSingle(float value);
  static std::string FormatDouble(double value);
};

// The device, filled from the platform by Current(); all text.
struct DeviceData {
#define RIX_DECLARE_FIELD(Member, ...) OptionalText Member;
  RIX_DEVICE_FIELDS(RIX_DECLARE_FIELD)
#undef RIX_DECLARE_FIELD

  static DeviceData Current();
  // "Android " + the last blank-separated word of `operatingSystem`; the description itself when
  // it has no words.
  static std::string AndroidVersionOf(std::string_view operatingSystem);
  bool operator==(const DeviceData&) const = default;
};

// The app, filled by Current(); all text.
struct AppInfo {
#define RIX_DECLARE_FIELD(Member, ...) OptionalText Member;
  RIX_APP_FIELDS(RIX_DECLARE_FIELD)
#undef RIX_DECLARE_FIELD

  static AppInfo Current();
  bool operator==(const AppInfo&) const = default;
};

struct GeoLocation {
#define RIX_DECLARE_FIELD(Member, ...) OptionalText Member;
  RIX_GEO_FIELDS(RIX_DECLARE_FIELD)
#undef RIX_DECLARE_FIELD
  bool operator==(const GeoLocation&) const = default;
};

// The attribution service's view of where the user came from; empty until it reports.
struct UserAttribution {
#define RIX_DECLARE_FIELD(Member, ...) OptionalText Member;
  RIX_ATTRIBUTION_FIELDS(RIX_DECLARE_FIELD)
#undef RIX_DECLARE_FIELD
  bool operator==(const UserAttribution&) const = default;
};

void to_json(WireJson& j, const DeviceData& d);
void from_json(const nlohmann::json& j, DeviceData& d);
void to_json(WireJson& j, const AppInfo& a);
void from_json(const nlohmann::json& j, AppInfo& a);
void to_json(WireJson& j, const GeoLocation& g);
void from_json(const nlohmann::json& j, GeoLocation& g);
void to_json(WireJson& j, const UserAttribution& a);
void from_json(const nlohmann::json& j, UserAttribution& a);

class EventBase {
 public:
  std::string Id;                   // "event_id": random GUID text, lower case
  int64_t Time = 0;                 // "event_timestamp": UTC ms
  OptionalText UserId;              // "user_id"
  int64_t FirstEventTimestamp = 0;  // "first_event_timestamp": UTC ms
  DeviceData Device;                // "device"
  GeoLocation Location;             // "location"
  AppInfo App;                      // "app_info"
  OptionalText Platform;            // "platform": "android"
  UserAttribution Attribution;      // "attribution"
  TextMap EventData;                // "event_data"
  TextMap UserProperties;           // "user_properties"

  // Builds the envelope now: new id and time, the analytics manager's user record and session
  // (empty when it has none), the device, the app and the current attribution.
  EventBase();
  virtual ~EventBase() = default;
  EventBase(const EventBase&) = default;
  EventBase& operator=(const EventBase&) = default;

  // "event_type"; "event_base" here.
  virtual std::string EventType() const;
  // The "$type" written into the offline buffer: tells the reader which class to rebuild.
  virtual std::string TypeName() const;
  virtual std::unique_ptr<EventBase> Clone() const;

  // Adds the parameter to EventData. A key that is already present is a programming error: it is
  // logged and the event becomes invalid (senders refuse it); the first value stays.
  void AppendData(const EventParameter& parameter);
  // False once a key was appended twice.
  bool IsValid() const { return duplicateKey_.empty(); }
  // The first key appended twice ("" while valid).
  const std::string& DuplicateKey() const { return duplicateKey_; }

  // The JSON record: members under the names above, absent texts as null; with `withType` the
  // first member is "$type".
  nlohmann::ordered_json ToJson(bool withType) const;
  // Rebuilds an event from ToJson(true) output: the class named by "$type" (EventBase for an
  // unknown or missing one) with every member as stored, event type included. Throws
  // std::exception for a record that is not an object or has members of the wrong type.
  static std::unique_ptr<EventBase> FromJson(const nlohmann::json& j);
  // The same, keeping the stored order of the data keys.
  static std::unique_ptr<EventBase> FromJson(const nlohmann::ordered_json& j);

 protected:
  struct RestoreTag {};
  template <class J>
  static std::unique_ptr<EventBase> RestoreFrom(const J& j);
  // An empty envelope to be filled by FromJson.
  explicit EventBase(RestoreTag) {}
  // Classes whose type text is given at construction take it back from "event_type" here; a
  // plain envelope (an unknown "$type") keeps it too, so it is sent as it was stored.
  virtual void RestoreEventType(const std::string& eventType) { restoredType_ = eventType; }

 private:
  friend struct EventRegistry;
  std::string duplicateKey_;
  std::string restoredType_;
};

using EventPtr = std::shared_ptr<const EventBase>;

// Builds the empty event of a "$type" for FromJson. Each event class registers itself in
// events.cpp.
struct EventRegistry {
  using Factory = std::unique_ptr<EventBase> (*)();
  // Null for an unknown name.
  static Factory Find(std::string_view typeName);
  static void Add(std::string typeName, Factory factory);
  // Calls the protected restore hook (for factories).
  static void RestoreEventType(EventBase& e, const std::string& type) { e.RestoreEventType(type); }
};

// "$type" prefix and suffix: the namespace and module that qualify a class name.
std::string QualifiedEventTypeName(std::string_view className);

}  // namespace rix
