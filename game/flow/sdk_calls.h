#pragma once
// The game's calls into the publisher SDK, in one place. Each function is named for the SDK call
// it stands for, notes the call and forwards it. The Rix calls reach the facade only when the SDK
// placed one (the game never creates it, so a run without the SDK stays offline); the RixAds calls
// go to the ads facade, which answers "nothing loaded" until the SDK chain has initialised ads: a
// rewarded video that cannot be shown reports "not earned", no interstitial appears.
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/event.h"

namespace game {

// As the SDK numbers it.
enum class LevelStatus { Fail = 0, Success = 1, Start = 2 };

namespace sdk {

// Rix.Init(): starts the SDK chain when it is set for a manual start.
void RixInit();
// Rix.ShowRateUs(bool).
void RixShowRateUs(bool force);
// RixAds.ShowInterstitial(onComplete, ignoreConditions).
void RixAdsShowInterstitial(std::function<void()> onComplete, bool ignoreConditions);
// RixAds.ShowRewardedVideo(onComplete, place): onComplete(true) only when the reward was earned.
void RixAdsShowRewardedVideo(std::function<void(bool)> onComplete, const std::string& place);
// RixAds.IsRewardedLoaded(recordMissed).
bool RixAdsIsRewardedLoaded(bool recordMissed);
// RixAds.IsInterstitialShowing() || RixAds.IsRewardedShowing(): a full-screen ad covers the game.
// Not noted: the HUD asks every frame.
bool RixAdsIsFullScreenAdShowing();
// RixAds.ShowBanner(callback).
void RixAdsShowBanner(std::function<void(float)> callback);
// RixAds.HideBanner().
void RixAdsHideBanner();
// RixAds.DestroyBanner().
void RixAdsDestroyBanner();
// GDPRUI.ActivateSettingsPanel(): the privacy settings panel of the SDK's consent screens.
void GDPRUIActivateSettingsPanel();
// CrossPromotionPanel.Show(), only when a panel exists and RixCrossPromo has its video ready;
// true when the panel is up.
bool CrossPromotionPanelShow();
// RixAds.AdsRequested: raised by the ads facade when it wants the banner shown.
platform::Event<>& RixAdsAdsRequested();
// RixAnalytics.LogLevelEvent(progress, level, status, time, extra parameters = none).
void RixAnalyticsLogLevelEvent(int progress, int level, LevelStatus status, double time);

// Every call above, in order, as "Name(args)" (kept for the game's own checks and tools).
struct CallRecord {
  std::string name;
  std::string args;
};
const std::vector<CallRecord>& Calls();
void ClearCalls();

}  // namespace sdk
}  // namespace game
