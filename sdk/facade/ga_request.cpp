/*
 * Builds the "GA" request and converts it and its answer to and from JSON. Both readers start from
 * a fresh record, so a reused object keeps nothing from an earlier read.
 */
#include "sdk/facade/ga_request.h"

#include <chrono>

#include "platform/engine/application.h"

namespace rix {

GARequest GARequest::Make(const std::string& advertisingId) {
  GARequest r;
  r.Idfv = platform::SystemInfo::deviceUniqueIdentifier();
  r.BundleId = platform::Application::identifier();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Milliseconds since the Unix epoch, sent as text rather than as a JSON number.
  r.Fot = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  r.AdvertisingId = advertisingId;
  return r;
}

void to_json(WireJson& j, const GARequest& r) {
  j = WireJson{{"idfv", r.Idfv},
               {"bundle_id", r.BundleId},
               {"fot", r.Fot},
               {"a", r.AdvertisingId},
               {"os", r.Os}};
}

void from_json(const nlohmann::json& j, GARequest& r) {
  r = GARequest{};
  auto text = [&](const char* name, std::string& out) {
    // Absent and null members keep their defaults, so a missing "os" still reads as "android"; a
    // member that is not text throws.
    if (auto it = j.find(name); it != j.end() && !it->is_null()) out = it->get<std::string>();
  };
  text("idfv", r.Idfv);
  text("bundle_id", r.BundleId);
  text("fot", r.Fot);
  text("a", r.AdvertisingId);
  text("os", r.Os);
}

void to_json(WireJson& j, const GAResponse& r) {
  j = WireJson{{"t", r.Timestamp}};
}

void from_json(const nlohmann::json& j, GAResponse& r) {
  r = GAResponse{};
  if (auto it = j.find("t"); it != j.end() && !it->is_null()) r.Timestamp = it->get<std::string>();
}

}  // namespace rix
