/*
 * Feeds the stepback step from the analytics singleton and turns the waterfall's JSON reports into
 * analytics calls. Run copies the session facts out of the analytics manager and hands them on
 * together with the ad start-up callback. The report handlers parse first and log after, so a
 * malformed text never reaches analytics. The two line item outcomes share one helper, which also
 * requires the user to be in the sample.
 */
#include "sdk/consent/stepback_flow.h"

#include <nlohmann/json.hpp>

#include "sdk/analytics/events.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/analytics/stepback_records.h"
#include "sdk/config/stepback_config.h"
#include "sdk/core/log.h"

namespace rix {

void StepbackFlow::Run(std::function<void()> initAds) {
  StepbackSampling sampling;
  std::string advertisingId;
  // Without an analytics instance the sampling keeps its defaults and the id stays empty, but
  // initAds is still handed on.
  if (RixAnalytics* analytics = RixAnalytics::Instance()) {
    sampling.isFirstSession = analytics->IsFirstSession;
    if (analytics->UserData) {
      sampling.sessionCount = analytics->UserData->AmountSession;
      advertisingId = analytics->UserData->AdvertisingIdentifier.value_or("");
    }
    // Looks the instance up again when called, so the callback holds no pointer that could go
    // stale.
    sampling.markSamplingUser = [] {
      if (RixAnalytics* a = RixAnalytics::Instance()) a->StepbackSamplingUser = true;
    };
  }
  Stepback::Run(sampling, advertisingId, std::move(initAds));
}

namespace {

// Bad syntax and a failed conversion both throw and end as false; out is assigned only after both
// steps succeed.
template <class Record>
bool ParseReport(const std::string& text, Record& out) {
  try {
    out = nlohmann::json::parse(text).get<Record>();
    return true;
  } catch (const std::exception&) {
    return false;  // a report that is not the record ends here
  }
}

// The sampling flag is checked before parsing, so users outside the sample cost no JSON work.
void LineItem(const std::string& json, bool success) {
  RixAnalytics* analytics = RixAnalytics::Instance();
  if (!analytics || !analytics->SamplingUser) return;
  StepbackFillEvent fill;
  if (ParseReport(json, fill)) analytics->LogLineItemEvent(fill, success);
}

}  // namespace

void StepbackFlow::OnLineItemFilled(const std::string& json) {
  LineItem(json, true);
}
void StepbackFlow::OnLineItemFailed(const std::string& json) {
  LineItem(json, false);
}

void StepbackFlow::OnAdLoad(const std::string& json) {
  StepbackAdLoad load;
  if (!ParseReport(json, load)) return;
  if (RixAnalytics* analytics = RixAnalytics::Instance()) analytics->LogAdStatistics(load);
}

void StepbackFlow::OnLineItemExpired(const std::string& data) {
  std::shared_ptr<AdExpiredEvent> event;
  try {
    const nlohmann::json j = nlohmann::json::parse(data);
    // Texts such as 5 or [] are valid JSON and do not throw, so the type needs its own check.
    if (!j.is_object()) return;
    event = std::make_shared<AdExpiredEvent>(j);
  } catch (const std::exception&) {
    return;
  }
  if (RixAnalytics* analytics = RixAnalytics::Instance()) analytics->LogAdExpiredEvent(event);
}

StepbackFlow::Subscription StepbackFlow::SubscribeNativeReports(platform::NativeWaterfall& w) {
  Subscription s;
  s.filled = w.LineItemFilled.Subscribe([](const std::string& j) { OnLineItemFilled(j); });
  s.failed = w.LineItemFailed.Subscribe([](const std::string& j) { OnLineItemFailed(j); });
  s.expired = w.LineItemExpired.Subscribe([](const std::string& j) { OnLineItemExpired(j); });
  s.adLoad = w.AdLoaded.Subscribe([](const std::string& j) { OnAdLoad(j); });
  return s;
}

}  // namespace rix
