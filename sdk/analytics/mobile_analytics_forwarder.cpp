/*
 * Passes game and ad events straight to the platform's mobile analytics service, each as a name
 * with typed parameters; nothing is queued here. Small helpers build the parameters, and
 * ToParameter maps the callers' extra values so that numbers stay numbers. Init, if push
 * notifications are enabled, also subscribes to push messaging and reports a received token
 * through RixAnalytics. The two subscriptions are the state used here, and the destructor ends
 * them.
 */
#include "sdk/analytics/mobile_analytics_forwarder.h"

#include "platform/services/push_messaging.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/core/settings.h"
#include "sdk/core/string_utils.h"

namespace rix {

using platform::AnalyticsParameter;

namespace {
platform::MobileAnalytics& Service() {
  return platform::MobileAnalytics::Instance();
}
// An absent text is sent as "", so the parameter is present in the event either way.
AnalyticsParameter Text(const char* name, const OptionalText& value) {
  return AnalyticsParameter::Text(name, TextOrEmpty(value));
}
AnalyticsParameter Long(const char* name, int64_t value) {
  return AnalyticsParameter::Long(name, value);
}
AnalyticsParameter Double(const char* name, double value) {
  return AnalyticsParameter::Double(name, value);
}
const char* Flag(bool b) {
  return b ? "1" : "0";
}
// Extras go after the fixed parameters. A key equal to a fixed one, such as "level", is not
// filtered out, so both entries are passed on.
void AppendExtra(std::vector<AnalyticsParameter>& params, const ExtraParams& extra) {
  for (const auto& [key, value] : extra)
    params.push_back(MobileAnalyticsForwarder::ToParameter(key, value));
}
}  // namespace

// Six value types map onto three parameter kinds: both integers to Long, float and double to
// Double, bool and text to Text. An int 5 is sent as the number 5, where the tracker gets "5".
AnalyticsParameter MobileAnalyticsForwarder::ToParameter(const std::string& name,
                                                         const ExtraValue& value) {
  struct Visitor {
    // A reference is enough: the visitor lives only for the visit call, while the caller's name is
    // still alive.
    const std::string& name;
    AnalyticsParameter operator()(int32_t v) const { return AnalyticsParameter::Long(name, v); }
    AnalyticsParameter operator()(int64_t v) const { return AnalyticsParameter::Long(name, v); }
    AnalyticsParameter operator()(float v) const { return AnalyticsParameter::Double(name, v); }
    AnalyticsParameter operator()(double v) const { return AnalyticsParameter::Double(name, v); }
    // Uses the same words as ExtraValue::TrackerText, so a flag reads alike in both services.
    // Without this overload a bool would be promoted to int32_t and sent as Long 1 or 0.
    AnalyticsParameter operator()(bool v) const {
      return AnalyticsParameter::Text(name, v ? "True" : "False");
    }
    AnalyticsParameter operator()(const std::string& v) const {
      return AnalyticsParameter::Text(name, v);
    }
  };
  return std::visit(Visitor{name}, value.value());
}

// Runs even if Init was never called or returned early; the handles are then still in their
// initial state.
MobileAnalyticsForwarder::~MobileAnalyticsForwarder() {
  tokenReceived_.Unsubscribe();
  messageReceived_.Unsubscribe();
}

void MobileAnalyticsForwarder::Init() {
  // With the setting off nothing is subscribed and messaging is not started from here; the Log
  // methods work regardless.
  if (!Settings::Instance().UsePushNotifications) return;
  platform::PushMessaging& push = platform::PushMessaging::Instance();
  // Only the arrival is logged, not the token. The callback captures nothing, so it does not
  // depend on this object, and the event is dropped if the manager does not exist at that moment.
  tokenReceived_ = push.TokenReceived().Subscribe([](const std::string&) {
    // Through the manager, so it reaches both the tracker and this forwarder.
    if (RixAnalytics::Exists()) RixAnalytics::Instance()->LogGenericEvent("fcm_token_received");
  });
  messageReceived_ = push.MessageReceived().Subscribe([](const platform::PushMessage&) {});
  // Comes last so that both handlers are attached before messaging can deliver anything.
  push.Start();
}

// Takes progress before level, while LevelEvent takes level before playCount. Both are int32_t, so
// swapped arguments compile without complaint.
void MobileAnalyticsForwarder::LogLevelEvent(int32_t progress, int32_t level, LevelStatus status,
                                             std::optional<double> time,
                                             const ExtraParams& extraParams) {
  std::vector<AnalyticsParameter> p{Long("progress", progress), Long("level", level),
                                    Long("status", static_cast<int32_t>(status))};
  // Without a time the parameter is left out; it is not sent as 0, which would read as a level
  // finished instantly.
  if (time) p.push_back(Double("duration", *time));
  AppendExtra(p, extraParams);
  Service().LogEvent("level_event", p);
}

// Same event for levels identified by text; "level" is then a Text parameter where the other
// overload sends a Long.
void MobileAnalyticsForwarder::LogLevelEvent(int32_t progress, const OptionalText& level,
                                             LevelStatus status, std::optional<double> time,
                                             const ExtraParams& extraParams) {
  std::vector<AnalyticsParameter> p{Long("progress", progress), Text("level", level),
                                    Long("status", static_cast<int32_t>(status))};
  if (time) p.push_back(Double("duration", *time));
  AppendExtra(p, extraParams);
  Service().LogEvent("level_event", p);
}

// The name here is "market", while the tracker's MarketEvent is "market_purchase"; the parameters
// have the same keys.
void MobileAnalyticsForwarder::LogMarketEvent(const OptionalText& type, int32_t id, double cost) {
  Service().LogEvent("market", {Text("type", type), Long("id", id), Double("cost", cost)});
}

void MobileAnalyticsForwarder::LogMarketEvent(const OptionalText& type, const OptionalText& id,
                                              double cost) {
  Service().LogEvent("market", {Text("type", type), Text("id", id), Double("cost", cost)});
}

// Name and keys match InAppPurchaseEvent; "valid" is the number 1 or 0, not the text that Flag
// gives.
void MobileAnalyticsForwarder::LogInAppPurchase(const OptionalText& productName,
                                                const OptionalText& currency, double price,
                                                bool validated) {
  Service().LogEvent("iap", {Text("product", productName), Text("currency", currency),
                             Double("price", price), Long("valid", validated ? 1 : 0)});
}

void MobileAnalyticsForwarder::LogGenericEvent(const std::string& key) {
  Service().LogEvent(key);
}

// The key is used as the event name unchanged. Empty extras still send the event, with an empty
// parameter list.
void MobileAnalyticsForwarder::LogGenericEventWithParams(const std::string& key,
                                                         const ExtraParams& extraParams) {
  std::vector<AnalyticsParameter> p;
  AppendExtra(p, extraParams);
  Service().LogEvent(key, p);
}

void MobileAnalyticsForwarder::LogAdImpression(AdUnitType type, const OptionalText& networkName,
                                               const OptionalText& placementId, double revenue,
                                               const OptionalText& rewardedPlace) {
  std::vector<AnalyticsParameter> p{Text("network", networkName), Double("revenue", revenue),
                                    Text("placement_id", placementId)};
  // The type is tested first and the optional before its content, so an unset place is never
  // dereferenced. A place given for an interstitial is ignored, and an empty one on a rewarded ad
  // is left out.
  if (type == AdUnitType::Rewarded && rewardedPlace && !rewardedPlace->empty())
    p.push_back(Text("rewarded_place", rewardedPlace));
  // Composed as in ImpressionEvent, so both services see the same event name for an ad type.
  Service().LogEvent(StringUtils::GetAdType(type) + "_impression", p);
}

void MobileAnalyticsForwarder::LogAdRequest(AdUnitType type) {
  Service().LogEvent("ad_request", {Text("type", StringUtils::GetAdType(type))});
}

// Sends the eleven keys AdLoadEvent starts with, in the same order, for any ad type; the tuning
// values and session counts go to the tracker alone.
void MobileAnalyticsForwarder::LogAdStatistics(AdUnitType type, const StepbackAdLoad& fill,
                                               bool sampled) {
  Service().LogEvent(
      "ad_load",
      {Text("type", StringUtils::GetAdType(type)), Long("load_time", fill.Duration),
       Long("stepback", fill.Stepback), Long("previous_fill_index", fill.PreviousFillIndex),
       Long("fill_index", fill.FillIndex), Text("is_lat", Flag(fill.IsLat)),
       Text("network", fill.Network), Text("line_item_name", fill.LineItemName),
       Text("current_floor", fill.CurrentFloor), Text("previous_floor", fill.PreviousFloor),
       Text("sampled", Flag(sampled))});
}

void MobileAnalyticsForwarder::LogMissedOpportunity(AdUnitType type) {
  Service().LogEvent("missed_opportunity", {Text("type", StringUtils::GetAdType(type))});
}

void MobileAnalyticsForwarder::LogCrossPromoImpression(const OptionalText& gameId,
                                                       const OptionalText& gameName,
                                                       const OptionalText& creative) {
  Service().LogEvent(
      "cross_promo_impression",
      {Text("game_id", gameId), Text("game_name", gameName), Text("creative", creative)});
}

// Same parameters as the impression; only the event name tells the two apart.
void MobileAnalyticsForwarder::LogCrossPromoClick(const OptionalText& gameId,
                                                  const OptionalText& gameName,
                                                  const OptionalText& creative) {
  Service().LogEvent("cross_promo_click", {Text("game_id", gameId), Text("game_name", gameName),
                                           Text("creative", creative)});
}

// Sends the ad type text as received, where StepbackFill first converts it through the enum, and
// includes "stepback", which that event does not carry.
void MobileAnalyticsForwarder::LogLineItemEvent(const StepbackFillEvent& fill, bool success) {
  Service().LogEvent(
      "line_item_request",
      {Text("ad_type", fill.AdType), Long("stepback", fill.Stepback),
       Long("previous_fill_index", fill.PreviousFillIndex), Long("fill_index", fill.FillIndex),
       Text("is_lat", Flag(fill.IsLat)), Text("network", fill.Network),
       Text("line_item_name", fill.LineItemName), Text("current_floor", fill.CurrentFloor),
       Text("previous_floor", fill.PreviousFloor), Long("duration", fill.Duration),
       Text("status", Flag(success))});
}

}  // namespace rix
