#pragma once
// RixAds: what the game talks to when it wants an ad. Init starts the ad mediation SDK with the
// configured units and mediated networks; once it reports ready, one interstitial, one rewarded
// and one banner object are created. Interstitials are paced by AdConditions; rewarded videos are
// only guarded against double taps by a 5-second cool-down. Every paid impression goes to the
// attribution service, the analytics counters and the LTV revenue.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/event.h"
#include "platform/services/ad_mediation.h"
#include "sdk/ads/ad_conditions.h"
#include "sdk/ads/ad_units.h"
#include "sdk/ads/ads_links.h"
#include "sdk/core/ad_unit_type.h"
#include "sdk/core/singleton.h"

namespace rix {

class RixAds : public AutoSingleton<RixAds> {
 public:
  enum class MediationMode : int32_t { MoPub = 0, Admob = 1 };

  // Raised after the ad objects have been created.
  platform::Event<> AdsRequested;

  // Once, by the facade after the stepback step; never for VIP users.
  void Init(MediationMode mode);

  // onComplete runs when the ad closes; not at all when nothing is shown.
  void ShowInterstitial(std::function<void()> onComplete, bool ignoreConditions = false);
  // onComplete runs exactly once per call: true when the reward was earned.
  void ShowRewardedVideo(std::function<void(bool)> onComplete, const std::string& rewardedPlace);
  bool IsRewardedLoaded(bool logMissedOpportunity);

  void ShowBanner(std::function<void(float)> onBannerDisplayed);
  void HideBanner();
  bool IsBannerShowing() const { return _bannerShown; }

  bool IsInterstitialAvailable();
  bool IsInterstitialShowing();
  bool IsRewardedShowing();

  // AdUnitType 0, 1, 2: banner, interstitial, rewarded; other values do nothing.
  void SetAdUnit(int32_t type, const std::string& adUnit);
  void UpdateInterstitialUnit(const std::string& adUnit);
  void UpdateRewardedAdUnit(const std::string& adUnit);
  void UpdateBannerAdUnit(const std::string& adUnit);
  void DestroyIntersitital();
  void DestroyRewarded();
  void DestroyBanner();

  AdConditions& GetAdConditions() { return *_adConditions; }

  // The mediation SDK's impression-tracked event.
  void OnImpressionTracked(const std::string& adUnitId, const platform::ImpressionData& data);

  // Wiring to the facade (ad unit lookup, consent result, LTV routine host).
  void SetLinks(AdsLinks links);

  // Read-outs.
  bool IsInitComplete() const { return _initComplete; }
  MediationMode GetMediationMode() const { return _mediationMode; }
  InterstitialAd* GetInterstitialAd() const { return _interstitialAd.get(); }
  RewardedAd* GetRewardedAd() const { return _rewardedAd.get(); }
  BannerAd* GetBannerAd() const { return _bannerAd.get(); }
  const std::string& LastRewardedPlace() const { return _lastRewardedPlace; }
  // The mediated networks Init configures, in order (also for inspection).
  std::vector<platform::MediatedNetwork> BuildMediatedNetworks() const;

  // Back to the state before Init: ad objects destroyed, subscriptions dropped, pacing and the
  // cool-down forgotten. Tests and tools.
  void ResetForTests();

 private:
  friend class AutoSingleton<RixAds>;
  RixAds();

  void InitializeMediation();
  void OnSdkInitialized(const std::string& adUnitId);
  void RequestAds();
  std::optional<AdsConsent> Consent() const;

  std::unique_ptr<InterstitialAd> _interstitialAd;
  std::unique_ptr<RewardedAd> _rewardedAd;
  std::unique_ptr<BannerAd> _bannerAd;
  std::unique_ptr<AdConditions> _adConditions;
  std::string _interstitialAdUnit;
  std::string _bannerAdUnit;
  std::string _rewardedAdUnit;
  bool _bannerShouldShow = false;
  std::function<void(float)> _bannerCallback;
  bool _bannerShown = false;
  std::string _lastRewardedPlace;
  int64_t _lastRewardedCalledFromClient = 0;
  bool _initComplete = false;
  MediationMode _mediationMode = MediationMode::MoPub;
  AdsLinks links_;
  platform::EventToken initToken_;
  platform::EventToken impressionToken_;
};

}  // namespace rix
