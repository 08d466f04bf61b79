#pragma once
// What follows the consent check: the stepback step with the analytics manager's sampling state,
// and the native waterfall's four reports turned into analytics events. The facade calls Run()
// from its consent-complete handler and forwards the reports (or calls SubscribeNativeReports()
// once to have the native waterfall's events delivered here).
#include <functional>
#include <string>

#include "platform/engine/event.h"
#include "platform/services/native_waterfall.h"

namespace rix {

struct StepbackFlow {
  // Chooses the id with the analytics user record's state, then skips or fetches and hands over;
  // `initAds` runs once at the end.
  static void Run(std::function<void()> initAds);

  // Reports as JSON texts. Text that is not the expected record is dropped without a log line.
  static void OnLineItemFilled(const std::string& json);
  static void OnLineItemFailed(const std::string& json);
  static void OnLineItemExpired(const std::string& data);
  static void OnAdLoad(const std::string& json);

  // Routes the native waterfall's report events to the four handlers above. Hold the tokens for
  // as long as the routing should stay.
  struct Subscription {
    platform::EventToken filled, failed, expired, adLoad;
  };
  static Subscription SubscribeNativeReports(
      platform::NativeWaterfall& waterfall = platform::NativeWaterfall::DefaultInstance());
};

}  // namespace rix
