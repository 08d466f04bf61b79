#pragma once
// The native waterfall's reports as the analytics events read them: a line-item fill or failure
// and a completed ad load. Both carry the same ten members; only the duration's JSON name differs.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "sdk/analytics/event_base.h"
#include "sdk/core/ad_unit_type.h"
#include "sdk/core/wire_json.h"

namespace rix {

struct StepbackFillEvent {
  OptionalText AdType;            // "ad_type": "BANNER", "INTERSTITIAL", "REWARDED_VIDEO"
  int32_t Stepback = 0;           // "stepback"
  int32_t FillIndex = 0;          // "fill_index"
  int32_t PreviousFillIndex = 0;  // "previous_fill_index"
  bool IsLat = false;             // "is_lat"
  OptionalText Network;           // "network"
  OptionalText LineItemName;      // "line"
  OptionalText CurrentFloor;      // "current_floor"
  OptionalText PreviousFloor;     // "previous_floor"
  int64_t Duration = 0;           // "duration"
};

struct StepbackAdLoad {
  OptionalText AdType;
  int32_t Stepback = 0;
  int32_t FillIndex = 0;
  int32_t PreviousFillIndex = 0;
  bool IsLat = false;
  OptionalText Network;
  OptionalText LineItemName;
  OptionalText CurrentFloor;
  OptionalText PreviousFloor;
  int64_t Duration = 0;  // "total_duration"
};

// Missing members keep their defaults; a member of the wrong type throws nlohmann::json errors.
void to_json(WireJson& j, const StepbackFillEvent& f);
void from_json(const nlohmann::json& j, StepbackFillEvent& f);
void to_json(WireJson& j, const StepbackAdLoad& f);
void from_json(const nlohmann::json& j, StepbackAdLoad& f);

// "BANNER" -> Banner, "INTERSTITIAL" -> Interstitial, "REWARDED_VIDEO" -> Rewarded; any other
// text (or none) -> Banner.
AdUnitType AdUnitTypeFromText(const OptionalText& adType);

// The four values of a cached stepback configuration that an ad-load event reports for its ad
// type. For() takes them from the configuration record (BannerFirstSkip, ... for banners, the
// Interstitial... and Rewarded... members for the others).
struct StepbackLoadTuning {
  std::string FirstSkip;
  std::string FirstScanGeneral;
  std::string FirstScanNetwork;
  int32_t StepbackAfterScan = 0;

  template <class Config>
  static StepbackLoadTuning For(const Config& c, AdUnitType type) {
    switch (type) {
      case AdUnitType::Interstitial:
        return Make(c.InterstitialFirstSkip, c.InterstitialFirstScanGeneral,
                    c.InterstitialFirstScanNetwork, c.InterstitialStepbackAfterScan);
      case AdUnitType::Rewarded:
        return Make(c.RewardedFirstSkip, c.RewardedFirstScanGeneral, c.RewardedFirstScanNetwork,
                    c.RewardedStepbackAfterScan);
      default:
        return Make(c.BannerFirstSkip, c.BannerFirstScanGeneral, c.BannerFirstScanNetwork,
                    c.BannerStepbackAfterScan);
    }
  }

 private:
  template <class A, class B, class C>
  static StepbackLoadTuning Make(const A& skip, const B& general, const C& network,
                                 int32_t afterScan) {
    return {detail::AsText(skip), detail::AsText(general), detail::AsText(network), afterScan};
  }
};

}  // namespace rix
