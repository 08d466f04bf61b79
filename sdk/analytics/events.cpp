/*
 * Builds the data of the catalogue's events: each constructor appends its key/value pairs through
 * AppendData, and the order of those calls is the order of the keys. Callers' extra parameters are
 * turned into text by ExtraValue::TrackerText and follow the fixed keys. The class list near the
 * end defines each TypeName and, in RegisterCatalogue, registers the matching Restore under the
 * same qualified name. A name is unknown to the registry until RegisterCatalogue has run, so it
 * has to come before stored events are reloaded.
 */
#include "sdk/analytics/events.h"

#include "sdk/core/log.h"
#include "sdk/core/string_utils.h"

namespace rix {

// std::visit picks the overload of the type held. The bool overload matters: without it true would
// promote to int32_t and come out as "1" instead of "True".
std::string ExtraValue::TrackerText() const {
  struct Visitor {
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    // A float has its own formatter because widening shows digits the caller never wrote: 0.1f as
    // a double is about 0.10000000149.
    std::string operator()(float v) const { return EventParameter::FormatSingle(v); }
    std::string operator()(double v) const { return EventParameter::FormatDouble(v); }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(const std::string& v) const { return v; }
  };
  return std::visit(Visitor{}, value_);
}

// Every value goes in as text, so an int 5 is appended as "5". Keys are not compared with those
// already appended.
void AppendExtraParams(EventBase& e, const ExtraParams& extra) {
  for (const auto& [key, value] : extra) e.AppendData({key, value.TrackerText()});
}

namespace {
// Gives text, so is_lat, sampled and status are strings, while "valid" and "consent" are appended
// as the integers 1 and 0.
const char* Flag(bool b) {
  return b ? "1" : "0";
}
std::string AdType(AdUnitType type) {
  return StringUtils::GetAdType(type);
}
}  // namespace

SessionStartEvent::SessionStartEvent(int64_t sessionId, int32_t sessionNumber) {
  AppendData({"session_id", sessionId});
  AppendData({"session_number", sessionNumber});
}

FirstOpenEvent::FirstOpenEvent(int64_t firstOpenTime) {
  AppendData({"first_open_time", firstOpenTime});
}

AppUpdateEvent::AppUpdateEvent(OptionalText from, OptionalText to) {
  AppendData({"from", std::move(from)});
  AppendData({"to", std::move(to)});
}

UserEngagement::UserEngagement(double engagementTimeMsec, std::string origin) {
  AppendData({"engagement_time_msec", engagementTimeMsec});
  AppendData({"origin", std::move(origin)});
}

namespace {
// Shared tail of both LevelEvent constructors, which append "level" first. The resulting order is
// level, progress, duration, status, play_count, extras; a started level has status 2.
void AppendLevel(EventBase& e, int32_t playCount, float duration, LevelStatus status,
                 const ExtraParams& extra) {
  e.AppendData({"progress", playCount});
  e.AppendData({"duration", duration});
  e.AppendData({"status", static_cast<int32_t>(status)});
  e.AppendData({"play_count", playCount});
  AppendExtraParams(e, extra);
}
}  // namespace

LevelEvent::LevelEvent(int32_t level, int32_t playCount, float duration, LevelStatus status,
                       const ExtraParams& extraParams) {
  AppendData({"level", level});
  AppendLevel(*this, playCount, duration, status, extraParams);
}

// Differs from the integer overload only in the type of "level": 7 stays a number there, "7" stays
// text here.
LevelEvent::LevelEvent(OptionalText level, int32_t playCount, float duration, LevelStatus status,
                       const ExtraParams& extraParams) {
  AppendData({"level", std::move(level)});
  AppendLevel(*this, playCount, duration, status, extraParams);
}

MarketEvent::MarketEvent(OptionalText type, int32_t id, double cost) {
  AppendData({"type", std::move(type)});
  AppendData({"id", id});
  AppendData({"cost", cost});
}

MarketEvent::MarketEvent(OptionalText type, OptionalText id, double cost) {
  AppendData({"type", std::move(type)});
  AppendData({"id", std::move(id)});
  AppendData({"cost", cost});
}

// The caller's name becomes the event type: EventType returns name_, and RestoreEventType sets it
// again on reload, since Restore alone leaves it empty.
GenericEvent::GenericEvent(std::string name) {
  name_ = std::move(name);
}

GenericEventWithParams::GenericEventWithParams(std::string name, const ExtraParams& extraParams) {
  name_ = std::move(name);
  AppendExtraParams(*this, extraParams);
}

InAppPurchaseEvent::InAppPurchaseEvent(OptionalText product, OptionalText currency, double price,
                                       bool valid) {
  AppendData({"product", std::move(product)});
  AppendData({"currency", std::move(currency)});
  AppendData({"price", price});
  AppendData({"valid", valid ? 1 : 0});
}

// The ad type is part of the event type, so this one class yields a different type for each ad
// format, and name_ has to be restored on reload.
ImpressionEvent::ImpressionEvent(AdUnitType type, OptionalText network, OptionalText placementId,
                                 double revenue, int64_t engagementTimeMsec) {
  name_ = AdType(type) + "_impression";
  AppendData({"network", TextOrEmpty(network)});
  AppendData({"placement_id", TextOrEmpty(placementId)});
  AppendData({"revenue", revenue});
  // A constant, independent of the network passed in.
  AppendData({"mediation_mode", "mopub"});
  if (type == AdUnitType::Banner) AppendData({"engagement_time_msec", engagementTimeMsec});
}

AdRequestEvent::AdRequestEvent(AdUnitType type) {
  AppendData({"type", AdType(type)});
}

MissedOpportunityEvent::MissedOpportunityEvent(AdUnitType type) {
  AppendData({"type", AdType(type)});
}

// Keys come in stages: eleven for any ad type, then four tuning keys if tuning is set, then the
// session counts. A banner without tuning ends with 12 keys, an interstitial with tuning with 17.
AdLoadEvent::AdLoadEvent(AdUnitType type, const StepbackAdLoad& fill,
                         const AdLoadContext& context) {
  AppendData({"type", AdType(type)});
  AppendData({"load_time", fill.Duration});
  AppendData({"stepback", fill.Stepback});
  AppendData({"previous_fill_index", fill.PreviousFillIndex});
  AppendData({"fill_index", fill.FillIndex});
  AppendData({"is_lat", Flag(fill.IsLat)});
  AppendData({"network", fill.Network});
  AppendData({"line_item_name", fill.LineItemName});
  AppendData({"current_floor", fill.CurrentFloor});
  AppendData({"previous_floor", fill.PreviousFloor});
  AppendData({"sampled", Flag(context.sampled)});
  bool known = type == AdUnitType::Banner || type == AdUnitType::Interstitial ||
               type == AdUnitType::Rewarded;
  // Any other ad type stops at the eleven common keys, even when the context carries tuning or
  // counts.
  if (!known) return;
  if (context.tuning) {
    AppendData({"first_skip", context.tuning->FirstSkip});
    AppendData({"first_scan_general", context.tuning->FirstScanGeneral});
    AppendData({"first_scan_network", context.tuning->FirstScanNetwork});
    AppendData({"stepback_after_scan", context.tuning->StepbackAfterScan});
  }
  AppendData({"impression_count", context.impressionCount});
  // A banner's missedCount is ignored, whatever the context holds.
  if (type != AdUnitType::Banner) AppendData({"missed_count", context.missedCount});
}

// The ad type text is converted to the enum and back, so "ad_type" carries GetAdType's word and
// not the text received.
StepbackFill::StepbackFill(const StepbackFillEvent& fill, bool success) {
  AppendData({"ad_type", AdType(AdUnitTypeFromText(fill.AdType))});
  AppendData({"is_lat", Flag(fill.IsLat)});
  AppendData({"network", fill.Network});
  AppendData({"line_item_name", fill.LineItemName});
  AppendData({"duration", fill.Duration});
  AppendData({"status", Flag(success)});
  AppendData({"fill_index", fill.FillIndex});
  AppendData({"previous_fill_index", fill.PreviousFillIndex});
  AppendData({"current_floor", fill.CurrentFloor});
  AppendData({"previous_floor", fill.PreviousFloor});
}

namespace {
// A missing member and an explicit null both give the fallback. A string where a number is
// expected throws, but a fraction is converted: 2.7 read as int32_t gives 2.
template <class T>
T Member(const nlohmann::json& j, const char* name, T fallback) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return fallback;
  return it->get<T>();  // throws on a wrong type
}
}  // namespace

