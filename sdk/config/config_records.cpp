/*
 * Turns the configuration request into JSON and the endpoint's reply into a flat map of texts, and
 * back. The reply reader brings scalar values to text so that the configuration getters can parse
 * them in one way, and it rejects a reply of another shape by throwing.
 */
#include "sdk/config/config_records.h"

#include <stdexcept>
#include <utility>

namespace rix {

using nlohmann::json;

void to_json(WireJson& j, const ConfigRequest& r) {
  j = WireJson{{"advertising_id", r.AdvertisingId},
               {"app_bundle_id", r.BundleId},
               {"os", r.Os},
               {"build_number", r.BuildNumber},
               {"app_bundle_version", r.BundleVersion},
               {"sdk_version", r.SdkVersion},
               {"device_id", r.DeviceId},
               {"game_id", r.GameId},
               {"user_id", r.UserId}};
}

void from_json(const json& j, ConfigRequest& r) {
  // A missing or null member becomes an empty string and overwrites what the record held.
  auto text = [&j](const char* name) {
    auto it = j.find(name);
    return it == j.end() || it->is_null() ? std::string() : it->get<std::string>();
  };
  r.AdvertisingId = text("advertising_id");
  r.BundleId = text("app_bundle_id");
  r.Os = text("os");
  r.BuildNumber = text("build_number");
  r.BundleVersion = text("app_bundle_version");
  r.SdkVersion = text("sdk_version");
  r.DeviceId = text("device_id");
  r.GameId = text("game_id");
  r.UserId = text("user_id");
}

void to_json(WireJson& j, const ConfigResponse& r) {
  j = WireJson::object();
  j["data"] = r.Data ? WireJson(*r.Data) : WireJson(nullptr);
}

void from_json(const json& j, ConfigResponse& r) {
  if (!j.is_object()) throw std::invalid_argument("configuration reply is not a JSON object");
  r.Data.reset();
  auto it = j.find("data");
  if (it == j.end() || it->is_null()) return;
  if (!it->is_object()) throw std::invalid_argument("configuration \"data\" is not an object");
  // Filled aside and moved in at the end, so a bad value leaves Data empty, never half filled.
  std::map<std::string, std::string> data;
  for (auto v = it->begin(); v != it->end(); ++v) {
    // The number 30 becomes "30" and the text "[30]" passes unchanged, but a real array [30]
    // throws and fails the whole reply.
    if (v->is_string())
      data[v.key()] = v->get<std::string>();
    else if (v->is_boolean())
      data[v.key()] = v->get<bool>() ? "1" : "0";  // the text the bool readers take as true
    else if (v->is_number())
      data[v.key()] = v->dump();
    else if (v->is_null())
      data[v.key()] = "";
    else
      throw std::invalid_argument("configuration value of \"" + v.key() + "\" is not text");
  }
  r.Data = std::move(data);
}

}  // namespace rix
