/*
 * Holds the table of service paths and builds the answer each one gives by default. An entry found
 * by FindServicePath drives both later steps: CheckShape compares a parsed body with the entry's
 * member list, and DefaultReply picks an answer by the entry's path. The table is built once and
 * then only read, so the three share no changing state. Replies are fixed JSON except for the
 * clock, the cross-promotion list and the LTV answers, which take values from the request.
 */
#include "tools/backend/services.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "tools/backend/cross_promo.h"

namespace backend {

namespace {

using nlohmann::json;

// Shared by both consent paths. It is filled during static initialisation, and MakePaths copies it
// on the first ServicePaths call, so that call has to come after this file's statics are set up.
const std::vector<std::string> kConsentMembers = {"idfa",      "bundle_id",    "locale",
                                                  "os",        "app_version",  "sdk_version",
                                                  "device_id", "gdpr_version", "kel_id"};

// Takes the list by value, so the shared list passed in stays as it was and only the copy gains
// the extra member.
std::vector<std::string> With(std::vector<std::string> members, std::string extra) {
  members.push_back(std::move(extra));
  return members;
}

// Each path here needs a matching branch in DefaultReply; an entry without one is answered with an
// empty object. An empty member list means that CheckShape accepts any JSON object.
std::vector<ServicePath> MakePaths() {
  return {
      {"/consent/c", "GDPRGetConsent", BodyTransport::Form, kConsentMembers},
      {"/consent/s", "GDPRSetConsent", BodyTransport::Form, With(kConsentMembers, "ac")},
      {"/config/v1",
       "GetGameConfig",
       BodyTransport::Raw,
       {"advertising_id", "app_bundle_id", "os", "build_number", "app_bundle_version",
        "sdk_version", "device_id", "game_id", "user_id"}},
      {"/analytics/v3",
       "Analytics",
       BodyTransport::Raw,
       {"event_id", "event_timestamp", "event_type", "user_id"}},
      // The identity service has no request record of its own: any object will do.
      {"/geo", "IdentityGeoLocation", BodyTransport::Form, {}},
      {"/crosspromo",
       "CrossPromo",
       BodyTransport::Form,
       {"idfa", "bundle_id", "locale", "os", "app_version", "sdk_version", "device_id", "version",
        "kel_id"}},
      {"/config/s/v3",
       "Stepback",
       BodyTransport::Raw,
       {"idfa", "bundle_id", "os", "app_version", "sdk_version", "device_id", "version",
        "config_id"}},
      {"/ltv/v1/p", "LtvRange", BodyTransport::Raw, {"user_id", "bundle_id", "conversion_type"}},
      {"/ltv/v1/d", "D0Range", BodyTransport::Raw, {"user_id", "bundle_id", "revenue_sum"}},
      {"/ga/v1", "Ga", BodyTransport::Raw, {"idfv", "bundle_id", "fot", "a", "os"}},
  };
}

// Gives the fallback for a body that is not an object, a member that is absent and a member of
// another type, so a numeric user_id of 42 yields the fallback, not "42".
std::string TextOr(const json& request, const char* member, std::string fallback) {
  if (request.is_object()) {
    auto it = request.find(member);
    if (it != request.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// Every setting is sent as a string, numbers and lists included: "[30,25,20]" is text that the
// receiver has to parse again, not a JSON array. Keep the quotes when changing a value.
json GameConfigReply() {
  // Values a live game would plausibly get: HTTP analytics, LTV prediction on, a stepback id.
  return {{"data",
           {{"first_interstitial_delay_seconds", "30"},
            {"interstitial_interval_seconds", "45"},
            {"rewarded_grace_seconds", "5"},
            {"stepback_config_id", "7"},
            {"force_log_level", "0"},
            {"log_level", "0"},
            {"use_cross_promotion", "1"},
            {"ltv_conversion_type", "1"},
            {"ltv_trigger", "0"},
            {"ltv_trigger_delay", "2"},
            {"ltv_prediction_first_n_seconds", "3600"},
            {"enable_ltv_prediction", "1"},
            {"line_item_sampling_percentage", "10"},
            {"stepback_sampling_percentage", "0"},
            {"stepback_sampling_config_id", "-1"},
            {"stepback_sampling_reset_in_sessions", "3"},
            {"ad_interval_config_id", "0"},
            {"ad_interval_days_config", "[30,25,20]"},
            {"ad_interval_sessions_config", "[30,25,20]"},
            {"ad_interval_ads_config", "[30,25,20]"},
            {"ad_interval_session_ads_config", "[30,25,20]"},
            {"server_implementation_protocol", "0"}}}};
}

json StepbackReply() {
  // All 35 members, in the record's order.
  json j = json::object();
  // nlohmann::json keeps object keys sorted, so the order of these assignments does not reach the
  // wire. The value types do: flags are booleans, counts are integers, while step sizes and the
  // skip and scan values are strings.
  j["error_code"] = 0;
  j["banner_stepback"] = 1;
  j["interstitial_stepback"] = 2;
  j["rewarded_stepback"] = 2;
  j["banner_stepback_after_scan"] = 0;
  j["interstitial_stepback_after_scan"] = 1;
  j["rewarded_stepback_after_scan"] = 1;
  j["enable_stepback"] = true;
  j["send_firebase_events"] = false;
  j["reset_timer"] = 300;
  j["banner_admob_stepdown"] = "0.05";
  j["interstitial_admob_stepdown"] = "0.5";
  j["rewarded_admob_stepdown"] = "1.0";
  j["banner_admob_stepup"] = "0.1";
  j["interstitial_admob_stepup"] = "1.0";
  j["rewarded_admob_stepup"] = "2.0";
  j["admob_max_placements_count"] = 100;
  j["banner_first_skip"] = "0";
  j["interstitial_first_skip"] = "1";
  j["rewarded_first_skip"] = "1";
  j["banner_first_skip_admob"] = "0";
  j["interstitial_first_skip_admob"] = "0";
  j["rewarded_first_skip_admob"] = "0";
  j["banner_first_scan_general"] = "0";
  j["interstitial_first_scan_general"] = "3";
  j["rewarded_first_scan_general"] = "3";
  j["banner_first_scan_network"] = "0";
  j["interstitial_first_scan_network"] = "2";
  j["rewarded_first_scan_network"] = "2";
  j["is_user_lat"] = false;
  // An explicit array makes the empty list go out as []; a default-constructed json value would go
  // out as null.
  j["banner_lat_restricted_networks"] = json::array();
  j["interstitial_lat_restricted_networks"] = json::array({"facebook"});
  j["rewarded_lat_restricted_networks"] = json::array({"facebook"});
  j["exclude_networks"] = json::array();
  j["ad_timeout"] = 30;
  return j;
}

json ConsentTexts() {
  // Used for two screens below. The bracketed marker is sent as it stands; nothing in this
  // function replaces it.
  const char* title = "[REPLACE_GAME_NAME] respects your privacy";
  json t = json::object();
  t["lang"] = "en";
  t["initial_text_title"] = title;
  t["initial_text_desc"] = "We and our partners use data to show you ads and improve the game.";
  t["initial_text_information"] = "You can change your choice at any time in the settings.";
  t["initial_text_privacy_policy"] = "I have read the Privacy Policy";
  t["initial_text_ads_consent"] = "Show me ads that fit my interests";
  t["initial_text_analytics"] = "Help improve the game with usage data";
  t["initial_text_accept_button"] = "Start playing";
  t["initial_text_tell_more"] = "Tell me more";
  t["learn_more_title"] = title;
  t["learn_more_desc"] = "Here is what we do with your data.";
  t["learn_more_row_2"] = "We measure how the game is played.";
  t["learn_more_row_1"] = "We show ads that fit your interests.";
  t["learn_more_row_3"] = "We never sell your data.";
  t["learn_more_desc_2"] = "Our partners follow the same rules.";
  t["learn_more_accept_button"] = "Got it";
  t["learn_more_privacy_settings"] = "Privacy settings";
  t["partners_title"] = "Our partners";
  t["partners_desc"] = "These companies help us run the game.";
  t["warning_title"] = "Are you sure?";
  t["warning_desc"] = "Without your consent the ads you see will be less relevant.";
  t["warning_accept_button"] = "Back";
  t["warning_confirm"] = "Confirm";
  t["warning_result_title"] = "Your choice is saved";
  t["warning_result_desc"] = "You can change it at any time in the settings.";
  t["warning_result_accept_button"] = "Back";
  t["warning_result_confirm"] = "Continue";
  t["privacy_title"] = "Privacy settings";
  t["privacy_desc_off"] = "You have not agreed to personalised ads.";
  // The escaped quotes belong to link markup carried inside the text, so they must survive any
  // rewording.
  t["privacy_desc"] =
      "You have agreed to personalised ads.\n\n<link=\"withdraw\">Stop sharing my data</link>";
  t["privacy_desc_2"] = "Your request has been sent.";
  t["privacy_desc_button"] = "Save";
  t["privacy_button_first_phase"] = "Withdraw consent";
  t["privacy_button_second_phase"] = "Done";
  t["privacy_row_1"] = "Personalised ads";
  t["privacy_row_2"] = "Analytics";
  t["access_modify_data"] = "Access or modify my data";
  t["delete_my_data"] = "Delete my data";
  t["am_idfa_label"] = "Advertising id";
  t["am_message_label"] = "Message";
  t["am_email_label"] = "E-mail";
  t["am_name_label"] = "Name";
  t["am_save_btn"] = "Send";
  t["am_back_btn"] = "Back";
  t["am_title"] = "Access or modify my data";
  t["am_desc"] = "Tell us what you would like to see or change.";
  t["delete_title"] = "Delete my data";
  t["delete_desc"] =
      "We will delete the data we hold about this device once you send us a request through "
      "our <link=\"/request\">privacy page</link>.";
  t["banner_desc"] = "Thanks for playing! Ads keep this game free.";
  return t;
}

// With dayZero the conversion value is computed from the request's revenue_sum; without it the
// numbers are constants and only the user id and time vary. The request may be null or any other
// JSON type, in which case the user id is empty and the revenue 0.
json LtvReply(const json& request, bool dayZero, long long now) {
  const std::string userId = TextOr(request, "user_id", "");
  json j = json::object();
  if (dayZero) {
    // Stays 0 when revenue_sum is absent or not a number. The membership test comes before the
    // indexing because operator[] on a const json object requires the key to exist.
    double revenue = 0;
    if (request.is_object() && request.contains("revenue_sum") &&
        request["revenue_sum"].is_number())
      revenue = request["revenue_sum"].get<double>();
    // One conversion value step per started cent of first-day revenue, capped at 63 (six bits).
    const int value = std::clamp(static_cast<int>(std::ceil(revenue * 100.0)), 0, 63);
    // Integer division groups the 64 values into ranges 0 to 7. A revenue of 0.125 gives 12.5
    // cents, rounded up to 13, and so range 1; a value of 63 gives range 7.
    j["ltv_range"] = value / 8;
    // Echoes the revenue as received, without the rounding or the cap applied to the conversion
    // value.
    j["ltv_prediction"] = revenue;
    j["model"] = "d0_revenue";
    j["model_version"] = "1";
    j["model_response_time"] = "3ms";
    j["prediction_timestamp"] = "0";
    j["error_code"] = 0;
    j["conversion_value"] = value;
    j["conversion_type"] = 4;
    std::string bits;
    // Walks from bit 5 down to bit 0, so the text has six digits with the highest first: 13
    // becomes "001101".
    for (int b = 5; b >= 0; --b) bits += ((value >> b) & 1) ? '1' : '0';
    j["conversion_value_binary_format"] = bits;
    char range[32];
    std::snprintf(range, sizeof range, "%.2f-%.2f", value / 100.0, (value + 1) / 100.0);
    j["range_format"] = range;
    // The time goes into processed_timestamp here and prediction_timestamp stays "0"; the other
    // branch does the reverse.
    j["processed_timestamp"] = std::to_string(now);
  } else {
    j["ltv_range"] = 3;
    j["ltv_prediction"] = 0.42;
    j["model"] = "ltv_d30";
    j["model_version"] = "2.1";
    j["model_response_time"] = "12ms";
    j["prediction_timestamp"] = std::to_string(now);
    j["error_code"] = 0;
    // Must agree with the binary text two lines below, which is written by hand: 010101 is 16 + 4
    // + 1 = 21.
    j["conversion_value"] = 21;
    j["conversion_type"] = 1;
    j["conversion_value_binary_format"] = "010101";
    j["range_format"] = "0.40-0.45";
    j["processed_timestamp"] = "0";
  }
  j["user_id"] = userId;
  return j;
}

}  // namespace

// The function-local static is built on the first call, and C++ makes that safe when several
// threads arrive together. The vector is not changed afterwards, so pointers to its entries stay
// valid until program exit.
const std::vector<ServicePath>& ServicePaths() {
  static const std::vector<ServicePath> paths = MakePaths();
  return paths;
}

// Compares the whole path, so a trailing slash or a longer path finds nothing. The pointer refers
// to the shared table and must not be freed.
const ServicePath* FindServicePath(std::string_view path) {
  for (const auto& p : ServicePaths())
    if (p.path == path) return &p;
  return nullptr;
}

// Counts fields by jumping from space to space. "a b c d" gives 4 and passes, "a b c" gives 3 and
// fails. An empty value fails at once, because its first field is empty.
bool AgentHeaderOk(std::string_view value) {
  int fields = 0;
  size_t start = 0;
  while (true) {
    const size_t space = value.find(' ', start);
    const size_t end = space == std::string_view::npos ? value.size() : space;
    if (end == start) return false;  // empty field: leading, trailing or double space
    ++fields;
    if (space == std::string_view::npos) break;
    // After a trailing space this equals the length of the value; the next search finds nothing,
    // and the empty-field test then ends the loop.
    start = space + 1;
  }
  return fields == 4;
}

// An empty problem means the body fits. Only the presence of a member counts, so one whose value
// is null or of an unexpected type passes.
ShapeCheck CheckShape(const ServicePath& service, const nlohmann::json& body, bool strict) {
  if (!body.is_object()) return {"body is not a JSON object", true};
  std::string missing;
  for (const auto& m : service.requiredMembers) {
    if (!body.contains(m)) missing += (missing.empty() ? "" : ", ") + m;
  }
  if (missing.empty()) return {};
  // Lists all absent members at once, as in "missing members: os, user_id". The problem is
  // reported even when strict is false; only the reject flag changes.
  return {"missing members: " + missing, strict};
}

// Only the LTV branches look at the request and only the cross-promotion branch uses the base URL,
// so a null request is fine here.
nlohmann::json DefaultReply(const ServicePath& service, const nlohmann::json& request,
                            const std::string& baseUrl) {
  const long long now = NowMs();
  const std::string& p = service.path;
  if (p == "/consent/c")
    return {{"needs_consent", false},
            {"has_consent", false},
            {"ads_consent", true},
            {"text", ConsentTexts()}};
  // Both brace levels are needed: nlohmann reads a list of pairs as an object, while
  // {"acknowledged", true} alone would become a two-element array.
  if (p == "/consent/s") return {{"acknowledged", true}};
  if (p == "/config/v1") return GameConfigReply();
  if (p == "/analytics/v3") return {{"ok", true}};
  if (p == "/geo")
    return {{"continent", "EU"}, {"country", "DE"}, {"region", "BE"}, {"city", "Berlin"}};
  if (p == "/crosspromo") return CrossPromoList().Reply(baseUrl);
  if (p == "/config/s/v3") return StepbackReply();
  if (p == "/ltv/v1/p") return LtvReply(request, false, now);
  if (p == "/ltv/v1/d") return LtvReply(request, true, now);
  if (p == "/ga/v1") return {{"t", std::to_string(now)}};
  return json::object();
}

// Reads the wall clock, which can be set back, so later calls may return smaller values. The store
// orders its rows by id for reading, not by this time.
long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

nlohmann::json DefaultAdFills() {
  // Fixes the fields the three ad kinds share. The double parameters turn a countdown of 5 into
  // the JSON number 5.0, while failures stays an integer.
  auto fill = [](double latency, double revenue, double countdown, const char* placement) {
    return nlohmann::json{{"latency", latency},
                          {"fill_rate", 1.0},
                          {"revenue", revenue},
                          {"failures", 0},
                          {"expiry", 0.0},
                          {"countdown", countdown},
                          {"network", "LocalNetwork"},
                          {"placement", placement}};
  };
  // The seed is a plain number beside the three fill objects, so code that walks the members
  // cannot treat each one as a fill.
  return {{"interstitial", fill(0.5, 0.01, 5, "local-placement")},
          {"rewarded", fill(0.5, 0.02, 15, "local-rewarded")},
          {"banner", fill(0.3, 0.001, 0, "local-banner")},
          {"seed", 1}};
}

}  // namespace backend