AdExpiredEvent::AdExpiredEvent(const nlohmann::json& n) {
  // Needed because find on a JSON array or number just returns end(): without this check "[]"
  // would produce an event made of defaults.
  if (!n.is_object()) throw nlohmann::json::type_error::create(302, "not an object", &n);
  OptionalText adType;
  // Read without Member so that an absent or null text stays an unset optional and needs no
  // fallback string.
  if (auto it = n.find("ad_type"); it != n.end() && !it->is_null()) adType = it->get<std::string>();
  OptionalText line, network;
  if (auto it = n.find("line"); it != n.end() && !it->is_null()) line = it->get<std::string>();
  if (auto it = n.find("network"); it != n.end() && !it->is_null())
    network = it->get<std::string>();
  int32_t stepback = Member<int32_t>(n, "stepback", 0);
  bool isLat = Member<bool>(n, "is_lat", false);
  AppendData({"type", AdType(AdUnitTypeFromText(adType))});
  AppendData({"line_item_name", line});
  AppendData({"network", network});
  AppendData({"stepback", stepback});
  AppendData({"is_lat", Flag(isLat)});
}

// One handler covers both failures: malformed text throws in parse, and "[1]" parses but is
// refused by the constructor. Callers must check for null.
std::shared_ptr<AdExpiredEvent> AdExpiredEvent::Parse(std::string_view text) {
  try {
    return std::make_shared<AdExpiredEvent>(nlohmann::json::parse(text));
  } catch (const std::exception& e) {
    Log::Exception(e, "AdExpiredEvent");
    return nullptr;
  }
}

