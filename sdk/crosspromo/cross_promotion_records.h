#pragma once
// Wire records of the cross-promotion service: the request body and one promoted game of the reply
// (a JSON array of them). Members are written in the order they are declared here (ToWireText);
// the stored "RIX.CrossPromo" record is a promoted game in the same form.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "sdk/core/wire_json.h"

namespace rix {

struct GetCrossPromotionRequest {
  std::string UserAdvertisingId;  // idfa
  std::string BundleId;           // bundle_id
  std::string Locale;             // locale
  std::string OperatingSystem;    // os
  std::string AppVersion;         // app_version
  std::string SdkVersion;         // sdk_version
  std::string DeviceId;           // device_id
  std::string Version;            // version
  std::string KELId;              // kel_id
};
void to_json(WireJson& j, const GetCrossPromotionRequest& r);
void from_json(const nlohmann::json& j, GetCrossPromotionRequest& r);

// Absent or null texts read as empty; a text member of another type throws. The two members
// nobody reads take any value (a number store id becomes its text, a non-integer format 0).
struct GetCrossPromotionResponse {
  std::string AndroidBundleId;  // android_bundle_id
  std::string AppStoreId;       // app_store_id (not read)
  std::string ButtonText;       // button_text
  int32_t Format = 0;           // format (not read)
  std::string Text;             // text
  std::string Url;              // url: the video's download URL
  std::string ImpressionUrl;    // impression_url
  std::string ClickUrl;         // click_url
  std::string GameId;           // game_id
  std::string GameName;         // game_name
  std::string Creative;         // creative
};
void to_json(WireJson& j, const GetCrossPromotionResponse& r);
void from_json(const nlohmann::json& j, GetCrossPromotionResponse& r);

}  // namespace rix
