#pragma once
// This platform's native ad waterfall ("com.mopub.waterstep.WaterstepConfig" on Android). It
// takes the stepback configuration as JSON text through init(), and the mediation layer tells it
// how each waterfall attempt went; it turns those into the four reports the SDK's facade reads
// (line item filled / failed / expired, ad load), each a JSON text raised on its event. Every call
// and report is appended as a JSON line to "native_waterfall.jsonl" in the data folder.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/engine/event.h"

namespace platform {

// One attempt of the waterfall as the mediation layer saw it.
struct WaterfallAttempt {
  std::string adType;  // "BANNER", "INTERSTITIAL" or "REWARDED_VIDEO"
  std::string network;
  std::string line;  // line item name
  std::string currentFloor;
  std::string previousFloor;
  int32_t fillIndex = 0;
  int32_t previousFillIndex = 0;
  int64_t durationMs = 0;
};

class NativeWaterfall {
 public:
  NativeWaterfall();
  // The process-wide component; main thread only.
  static NativeWaterfall& DefaultInstance();

  // Applies a configuration. Text that is not a JSON object is logged and leaves the previous
  // configuration in force.
  void init(const std::string& configJson, bool enableLogging);
  bool IsInitialized() const { return initialized_; }
  bool LoggingEnabled() const { return logging_; }
  const nlohmann::json& Config() const { return config_; }
  // The configuration text as init() received it.
  const std::string& ConfigText() const { return configText_; }
  // The configuration's step-back for an ad type ("banner_stepback", ...); 0 when unset.
  int32_t StepbackFor(const std::string& adType) const;

  // Each raises one report with the configuration's step-back and limited-tracking flag.
  void ReportLineItem(bool filled, const WaterfallAttempt& attempt);
  void ReportAdLoad(const WaterfallAttempt& attempt);  // duration as "total_duration"
  void ReportExpired(const WaterfallAttempt& attempt);

  // The reports, as JSON texts.
  Event<const std::string&> LineItemFilled;
  Event<const std::string&> LineItemFailed;
  Event<const std::string&> LineItemExpired;
  Event<const std::string&> AdLoaded;

  // JSON lines file; empty = "native_waterfall.jsonl" in Application::persistentDataPath().
  void SetRecordPath(std::string path) { recordPath_ = std::move(path); }
  std::string RecordPath() const;

 private:
  nlohmann::json Report(const WaterfallAttempt& attempt, const char* durationName) const;
  void Record(const nlohmann::json& line) const;

  nlohmann::json config_ = nlohmann::json::object();
  std::string configText_;
  bool initialized_ = false;
  bool logging_ = false;
  std::string recordPath_;
};

}  // namespace platform
