/*
 * Turns a new user's ad revenue and the server's answers into a conversion value that is reported
 * through analytics events. A level event or a pause, as configured, leads to a server request for
 * a prediction or a D0 range; a failed prediction falls back to the D0 range. Answers collect in
 * data_, and UpdateConversionValue later picks one and reports it. Changes to data_ are written to
 * preferences, so a restart resumes from them. Init has to run first, because it reads the
 * settings and the saved state that the other methods work on.
 */
#include "sdk/ltv/ltv_prediction.h"

#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "platform/engine/application.h"
#include "sdk/analytics/analytics_server.h"
#include "sdk/analytics/clock.h"
#include "sdk/analytics/events.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/config/game_config.h"
#include "sdk/core/constants.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/net/request_runner.h"

namespace rix {

namespace {

// What the predictor reads of the analytics user record.
struct UserView {
  std::optional<std::string> userId;
  // In milliseconds, as it is subtracted from AnalyticsClock::NowMs().
  int64_t firstTouch = 0;
};

// The analytics manager if it exists; only Init may create it (to subscribe).
RixAnalytics* Analytics() {
  return RixAnalytics::Exists() ? RixAnalytics::Instance() : nullptr;
}

// Empty when there is no manager or no user record. Both time windows then count as closed, and a
// request goes out without a user id.
std::optional<UserView> CurrentUser() {
  RixAnalytics* analytics = Analytics();
  if (!analytics || !analytics->UserData) return std::nullopt;
  return UserView{analytics->UserData->UserId, analytics->UserData->FirstTouchTimestamp};
}

// With no analytics manager the event is dropped, not queued.
void SendEvent(EventPtr event) {
  if (RixAnalytics* analytics = Analytics()) analytics->Send(std::move(event));
}

const char* TrueFalse(bool b) {
  return b ? "True" : "False";
}

}  // namespace

// ---- set-up and state

void LTVPrediction::Init() {
  RixGameConfig& config = RixGameConfig::Instance();
  params_.Trigger = static_cast<TriggerConfig>(config.GetIntValue(GlobalConfigKeys::LTVTrigger));
  params_.ConversionType =
      static_cast<ConversionTypeConfig>(config.GetIntValue(GlobalConfigKeys::LTVConversionType));
  params_.TriggerDelay = config.GetIntValue(GlobalConfigKeys::LTVTriggerDelay);
  params_.FirstNSeconds = config.GetIntValue(GlobalConfigKeys::LTVPredictionFirstNSeconds);
  params_.Enabled = config.GetBoolValue(GlobalConfigKeys::EnableLTVPrediction);
  // Clearing first keeps a repeated Init from mixing old values with loaded ones. When prediction
  // is disabled, the copy in preferences is left untouched.
  data_ = {};
  if (params_.Enabled) LoadData();

  // The analytics manager announces every level event; the delayed trigger follows it when the
  // level event is the configured trigger.
  levelEventToken_.Unsubscribe();
  // Leaving only after the unsubscribe lets a repeated Init with prediction switched off detach
  // the earlier handler as well.
  if (!params_.Enabled) return;
  if (RixAnalytics* analytics = RixAnalytics::Instance()) {
    // The handler captures this, so the subscription must not outlive the object. The trigger is
    // compared at each event, not once at subscription.
    levelEventToken_ = analytics->LevelEventLogged.Subscribe(analytics, [this] {
      if (params_.Trigger == TriggerConfig::LevelEvent) StartConversionRoutine();
    });
  }
}

void LTVPrediction::LoadData() {
  PrefsStorage& prefs = PrefsStorage::Instance();
  const char* key = Constants::ConversionValueData;
  if (!prefs.HasKey(key)) return;
  // Two different defaults tell a stored non-text value from a stored "{}".
  const std::string text = prefs.GetString(key, "{}");
  if (text == "{}" && prefs.GetString(key, "").empty()) {
    Log::Warn(std::string("Stored ") + key + " is not text. Starting with an empty state.",
              "LoadData");
    return;
  }
  try {
    data_ = ConversionValueData::FromJson(text);
  } catch (const std::exception& e) {
    Log::Exception(e, "LoadData");
    Log::Warn(std::string("Stored ") + key + " is unreadable. Starting with an empty state.",
              "LoadData");
    // The unreadable text stays in preferences until the next SaveData overwrites it.
    data_ = {};
  }
}

void LTVPrediction::SaveData() {
  try {
    PrefsStorage::Instance().SetString(Constants::ConversionValueData, data_.ToJson());
  } catch (const std::exception& e) {
    // A failed save is only logged. The change stays in data_, and the next save writes the whole
    // state again.
    Log::Exception(e, "SaveData");
  }
}

// ---- time windows

std::optional<int64_t> LTVPrediction::SecondsSinceFirstTouch() const {
  // No record gives no answer instead of zero, which would look like a user who has just arrived.
  const std::optional<UserView> user = CurrentUser();
  if (!user) return std::nullopt;
  int64_t elapsedMs = 0;
  // A damaged first-touch time must not overflow; saturate instead.
  if (__builtin_sub_overflow(AnalyticsClock::NowMs(), user->firstTouch, &elapsedMs))
    elapsedMs = user->firstTouch < 0 ? INT64_MAX : INT64_MIN;
  // Whole seconds, fraction dropped: 59,999 ms gives 59. The saturated maximum lies far beyond
  // either window, so a damaged negative first touch counts as long ago.
  return elapsedMs / 1000;
}

bool LTVPrediction::InFirstNSeconds() const {
  if (!params_.Enabled) return false;
  const std::optional<int64_t> seconds = SecondsSinceFirstTouch();
  // The upper bound is exclusive: with FirstNSeconds at 3600, second 3599 is inside and second
  // 3600 is outside.
  return seconds && *seconds < params_.FirstNSeconds;
}

bool LTVPrediction::InFirstDay() const {
  if (!params_.Enabled) return false;
  const std::optional<int64_t> seconds = SecondsSinceFirstTouch();
  return seconds && *seconds < kFirstDaySeconds;
}

// ---- revenue and triggers

void LTVPrediction::OnImpression(double revenue) {
  if (!params_.Enabled || !InFirstDay()) return;
  if (!std::isfinite(revenue)) {
    // One bad report must not poison the sum for the rest of the day.
    Log::Warn("Ignoring impression revenue that is not a finite number.", "OnImpression");
    return;
  }
  data_.RevenueSum += revenue;
  Log::Debug("Current Revenue Sum: " + EventParameter::FormatDouble(data_.RevenueSum),
             "OnImpression");
  // Saved at every impression, so that a restart does not lose the sum RequestD0Range sends.
  SaveData();
}

platform::Routine LTVPrediction::TriggerConversionRoutine() {
  if (!params_.Enabled) co_return;
  co_await platform::WaitForSeconds(static_cast<float>(params_.TriggerDelay));
  // TriggerConversion checks Enabled and the time window again, since either may have changed
  // during the wait. A window that closes during the delay means no request is made.
  TriggerConversion();
}

void LTVPrediction::StartConversionRoutine() {
  if (!params_.Enabled) return;
  // Nothing here cancels a routine already waiting. With a delay of 10 seconds, level events at
  // seconds 0 and 4 lead to triggers at about 10 and 14.
  AnalyticsRoutineHost::Start(TriggerConversionRoutine());
}

void LTVPrediction::TriggerConversion() {
  if (!params_.Enabled) return;
  // The three prediction types share one request, and the chosen type is not sent with it. A
  // configured number that matches no case does nothing.
  switch (params_.ConversionType) {
    case ConversionTypeConfig::PredictionD30:
    case ConversionTypeConfig::PredictionD07:
    case ConversionTypeConfig::PredictionD03:
      if (InFirstNSeconds()) RequestPrediction();
      return;
    case ConversionTypeConfig::ActualD0:
      if (InFirstDay()) RequestD0Range();
      return;
    default:
      return;
  }
}

void LTVPrediction::TriggerOnPause() {
  if (!params_.Enabled) return;
  // With the pause trigger, the pause starts a request and its answer handler calls
  // UpdateConversionValue. With any other trigger, answers were gathered earlier and the pause is
  // the moment to use them.
  if (params_.Trigger == TriggerConfig::Pause) {
    TriggerConversion();
  } else {
    UpdateConversionValue();
  }
}

// ---- requests and answers

void LTVPrediction::RequestPrediction() {
  LTVPredictionRequest request;
  if (auto user = CurrentUser()) request.UserId = user->userId;
  request.BundleId = platform::Application::identifier();
  RequestRunner* runner = RequestRunner::Instance();
  // A missing runner is treated like a failed request, so the fallback in OnPredictionReceived
  // still runs. That fallback meets the same missing runner and ends in OnD0RangeError, so there
  // is no loop.
  if (!runner) {
    OnPredictionError(RequestError{});
    return;
  }
  runner->Post<LTVPredictionRequest, LTVPredictionResponse>(
      RequestType::LtvRange, request, false,
      [this](std::optional<LTVPredictionResponse> response) {
        // A completed request with an empty answer also counts as an error.
        if (response) {
          OnPredictionReceived(*response);
        } else {
          OnPredictionError(RequestError{});
        }
      },
      [this](RequestError error) { OnPredictionError(error); });
}

void LTVPrediction::RequestD0Range() {
  D0RangeRequest request;
  if (auto user = CurrentUser()) request.UserId = user->userId;
  request.BundleId = platform::Application::identifier();
  request.RevenueSum = data_.RevenueSum;
  RequestRunner* runner = RequestRunner::Instance();
  if (!runner) {
    OnD0RangeError(RequestError{});
    return;
  }
  runner->Post<D0RangeRequest, LTVPredictionResponse>(
      RequestType::D0Range, request, false,
      [this](std::optional<LTVPredictionResponse> response) {
        if (response) {
          OnD0RangeReceived(*response);
        } else {
          OnD0RangeError(RequestError{});
        }
      },
      [this](RequestError error) { OnD0RangeError(error); });
}

void LTVPrediction::OnPredictionReceived(const LTVPredictionResponse& response) {
  if (!params_.Enabled) return;
  Log::Debug("Received Prediction", "OnPredictionReceived");
  Log::Debug(WireJson(response).dump(-1, ' ', false, WireJson::error_handler_t::replace),
             "OnPredictionReceived");
  // Any code but Success takes the fallback: the prediction is neither stored nor sent as an
  // event, and a D0 range is requested instead.
  if (response.ErrorCode != static_cast<int32_t>(PredictionErrorCode::Success)) {
    Log::Warn("Received error: " + PredictionErrorCodeName(response.ErrorCode),
              "OnPredictionReceived");
    RequestD0Range();
    return;
  }
  SendEvent(std::make_shared<PredictionEvent>(response, static_cast<int32_t>(params_.Trigger)));
  data_.Predictions.push_back(response);
  SaveData();
  // Under the pause trigger the answer is used at once; otherwise it waits in the list for the
  // next TriggerOnPause.
  if (params_.Trigger == TriggerConfig::Pause) UpdateConversionValue();
}

// Wraps the failure in an answer marked HttpError, so that transport failures and server-reported
// errors share one fallback path.
void LTVPrediction::OnPredictionError(const RequestError&) {
  LTVPredictionResponse failed;
  failed.ErrorCode = static_cast<int32_t>(PredictionErrorCode::HttpError);
  OnPredictionReceived(failed);
}

void LTVPrediction::OnD0RangeReceived(const LTVPredictionResponse& response) {
  if (!params_.Enabled) return;
  SendEvent(std::make_shared<D0RangeEvent>(response, static_cast<int32_t>(params_.Trigger)));
  data_.D0Ranges.push_back(response);
  SaveData();
  if (params_.Trigger == TriggerConfig::Pause) UpdateConversionValue();
}

// The fallback ends here: nothing is stored or retried, and a new request needs another trigger.
void LTVPrediction::OnD0RangeError(const RequestError&) {
  if (!params_.Enabled) return;
  Log::Debug("Received D0 Conversion value request error.", "OnD0RangeError");
}

// ---- consumption

void LTVPrediction::UpdateConversionValue() {
  // Works in two stages: a stored prediction during the first N seconds, then a D0 range during
  // the first day if no prediction has been used.
  if (!params_.Enabled) return;
  static constexpr const char* kTag = "UpdateConversionValue";
  const bool inFirstNSeconds = InFirstNSeconds();
  const bool inFirstDay = InFirstDay();
  Log::Debug(std::string("InFirstNSeconds: ") + TrueFalse(inFirstNSeconds), kTag);
  Log::Debug(std::string("InFirstDay: ") + TrueFalse(inFirstDay), kTag);
  const int32_t trigger = static_cast<int32_t>(params_.Trigger);

  if (inFirstNSeconds) {
    if (const LTVPredictionResponse* latest = LatestPrediction(data_.Predictions)) {
      const LTVPredictionResponse prediction = *latest;  // the list is cleared below
      const std::optional<LTVPredictionResponse> previous = data_.LatestConsumedConversionValue;
      ConversionValueAcknowledgeItem item = ConversionValueAcknowledgeItem::From(prediction);
      // The consumed value may only rise. With 12 consumed before, a new 12 is reported as
      // NotConsumed with timestamp "0", while 13 is reported as Success and becomes the new mark.
      if (previous && previous->ConversionValue >= prediction.ConversionValue) {
        Log::Debug(
            "This conversion value does not apply because latest consumed Prediction was higher",
            kTag);
        item.ConsumeResult = ConsumeErrorCode::NotConsumed;
        item.ConsumeTimestamp = "0";
        SendEvent(std::make_shared<ConversionValueConsumeEvent>(item, previous, trigger));
      } else {
        Log::Debug(
            "Will be applying this prediction because it is greater than the latest prediction "
            "or there were no predictions before",
            kTag);
        item.ConsumeResult = ConsumeErrorCode::Success;
        item.ConsumeTimestamp = std::to_string(AnalyticsClock::NowMs());
        SendEvent(std::make_shared<ConversionValueConsumeEvent>(item, previous, trigger));
        data_.LatestConsumedConversionValue = prediction;
      }
      data_.Predictions.clear();
      // Set for a rejected prediction too, so the D0 stage below is skipped from then on. Clearing
      // the list keeps the same prediction from being reported twice.
      data_.UsedPredictionInFirstHour = true;
      SaveData();
    } else {
      Log::Warn(
          "Latest prediction was null. Predictions: " + std::to_string(data_.Predictions.size()),
          kTag);
    }
  }

  // Also reached within the first N seconds when no prediction was found.
  if (!data_.UsedPredictionInFirstHour && inFirstDay) {
    Log::Debug("Prediction was not consumed. Using D0 revenue", kTag);
    const LTVPredictionResponse* latest = LatestD0Range(data_.D0Ranges);
    if (!latest) {
      Log::Debug("No D0 conversion value found. Nothing else to do.", kTag);
      return;
    }
    // Copied because D0Ranges is cleared before the value is stored as the latest consumed one.
    const LTVPredictionResponse range = *latest;
    const std::optional<LTVPredictionResponse> previous = data_.LatestConsumedConversionValue;
    // Unlike a rejected prediction, a range that is not higher sends no event and stays in the
    // list, so a later call can compare it again.
    if (previous && previous->ConversionValue >= range.ConversionValue) {
      Log::Debug(
          "This conversion value does not apply because latest consumed D0 Conversion Value was "
          "higher",
          kTag);
      return;
    }
    ConversionValueAcknowledgeItem item = ConversionValueAcknowledgeItem::From(range);
    item.ConsumeResult = ConsumeErrorCode::Success;
    item.ConsumeTimestamp = std::to_string(AnalyticsClock::NowMs());
    SendEvent(std::make_shared<ConversionValueConsumeEvent>(item, previous, trigger));
    data_.Predictions.clear();
    data_.D0Ranges.clear();
    // UsedPredictionInFirstHour stays unset here, so a higher range arriving later in the first
    // day can still replace this one.
    data_.LatestConsumedConversionValue = range;
    SaveData();
  }
}

}  // namespace rix
