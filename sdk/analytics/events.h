#pragma once
// The catalogue of analytics events. Each class fixes its event type and appends its data keys in
// the order given here; the envelope comes from EventBase. The LTV events take the LTV records as
// template arguments (any type with the members of LTVPredictionResponse and
// ConversionValueAcknowledgeItem), so this library does not depend on the LTV one.
#include <concepts>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sdk/analytics/event_base.h"
#include "sdk/analytics/stepback_records.h"
#include "sdk/core/ad_unit_type.h"

namespace rix {

enum class LevelStatus : int32_t { Fail = 0, Success = 1, Start = 2 };

// One value of the callers' extra parameters, remembering its exact type: the tracker takes its
// EventParameter text form, the mobile analytics service an integer, double or text parameter.
class ExtraValue {
 public:
  enum class Kind { Int, Long, Single, Double, Bool, Text };

  ExtraValue(int32_t v) : value_(v) {}                 // NOLINT(google-explicit-constructor)
  ExtraValue(int64_t v) : value_(v) {}                 // NOLINT
  ExtraValue(float v) : value_(v) {}                   // NOLINT
  ExtraValue(double v) : value_(v) {}                  // NOLINT
  ExtraValue(bool v) : value_(v) {}                    // NOLINT
  ExtraValue(std::string v) : value_(std::move(v)) {}  // NOLINT
  ExtraValue(const char* v) : value_(std::string(v ? v : "")) {}  // NOLINT
  // Any other value is kept as its own text conversion (operator<<).
  template <class T>
  requires(!std::is_arithmetic_v<std::decay_t<T>> &&
           !std::is_convertible_v<const T&, std::string> &&
           requires(std::ostream & os, const T& t) { os << t; }) ExtraValue(const T& v)
      : value_(ToText(v)) {}  // NOLINT

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // The tracker's text form: EventParameter's for numbers, "True"/"False", the text itself.
  std::string TrackerText() const;
  const auto& value() const { return value_; }

 private:
  template <class T>
  static std::string ToText(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
  }
  std::variant<int32_t, int64_t, float, double, bool, std::string> value_;
};

// Keys and values in the caller's order.
using ExtraParams = std::vector<std::pair<std::string, ExtraValue>>;

// Appends every extra parameter under its own key, in order.
void AppendExtraParams(EventBase& e, const ExtraParams& extra);

#define RIX_EVENT_BOILERPLATE(Name)                            \
 public:                                                       \
  std::string TypeName() const override;                       \
  std::unique_ptr<EventBase> Clone() const override {          \
    return std::make_unique<Name>(*this);                      \
  }                                                            \
  static std::unique_ptr<EventBase> Restore() {                \
    return std::unique_ptr<EventBase>(new Name(RestoreTag{})); \
  }                                                            \
                                                               \
 protected:                                                    \
  explicit Name(RestoreTag t) : EventBase(t) {}                \
                                                               \
 public:

// Event type fixed by the class.
#define RIX_EVENT_TYPE(text)                \
  static constexpr const char* Type = text; \
  std::string EventType() const override {  \
    return Type;                            \
  }

// Event type given at construction (kept when reloaded).
#define RIX_EVENT_GIVEN_TYPE()                                   \
  std::string EventType() const override {                       \
    return name_;                                                \
  }                                                              \
                                                                 \
 protected:                                                      \
  void RestoreEventType(const std::string& eventType) override { \
    name_ = eventType;                                           \
  }                                                              \
  std::string name_;                                             \
                                                                 \
 public:

class SessionStartEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(SessionStartEvent)
  RIX_EVENT_TYPE("session_start")
  SessionStartEvent(int64_t sessionId, int32_t sessionNumber);
};

class FirstOpenEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(FirstOpenEvent)
  RIX_EVENT_TYPE("first_open")
  explicit FirstOpenEvent(int64_t firstOpenTime);
};

class AppUpdateEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(AppUpdateEvent)
  RIX_EVENT_TYPE("app_update")
  AppUpdateEvent(OptionalText from, OptionalText to);
};

class UserEngagement : public EventBase {
  RIX_EVENT_BOILERPLATE(UserEngagement)
  RIX_EVENT_TYPE("engagement")
  // origin "bg": the app went to the background.
  explicit UserEngagement(double engagementTimeMsec, std::string origin = "bg");
};

class LevelEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(LevelEvent)
  RIX_EVENT_TYPE("level_event")
  // "progress" and "play_count" both carry `playCount`.
  LevelEvent(int32_t level, int32_t playCount, float duration, LevelStatus status,
             const ExtraParams& extraParams = {});
  LevelEvent(OptionalText level, int32_t playCount, float duration, LevelStatus status,
             const ExtraParams& extraParams = {});
};

class MarketEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(MarketEvent)
  RIX_EVENT_TYPE("market_purchase")
  MarketEvent(OptionalText type, int32_t id, double cost);
  MarketEvent(OptionalText type, OptionalText id, double cost);
};

class GenericEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(GenericEvent)
  RIX_EVENT_GIVEN_TYPE()
  explicit GenericEvent(std::string name);
};

class GenericEventWithParams : public EventBase {
  RIX_EVENT_BOILERPLATE(GenericEventWithParams)
  RIX_EVENT_GIVEN_TYPE()
  GenericEventWithParams(std::string name, const ExtraParams& extraParams);
};

class InAppPurchaseEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(InAppPurchaseEvent)
  RIX_EVENT_TYPE("iap")
  InAppPurchaseEvent(OptionalText product, OptionalText currency, double price, bool valid);
};

class ImpressionEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(ImpressionEvent)
  RIX_EVENT_GIVEN_TYPE()
  // Type: ad type word + "_impression". Absent network or placement become "". Banners also get
  // "engagement_time_msec" = `engagementTimeMsec`.
  ImpressionEvent(AdUnitType type, OptionalText network, OptionalText placementId, double revenue,
                  int64_t engagementTimeMsec = 0);
};

class AdRequestEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(AdRequestEvent)
  RIX_EVENT_TYPE("ad_request")
  explicit AdRequestEvent(AdUnitType type);
};

class MissedOpportunityEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(MissedOpportunityEvent)
  RIX_EVENT_TYPE("missed_opportunity")
  explicit MissedOpportunityEvent(AdUnitType type);
};

// What an ad-load event takes from the analytics manager and the remote configuration.
struct AdLoadContext {
  bool sampled = false;                      // the stepback-sampling-user flag
  std::optional<StepbackLoadTuning> tuning;  // only with a cached stepback configuration
  int32_t impressionCount = 0;               // session impressions of the ad type
  int32_t missedCount = 0;                   // session missed shows (interstitial, rewarded)
};

class AdLoadEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(AdLoadEvent)
  RIX_EVENT_TYPE("ad_load")
  AdLoadEvent(AdUnitType type, const StepbackAdLoad& fill, const AdLoadContext& context);
};

class StepbackFill : public EventBase {
  RIX_EVENT_BOILERPLATE(StepbackFill)
  RIX_EVENT_TYPE("line_item_request")
  StepbackFill(const StepbackFillEvent& fill, bool success);
};

class AdExpiredEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(AdExpiredEvent)
  RIX_EVENT_TYPE("ad_expired")
  // From the line-item expiry notification {"line", "network", "stepback", "is_lat", "ad_type"}.
  // Missing members read as empty / 0 / false; a member of the wrong type throws.
  explicit AdExpiredEvent(const nlohmann::json& notification);
  // Null (logged) when `text` is not such a JSON object.
  static std::shared_ptr<AdExpiredEvent> Parse(std::string_view text);
};

class CrossPromoImpressionEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(CrossPromoImpressionEvent)
  RIX_EVENT_TYPE("cross_promo_impression")
  CrossPromoImpressionEvent(OptionalText gameId, OptionalText gameName, OptionalText creative);
};

class CrossPromoClickEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(CrossPromoClickEvent)
  RIX_EVENT_TYPE("cross_promo_click")
  CrossPromoClickEvent(OptionalText gameId, OptionalText gameName, OptionalText creative);
};

class GDPRGaveConsentEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(GDPRGaveConsentEvent)
  RIX_EVENT_TYPE("gdpr_gave_consent")
  explicit GDPRGaveConsentEvent(bool consent);
};

class RateUsImpressionEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(RateUsImpressionEvent)
  RIX_EVENT_TYPE("rate_us_impression")
  RateUsImpressionEvent() = default;
};

namespace detail {
template <class E>
int32_t AsInt(E value) {
  return static_cast<int32_t>(value);
}
// The keys shared by the prediction and day-0 range events.
template <class Response>
void AppendPredictionKeys(EventBase& e, const Response& r, int32_t triggerConfig) {
  e.AppendData({"ltv_range", AsInt(r.Range)});
  e.AppendData({"ltv_prediction", static_cast<double>(r.Prediction)});
  e.AppendData({"model", AsText(r.Model)});
  e.AppendData({"model_version", AsText(r.ModelVersion)});
  e.AppendData({"model_response_time", AsText(r.ModelResponseTime)});
  e.AppendData({"prediction_timestamp", AsText(r.PredictionTimestamp)});
  e.AppendData({"conversion_value", AsInt(r.ConversionValue)});
  e.AppendData({"conversion_type", AsInt(r.ConversionType)});
  e.AppendData({"conversion_value_binary_format", AsText(r.ConversionValueBinaryFormat)});
  e.AppendData({"processed_timestamp", AsOptionalText(r.ProcessedTimestamp)});
  e.AppendData({"trigger_config", triggerConfig});
  e.AppendData({"range_format", AsOptionalText(r.RangeFormat)});
}
}  // namespace detail

class PredictionEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(PredictionEvent)
  RIX_EVENT_TYPE("prediction_event")
  // `triggerConfig`: the LTV manager's configured trigger.
  template <class Response>
  PredictionEvent(const Response& response, int32_t triggerConfig) {
    detail::AppendPredictionKeys(*this, response, triggerConfig);
  }
};

class D0RangeEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(D0RangeEvent)
  RIX_EVENT_TYPE("d0_range_event")
  template <class Response>
  D0RangeEvent(const Response& response, int32_t triggerConfig) {
    detail::AppendPredictionKeys(*this, response, triggerConfig);
  }
};

class ConversionValueConsumeEvent : public EventBase {
  RIX_EVENT_BOILERPLATE(ConversionValueConsumeEvent)
  RIX_EVENT_TYPE("conversion_value_event")
  // `previous`: the answer consumed before, none for the first consumption (-1 is reported).
  template <class Item, class Response>
  ConversionValueConsumeEvent(const Item& item, const std::optional<Response>& previous,
                              int32_t triggerConfig) {
    AppendData({"ltv_range", detail::AsInt(item.Range)});
    AppendData({"ltv_prediction", static_cast<double>(item.Prediction)});
    AppendData({"previous_ltv_range", previous ? detail::AsInt(previous->Range) : -1});
    AppendData(
        {"previous_ltv_prediction", previous ? static_cast<double>(previous->Prediction) : -1.0});
    AppendData({"model", detail::AsText(item.Model)});
    AppendData({"model_version", detail::AsText(item.ModelVersion)});
    AppendData({"model_response_time", detail::AsText(item.ModelResponseTime)});
    AppendData({"prediction_timestamp", detail::AsText(item.PredictionTimestamp)});
    AppendData({"conversion_value", detail::AsInt(item.ConversionValue)});
    AppendData(
        {"previous_conversion_value", previous ? detail::AsInt(previous->ConversionValue) : -1});
    AppendData({"conversion_type", detail::AsInt(item.ConversionType)});
    AppendData(
        {"conversion_value_binary_format", detail::AsText(item.ConversionValueBinaryFormat)});
    AppendData({"prediction_type", 0});
    AppendData({"processed_timestamp", detail::AsOptionalText(item.ProcessedTimestamp)});
    AppendData({"consume_result", detail::AsInt(item.ConsumeResult)});
    AppendData({"consume_timestamp", detail::AsOptionalText(item.ConsumeTimestamp)});
    AppendData({"trigger_config", triggerConfig});
    AppendData({"range_format", detail::AsOptionalText(item.RangeFormat)});
  }
};

#undef RIX_EVENT_BOILERPLATE
#undef RIX_EVENT_TYPE
#undef RIX_EVENT_GIVEN_TYPE

}  // namespace rix
