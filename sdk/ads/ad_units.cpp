/*
 * Requests interstitial, rewarded and banner ads, tracks their state and passes their outcome to
 * the caller's handlers. The MoPub classes send requests to the mediation service and subscribe to
 * its events, keep those for their own ad unit, and forward them to the callback methods of the
 * generic classes, which update flags, run handlers and, with auto-fetch on, start the next
 * request. Failed loads raise a retry count that lengthens the wait before the next request; a
 * successful load sets it back to zero. Banners take no part in that retrying.
 */
#include "sdk/ads/ad_units.h"

#include <cmath>

#include "platform/services/ad_mediation.h"
#include "platform/services/attribution.h"
#include "sdk/ads/ads_links.h"
#include "sdk/core/coroutine_runner.h"
#include "sdk/core/log.h"
#include "sdk/core/settings.h"

namespace rix {

namespace {
platform::AdMediation& Mediation() {
  return platform::AdMediation::Instance();
}

double SecondsSince(UtcTime start) {
  return std::chrono::duration<double>(std::chrono::system_clock::now() - start).count();
}

// Free function so that a routine still waiting when its object is gone only finds the empty
// pointer.
platform::Routine BackoffRoutine(std::weak_ptr<AdBase*> self, double delay, std::string unit) {
  // A zero delay requests without waiting. The object may be destroyed before the routine runs or
  // while it waits, so the pointer is locked only at the moment of use.
  if (delay > 0) {
    Log::Debug("Backing off for " + Log::ToText(delay) + "s: " + unit, "Backoff");
    co_await platform::WaitForSeconds(static_cast<float>(delay));
    auto alive = self.lock();
    if (!alive || !*alive) co_return;
    Log::Debug("Requesting ad " + unit + " after " + Log::ToText(delay) + "s", "Backoff");
    (*alive)->Request();
  } else {
    auto alive = self.lock();
    if (!alive || !*alive) co_return;
    Log::Debug("Requesting ad " + unit, "Backoff");
    (*alive)->Request();
  }
}
}  // namespace

// ---- AdBase

AdBase::AdBase(std::string adUnit, bool autoFetch)
    : _autoFetch(autoFetch), _adUnit(std::move(adUnit)), self_(std::make_shared<AdBase*>(this)) {}

// Empties the shared pointer first, so a back-off routine that still resumes finds nothing to
// call, and then stops the one in progress.
AdBase::~AdBase() {
  *self_ = nullptr;
  if (_runner.IsRunning()) _runner.Stop();
}

void AdBase::StartBackoff() {
  // Grows with the natural logarithm of the failures: none gives 0 s, one 0.69 s, two 1.10 s, nine
  // 2.30 s.
  const double delay = std::log(static_cast<double>(_retryCount) + 1.0);
  CoroutineRunner* runner = CoroutineRunner::Instance();
  if (runner) {
    _runner = runner->Begin(BackoffRoutine(self_, delay, _adUnit));
    return;
  }
  // No engine to wait on: only an immediate request can be honoured.
  if (delay <= 0) {
    Log::Debug("Requesting ad " + _adUnit, "Backoff");
    Request();
  } else {
    Log::Warn("No routine runner; back-off for " + _adUnit + " dropped", "Backoff");
  }
}

// Ends any waiting request and makes the next StartBackoff immediate, as ln(0 + 1) is 0.
void AdBase::ResetBackoff() {
  if (_runner.IsRunning()) _runner.Stop();
  _runner.Reset();
  _retryCount = 0;
}

// ---- InterstitialAd

InterstitialAd::InterstitialAd(std::string adUnit, bool autoFetch)
    : AdBase(std::move(adUnit), autoFetch) {
  Log::Debug("Creating interstitial ad for " + _adUnit, ".ctor");
}

void InterstitialAd::DebugLog(const std::string& message) const {
  Log::Debug("InterstitialAd - AdUnit: " + _adUnit + " - " + message, "DebugLog");
}

void InterstitialAd::Request() {
  DebugLog("Request");
  _isLoaded = false;
}

// With auto-fetch off nothing is requested here; the owner has to call Request itself.
void InterstitialAd::AutoRequest() {
  if (_autoFetch) StartBackoff();
}

// OnShowing runs before MoPubInterstitialAd::Show asks the mediation to display the ad.
void InterstitialAd::Show() {
  DebugLog("Show");
  if (OnShowing) OnShowing();
}

bool InterstitialAd::IsLoaded() {
  return _isLoaded;
}

void InterstitialAd::RegisterEvents() {
  DebugLog("RegisterEvents");
}

void InterstitialAd::UnregisterEvents() {
  OnAdLoaded = nullptr;
  OnAdFailed = nullptr;
  OnAdClicked = nullptr;
  OnComplete = nullptr;
  OnShowing = nullptr;
}

// Closing the ad ends here. OnComplete serves one showing: it is moved out and cleared before the
// call, so the handler can install the next one without losing it. The reset then lets the
// following request go out without delay.
void InterstitialAd::Complete() {
  _isLoaded = false;
  if (OnComplete) {
    auto done = std::move(OnComplete);
    OnComplete = nullptr;
    done();
  }
  ResetBackoff();
  AutoRequest();
}

void InterstitialAd::Destroy() {
  ResetBackoff();
  DebugLog("Destroy");
  UnregisterEvents();
}

// The retry count is zero before OnAdLoaded runs. Unlike OnComplete, that handler stays installed
// for later loads.
void InterstitialAd::OnAdLoadedCallback() {
  DebugLog("OnAdLoadedCallback");
  ResetBackoff();
  _isLoaded = true;
  if (OnAdLoaded) OnAdLoaded();
}

void InterstitialAd::OnAdClickedCallback() {
  DebugLog("OnAdClickedCallback");
  if (OnAdClicked) OnAdClicked();
}

void InterstitialAd::OnAdClosedCallback() {
  DebugLog("OnAdClosedCallback");
  Complete();
}

void InterstitialAd::OnAdExpiredCallback() {
  DebugLog("OnAdExpiredCallback");
  AutoRequest();
}

void InterstitialAd::OnAdFailedCallback() {
  DebugLog("OnAdFailedCallback");
  // Counted before AutoRequest, so the first failure already waits 0.69 s instead of retrying at
  // once. The retry is scheduled before OnAdFailed runs.
  ++_retryCount;
  AutoRequest();
  if (OnAdFailed) OnAdFailed();
}

// ---- RewardedAd

RewardedAd::RewardedAd(std::string adUnit, bool autoFetch) : AdBase(std::move(adUnit), autoFetch) {
  Log::Debug("Creating rewarded ad for " + _adUnit, ".ctor");
}

void RewardedAd::DebugLog(const std::string& message) const {
  // The composed text sits in the tag position, the class word is the message.
  Log::Debug("KELRewardedAd", "KELRewardedAd - AdUnit: " + _adUnit + " - " + message);
}

void RewardedAd::Request() {
  DebugLog("Request");
  _isLoaded = false;
  // MoPubRewardedAd::Request turns away further requests while this is set; the loaded and failed
  // callbacks clear it.
  IsFetching = true;
}

void RewardedAd::AutoRequest() {
  if (_autoFetch) StartBackoff();
}

void RewardedAd::Show() {
  DebugLog("Show");
  _isLoaded = false;
}

bool RewardedAd::IsLoaded() {
  return _isLoaded;
}

void RewardedAd::RegisterEvents() {
  DebugLog("RegisterEvents");
}

void RewardedAd::UnregisterEvents() {
  DebugLog("UnregisterEvents");
  OnComplete = nullptr;
  OnAdLoaded = nullptr;
  OnAdFailed = nullptr;
}

// Reports the outcome once. When the reward event comes before the close event, the caller gets
// true, and the later Complete(false) finds no handler; a close without a reward gives false. With
// auto-fetch on, each call also asks for the next ad, and MoPubRewardedAd::Request ignores the
// surplus request.
void RewardedAd::Complete(bool rewarded) {
  _isLoaded = false;
  if (OnComplete) {
    auto done = std::move(OnComplete);
    OnComplete = nullptr;
    done(rewarded);
  }
  AutoRequest();
}

void RewardedAd::Destroy() {
  DebugLog("Destroy");
  ResetBackoff();
  UnregisterEvents();
}

void RewardedAd::OnAdLoadedCallback() {
  DebugLog("OnAdLoadedCallback");
  _isLoaded = true;
  ResetBackoff();
  IsFetching = false;
  if (OnAdLoaded) OnAdLoaded();
}

void RewardedAd::OnAdFailedCallback(const std::string& error) {
  DebugLog("OnAdFailedCallback, error: " + error);
  // If this stayed set, the retry would be refused by the check in MoPubRewardedAd::Request.
  IsFetching = false;
  ++_retryCount;
  AutoRequest();
  if (OnAdFailed) OnAdFailed();
}

// An ad that cannot play ends like one closed without a reward. The retry count is left alone,
// since only load failures raise it.
void RewardedAd::OnAdFailedToPlayCallback(const std::string& error) {
  DebugLog("OnAdFailedToPlayCallback, error: " + error);
  Complete(false);
}

void RewardedAd::OnAdExpiredCallback() {
  DebugLog("OnAdExpiredCallback");
  AutoRequest();
}

void RewardedAd::OnAdClosedCallback() {
  DebugLog("OnAdClosedCallback");
  Complete(false);
}

void RewardedAd::OnAdReceivedRewardCallback() {
  DebugLog("OnAdReceivedRewardCallback");
  Complete(true);
}

// ---- BannerAd

BannerAd::BannerAd(std::string adUnit) : AdBase(std::move(adUnit), false) {
  Log::Debug("Creating banner for " + _adUnit, ".ctor");
}

// One event for all banners, created on first use. It names no ad unit, so listeners cannot tell
// which banner raised it.
platform::Event<>& BannerAd::OnBannerShowing() {
  static platform::Event<> event;
  return event;
}

platform::Event<>& BannerAd::OnBannerHiding() {
  static platform::Event<> event;
  return event;
}

void BannerAd::DebugLog(const std::string& message) const {
  Log::Debug("KELBannerAd - AdUnit: " + _adUnit + " - " + message, "DebugLog");
}

// Only records the wish to show; OnBannerShowing is raised later, when a load arrives.
void BannerAd::Show() {
  _isShowing = true;
}

// OnBannerHiding is raised even when the banner was not showing, so listeners must accept repeats.
void BannerAd::Hide() {
  _isShowing = false;
  DebugLog("Hide");
  OnBannerHiding().Invoke();
}

void BannerAd::Destroy() {
  _isShowing = false;
  DebugLog("Destroy");
  UnregisterEvents();
  OnBannerHiding().Invoke();
}

void BannerAd::RegisterEvents() {
  DebugLog("RegisterEvents");
}

void BannerAd::UnregisterEvents() {
  DebugLog("UnregisterEvents");
  OnAdFailed = nullptr;
  OnAdShown = nullptr;
  OnAdClicked = nullptr;
}

// _isShowing stays as it was, so a later load after a failure raises OnBannerShowing again.
void BannerAd::OnAdFailedCallback(const std::string& error) {
  DebugLog("OnAdFailedCallback, error: " + error);
  if (OnAdFailed) OnAdFailed();
  OnBannerHiding().Invoke();
}

void BannerAd::OnAdLoadedCallback(float height) {
  DebugLog("OnAdLoadedCallback, height: " + Log::ToText(height));
  // Serves only the first load after it is set; later loads skip it but still raise
  // OnBannerShowing while the banner is meant to be visible. A load that arrives after Hide does
  // not raise that event.
  if (OnAdShown) {
    auto shown = std::move(OnAdShown);
    OnAdShown = nullptr;
    shown(height);
  }
  if (_isShowing) OnBannerShowing().Invoke();
}

void BannerAd::OnAdClickedCallback() {
  DebugLog("OnAdClickedCallback");
  if (OnAdClicked) OnAdClicked();
}

// ---- MoPubInterstitialAd

MoPubInterstitialAd::MoPubInterstitialAd(std::string adUnit, bool autoFetch)
    : InterstitialAd(std::move(adUnit), autoFetch) {
  Mediation().LoadInterstitialPluginsForAdUnits({_adUnit});
  // Subscribes before the first request starts, so its result is not missed.
  RegisterEvents();
  if (_autoFetch) StartBackoff();
}

// The subscribed lambdas hold `this`, so they must be removed before the object goes.
MoPubInterstitialAd::~MoPubInterstitialAd() {
  for (auto& t : tokens_) t.Unsubscribe();
}

void MoPubInterstitialAd::Request() {
  InterstitialAd::Request();
  Mediation().RequestInterstitialAd(_adUnit, "", "");
  _adRequestStartTime = std::chrono::system_clock::now();
}

void MoPubInterstitialAd::Show() {
  InterstitialAd::Show();
  Mediation().ShowInterstitialAd(_adUnit);
}

bool MoPubInterstitialAd::IsLoaded() {
  return _isLoaded && Mediation().IsInterstitialReady(_adUnit);
}

// Starts by dropping old subscriptions, so calling it twice does not handle an event twice. The
// mediation reports different ad units through the same events, hence the filter in every lambda.
void MoPubInterstitialAd::RegisterEvents() {
  UnregisterEvents();
  auto& m = Mediation();
  auto mine = [this](const std::string& unit) { return unit == _adUnit; };
  tokens_.push_back(m.OnInterstitialShownEvent.Subscribe([this, mine](std::string unit) {
    if (mine(unit)) DebugLog("OnMoPubShownEvent");
  }));
  tokens_.push_back(m.OnInterstitialLoadedEvent.Subscribe([this, mine](std::string unit) {
    if (!mine(unit)) return;
    Log::Debug("Interstitial loaded in " + Log::ToText(SecondsSince(_adRequestStartTime)),
               "OnMoPubLoadedEvent");
    OnAdLoadedCallback();
  }));
  tokens_.push_back(m.OnInterstitialClickedEvent.Subscribe([this, mine](std::string unit) {
    if (!mine(unit)) return;
    OnAdClickedCallback();
    // Without a configured token the attribution event is skipped; the generic click event is
    // logged either way.
    const std::string& token = Settings::Instance().AdjustInterstitialClickEvent;
    if (!token.empty()) platform::Attribution::Instance().TrackEvent({token, {}, std::nullopt, ""});
    ads_bridge::LogGenericEvent("inter_click");
  }));
  tokens_.push_back(m.OnInterstitialDismissedEvent.Subscribe([this, mine](std::string unit) {
    if (mine(unit)) OnAdClosedCallback();
  }));
  tokens_.push_back(m.OnInterstitialExpiredEvent.Subscribe([this, mine](std::string unit) {
    if (mine(unit)) OnAdExpiredCallback();
  }));
  tokens_.push_back(
      m.OnInterstitialFailedEvent.Subscribe([this, mine](std::string unit, std::string) {
        if (mine(unit)) OnAdFailedCallback();
      }));
}

// Removes the mediation subscriptions and leaves the caller's handlers in place; RegisterEvents
// relies on that when it calls this.
void MoPubInterstitialAd::UnregisterEvents() {
  for (auto& t : tokens_) t.Unsubscribe();
  tokens_.clear();
}

// ---- MoPubRewardedAd

MoPubRewardedAd::MoPubRewardedAd(std::string adUnit, bool autoFetch)
    : RewardedAd(std::move(adUnit), autoFetch) {
  Mediation().LoadRewardedVideoPluginsForAdUnits({_adUnit});
  RegisterEvents();
  AutoRequest();
}

MoPubRewardedAd::~MoPubRewardedAd() {
  for (auto& t : tokens_) t.Unsubscribe();
}

void MoPubRewardedAd::Request() {
  // A pending or ready ad makes this a no-op, which absorbs repeated requests from Complete.
  if (IsFetching || IsLoaded()) return;
  RewardedAd::Request();
  _adRequestStartTime = std::chrono::system_clock::now();
  Mediation().RequestRewardedVideo(_adUnit, {}, "", "", 99999.0, 99999.0, "");
}

void MoPubRewardedAd::Show() {
  RewardedAd::Show();
  Mediation().ShowRewardedVideo(_adUnit, "");
}

// Asks the mediation directly and does not consult _isLoaded.
bool MoPubRewardedAd::IsLoaded() {
  return Mediation().HasRewardedVideo(_adUnit);
}

void MoPubRewardedAd::RegisterEvents() {
  RewardedAd::RegisterEvents();
  // Removes the tokens directly, because this class's UnregisterEvents would also clear the
  // caller's handlers.
  for (auto& t : tokens_) t.Unsubscribe();
  tokens_.clear();
  auto& m = Mediation();
  auto mine = [this](const std::string& unit) { return unit == _adUnit; };
  tokens_.push_back(m.OnRewardedVideoLoadedEvent.Subscribe([this, mine](std::string unit) {
    if (!mine(unit)) return;
    Log::Debug("Rewarded Ad loaded in " + Log::ToText(SecondsSince(_adRequestStartTime)),
               "OnMoPubLoadedEvent");
    OnAdLoadedCallback();
  }));
  tokens_.push_back(
      m.OnRewardedVideoFailedEvent.Subscribe([this, mine](std::string unit, std::string error) {
        if (mine(unit)) OnAdFailedCallback(error);
      }));
  tokens_.push_back(m.OnRewardedVideoFailedToPlayEvent.Subscribe(
      [this, mine](std::string unit, std::string error) {
        if (mine(unit)) OnAdFailedToPlayCallback(error);
      }));
  tokens_.push_back(m.OnRewardedVideoExpiredEvent.Subscribe([this, mine](std::string unit) {
    if (mine(unit)) OnAdExpiredCallback();
  }));
  tokens_.push_back(m.OnRewardedVideoShownEvent.Subscribe([this, mine](std::string unit) {
    if (mine(unit)) DebugLog("OnMoPubShownEvent");
  }));
  tokens_.push_back(m.OnRewardedVideoClickedEvent.Subscribe([this, mine](std::string unit) {
    if (mine(unit)) DebugLog("OnMoPubClickedEvent");
  }));
  tokens_.push_back(m.OnRewardedVideoClosedEvent.Subscribe([this, mine](std::string unit) {
    if (mine(unit)) OnAdClosedCallback();
  }));
  tokens_.push_back(
      m.OnRewardedVideoLeavingApplicationEvent.Subscribe([this, mine](std::string unit) {
        if (mine(unit)) DebugLog("OnMoPubLeavingApplicationEvent");
      }));
  tokens_.push_back(m.OnRewardedVideoReceivedRewardEvent.Subscribe(
      [this, mine](std::string unit, std::string, float) {
        if (mine(unit)) OnAdReceivedRewardCallback();
      }));
}

void MoPubRewardedAd::UnregisterEvents() {
  RewardedAd::UnregisterEvents();
  for (auto& t : tokens_) t.Unsubscribe();
  tokens_.clear();
}

// ---- MoPubBannerAd

MoPubBannerAd::MoPubBannerAd(std::string adUnit) : BannerAd(std::move(adUnit)) {
  Mediation().LoadBannerPluginsForAdUnits({_adUnit});
  RegisterEvents();
}

MoPubBannerAd::~MoPubBannerAd() {
  for (auto& t : tokens_) t.Unsubscribe();
}

void MoPubBannerAd::Show() {
  BannerAd::Show();
  _adRequestStartTime = std::chrono::system_clock::now();
  Mediation().RequestBanner(_adUnit, platform::AdPosition::BottomCenter, {320, 50});
}

void MoPubBannerAd::Hide() {
  // Must test the flag before BannerAd::Hide clears it, otherwise the mediation would never be
  // told.
  if (_isShowing) Mediation().ShowBanner(_adUnit, false);
  BannerAd::Hide();
}

void MoPubBannerAd::Destroy() {
  if (_isShowing) Mediation().DestroyBanner(_adUnit);
  BannerAd::Destroy();
}

void MoPubBannerAd::RegisterEvents() {
  BannerAd::RegisterEvents();
  for (auto& t : tokens_) t.Unsubscribe();
  tokens_.clear();
  auto& m = Mediation();
  auto mine = [this](const std::string& unit) { return unit == _adUnit; };
  tokens_.push_back(m.OnAdLoadedEvent.Subscribe([this, mine](std::string unit, float height) {
    if (!mine(unit)) return;
    Log::Info("Banner Ad loaded in " + Log::ToText(SecondsSince(_adRequestStartTime)),
              "OnMoPubAdLoaded");
    // Restarts the clock, so a further load without a new Show is timed from this one.
    _adRequestStartTime = std::chrono::system_clock::now();
    OnAdLoadedCallback(height);
  }));
  tokens_.push_back(m.OnAdFailedEvent.Subscribe([this, mine](std::string unit, std::string error) {
    if (mine(unit)) OnAdFailedCallback(error);
  }));
  tokens_.push_back(m.OnAdClickedEvent.Subscribe([this, mine](std::string unit) {
    if (mine(unit)) OnAdClickedCallback();
  }));
}

// Clears both the caller's handlers and the mediation subscriptions; RegisterEvents restores only
// the latter.
void MoPubBannerAd::UnregisterEvents() {
  BannerAd::UnregisterEvents();
  for (auto& t : tokens_) t.Unsubscribe();
  tokens_.clear();
}

}  // namespace rix
