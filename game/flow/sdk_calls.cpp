/*
 * Forwards the game's requests to the SDK's singletons and keeps a record of them. Most wrappers
 * first pass their name and arguments to Note, which logs them and appends to one process-wide
 * list, and then call the SDK. Since the note usually comes before the check that the SDK object
 * exists, an entry shows that the game asked, not that the SDK acted. Calls and ClearCalls give
 * access to that list.
 */
#include "game/flow/sdk_calls.h"

#include <sstream>
#include <utility>

#include "platform/engine/log.h"
#include "sdk/ads/rix_ads.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/consent/gdpr_ui.h"
#include "sdk/core/settings.h"
#include "sdk/crosspromo/cross_promotion_panel.h"
#include "sdk/crosspromo/rix_cross_promo.h"
#include "sdk/facade/rix.h"

namespace game::sdk {

namespace {
// A function-local static is built on first use, so the list is ready however early the first call
// comes.
std::vector<CallRecord>& Records() {
  static std::vector<CallRecord> records;
  return records;
}

void Note(const char* name, std::string args) {
  platform::Debug::Log(std::string("[Debug] SDK call ") + name + "(" + args + ")");
  // Dropping 2048 entries in one go means the remaining ones are shifted once per 2048 calls, not
  // on every call past the limit. References to entries obtained through Calls() do not survive
  // this.
  auto& r = Records();
  // A long session makes many calls; the newest ones are what anyone looks at.
  if (r.size() >= 4096) r.erase(r.begin(), r.begin() + 2048);
  r.push_back({name, std::move(args)});
}

const char* StatusName(LevelStatus s) {
  switch (s) {
    case LevelStatus::Fail:
      return "Fail";
    case LevelStatus::Success:
      return "Success";
    case LevelStatus::Start:
      return "Start";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  return "?";
}
}  // namespace

void RixInit() {
  Note("Rix.Init", "");
  // With auto-initialisation on the chain runs already, and Init would only log an error.
  if (!rix::Settings::Instance().DisableAutoInit) return;
  // Without a placed facade nothing starts, though the call is already noted.
  if (rix::Rix* facade = rix::ExistingRix()) facade->Init();
}

void RixShowRateUs(bool force) {
  Note("Rix.ShowRateUs", force ? "true" : "false");
  if (rix::Rix* facade = rix::ExistingRix()) facade->ShowRateUs(force);
}

void RixAdsShowInterstitial(std::function<void()> onComplete, bool ignoreConditions) {
  Note("RixAds.ShowInterstitial", ignoreConditions ? "true" : "false");
  rix::RixAds::Instance().ShowInterstitial(std::move(onComplete), ignoreConditions);
}

void RixAdsShowRewardedVideo(std::function<void(bool)> onComplete, const std::string& place) {
  Note("RixAds.ShowRewardedVideo", place);
  rix::RixAds::Instance().ShowRewardedVideo(std::move(onComplete), place);
}

bool RixAdsIsRewardedLoaded(bool recordMissed) {
  Note("RixAds.IsRewardedLoaded", recordMissed ? "true" : "false");
  return rix::RixAds::Instance().IsRewardedLoaded(recordMissed);
}

bool RixAdsIsFullScreenAdShowing() {
  rix::RixAds& ads = rix::RixAds::Instance();
  return ads.IsInterstitialShowing() || ads.IsRewardedShowing();
}

bool CrossPromotionPanelShow() {
  // Neither singleton is made here: without them there is nothing to promote.
  if (!rix::CrossPromotionPanel::Exists() || !rix::RixCrossPromo::Exists() ||
      !rix::RixCrossPromo::Instance()->IsReady())
    return false;
  // Noted only after the checks, so a refused attempt leaves no entry.
  Note("CrossPromotionPanel.Show", "");
  rix::CrossPromotionPanel* panel = rix::CrossPromotionPanel::Instance();
  panel->Show();
  // Asked after Show, so the result tells whether the panel really came up, not merely that it was
  // requested.
  return panel->IsShowing();
}

void RixAdsShowBanner(std::function<void(float)> callback) {
  Note("RixAds.ShowBanner", "");
  rix::RixAds::Instance().ShowBanner(std::move(callback));
}

void RixAdsHideBanner() {
  Note("RixAds.HideBanner", "");
  rix::RixAds::Instance().HideBanner();
}

void RixAdsDestroyBanner() {
  Note("RixAds.DestroyBanner", "");
  rix::RixAds::Instance().DestroyBanner();
}

void GDPRUIActivateSettingsPanel() {
  Note("GDPRUI.ActivateSettingsPanel", "");
  // The SDK places the consent canvas before the first scene; without a running game there is
  // none to show.
  if (rix::GDPRUI* ui = rix::GDPRUI::Instance())
    ui->ActivateSettingsPanel();
  else
    platform::Debug::LogWarning("GDPRUI.ActivateSettingsPanel: the consent screens are not up");
}

// Hands out the facade's own event by reference, so subscribers attach directly to the SDK object.
platform::Event<>& RixAdsAdsRequested() {
  return rix::RixAds::Instance().AdsRequested;
}

// The status is cast by number, so LevelStatus has to keep the same values as the SDK's
// enumeration.
void RixAnalyticsLogLevelEvent(int progress, int level, LevelStatus status, double time) {
  std::ostringstream args;
  // The classic locale keeps the decimal point and leaves out digit grouping whatever the global
  // locale: 5, 12, Success and 3.5 are noted as "5, 12, Success, 3.5".
  args.imbue(std::locale::classic());
  args << progress << ", " << level << ", " << StatusName(status) << ", " << time;
  Note("RixAnalytics.LogLevelEvent", args.str());
  // Before the SDK chain has initialised analytics the call does nothing there.
  if (rix::RixAnalytics* analytics = rix::RixAnalytics::Instance())
    analytics->LogLevelEvent(progress, level, static_cast<rix::LevelStatus>(status), time);
}

// This is the live list, not a copy: later calls add to it and ClearCalls empties it under the
// holder.
const std::vector<CallRecord>& Calls() {
  return Records();
}
void ClearCalls() {
  Records().clear();
}

}  // namespace game::sdk
