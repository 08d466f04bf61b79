/*
 * Asks the consent service about this device and settles one pending completion handler with the
 * answer. Start stores the handler and posts the request; the reply reaches OnGetConsentSuccess or
 * OnConsentFailed. Both settle through Complete, except when the user must choose: then the texts
 * are stored, the screen is shown and the handler stays pending until GiveConsent. Complete also
 * records the result in SessionConsentResult, which the settings screens read later. The JSON
 * converters throw on malformed replies.
 */
#include "sdk/consent/gdpr.h"

#include <memory>
#include <utility>

#include "platform/engine/application.h"
#include "sdk/analytics/events.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/consent/gdpr_ui.h"
#include "sdk/core/constants.h"
#include "sdk/core/device_utils.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/core/settings.h"
#include "sdk/core/version.h"
#include "sdk/net/request_runner.h"

namespace rix {

// Expands to one assignment per entry of RIX_GDPR_TEXT_FIELDS. Reading uses the same list, so a
// text added there is both written and read.
void to_json(WireJson& j, const GDPRLocalization& l) {
  j = WireJson::object();
#define RIX_GDPR_WRITE(name) j[#name] = l.name;
  RIX_GDPR_TEXT_FIELDS(RIX_GDPR_WRITE)
#undef RIX_GDPR_WRITE
}

void from_json(const nlohmann::json& j, GDPRLocalization& l) {
  if (!j.is_object()) throw std::invalid_argument("consent texts are not a JSON object");
  // Clears texts left from earlier use, so a member absent from the JSON ends up as "" and not as
  // an old value.
  l = GDPRLocalization{};
// Null is skipped because converting it to a string would throw; a number or an object still
// throws.
#define RIX_GDPR_READ(name) \
  if (auto it = j.find(#name); it != j.end() && !it->is_null()) it->get_to(l.name);
  RIX_GDPR_TEXT_FIELDS(RIX_GDPR_READ)
#undef RIX_GDPR_READ
}

namespace {

void WriteBase(WireJson& j, const BaseRequest& r) {
  j = WireJson::object();
  j["idfa"] = r.UserAdvertisingId;
  j["bundle_id"] = r.BundleId;
  j["locale"] = r.Locale;
  j["os"] = r.OperatingSystem;
  j["app_version"] = r.AppVersion;
  j["sdk_version"] = r.SdkVersion;
  j["device_id"] = r.DeviceId;
  j["gdpr_version"] = r.GDPRVersion;
  j["kel_id"] = r.KELId;
}

// OperatingSystem and GDPRVersion are not set here and keep their member defaults.
void FillBase(BaseRequest& r, const std::string& idfa) {
  r.UserAdvertisingId = idfa;
  r.BundleId = platform::Application::identifier();
  r.Locale = DeviceUtils::GetLocale();
  r.AppVersion = platform::Application::version();
  r.SdkVersion = Version::Number;
  r.DeviceId = platform::SystemInfo::deviceUniqueIdentifier();
  r.KELId = Settings::Instance().KELGameId;
}

bool ReadFlag(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return false;
  return it->get<bool>();  // a flag of another type fails the reply
}

}  // namespace

void to_json(WireJson& j, const GetConsentRequest& r) {
  WriteBase(j, r);
}

void to_json(WireJson& j, const SetConsentRequest& r) {
  WriteBase(j, r);
  j["ac"] = r.AdsConsent;
}

void from_json(const nlohmann::json& j, GetConsentResponse& r) {
  if (!j.is_object()) throw std::invalid_argument("consent reply is not a JSON object");
  r.NeedsConsent = ReadFlag(j, "needs_consent");
  r.HasConsent = ReadFlag(j, "has_consent");
  r.AdsConsent = ReadFlag(j, "ads_consent");
  auto it = j.find("text");
  // Without "text" this is JSON null. The reply is still accepted, and the conversion in
  // OnGetConsentSuccess throws and is caught there.
  r.Text = it == j.end() ? nlohmann::json() : *it;
}

void from_json(const nlohmann::json& j, SetConsentResponse& r) {
  // Unlike the get reply, a body that is not an object reads as not acknowledged and does not
  // throw.
  r.Acknowledged = j.is_object() && ReadFlag(j, "acknowledged");
}

GetConsentRequest GDPR::MakeGetConsentRequest(const std::string& userAdvertisingId) {
  GetConsentRequest r;
  FillBase(r, userAdvertisingId);
  return r;
}

SetConsentRequest GDPR::MakeSetConsentRequest(bool adsConsent) {
  std::string idfa;
  // The identifier stays "" if analytics, its user data or the identifier itself is absent.
  if (RixAnalytics* analytics = RixAnalytics::Instance();
      analytics && analytics->UserData && analytics->UserData->AdvertisingIdentifier)
    idfa = *analytics->UserData->AdvertisingIdentifier;
  SetConsentRequest r;
  FillBase(r, idfa);
  r.AdsConsent = adsConsent;
  return r;
}

void GDPR::Start(const std::string& userAdvertisingId, CompleteAction onComplete) {
  // Stored before anything else because the path without a runner settles at once, so the handler
  // can run before Start returns.
  _completeAction = std::move(onComplete);
  RequestRunner* runner = RequestRunner::Instance();
  if (!runner) {
    OnConsentFailed(RequestError{});
    return;
  }
  runner->Post<GetConsentRequest, GetConsentResponse>(
      RequestType::GDPRGetConsent, MakeGetConsentRequest(userAdvertisingId), false,
      [this](std::optional<GetConsentResponse> reply) {
        // A reply without a value counts as a failure.
        if (reply)
          OnGetConsentSuccess(*reply);
        else
          OnConsentFailed(RequestError{});
      },
      [this](RequestError e) { OnConsentFailed(e); });
}

void GDPR::Complete(rix::SessionConsentResult result) {
  // Recorded even when no handler is pending, so a choice made later from the settings panel still
  // updates the session.
  SessionConsentResult = result;
  if (!_completeAction) return;
  // Cleared before the call: the handler may start the next step, which may call back here.
  CompleteAction action = std::move(_completeAction);
  // A moved-from std::function has an unspecified state; the explicit null makes IsPending return
  // false.
  _completeAction = nullptr;
  action(result);
}

void GDPR::OnGetConsentSuccess(const GetConsentResponse& response) {
  // A recorded answer wins over NeedsConsent. For example, needs = true, has = true, ads = false
  // shows the support banner and settles as {true, false}.
  if (response.HasConsent) {
    if (!response.AdsConsent) {
      if (GDPRUI* ui = GDPRUI::Instance()) ui->ActivateSupportBanner();
    }
    Complete({response.NeedsConsent, response.AdsConsent});
    return;
  }
  if (response.NeedsConsent) {
    try {
      const GDPRLocalization texts = response.Text.get<GDPRLocalization>();
      // Not reached if the conversion throws, so unusable texts do not replace stored ones. It
      // comes before the screen is activated, and the screen is shown even after a failure.
      PrefsStorage::Instance().SetString(Constants::GDPRPrefKey, ToWireText(texts));
    } catch (const std::exception& e) {
      Log::Exception(e, "OnGetConsentSuccess");
    }
    if (GDPRUI* ui = GDPRUI::Instance()) ui->ActivateFirstConsentScreen();
    if (RixAnalytics* analytics = RixAnalytics::Instance())
      analytics->LogGenericEvent("gdpr_consent_screen_show");
    return;  // the facade waits for GiveConsent
  }
  Complete({false, true});
}

void GDPR::OnConsentFailed(const RequestError& /*error*/) {
  // Same result as a device that needs no consent.
  Complete({false, true});
}

void GDPR::GiveConsent(bool adsConsent) {
  // Settles first, so neither the session result nor the handler waits for the network. The
  // outcome of the post below is only logged.
  Complete({true, adsConsent});
  if (RequestRunner* runner = RequestRunner::Instance()) {
    runner->Post<SetConsentRequest, SetConsentResponse>(
        RequestType::GDPRSetConsent, MakeSetConsentRequest(adsConsent), false,
        [](std::optional<SetConsentResponse>) {
          Log::Debug("GDPRSetConsent success", "OnSetConsentSuccess");
        },
        [](RequestError) { Log::Debug("GDPRSetConsent failed", "OnSetConsentError"); });
  }
  if (RixAnalytics* analytics = RixAnalytics::Instance())
    analytics->Send(std::make_shared<GDPRGaveConsentEvent>(adsConsent));
}

void GDPR::Reset() {
  // The handler is dropped without being called.
  _completeAction = nullptr;
  SessionConsentResult.reset();
}

}  // namespace rix
