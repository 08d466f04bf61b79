#pragma once
// Wire records of the configuration endpoint, with their JSON names.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sdk/core/wire_json.h"

namespace rix {

// Body of the configuration request.
struct ConfigRequest {
  std::string AdvertisingId;  // advertising_id
  std::string BundleId;       // app_bundle_id
  std::string Os;             // os
  std::string BuildNumber;    // build_number
  std::string BundleVersion;  // app_bundle_version
  std::string SdkVersion;     // sdk_version
  std::string DeviceId;       // device_id
  std::string GameId;         // game_id
  std::string UserId;         // user_id
};
void to_json(WireJson& j, const ConfigRequest& r);
void from_json(const nlohmann::json& j, ConfigRequest& r);

// Reply of the configuration endpoint: {"data": {key: text}}. A reply without "data" (or with
// null) has no map. Numbers are taken as their text, a boolean as "1" / "0" (what GetBoolValue
// reads as true / false), a null value as "".
struct ConfigResponse {
  std::optional<std::map<std::string, std::string>> Data;
};
void to_json(WireJson& j, const ConfigResponse& r);
void from_json(const nlohmann::json& j, ConfigResponse& r);

}  // namespace rix
