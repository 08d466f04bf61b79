#pragma once
// LTVPrediction: sums the user's first-day ad revenue, asks the LTV service for a predicted range
// (inside the first N seconds of the user's life) or for the actual day-0 range (inside the first
// day), keeps the answers, and at pause consumes the best one: the consumed conversion value never
// decreases, and once a prediction was looked at in the first window the day-0 path closes.
// Every answer is reported as a PredictionEvent or D0RangeEvent, every consumption (or refusal) as
// a ConversionValueConsumeEvent, through the analytics manager's sender.
//
// Time windows are measured from the analytics user record's first touch with AnalyticsClock, so
// tests move time by installing a clock. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/engine/event.h"
#include "platform/engine/routine.h"
#include "sdk/core/singleton.h"
#include "sdk/ltv/ltv_records.h"
#include "sdk/net/errors.h"

namespace rix {

// Read once by Init from the remote game configuration; these class defaults only hold before.
struct InitParams {
  TriggerConfig Trigger = TriggerConfig::LevelEvent;  // "ltv_trigger"
  ConversionTypeConfig ConversionType =
      ConversionTypeConfig::PredictionD30;  // "ltv_conversion_type"
  int32_t TriggerDelay = 0;                 // "ltv_trigger_delay", seconds
  int32_t FirstNSeconds = 3600;             // "ltv_prediction_first_n_seconds"
  bool Enabled = false;                     // "enable_ltv_prediction"
};

class LTVPrediction : public AutoSingleton<LTVPrediction> {
 public:
  static constexpr int64_t kFirstDaySeconds = 86400;

  // Reads InitParams; when enabled, loads the stored state (a new state when it is absent or
  // unreadable). When disabled nothing is loaded and every operation but GetTriggerConfig()
  // returns at once. Calling it again starts over from the store.
  void Init();

  // Every ad impression, any type, with its revenue (0 when none is known). Summed inside the
  // first day only.
  void OnImpression(double revenue);

  // The delayed trigger: waits TriggerDelay seconds of scaled time, then TriggerConversion().
  // The caller runs it on the facade's component.
  platform::Routine TriggerConversionRoutine();
  // Starts TriggerConversionRoutine() on the SDK's routine host (the facade's component when it
  // provides one). Does nothing when disabled.
  void StartConversionRoutine();

  // Requests a prediction or the day-0 range, by conversion type and time window.
  void TriggerConversion();
  // The app is about to go to the background.
  void TriggerOnPause();
  // Chooses between the stored answers and consumes the best one.
  void UpdateConversionValue();

  // The configured trigger; LevelEvent before Init.
  TriggerConfig GetTriggerConfig() const { return params_.Trigger; }

  // False without a user record or while disabled.
  bool InFirstNSeconds() const;
  bool InFirstDay() const;

  const InitParams& Params() const { return params_; }
  // The state in memory (what the last save wrote).
  const ConversionValueData& Data() const { return data_; }
  bool IsEnabled() const { return params_.Enabled; }

 private:
  friend class AutoSingleton<LTVPrediction>;
  LTVPrediction() = default;

  void LoadData();
  void SaveData();
  // Seconds since the user's first touch (whole seconds, toward zero); none without a record.
  std::optional<int64_t> SecondsSinceFirstTouch() const;

  void RequestPrediction();
  void RequestD0Range();
  void OnPredictionReceived(const LTVPredictionResponse& response);
  void OnPredictionError(const RequestError& error);
  void OnD0RangeReceived(const LTVPredictionResponse& response);
  void OnD0RangeError(const RequestError& error);

  InitParams params_;
  ConversionValueData data_;
  platform::EventToken levelEventToken_;
};

}  // namespace rix
