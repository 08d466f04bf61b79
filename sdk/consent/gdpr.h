#pragma once
// The consent check: once per run the consent service says whether this device needs a
// data-sharing consent. The answer settles the step at once (not needed, already given, or the
// service failed) or stores the localized texts and shows the consent screens; the facade's
// completion handler then waits for the user's choice (GiveConsent).
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sdk/core/singleton.h"
#include "sdk/core/wire_json.h"
#include "sdk/net/errors.h"

namespace rix {

struct SessionConsentResult {
  bool NeedsConsent = false;
  bool AdsConsent = false;
  bool operator==(const SessionConsentResult&) const = default;
};

// Every text of the consent screens, JSON names as the member names.
// clang-format off
#define RIX_GDPR_TEXT_FIELDS(X) \
  X(lang) \
  X(initial_text_title) \
  X(initial_text_desc) \
  X(initial_text_information) \
  X(initial_text_privacy_policy) \
  X(initial_text_ads_consent) \
  X(initial_text_analytics) \
  X(initial_text_accept_button) \
  X(initial_text_tell_more) \
  X(learn_more_title) \
  X(learn_more_desc) \
  X(learn_more_row_2) \
  X(learn_more_row_1) \
  X(learn_more_row_3) \
  X(learn_more_desc_2) \
  X(learn_more_accept_button) \
  X(learn_more_privacy_settings) \
  X(partners_title) \
  X(partners_desc) \
  X(warning_title) \
  X(warning_desc) \
  X(warning_accept_button) \
  X(warning_confirm) \
  X(warning_result_title) \
  X(warning_result_desc) \
  X(warning_result_accept_button) \
  X(warning_result_confirm) \
  X(privacy_title) \
  X(privacy_desc_off) \
  X(privacy_desc) \
  X(privacy_desc_2) \
  X(privacy_desc_button) \
  X(privacy_button_first_phase) \
  X(privacy_button_second_phase) \
  X(privacy_row_1) \
  X(privacy_row_2) \
  X(access_modify_data) \
  X(delete_my_data) \
  X(am_idfa_label) \
  X(am_message_label) \
  X(am_email_label) \
  X(am_name_label) \
  X(am_save_btn) \
  X(am_back_btn) \
  X(am_title) \
  X(am_desc) \
  X(delete_title) \
  X(delete_desc) \
  X(banner_desc)
// clang-format on

struct GDPRLocalization {
#define RIX_GDPR_DECLARE(name) std::string name;
  RIX_GDPR_TEXT_FIELDS(RIX_GDPR_DECLARE)
#undef RIX_GDPR_DECLARE
};
// Missing or null members read as ""; anything but an object, or a member that is not text,
// throws.
void to_json(WireJson& j, const GDPRLocalization& l);
void from_json(const nlohmann::json& j, GDPRLocalization& l);

struct BaseRequest {
  std::string UserAdvertisingId;            // "idfa"
  std::string BundleId;                     // "bundle_id"
  std::string Locale;                       // "locale"
  std::string OperatingSystem = "android";  // "os"
  std::string AppVersion;                   // "app_version"
  std::string SdkVersion;                   // "sdk_version"
  std::string DeviceId;                     // "device_id"
  std::string GDPRVersion = "v3";           // "gdpr_version"
  std::string KELId;                        // "kel_id"
};
struct GetConsentRequest : BaseRequest {};
struct SetConsentRequest : BaseRequest {
  bool AdsConsent = false;  // "ac"
};
void to_json(WireJson& j, const GetConsentRequest& r);
void to_json(WireJson& j, const SetConsentRequest& r);

struct GetConsentResponse {
  bool NeedsConsent = false;  // "needs_consent"
  bool HasConsent = false;    // "has_consent"
  bool AdsConsent = false;    // "ads_consent"
  // "text", kept as received: it only becomes a GDPRLocalization when it is stored.
  nlohmann::json Text;
};
// Missing flags read as false; a flag that is not a boolean throws (the reply then fails).
void from_json(const nlohmann::json& j, GetConsentResponse& r);

struct SetConsentResponse {
  bool Acknowledged = false;  // "acknowledged"
};
void from_json(const nlohmann::json& j, SetConsentResponse& r);

class GDPR : public AutoSingleton<GDPR> {
 public:
  using CompleteAction = std::function<void(SessionConsentResult)>;

  // None until the check (or a choice) produced one.
  std::optional<rix::SessionConsentResult> SessionConsentResult;

  // Asks the consent service; `onComplete` runs once, when the step settles.
  void Start(const std::string& userAdvertisingId, CompleteAction onComplete);
  // The user's choice, from the screens.
  void GiveConsent(bool adsConsent);

  void OnGetConsentSuccess(const GetConsentResponse& response);
  void OnConsentFailed(const RequestError& error);

  static GetConsentRequest MakeGetConsentRequest(const std::string& userAdvertisingId);
  static SetConsentRequest MakeSetConsentRequest(bool adsConsent);

  bool IsPending() const { return static_cast<bool>(_completeAction); }
  // Back to the state before Start (tests; a run only checks once).
  void Reset();

 private:
  friend class AutoSingleton<GDPR>;
  GDPR() = default;
  void Complete(rix::SessionConsentResult result);

  CompleteAction _completeAction;
};

}  // namespace rix
