// Every request body as the backend decrypts it, and the stored consent texts, keep their members
// in the records' declared order: a publisher's server reads them by position as well as by name.
// One start-up chain through consent and stepback produces every body.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/storage/preference_store.h"
#include "sdk/consent/gdpr.h"
#include "sdk/core/constants.h"
#include "tests/sdk/facade/facade_env.h"

namespace {

using Keys = std::vector<std::string>;
using nlohmann::ordered_json;

// Returns member names in document order. This works only on ordered_json: plain nlohmann::json
// sorts its members by name, so it would report the same order whatever the text said.
Keys KeysOf(const ordered_json& j) {
  Keys keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Consent texts whose every member is filled, so the stored record holds them all.
nlohmann::json FullTexts() {
  // A plain json object is sorted by name, so the reply hands the texts over alphabetically. The
  // declared order checked at the end therefore has to come from the SDK's own record, not from an
  // echo of the reply.
  nlohmann::json texts = nlohmann::json::object();
// The macro is applied to each field in the SDK's own list, so a newly declared text is filled
// without touching this function. A field called lang becomes the member "lang" with the value
// "text of lang".
#define RIX_TEXT(name) texts[#name] = std::string("text of ") + #name;
  RIX_GDPR_TEXT_FIELDS(RIX_TEXT)
#undef RIX_TEXT
  return texts;
}

// Expected order of the stored texts. It is deliberately not sorted or regrouped: learn_more_row_2
// stands before learn_more_row_1, for example, and tidying that up would make the comparison fail.
const Keys kGdprTexts = {"lang",
                         "initial_text_title",
                         "initial_text_desc",
                         "initial_text_information",
                         "initial_text_privacy_policy",
                         "initial_text_ads_consent",
                         "initial_text_analytics",
                         "initial_text_accept_button",
                         "initial_text_tell_more",
                         "learn_more_title",
                         "learn_more_desc",
                         "learn_more_row_2",
                         "learn_more_row_1",
                         "learn_more_row_3",
                         "learn_more_desc_2",
                         "learn_more_accept_button",
                         "learn_more_privacy_settings",
                         "partners_title",
                         "partners_desc",
                         "warning_title",
                         "warning_desc",
                         "warning_accept_button",
                         "warning_confirm",
                         "warning_result_title",
                         "warning_result_desc",
                         "warning_result_accept_button",
                         "warning_result_confirm",
                         "privacy_title",
                         "privacy_desc_off",
                         "privacy_desc",
                         "privacy_desc_2",
                         "privacy_desc_button",
                         "privacy_button_first_phase",
                         "privacy_button_second_phase",
                         "privacy_row_1",
                         "privacy_row_2",
                         "access_modify_data",
                         "delete_my_data",
                         "am_idfa_label",
                         "am_message_label",
                         "am_email_label",
                         "am_name_label",
                         "am_save_btn",
                         "am_back_btn",
                         "am_title",
                         "am_desc",
                         "delete_title",
                         "delete_desc",
                         "banner_desc"};

class WireOrderTest : public facadetest::FacadeTest {};

TEST_F(WireOrderTest, BodiesAndStoredTextsKeepTheDeclaredOrder) {
  // Both replies are registered before the chain runs, so they are in place when it asks for its
  // configuration and for the consent state.
  backend::ReplyRule config;
  config.json = nlohmann::json{{"data", {{"stepback_config_id", "4"}}}};
  server().SetReply("/config/v1", config);
  backend::ReplyRule consent;
  consent.json =
      nlohmann::json{{"needs_consent", true}, {"has_consent", false}, {"text", FullTexts()}};
  server().SetReply("/consent/c", consent);
  Place();
  // The consent reply says that consent is needed and not yet given, so the chain stops with the
  // question pending. It has to be pending before the answer is given, and that answer leads to
  // the /consent/s body.
  ASSERT_TRUE(RunUntil([] { return rix::GDPR::Instance().IsPending(); }));
  rix::GDPR::Instance().GiveConsent(true);
  ASSERT_TRUE(RunChain());
  // The loop below reads the recorded requests without waiting. The bodies that may trail behind
  // the chain must therefore have arrived by now.
  ASSERT_TRUE(RunUntil([&] { return !Requests("/consent/s").empty(); }));
  ASSERT_TRUE(WaitForEvent("session_start"));

  const Keys base = {"idfa",        "bundle_id", "locale",       "os",    "app_version",
                     "sdk_version", "device_id", "gdpr_version", "kel_id"};
  // Answering the consent question sends the same members as asking for it, with one more at the
  // very end.
  Keys set = base;
  set.push_back("ac");
  // One expected member order: the request path to look at, optionally a nested object inside its
  // body, and the names in sequence.
  struct Case {
    const char* name;
    const char* path;
    const char* member;  // a nested object of the body; null: the body itself
    Keys expected;
  } cases[] = {
      {"ConfigRequest",
       "/config/v1",
       nullptr,
       {"advertising_id", "app_bundle_id", "os", "build_number", "app_bundle_version",
        "sdk_version", "device_id", "game_id", "user_id"}},
      {"GARequest", "/ga/v1", nullptr, {"idfv", "bundle_id", "fot", "a", "os"}},
      {"GetConsentRequest", "/consent/c", nullptr, base},
      {"SetConsentRequest", "/consent/s", nullptr, set},
      {"GetStepbackRequest",
       "/config/s/v3",
       nullptr,
       {"idfa", "bundle_id", "os", "app_version", "sdk_version", "device_id", "version",
        "config_id"}},
      {"event envelope",
       "/analytics/v3",
       nullptr,
       {"event_id", "event_timestamp", "event_type", "user_id", "first_event_timestamp", "device",
        "location", "app_info", "platform", "attribution", "event_data", "user_properties"}},
      {"event device",
       "/analytics/v3",
       "device",
       {"model", "operating_system", "operating_system_version", "language", "device_id",
        "wifi_state", "carrier", "locale", "is_tablet"}},
      {"event attribution",
       "/analytics/v3",
       "attribution",
       {"ad_id", "network", "ad_group", "campaign", "creative", "click_label", "tracker_name",
        "tracker_token"}},
      {"event user_properties",
       "/analytics/v3",
       "user_properties",
       {"session_id", "session_number", "advertising_id", "is_lat", "timezone_offset",
        "free_diskspace", "total_diskspace", "push_notifications_status", "ad_interval_config_id"}},
  };
  // Several cases share the analytics path. Each of them looks up its record again and checks
  // another object of the same event.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = Requests(c.path);
    // Stops the test here, because front() on an empty list would be undefined.
    ASSERT_FALSE(records.empty());
    // The analytics path carries several events; session_start has a known data order too.
    const backend::RequestRecord* record = &records.front();
    // The last matching record wins. Where no body mentions session_start, the first record of the
    // path stays selected.
    for (const auto& r : records)
      if (r.text.find("\"session_start\"") != std::string::npos) record = &r;
    // Must hold before the text is parsed as JSON, and it gives a clearer failure than a parse
    // error would.
    ASSERT_TRUE(record->decrypted) << "the body went out sealed";
    // Parsed as ordered_json so that the order of the received text survives into KeysOf.
    const ordered_json body = ordered_json::parse(record->text);
    // The nested object is fetched with at(), so a missing one throws instead of passing as an
    // empty list of names.
    EXPECT_EQ(KeysOf(c.member ? body.at(c.member) : body), c.expected) << record->text;
    if (std::string(c.path) == "/analytics/v3") {
      // The parentheses around the expected list keep the preprocessor from splitting it into two
      // macro arguments at its comma.
      EXPECT_EQ(KeysOf(body.at("event_data")), (Keys{"session_id", "session_number"}));
    }
  }

  SCOPED_TRACE("stored RIX.GDPR");
  const std::string stored = platform::PlayerPrefs::GetString(rix::Constants::GDPRPrefKey, "");
  // Checked before parsing, since an empty text is not valid JSON and parsing it would throw.
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(KeysOf(ordered_json::parse(stored)), kGdprTexts);
}

}  // namespace
