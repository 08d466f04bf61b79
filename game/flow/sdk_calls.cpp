#include "game/flow/sdk_calls.h"

#include <sstream>

#include "platform/engine/log.h"
#if __has_include("sdk/analytics/rix_analytics.h")
#include "sdk/analytics/rix_analytics.h"
#define GAME_HAS_RIX_ANALYTICS 1
#endif

namespace game::sdk {

namespace {
std::vector<CallRecord>& Records() {
  static std::vector<CallRecord> records;
  return records;
}

void Note(const char* name, std::string args) {
  platform::Debug::Log(std::string("[Debug] SDK call ") + name + "(" + args + ")");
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
  return "?";
}
}  // namespace

void RixInit() {
  Note("Rix.Init", "");
}

void RixShowRateUs(bool force) {
  Note("Rix.ShowRateUs", force ? "true" : "false");
}

void RixAdsShowInterstitial(std::function<void()> /*onComplete*/, bool ignoreConditions) {
  // No ad SDK in the build: nothing is shown, so there is no completion to report.
  Note("RixAds.ShowInterstitial", ignoreConditions ? "true" : "false");
}

void RixAdsShowRewardedVideo(std::function<void(bool)> onComplete, const std::string& place) {
  Note("RixAds.ShowRewardedVideo", place);
  // A video that cannot be shown is not earned.
  if (onComplete) onComplete(false);
}

bool RixAdsIsRewardedLoaded(bool recordMissed) {
  Note("RixAds.IsRewardedLoaded", recordMissed ? "true" : "false");
  return false;
}

void RixAdsShowBanner(std::function<void(float)> /*callback*/) {
  Note("RixAds.ShowBanner", "");
}

platform::Event<>& RixAdsAdsRequested() {
  static platform::Event<> event;
  return event;
}

void RixAnalyticsLogLevelEvent(int progress, int level, LevelStatus status, double time) {
  std::ostringstream args;
  args.imbue(std::locale::classic());
  args << progress << ", " << level << ", " << StatusName(status) << ", " << time;
  Note("RixAnalytics.LogLevelEvent", args.str());
#ifdef GAME_HAS_RIX_ANALYTICS
  // Before the SDK chain has initialised analytics the call does nothing there.
  if (rix::RixAnalytics* analytics = rix::RixAnalytics::Instance())
    analytics->LogLevelEvent(progress, level, static_cast<rix::LevelStatus>(status), time);
#endif
}

const std::vector<CallRecord>& Calls() {
  return Records();
}
void ClearCalls() {
  Records().clear();
}

}  // namespace game::sdk
