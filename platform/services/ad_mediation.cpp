/*
 * Converts the ad fill settings and impression records between JSON and their structs. Reading
 * fills starts from the defaults and overwrites just the members that are present with a usable
 * type, logging the others, so a partial document is valid. Impression fields are optional
 * instead: a missing or mistyped one stays empty without a log message, and writing leaves empty
 * ones out.
 */
#include "platform/services/ad_mediation.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/engine/log.h"

namespace platform {

namespace {
void ReadFill(const nlohmann::json& j, const char* name, AdFill& fill) {
  if (!j.contains(name)) return;
  const auto& o = j[name];
  if (!o.is_object()) {
    Debug::LogWarning(std::string("AdMediation: fills member \"") + name + "\" is not an object");
    return;
  }
  // The destination's own type selects the conversion, so one helper serves both the double fields
  // and the integer failure count.
  auto number = [&](const char* key, auto& out) {
    if (!o.contains(key)) return;
    if (o[key].is_number())
      out = o[key].get<std::decay_t<decltype(out)>>();
    else
      Debug::LogWarning(std::string("AdMediation: fill \"") + name + "." + key +
                        "\" is not a number");
  };
  auto text = [&](const char* key, std::string& out) {
    if (!o.contains(key)) return;
    if (o[key].is_string())
      out = o[key].get<std::string>();
    else
      Debug::LogWarning(std::string("AdMediation: fill \"") + name + "." + key + "\" is not text");
  };
  number("latency", fill.latencySeconds);
  number("fill_rate", fill.fillRate);
  number("failures", fill.failures);
  number("expiry", fill.expirySeconds);
  number("countdown", fill.countdownSeconds);
  text("network", fill.networkName);
  text("placement", fill.placementId);
  // Null and absent differ here: null clears the revenue to "not known", while an absent member
  // keeps the default, such as 0.01 for an interstitial.
  if (o.contains("revenue")) {
    if (o["revenue"].is_null())
      fill.revenue.reset();
    else if (o["revenue"].is_number())
      fill.revenue = o["revenue"].get<double>();
    else
      Debug::LogWarning(std::string("AdMediation: fill \"") + name + ".revenue\" is not a number");
  }
}

std::optional<std::string> OptText(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

AdFills AdFills::FromJson(const nlohmann::json& json) {
  AdFills fills;
  if (!json.is_object()) {
    Debug::LogWarning("AdMediation: fills are not a JSON object; defaults used");
    return fills;
  }
  ReadFill(json, "interstitial", fills.interstitial);
  ReadFill(json, "rewarded", fills.rewarded);
  ReadFill(json, "banner", fills.banner);
  if (json.contains("seed")) {
    // A non-negative integer built in code is "signed" to the JSON library; accept it too.
    const auto& seed = json["seed"];
    // The type is tested before any conversion, and the range before narrowing to 32 bits:
    // 4294967295 is accepted, while -1 and 4294967296 are logged and leave the seed at 1.
    if (seed.is_number_integer() && seed.get<int64_t>() >= 0 &&
        seed.get<int64_t>() <= static_cast<int64_t>(UINT32_MAX))
      fills.seed = seed.get<uint32_t>();
    else
      Debug::LogWarning("AdMediation: fills \"seed\" is not an unsigned number");
  }
  return fills;
}

ImpressionData ImpressionData::FromJson(const std::string& text) {
  ImpressionData d;
  d.JsonRepresentation = text;
  // With exceptions turned off, malformed text parses to a discarded value, which is not an object
  // and so takes the same early return as valid JSON of another kind.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return d;
  d.AdUnitId = OptText(j, "adunit_id");
  d.AdUnitName = OptText(j, "adunit_name");
  d.AdUnitFormat = OptText(j, "adunit_format");
  d.Currency = OptText(j, "currency");
  d.NetworkName = OptText(j, "network_name");
  d.NetworkPlacementId = OptText(j, "network_placement_id");
  if (auto it = j.find("publisher_revenue"); it != j.end() && it->is_number())
    d.PublisherRevenue = it->get<double>();
  return d;
}

// Builds the text from the fields alone; JsonRepresentation is neither used nor updated.
std::string ImpressionData::ToJson() const {
  nlohmann::json j = nlohmann::json::object();
  auto put = [&](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  put("adunit_id", AdUnitId);
  put("adunit_name", AdUnitName);
  put("adunit_format", AdUnitFormat);
  put("currency", Currency);
  put("network_name", NetworkName);
  put("network_placement_id", NetworkPlacementId);
  if (PublisherRevenue) j["publisher_revenue"] = *PublisherRevenue;
  return j.dump();
}

}  // namespace platform
