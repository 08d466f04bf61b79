#pragma once
// Reports the analytics manager's calls to the platform's mobile analytics service as one event
// each with typed parameters, and hooks the push-messaging token notification. Owned by the
// manager, which calls it right after handing the matching tracker event to its sender.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/event.h"
#include "platform/services/mobile_analytics.h"
#include "sdk/analytics/event_base.h"
#include "sdk/analytics/events.h"
#include "sdk/analytics/stepback_records.h"
#include "sdk/core/ad_unit_type.h"

namespace rix {

class MobileAnalyticsForwarder {
 public:
  MobileAnalyticsForwarder() = default;
  ~MobileAnalyticsForwarder();
  MobileAnalyticsForwarder(const MobileAnalyticsForwarder&) = delete;
  MobileAnalyticsForwarder& operator=(const MobileAnalyticsForwarder&) = delete;

  // With Settings::UsePushNotifications: a received push token logs the generic event
  // "fcm_token_received" through the analytics manager; received messages are ignored. Then the
  // push service is started.
  void Init();

  // "level_event": progress, level, status, then "duration" only when `time` is given, then the
  // extra parameters.
  void LogLevelEvent(int32_t progress, int32_t level, LevelStatus status,
                     std::optional<double> time, const ExtraParams& extraParams);
  void LogLevelEvent(int32_t progress, const OptionalText& level, LevelStatus status,
                     std::optional<double> time, const ExtraParams& extraParams);
  void LogMarketEvent(const OptionalText& type, int32_t id, double cost);
  void LogMarketEvent(const OptionalText& type, const OptionalText& id, double cost);
  void LogInAppPurchase(const OptionalText& productName, const OptionalText& currency, double price,
                        bool validated);
  void LogGenericEvent(const std::string& key);
  void LogGenericEventWithParams(const std::string& key, const ExtraParams& extraParams);
  void LogAdImpression(AdUnitType type, const OptionalText& networkName,
                       const OptionalText& placementId, double revenue,
                       const OptionalText& rewardedPlace);
  void LogAdRequest(AdUnitType type);
  // `sampled`: the manager's stepback-sampling flag.
  void LogAdStatistics(AdUnitType type, const StepbackAdLoad& fill, bool sampled);
  void LogMissedOpportunity(AdUnitType type);
  void LogCrossPromoImpression(const OptionalText& gameId, const OptionalText& gameName,
                               const OptionalText& creative);
  void LogCrossPromoClick(const OptionalText& gameId, const OptionalText& gameName,
                          const OptionalText& creative);
  void LogLineItemEvent(const StepbackFillEvent& fill, bool success);

  // The service parameter of an extra value: integers as integers, single and double as doubles,
  // anything else as its text.
  static platform::AnalyticsParameter ToParameter(const std::string& name, const ExtraValue& value);

 private:
  platform::EventToken tokenReceived_;
  platform::EventToken messageReceived_;
};

}  // namespace rix
