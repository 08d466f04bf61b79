#pragma once
// The "GA" call's records: what the facade posts once the game configuration has been fetched,
// and the answer it receives (and does not read).
#include <nlohmann/json.hpp>
#include <string>

#include "sdk/core/wire_json.h"

namespace rix {

struct GARequest {
  std::string Idfv;            // "idfv": the device's unique identifier
  std::string BundleId;        // "bundle_id"
  std::string Fot;             // "fot": UTC Unix milliseconds as decimal text
  std::string AdvertisingId;   // "a"
  std::string Os = "android";  // "os"

  // Filled from the device, the app identity and the clock.
  static GARequest Make(const std::string& advertisingId);
};
void to_json(WireJson& j, const GARequest& r);
void from_json(const nlohmann::json& j, GARequest& r);

struct GAResponse {
  std::string Timestamp;  // "t"
};
void to_json(WireJson& j, const GAResponse& r);
// A missing "t" reads as ""; a "t" that is not text throws.
void from_json(const nlohmann::json& j, GAResponse& r);

}  // namespace rix