CrossPromoImpressionEvent::CrossPromoImpressionEvent(OptionalText gameId, OptionalText gameName,
                                                     OptionalText creative) {
  AppendData({"game_id", std::move(gameId)});
  AppendData({"game_name", std::move(gameName)});
  AppendData({"creative", std::move(creative)});
}

CrossPromoClickEvent::CrossPromoClickEvent(OptionalText gameId, OptionalText gameName,
                                           OptionalText creative) {
  AppendData({"game_id", std::move(gameId)});
  AppendData({"game_name", std::move(gameName)});
  AppendData({"creative", std::move(creative)});
}

GDPRGaveConsentEvent::GDPRGaveConsentEvent(bool consent) {
  AppendData({"consent", consent ? 1 : 0});
}

// ---- "$type" names and the reload registry

#define RIX_EVENT_NAME(Name)              \
  std::string Name::TypeName() const {    \
    return QualifiedEventTypeName(#Name); \
  }
// Single list behind both the TypeName definitions and the registrations. A new event class must
// be added here: the boilerplate declares TypeName, and without an entry it has no definition and
// linking fails. The name string is made from the class name, so renaming a class changes the type
// name it is stored and looked up under.
#define RIX_CATALOGUE(X)       \
  X(SessionStartEvent)         \
  X(FirstOpenEvent)            \
  X(AppUpdateEvent)            \
  X(UserEngagement)            \
  X(LevelEvent)                \
  X(MarketEvent)               \
  X(GenericEvent)              \
  X(GenericEventWithParams)    \
  X(InAppPurchaseEvent)        \
  X(ImpressionEvent)           \
  X(AdRequestEvent)            \
  X(MissedOpportunityEvent)    \
  X(AdLoadEvent)               \
  X(StepbackFill)              \
  X(AdExpiredEvent)            \
  X(CrossPromoImpressionEvent) \
  X(CrossPromoClickEvent)      \
  X(GDPRGaveConsentEvent)      \
  X(RateUsImpressionEvent)     \
  X(PredictionEvent)           \
  X(D0RangeEvent)              \
  X(ConversionValueConsumeEvent)

// Expands to one definition per entry; SessionStartEvent::TypeName, for example, returns
// QualifiedEventTypeName("SessionStartEvent").
RIX_CATALOGUE(RIX_EVENT_NAME)

#define RIX_EVENT_REGISTER(Name) EventRegistry::Add(QualifiedEventTypeName(#Name), &Name::Restore);

void RegisterCatalogue() {
  // The base class is not in the list, so it is registered by hand.
  EventRegistry::Add(QualifiedEventTypeName("EventBase"), [] {
    return std::unique_ptr<EventBase>();  // null: FromJson makes the plain envelope itself
  });
  // Restore goes through the RestoreTag constructor, so a reloaded event does not get the keys its
  // public constructor would append.
  RIX_CATALOGUE(RIX_EVENT_REGISTER)
}

}  // namespace rix
