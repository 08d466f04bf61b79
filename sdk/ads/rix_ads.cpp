/*
 * Runs the ads from SDK start to impression reporting. Init resolves the ad unit ids and, in MoPub
 * mode, starts the mediation SDK; its initialised event then applies consent and creates the ad
 * objects. The Show calls check readiness and wrap the caller's callback so that pacing is updated
 * first. Impressions arrive separately on the SDK's own event and fan out to attribution,
 * analytics and LTV. Banner requests made before initialisation are parked and replayed once the
 * ad objects exist.
 */
#include "sdk/ads/rix_ads.h"

#include "platform/services/attribution.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"
#include "sdk/core/version.h"

#ifndef RIX_SMAATO_PUBLISHER_ID
// A value defined by the build takes precedence over this fallback.
#define RIX_SMAATO_PUBLISHER_ID ""
#endif

namespace rix {

namespace {
platform::AdMediation& Mediation() {
  return platform::AdMediation::Instance();
}

const char* KindName(AdUnitType type) {
  switch (type) {
    case AdUnitType::Banner:
      return "Banner";
    case AdUnitType::Interstitial:
      return "Interstitial";
    case AdUnitType::Rewarded:
      return "Rewarded";
  }
  return "Unknown";
}

const char* ModeName(RixAds::MediationMode mode) {
  return mode == RixAds::MediationMode::MoPub ? "MoPub" : "Admob";
}
}  // namespace

// Created here so that ShowInterstitial can use the conditions without a null check even before
// Init.
RixAds::RixAds() : _adConditions(std::make_unique<AdConditions>()) {}

// Replaces all hooks at once. Set them before Init, which resolves the ad unit ids straight away.
void RixAds::SetLinks(AdsLinks links) {
  links_ = std::move(links);
}

// None covers both a missing hook and a check that has not run; the callers here treat either as
// consent not needed.
std::optional<AdsConsent> RixAds::Consent() const {
  if (!links_.sessionConsent) return std::nullopt;
  return links_.sessionConsent();
}

void RixAds::Init(MediationMode mode) {
  // A lookup that throws is logged and yields an empty id, which the Update methods take as "no ad
  // of this format". One bad id therefore does not stop the other two.
  auto lookup = [&](AdUnitType type) -> std::string {
    try {
      return links_.getAdUnitId ? links_.getAdUnitId(static_cast<int32_t>(mode), type)
                                : DefaultAdUnitId(static_cast<int32_t>(mode), type);
    } catch (const std::exception& e) {
      Log::Exception(e, "Init");
      return {};
    }
  };
  _bannerAdUnit = lookup(AdUnitType::Banner);
  _interstitialAdUnit = lookup(AdUnitType::Interstitial);
  _rewardedAdUnit = lookup(AdUnitType::Rewarded);
  // Conditions that already exist are kept, so a repeated Init does not lose the pacing state.
  if (!_adConditions) _adConditions = std::make_unique<AdConditions>();
  _mediationMode = mode;
  Log::Info("Initializing Ads... Mediation Mode: " + std::string(ModeName(mode)) +
                " BannerUnit: " + _bannerAdUnit + " InterstitialUnit: " + _interstitialAdUnit +
                " RewardedUnit: " + _rewardedAdUnit,
            "Init");
  if (mode == MediationMode::MoPub) InitializeMediation();
}

std::vector<platform::MediatedNetwork> RixAds::BuildMediatedNetworks() const {
  const Settings& s = Settings::Instance();
  std::map<std::string, std::string> extras;
  // Consent needed but not given sets npa to 1, which asks AdMob for non-personalised ads. Consent
  // given, not needed or not yet known leaves the extras empty. The value is fixed when the list
  // is built, so the consent check should have run by then.
  if (auto consent = Consent(); consent && consent->ConsentNeeded && !consent->AdsConsentGiven)
    extras["npa"] = "1";
  std::vector<platform::MediatedNetwork> list;
  // Networks whose key is empty in the settings are left out; the two pushed directly below do not
  // depend on a settings key.
  auto add = [&](const std::string& id, platform::MediatedNetwork n) {
    if (!id.empty()) list.push_back(std::move(n));
  };
  add(s.AdMobAndroidAppId, {"AdMob", "", {{"appid", s.AdMobAndroidAppId}}, extras});
  add(s.ApplovinSDKKey, {"AppLovin", "", {{"sdk_key", s.ApplovinSDKKey}}, {}});
  list.push_back({"FacebookAudienceNetwork", "", {}, {}});
  add(s.IronAndroidKey, {"IronSource", "", {{"applicationKey", s.IronAndroidKey}}, {}});
  add(s.EngineAdsAndroidGameId, {"EngineAds", "", {{"gameId", s.EngineAdsAndroidGameId}}, {}});
  add(s.VungleAndroidAppId, {"Vungle", "", {{"appId", s.VungleAndroidAppId}}, {}});
  add(s.FyberAndroidAppId, {"Fyber",
                            "com.fyber.mediation.mopub.FyberAdapterConfiguration",
                            {{"appID", s.FyberAndroidAppId}},
                            {}});
  add(s.TikTokAndroidAppId, {"Pangle",
                             "com.mopub.mobileads.PangleAdapterConfiguration",
                             {{"app_id", s.TikTokAndroidAppId}},
                             {}});
  list.push_back({"Smaato",
                  "com.mopub.mobileads.SmaatoAdapterConfiguration",
                  {{"publisherId", RIX_SMAATO_PUBLISHER_ID}},
                  {}});
  return list;
}

void RixAds::InitializeMediation() {
  auto& m = Mediation();
  // Dropping old subscriptions keeps a second Init from handling each event twice, which would
  // report every impression's revenue double.
  initToken_.Unsubscribe();
  impressionToken_.Unsubscribe();
  // Both subscriptions come before InitializeSdk, so an event raised during that call is not
  // missed.
  initToken_ = m.OnSdkInitializedEvent.Subscribe(
      [this](std::string adUnitId) { OnSdkInitialized(adUnitId); });
  impressionToken_ = m.OnImpressionTrackedEvent.Subscribe(
      [this](std::string adUnitId, platform::ImpressionData data) {
        OnImpressionTracked(adUnitId, data);
      });
  // The SDK start takes a single ad unit, so the first non-empty id is used in the order banner,
  // interstitial, rewarded. With no banner id and an interstitial id "i1", the start uses "i1".
  std::string initUnit = !_bannerAdUnit.empty()         ? _bannerAdUnit
                         : !_interstitialAdUnit.empty() ? _interstitialAdUnit
                                                        : _rewardedAdUnit;
  // Returning here leaves the SDK unstarted, so this call leads to no ad objects being created.
  if (initUnit.empty()) {
    Log::Warn("Skipping MoPub since there seems to be no ad units set!", "InitializeMediation");
    return;
  }
  platform::SdkConfiguration config;
  config.adUnitId = initUnit;
  config.mediatedNetworks = BuildMediatedNetworks();
  config.allowLegitimateInterest = true;
  config.logLevel = Log::GetLogLevel() == LogLevel::Debug ? platform::MediationLogLevel::Debug
                                                          : platform::MediationLogLevel::None;
  m.InitializeSdk(config);
}

void RixAds::OnSdkInitialized(const std::string&) {
  Log::Info("Ads initialized", "OnSdkInitialized");
  // Handled once per InitializeMediation: a repeated event would otherwise destroy and recreate
  // every ad object through RequestAds.
  initToken_.Unsubscribe();
  // Consent goes to the SDK before RequestAds, because the interstitial and rewarded objects start
  // loading as soon as they are created.
  if (auto consent = Consent();
      consent && consent->ConsentNeeded && _mediationMode == MediationMode::MoPub) {
    if (consent->AdsConsentGiven) {
      Mediation().GrantConsent();
      Log::Info("Granted ads consent", "OnSdkInitialized");
    } else {
      Mediation().RevokeConsent();
      Log::Info("Revoked ads consent", "OnSdkInitialized");
    }
  }
  // Must be set before RequestAds; otherwise the replayed ShowBanner would see an unfinished start
  // and park the request again.
  _initComplete = true;
  ads_bridge::CopyAttributionRecord();
  RequestAds();
}

// Builds the ad objects from the ids resolved by Init, then replays a parked banner request, which
// needs the banner object to exist.
void RixAds::RequestAds() {
  UpdateBannerAdUnit(_bannerAdUnit);
  UpdateInterstitialUnit(_interstitialAdUnit);
  UpdateRewardedAdUnit(_rewardedAdUnit);
  if (_bannerShouldShow) {
    Log::Info("Showing banner before initialization ...", "RequestAds");
    // The parked request is taken out and cleared before the replay, so running RequestAds again
    // does not show the banner a second time on its account.
    auto callback = std::move(_bannerCallback);
    _bannerShouldShow = false;
    _bannerCallback = nullptr;
    ShowBanner(std::move(callback));
  }
  // Raised last, so listeners already find the new ad objects in place.
  AdsRequested.Invoke();
}

void RixAds::UpdateInterstitialUnit(const std::string& adUnit) {
  // The old object goes first, even for an empty id, so passing an empty id switches the format
  // off. It also avoids two live objects reacting to the same ad unit's events.
  DestroyIntersitital();
  if (adUnit.empty()) {
    Log::Info("Interstitial Ad Unit is empty!", "UpdateInterstitialUnit");
    return;
  }
  if (_mediationMode == MediationMode::MoPub)
    _interstitialAd = std::make_unique<MoPubInterstitialAd>(adUnit, true);
}

void RixAds::UpdateRewardedAdUnit(const std::string& adUnit) {
  DestroyRewarded();
  if (adUnit.empty()) {
    Log::Info("Rewarded Ad Unit is empty!", "UpdateRewardedAdUnit");
    return;
  }
  if (_mediationMode == MediationMode::MoPub)
    _rewardedAd = std::make_unique<MoPubRewardedAd>(adUnit, true);
}

void RixAds::UpdateBannerAdUnit(const std::string& adUnit) {
  DestroyBanner();
  if (adUnit.empty()) {
    Log::Info("Banner Ad Unit is empty!", "UpdateBannerAdUnit");
    return;
  }
  if (_mediationMode == MediationMode::MoPub) _bannerAd = std::make_unique<MoPubBannerAd>(adUnit);
}

// Takes a raw integer, and values that match no AdUnitType are ignored.
void RixAds::SetAdUnit(int32_t type, const std::string& adUnit) {
  switch (type) {
    case static_cast<int32_t>(AdUnitType::Banner):
      UpdateBannerAdUnit(adUnit);
      break;
    case static_cast<int32_t>(AdUnitType::Interstitial):
      UpdateInterstitialUnit(adUnit);
      break;
    case static_cast<int32_t>(AdUnitType::Rewarded):
      UpdateRewardedAdUnit(adUnit);
      break;
    default:
      break;
  }
}

void RixAds::DestroyIntersitital() {
  if (!_interstitialAd) return;
  // Destroy runs while the object is still whole, before the pointer is released. The null check
  // above makes repeated calls harmless.
  _interstitialAd->Destroy();
  _interstitialAd.reset();
}

void RixAds::DestroyRewarded() {
  if (!_rewardedAd) return;
  _rewardedAd->Destroy();
  _rewardedAd.reset();
}

void RixAds::DestroyBanner() {
  if (!_bannerAd) return;
  _bannerAd->Destroy();
  _bannerAd.reset();
}

// onComplete runs only through the shown ad's completion; the early returns below do not call it.
void RixAds::ShowInterstitial(std::function<void()> onComplete, bool ignoreConditions) {
  Log::Debug("Trying to show interstitial...", "ShowInterstitial");
  if (!_interstitialAd) {
    Log::Info("No registered Insterstitial Unit!", "ShowInterstitial");
    return;
  }
  // Pacing is tested before anything is reported, so a call held back by the conditions counts
  // neither as a requested impression nor as a missed opportunity. ignoreConditions skips only
  // this test; the ad must still be loaded.
  if (!ignoreConditions && !_adConditions->AreConditionsMet()) {
    Log::Info("Interstitial conditions are not ready yet!", "ShowInterstitial");
    return;
  }
  ads_bridge::OnImpressionRequested(AdUnitType::Interstitial);
  if (!_interstitialAd->IsLoaded()) {
    ads_bridge::LogMissedOpportunity(AdUnitType::Interstitial);
    Log::Warn("Interstitial is not ready to be displayed", "ShowInterstitial");
    return;
  }
  Log::Info("Showing interstitial...", "ShowInterstitial");
  // A handler already on the ad object is moved into the new one and runs first, so it is not
  // lost.
  auto previous = std::move(_interstitialAd->OnComplete);
  _interstitialAd->OnComplete = [this, previous = std::move(previous),
                                 onComplete = std::move(onComplete)] {
    if (previous) previous();
    // Pacing is updated before the caller's callback, so a callback that asks for another
    // interstitial is judged with this one counted.
    if (_adConditions) _adConditions->InterstitialDisplayed();
    if (onComplete) onComplete();
  };
  _interstitialAd->Show();
}

void RixAds::ShowRewardedVideo(std::function<void(bool)> onComplete,
                               const std::string& rewardedPlace) {
  // Holds onComplete by reference and serves the refusals only; it must not be used once
  // onComplete has been moved into the handler below.
  auto finish = [&](bool result) {
    if (onComplete) onComplete(result);
  };
  if (!_rewardedAd) {
    Log::Warn("No rewarded video ad registered!", "ShowRewardedVideo");
    finish(false);
    return;
  }
  const int64_t now = AdsClock::NowUnixMs();
  const int64_t difference = now - _lastRewardedCalledFromClient;
  // Calls must be at least 5000 ms apart. After 1200 ms the integer division gives 5 - 1 = 4
  // seconds remaining; at 4999 ms it gives 1, and at 5000 ms the call goes through.
  if (difference <= 4999) {
    Log::Warn("Please cool down! " + Log::ToText(5 - difference / 1000) + " seconds Remaining",
              "ShowRewardedVideo");
    finish(false);
    return;
  }
  // Stamped before the load check, so an attempt that finds no loaded video also starts the
  // cool-down. Refused calls do not extend it.
  _lastRewardedCalledFromClient = now;
  ads_bridge::OnImpressionRequested(AdUnitType::Rewarded);
  if (!_rewardedAd->IsLoaded()) {
    ads_bridge::LogMissedOpportunity(AdUnitType::Rewarded);
    Log::Info("Rewarded Video is not loaded yet!", "ShowRewardedVideo");
    finish(false);
    return;
  }
  Log::Info("Displaying rewarded video...", "ShowRewardedVideo");
  auto previous = std::move(_rewardedAd->OnComplete);
  _rewardedAd->OnComplete = [this, previous = std::move(previous),
                             onComplete = std::move(onComplete)](bool result) {
    if (previous) previous(result);
    Log::Debug("Received reward: " + Log::ToText(result), "ShowRewardedVideo");
    // The conditions learn the result, rewarded or not, before the caller does.
    if (_adConditions) _adConditions->RewardedVideoDisplayed(result);
    if (onComplete) onComplete(result);
  };
  // Stored before Show because OnImpressionTracked reads it, and that event may arrive while the
  // video is still playing.
  _lastRewardedPlace = rewardedPlace;
  _rewardedAd->Show();
}

// Pass false when merely polling, so that repeated checks are not logged as missed opportunities.
bool RixAds::IsRewardedLoaded(bool logMissedOpportunity) {
  if (_rewardedAd && _rewardedAd->IsLoaded()) return true;
  if (logMissedOpportunity) ads_bridge::LogMissedOpportunity(AdUnitType::Rewarded);
  Log::Info("Rewarded Video is not loaded yet!", "IsRewardedLoaded");
  return false;
}

// Before initialisation only the latest request is kept, so a second early call replaces the first
// one's callback. Once the banner is showing, a further call is ignored together with its
// callback.
void RixAds::ShowBanner(std::function<void(float)> onBannerDisplayed) {
  if (!_initComplete) {
    _bannerShouldShow = true;
    _bannerCallback = std::move(onBannerDisplayed);
    return;
  }
  if (!_bannerAd) {
    Log::Info("No registered banner unit!", "ShowBanner");
    return;
  }
  if (_bannerShown) {
    Log::Info("Banner is already showing!", "ShowBanner");
    return;
  }
  _bannerShown = true;
  // Attached before Show so that a quick load still finds the callback.
  _bannerAd->OnAdShown = std::move(onBannerDisplayed);
  _bannerAd->Show();
}

void RixAds::HideBanner() {
  if (!_initComplete) {
    // An early hide cancels the parked show, so the banner does not appear once the SDK is ready.
    _bannerShouldShow = false;
    _bannerCallback = nullptr;
    return;
  }
  if (!_bannerAd) {
    Log::Info("No registered banner unit!", "HideBanner");
    return;
  }
  if (!_bannerShown) {
    Log::Info("Banner is not showing!", "HideBanner");
    return;
  }
  _bannerShown = false;
  Log::Info("Hiding banner...", "HideBanner");
  _bannerAd->Hide();
}

// Says only that an ad is loaded; ShowInterstitial may still decline it because of the pacing
// conditions.
bool RixAds::IsInterstitialAvailable() {
  return _interstitialAd && _interstitialAd->IsLoaded();
}
bool RixAds::IsInterstitialShowing() {
  return _interstitialAd && _interstitialAd->IsShowing();
}
bool RixAds::IsRewardedShowing() {
  return _rewardedAd && _rewardedAd->IsShowing();
}

void RixAds::OnImpressionTracked(const std::string& adUnitId,
                                 const platform::ImpressionData& data) {
  if (data.JsonRepresentation.empty()) {
    Log::Error("Impression JSON Representation is null or empty!", "OnImpressionTracked");
    return;
  }
  // Sent before the format is worked out, so an impression of unknown kind still reaches
  // attribution as ad revenue.
  platform::Attribution::Instance().TrackAdRevenue("mopub", data.JsonRepresentation);

  const Settings& s = Settings::Instance();
  std::optional<AdUnitType> kind;
  const std::string format = data.AdUnitFormat.value_or("");
  // The reported format decides first, in either spelling of the rewarded one; the ad unit id is
  // compared only when the format is missing or unfamiliar. A format of "Banner" therefore wins
  // whatever the id is.
  if (format == "Fullscreen")
    kind = AdUnitType::Interstitial;
  else if (format == "Rewarded video" || format == "Rewarded Video")
    kind = AdUnitType::Rewarded;
  else if (format == "Banner")
    kind = AdUnitType::Banner;
  else if (adUnitId == s.AndroidBannerAdUnitId)
    kind = AdUnitType::Banner;
  else if (adUnitId == s.AndroidInterstitialAdUnitId)
    kind = AdUnitType::Interstitial;
  else if (adUnitId == s.AndroidRewardedVideoAdUnitId)
    kind = AdUnitType::Rewarded;
  if (!kind) {
    ads_bridge::LogGenericEvent("unknown_impression");
    Log::Info("Unknown impression: " + data.JsonRepresentation, "OnImpressionTracked");
    return;
  }
  Log::Debug(
      std::string("---------------------IMPRESSION DATA------------------") + KindName(*kind),
      "OnImpressionTracked");

  // An impression without a revenue figure is still counted, with 0.
  const double revenue = data.PublisherRevenue.value_or(0.0);
  // The reference points into the settings object, so no string is copied.
  const std::string& token = *kind == AdUnitType::Interstitial ? s.AdjustInterstitialImpressionEvent
                             : *kind == AdUnitType::Rewarded   ? s.AdjustRewardedImpressionEvent
                                                               : s.AdjustBannerImpressionEvent;
  // Without a token for this kind, both the attribution event and the analytics LogImpression are
  // skipped; the LTV and OnImpression calls below still run.
  if (!token.empty()) {
    platform::AttributionEvent event;
    event.token = token;
    event.callbackParameters = {{"network", data.NetworkName.value_or("NULL")},
                                {"placement_id", data.NetworkPlacementId.value_or("NULL")},
                                {"version", Version::Number}};
    event.revenue = revenue;
    event.currency = "USD";
    platform::Attribution::Instance().TrackEvent(event);
    std::optional<std::string> place;
    // Only a rewarded impression carries the place given to the last ShowRewardedVideo.
    if (*kind == AdUnitType::Rewarded)
      place = _lastRewardedPlace;
    else
      place = std::string();
    ads_bridge::LogImpression(*kind, data.NetworkName, data.NetworkPlacementId, revenue, place);
  }
  // The revenue is handed over before a conversion may start below, so this impression precedes
  // the conversion it triggers.
  ads_bridge::LtvOnImpression(revenue);
  ads_bridge::OnImpression(*kind);
  if (*kind == AdUnitType::Interstitial && ads_bridge::LtvTriggerIsInterstitialImpression())
    ads_bridge::StartLtvConversion(links_);
  Log::Debug(std::string("Tracked ") + KindName(*kind) + " impression event.",
             "OnImpressionTracked");
}

// Ads are destroyed before the rest of the state is cleared. AdsClock overrides and AdsRequested
// listeners are not touched here, so a test that sets them has to undo them itself.
void RixAds::ResetForTests() {
  DestroyIntersitital();
  DestroyRewarded();
  DestroyBanner();
  initToken_.Unsubscribe();
  impressionToken_.Unsubscribe();
  _adConditions = std::make_unique<AdConditions>();
  _interstitialAdUnit.clear();
  _bannerAdUnit.clear();
  _rewardedAdUnit.clear();
  _bannerShouldShow = false;
  _bannerCallback = nullptr;
  _bannerShown = false;
  _lastRewardedPlace.clear();
  // With 0 as the last call, the next rewarded request passes the cool-down only if the clock
  // reads at least 5000 ms, which matters for a test clock that starts near zero.
  _lastRewardedCalledFromClient = 0;
  _initComplete = false;
  _mediationMode = MediationMode::MoPub;
  links_ = {};
}

}  // namespace rix
