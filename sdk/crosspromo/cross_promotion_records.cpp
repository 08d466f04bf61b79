/*
 * Converts the cross-promotion request and a promoted game between structs and JSON. Writing fills
 * a WireJson from one list per record; reading goes through two helpers, one insisting on an
 * object and one turning a member into text. The writer and reader of a record must use the same
 * member names, because a game stored after a reply is read back from that text at a later start.
 */
#include "sdk/crosspromo/cross_promotion_records.h"

#include <stdexcept>

namespace rix {

using nlohmann::json;

void to_json(WireJson& j, const GetCrossPromotionRequest& r) {
  j = WireJson{
      {"idfa", r.UserAdvertisingId}, {"bundle_id", r.BundleId},     {"locale", r.Locale},
      {"os", r.OperatingSystem},     {"app_version", r.AppVersion}, {"sdk_version", r.SdkVersion},
      {"device_id", r.DeviceId},     {"version", r.Version},        {"kel_id", r.KELId}};
}

void to_json(WireJson& j, const GetCrossPromotionResponse& r) {
  j = WireJson{{"android_bundle_id", r.AndroidBundleId},
               {"app_store_id", r.AppStoreId},
               {"button_text", r.ButtonText},
               {"format", r.Format},
               {"text", r.Text},
               {"url", r.Url},
               {"impression_url", r.ImpressionUrl},
               {"click_url", r.ClickUrl},
               {"game_id", r.GameId},
               {"game_name", r.GameName},
               {"creative", r.Creative}};
}

namespace {

// Absent and null give the same empty string, so a caller cannot tell them apart. A number such as
// 7 under "game_id" throws with the member's name in the message, which rejects the whole record.
std::string TextOf(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string())
    throw std::invalid_argument(std::string("cross promotion member \"") + name + "\" is not text");
  return it->get<std::string>();
}

// find() on an array or a string just returns end(), so without this check such input would pass
// as a record with empty members.
void RequireObject(const json& j) {
  if (!j.is_object()) throw std::invalid_argument("cross promotion record is not a JSON object");
}

}  // namespace

void from_json(const json& j, GetCrossPromotionRequest& r) {
  RequireObject(j);
  r.UserAdvertisingId = TextOf(j, "idfa");
  r.BundleId = TextOf(j, "bundle_id");
  r.Locale = TextOf(j, "locale");
  r.OperatingSystem = TextOf(j, "os");
  r.AppVersion = TextOf(j, "app_version");
  r.SdkVersion = TextOf(j, "sdk_version");
  r.DeviceId = TextOf(j, "device_id");
  r.Version = TextOf(j, "version");
  r.KELId = TextOf(j, "kel_id");
}

// Members are assigned one after another, so a throw midway leaves r partly filled and the caller
// has to drop it.
void from_json(const json& j, GetCrossPromotionResponse& r) {
  RequireObject(j);
  r.AndroidBundleId = TextOf(j, "android_bundle_id");
  // The two members nobody reads never fail a reply, whatever their type.
  auto store = j.find("app_store_id");
  // A string is taken through get(), since dump() would put quotes around it; the number 123 has
  // no such issue and becomes "123".
  r.AppStoreId = store == j.end() || store->is_null() ? std::string()
                 : store->is_string()                 ? store->get<std::string>()
                                                      : store->dump();
  r.ButtonText = TextOf(j, "button_text");
  auto f = j.find("format");
  // 2.5 and "3" both give 0 here, while 3 gives 3.
  r.Format = f != j.end() && f->is_number_integer() ? f->get<int32_t>() : 0;
  r.Text = TextOf(j, "text");
  r.Url = TextOf(j, "url");
  r.ImpressionUrl = TextOf(j, "impression_url");
  r.ClickUrl = TextOf(j, "click_url");
  r.GameId = TextOf(j, "game_id");
  r.GameName = TextOf(j, "game_name");
  r.Creative = TextOf(j, "creative");
}

}  // namespace rix
