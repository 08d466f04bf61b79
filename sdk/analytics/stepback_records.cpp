/*
 * Converts the waterfall's two report records to and from JSON and maps their ad type text to the
 * ad unit enum. Both records go through the same pair of templates for their nine shared members,
 * and each public function then adds the duration under its own name. When writing, the shared
 * step has to run first, because it replaces the whole JSON value.
 */
#include "sdk/analytics/stepback_records.h"

namespace rix {
namespace {

// Null counts as missing, so out keeps what it held; reading into a used record leaves its old
// values in place.
template <class T>
void Take(const nlohmann::json& j, const char* name, T& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return;
  out = it->get<T>();
}

void TakeText(const nlohmann::json& j, const char* name, OptionalText& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return;
  out = it->get<std::string>();
}

// Null keeps the key present, and TakeText reads it back as no text.
void Put(WireJson& j, const char* name, const OptionalText& t) {
  if (t)
    j[name] = *t;
  else
    j[name] = nullptr;
}

template <class R>
void ReadCommon(const nlohmann::json& j, R& r) {
  // find() on a JSON array or number just reports no match, so without this test such a report
  // would pass as one full of defaults.
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "report is not an object", &j);
  TakeText(j, "ad_type", r.AdType);
  Take(j, "stepback", r.Stepback);
  Take(j, "fill_index", r.FillIndex);
  Take(j, "previous_fill_index", r.PreviousFillIndex);
  Take(j, "is_lat", r.IsLat);
  TakeText(j, "network", r.Network);
  TakeText(j, "line", r.LineItemName);
  TakeText(j, "current_floor", r.CurrentFloor);
  TakeText(j, "previous_floor", r.PreviousFloor);
}

template <class R>
void WriteCommon(WireJson& j, const R& r) {
  j = WireJson::object();
  Put(j, "ad_type", r.AdType);
  j["stepback"] = r.Stepback;
  j["fill_index"] = r.FillIndex;
  j["previous_fill_index"] = r.PreviousFillIndex;
  j["is_lat"] = r.IsLat;
  Put(j, "network", r.Network);
  Put(j, "line", r.LineItemName);
  Put(j, "current_floor", r.CurrentFloor);
  Put(j, "previous_floor", r.PreviousFloor);
}

}  // namespace

void to_json(WireJson& j, const StepbackFillEvent& f) {
  WriteCommon(j, f);
  j["duration"] = f.Duration;
}
void from_json(const nlohmann::json& j, StepbackFillEvent& f) {
  ReadCommon(j, f);
  Take(j, "duration", f.Duration);
}
void to_json(WireJson& j, const StepbackAdLoad& f) {
  WriteCommon(j, f);
  j["total_duration"] = f.Duration;
}
void from_json(const nlohmann::json& j, StepbackAdLoad& f) {
  ReadCommon(j, f);
  Take(j, "total_duration", f.Duration);
}

AdUnitType AdUnitTypeFromText(const OptionalText& adType) {
  if (adType == "INTERSTITIAL") return AdUnitType::Interstitial;
  if (adType == "REWARDED_VIDEO") return AdUnitType::Rewarded;
  return AdUnitType::Banner;
}

}  // namespace rix
