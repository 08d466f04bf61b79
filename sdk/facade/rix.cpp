/*
 * Drives the SDK's start-up as a chain in which each step is started by the completion of the one
 * before. It runs from the network check over the advertising identifier, the game configuration,
 * the GA call, the consent flow and the stepback flow to the ads. Awake wires the modules together
 * before the chain can begin. Callbacks that come back later hold a handle to the facade and stop
 * if it is gone, and Guarded keeps a failing step from throwing into the module that called it.
 * The store review runs beside the chain in its own routines.
 */
#include "sdk/facade/rix.h"

#include <cstdio>
#include <exception>
#include <random>
#include <stdexcept>
#include <utility>

#include "platform/crypto/random.h"
#include "platform/engine/application.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "platform/services/ad_mediation.h"
#include "platform/services/advertising_id.h"
#include "platform/services/native_waterfall.h"
#include "platform/storage/preference_store.h"
#include "sdk/ads/ads_links.h"
#include "sdk/analytics/analytics_server.h"
#include "sdk/analytics/events.h"
#include "sdk/analytics/rix_analytics.h"
#include "sdk/config/game_config.h"
#include "sdk/config/stepback_config.h"
#include "sdk/consent/stepback_flow.h"
#include "sdk/core/constants.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/core/settings.h"
#include "sdk/core/version.h"
#include "sdk/crosspromo/cross_promotion_panel.h"
#include "sdk/crosspromo/rix_cross_promo.h"
#include "sdk/facade/facebook_initializer.h"
#include "sdk/facade/ga_request.h"
#include "sdk/ltv/ltv_prediction.h"
#include "sdk/net/request_runner.h"

namespace rix {

namespace {

// Runs one step; what it throws ends as a log line, so the caller (a callback of some module)
// never sees it.
template <class F>
void Guarded(const char* tag, F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    Log::Exception(e, tag);
  } catch (...) {
    Log::Error("A step failed with an unknown exception", tag);
  }
}

bool NetworkReachable() {
  return platform::Application::internetReachability() !=
         platform::NetworkReachability::NotReachable;
}

RixAnalytics* Analytics() {
  return RixAnalytics::Instance();
}

// The identifier the chain stored in the analytics user record; `fallback` without a record.
std::string StoredAdvertisingId(const std::string& fallback) {
  RixAnalytics* a = Analytics();
  if (!a || !a->UserData || !a->UserData->AdvertisingIdentifier) return fallback;
  return *a->UserData->AdvertisingIdentifier;
}

// Exists() is asked first, so the question is answered without calling Instance() for a component
// that is not there.
bool AnalyticsInitialized() {
  return RixAnalytics::Exists() && RixAnalytics::Instance()->IsInitialized();
}

template <class Record>
std::string MessageOf(const std::optional<Record>& data) {
  // A callback may arrive without a record; the log then shows this fixed text instead of reading
  // an empty optional.
  return data ? data->message : std::string("NULL RESPONSE");
}

// The modules receive functions rather than values. Each looks up its singleton when it is called,
// so links installed before the user record, consent result or configuration exist still give the
// current state later.
void InstallModuleSeams() {
  // Long-running sender and LTV routines live on the facade's object while it exists.
  AnalyticsRoutineHost::SetHost([]() -> platform::Component* { return ExistingRix(); });

  GameConfigLinks config;
  config.userId = []() -> std::optional<std::string> {
    if (!RixAnalytics::Exists() || !RixAnalytics::Instance()->UserData) return std::nullopt;
    return RixAnalytics::Instance()->UserData->UserId;
  };
  config.advertisingId = []() -> std::optional<std::string> {
    if (!RixAnalytics::Exists() || !RixAnalytics::Instance()->UserData) return std::nullopt;
    return RixAnalytics::Instance()->UserData->AdvertisingIdentifier;
  };
  config.crossPromotionPanelExists = [] { return CrossPromotionPanel::Exists(); };
  config.initCrossPromotion = [](const std::string& advertisingId) {
    if (RixCrossPromo* promo = RixCrossPromo::Instance()) promo->Init(advertisingId);
  };
  RixGameConfig::Instance().SetLinks(std::move(config));

  AdsLinks ads;
  ads.getAdUnitId = [](int32_t mode, AdUnitType type) {
    // The mode travels through the link as a plain int32_t and is cast back here, so both sides
    // depend on the numeric values of MediationMode.
    return Rix::GetAdUnitId(static_cast<RixAds::MediationMode>(mode), type);
  };
  ads.sessionConsent = []() -> std::optional<AdsConsent> {
    const auto& result = GDPR::Instance().SessionConsentResult;
    // Without a result the answer is empty rather than "no consent", so the ads module can tell an
    // open question from a refusal.
    if (!result) return std::nullopt;
    return AdsConsent{result->NeedsConsent, result->AdsConsent};
  };
  RixAds::Instance().SetLinks(std::move(ads));

  RixAnalytics::SetAdLoadedQuery([](AdUnitType type) {
    RixAds& ads = RixAds::Instance();
    switch (type) {
      case AdUnitType::Interstitial:
        return ads.IsInterstitialAvailable();
      case AdUnitType::Rewarded:
        return ads.GetRewardedAd() != nullptr && ads.GetRewardedAd()->IsLoaded();
      case AdUnitType::Banner:
        break;  // banners are not counted as missed
    }
    return false;
  });
  RixAnalytics::SetStepbackTuningSource([](AdUnitType type) -> std::optional<StepbackLoadTuning> {
    const auto& cached = RixGameConfig::Instance().CachedStepbackConfig;
    // Until a stepback configuration is cached there is no tuning to give, and the caller receives
    // none.
    if (!cached) return std::nullopt;
    return StepbackLoadTuning::For(*cached, type);
  });
}

// Hands the settings' fill source and tracking choice to the platform adapters.
void ApplyServiceSettings() {
  const Settings& s = Settings::Instance();
  auto& mediation = platform::AdMediation::Instance();
  // Fills are handed over only when the settings hold some; otherwise the adapter is left as it
  // is. The certificate file matters only together with a fills URL and is passed along with it.
  if (s.AdFills) mediation.SetFills(platform::AdFills::FromJson(*s.AdFills));
  if (!s.AdFillsUrl.empty()) {
    mediation.SetFillsUrl(s.AdFillsUrl);
    mediation.SetFillsCaFile(s.RootCertFile);
  }
  // Only a limit is the SDK's to impose; otherwise the platform's own setting stands.
  if (s.LimitAdTracking) platform::AdvertisingId::Instance().SetLimitAdTracking(true);
}

}  // namespace

Rix* ExistingRix() {
  return Rix::Exists() ? Rix::Instance() : nullptr;
}

// The facade's routines; coroutine bodies take what they need as parameters.
struct RixRoutines {
  // Looks for a connection once a second without limit. The first success starts the chain and
  // ends the routine, so the chain is started once from here.
  static platform::Routine CheckInternetConnection(Rix* self) {
    Log::Info("Checking internet connection...", "CheckInternetConnection");
    for (;;) {
      if (NetworkReachable()) {
        Log::Info("Connected to the internet!", "CheckInternetConnection");
        Guarded("CheckInternetConnection", [self] { self->RequestAdvertisingId(); });
        co_return;
      }
      Log::Warn("Not connected...", "CheckInternetConnection");
      co_await platform::WaitForSecondsRealtime(1.0f);
    }
  }

  static platform::Routine GetReviewInfo(Rix* self) {
    // Each prefetch makes a new manager and keeps it in the facade, because StartReview launches
    // the flow later through the same manager.
    self->_reviewManager = std::make_unique<platform::ReviewManager>();
    std::shared_ptr<platform::ReviewOperation<platform::ReviewInfo>> request =
        self->_reviewManager->RequestReviewFlow();
    if (!request) co_return;
    // The lambda holds its own shared_ptr to the operation, which keeps it alive for as long as
    // the wait goes on asking.
    auto done = [request] { return request->IsDone(); };
    co_await platform::WaitUntil(done);
    if (request->Error() != platform::ReviewErrorCode::NoError) {
      Log::Error(platform::ReviewErrorCodeName(request->Error()), "GetReviewInfoAndroid");
      co_return;
    }
    // Stored only on success, so a filled _reviewInfo means that a prompt can be launched.
    self->_reviewInfo = request->Result();
  }

  static platform::Routine StartReview(Rix* self) {
    // Reached when the prefetch is still running, has failed or was already used up; nothing is
    // shown and nothing is fetched.
    if (!self->_reviewInfo || !self->_reviewManager) {
      Log::Warn("StartReview - No Review Info", "StartReview");
      co_return;
    }
    std::shared_ptr<platform::ReviewOperation<bool>> launch =
        self->_reviewManager->LaunchReviewFlow(*self->_reviewInfo);
    if (!launch) co_return;
    auto done = [launch] { return launch->IsDone(); };
    co_await platform::WaitUntil(done);
    // The info is used for a single launch and dropped whatever the outcome. Only a launch without
    // an error goes on to fetch the next one.
    self->_reviewInfo.reset();
    if (launch->Error() != platform::ReviewErrorCode::NoError) {
      Log::Info(std::string("StartReview - ") + platform::ReviewErrorCodeName(launch->Error()),
                "StartReview");
      co_return;
    }
    self->StartReviewPrefetch();
  }
};

// ---- Creation

void Rix::Awake() {
  AutoComponentSingleton<Rix>::Awake();
  if (ExistingRix() != this) return;  // a second facade stays inert
  gameObject()->setName(HostObjectName);
  InstallLogLevelSource();

  RixGameConfig& config = RixGameConfig::Instance();
  config.Init();
  // Subscribed before the chain starts, so the event cannot be missed however quickly the fetch
  // completes.
  config.GameConfigFetched.Subscribe(
      this, [this] { Guarded("GameConfigFetched", [this] { GameConfigFetched(); }); });

  // The links and service settings have to be in place before StartChain, since the chain asks for
  // the advertising identifier and fetches the configuration through these modules.
  InstallModuleSeams();
  ApplyServiceSettings();
  // The native waterfall reports to the facade's host, as the native layer of a phone does.
  auto& waterfall = platform::NativeWaterfall::DefaultInstance();
  waterfall.LineItemFilled.Subscribe(this, [this](const std::string& j) { OnLineItemFilled(j); });
  waterfall.LineItemFailed.Subscribe(this, [this](const std::string& j) { OnLineItemFailed(j); });
  waterfall.LineItemExpired.Subscribe(this, [this](const std::string& j) { OnLineItemExpired(j); });
  waterfall.AdLoaded.Subscribe(this, [this](const std::string& j) { OnAdLoad(j); });

  // With DisableAutoInit set the chain waits for a call to Init; the review prefetch below does
  // not depend on that setting.
  if (!Settings::Instance().DisableAutoInit) StartChain();
  StartReviewPrefetch();
}

void Rix::Init() {
  // When the chain starts by itself in Awake, a call from the game would run it a second time, so
  // it is refused here.
  if (!Settings::Instance().DisableAutoInit) {
    Log::Error("RIX.Init cant be called if DisableAutoInit is false.", "Init");
    return;
  }
  StartChain();
}

// ---- The chain

void Rix::StartChain() {
  // When the device is online the first step runs inside this call; otherwise a routine waits for
  // the connection and then takes the same step.
  if (NetworkReachable()) {
    RequestAdvertisingId();
    return;
  }
  platform::Routines::Start(this, RixRoutines::CheckInternetConnection(this));
}

// The chain goes on with some identifier in each case. A reported one is used as it is, an empty
// one is replaced by the all-zero GUID, and if the platform does not accept the request a new GUID
// is made up at once.
void Rix::RequestAdvertisingId() {
  Log::Debug("Requesting Advertising ID...", "RequestAdvertisingId");
  platform::Handle<Rix> self(this);
  const bool asked = platform::AdvertisingId::Instance().RequestAdvertisingIdentifierAsync(
      [self](const std::string& advertisingId, bool trackingEnabled, const std::string&) {
        Guarded("RequestAdvertisingId", [&] {
          // LAT is the inverse of the flag received: tracking enabled is logged as false.
          Log::Info(
              "Advertising ID Callback " + advertisingId + " LAT: " + Log::ToText(!trackingEnabled),
              "RequestAdvertisingId");
          if (!self.IsAlive()) return;
          self->OnAdvertisingIdentifier(advertisingId.empty() ? EmptyGuid() : advertisingId);
        });
      });
  if (!asked) OnAdvertisingIdentifier(NewGuid());
}

void Rix::OnAdvertisingIdentifier(const std::string& advertisingId) {
  // Kept in the facade as well, because the analytics record may not exist yet;
  // StoredAdvertisingId falls back to this copy.
  advertisingId_ = advertisingId;
  if (RixAnalytics* a = Analytics(); a && a->UserData) a->SetAdvertisingIdentifier(advertisingId);
  RixGameConfig::Instance().Fetch(advertisingId);
}

void Rix::GameConfigFetched() {
  RequestRunner* runner = RequestRunner::Instance();
  if (!runner) return;
  platform::Handle<Rix> self(this);
  // One continuation serves both the answer and the error, so a failed GA call does not hold up
  // the start-up. The answer's content is not read.
  auto next = [self] {
    if (self.IsAlive()) Guarded("OnGACompleted", [&] { self->OnGACompleted(); });
  };
  runner->Post<GARequest, GAResponse>(
      RequestType::Ga, GARequest::Make(StoredAdvertisingId(advertisingId_)), /*inBackground=*/false,
      [next](std::optional<GAResponse>) { next(); }, [next](RequestError) { next(); });
}

// Each module starts under its own guard, so an exception in analytics, prediction, attribution or
// the social SDK leaves the others running and the consent flow still begins. Consent comes last
// because its completion carries the chain on.
void Rix::OnGACompleted() {
  Guarded("OnGACompleted", [] {
    if (RixAnalytics* a = Analytics()) a->Init();
  });
  Guarded("OnGACompleted", [] { LTVPrediction::Instance().Init(); });
  Log::Info(std::string("Initializing RIX SDK v") + Version::Number, "OnGACompleted");
  Guarded("StartAttribution", [] { StartAttribution(); });
  Guarded("OnGACompleted", [] {
    if (FacebookInitializer* social = FacebookInitializer::Instance()) social->Init();
  });
  platform::Handle<Rix> self(this);
  GDPR::Instance().Start(StoredAdvertisingId(advertisingId_), [self](SessionConsentResult result) {
    if (self.IsAlive()) Guarded("OnGDPRFlowComplete", [&] { self->OnGDPRFlowComplete(result); });
  });
}

// The result is only logged here. The ads module gets its consent through the sessionConsent link,
// which reads it from GDPR.
void Rix::OnGDPRFlowComplete(SessionConsentResult result) {
  Log::Info("GDPR Completed. Needs Consent: " + Log::ToText(result.NeedsConsent) +
                " Ads Consent: " + Log::ToText(result.AdsConsent),
            "OnGDPRFlowComplete");
  platform::Handle<Rix> self(this);
  StepbackFlow::Run([self] {
    if (self.IsAlive()) Guarded("InitAds", [&] { self->InitAds(RixAds::MediationMode::MoPub); });
  });
}

int32_t Rix::GetStepbackConfigId() {
  return Stepback::GetStepbackConfigId();
}

bool Rix::HasStepbackRemoteConfigOverride() {
  return Stepback::HasStepbackRemoteConfigOverride();
}

// Hands the stepback module the same continuation the chain uses, so when it is run the ads start
// in the same mode.
void Rix::OnGetStepbackComplete(const StepbackConfig& config) {
  platform::Handle<Rix> self(this);
  Stepback::OnGetStepbackComplete(config, [self] {
    if (self.IsAlive()) Guarded("InitAds", [&] { self->InitAds(RixAds::MediationMode::MoPub); });
  });
}

// The error goes along with the same continuation as a success, leaving the stepback module to
// decide when the ads start.
void Rix::OnGetStepbackError(const RequestError& error) {
  platform::Handle<Rix> self(this);
  Stepback::OnGetStepbackError(error, [self] {
    if (self.IsAlive()) Guarded("InitAds", [&] { self->InitAds(RixAds::MediationMode::MoPub); });
  });
}

// VIP status is read at the end of the chain rather than at its start, so a player who becomes VIP
// during the consent flow gets no ads initialised.
void Rix::InitAds(RixAds::MediationMode mode) {
  if (IsVIPUser()) {
    Log::Warn("Not initializing Ads because user is set VIP", "InitAds");
    return;
  }
  RixAds::Instance().Init(mode);
}

// ---- Attribution

void Rix::StartAttribution() {
  const Settings& s = Settings::Instance();
  // Without an app token the attribution service is not started and no listener is installed.
  if (s.AdjustAppToken.empty()) return;
  platform::AttributionConfig config;
  config.appToken = s.AdjustAppToken;
  // Anything other than Production is reported to the sandbox.
  config.environment = s.AdjustEnvironment == AdjustEnvironment::Production
                           ? platform::AttributionEnvironment::Production
                           : platform::AttributionEnvironment::Sandbox;
  config.allowSuppressLogLevel = false;

  auto& service = platform::Attribution::Instance();
  // The listeners are set before Start, so results of the first session and an early attribution
  // change find them in place.
  service.SetSessionFailureListener(&Rix::SessionFailureCallback);
  service.SetSessionSuccessListener(&Rix::SessionSuccessCallback);
  service.SetEventFailureListener(&Rix::EventFailureCallback);
  service.SetEventSuccessListener(&Rix::EventSuccessCallback);
  config.launchDeferredDeeplink = true;
  config.eventBufferingEnabled = false;
  config.sendInBackground = false;
  service.SetAttributionChangedListener(&Rix::AttributionChangedCallback);
  config.logLevel = Log::GetLogLevel() == LogLevel::Debug ? platform::AttributionLogLevel::Debug
                                                          : platform::AttributionLogLevel::Error;
  service.Start(config);
  Log::Info("Adjust init success!", "StartAttribution");
}

// Copies the record field by field into the analytics type. Without an analytics component the
// attribution is dropped, as nothing here keeps it for later.
void Rix::AttributionChangedCallback(const platform::AttributionRecord& record) {
  Guarded("AttributionChangedCallback", [&] {
    Log::Debug("Adjust Attribution Changed!", "AttributionChangedCallback");
    rix::UserAttribution u;
    u.AdId = record.adid;
    u.Network = record.network;
    u.AdGroup = record.adgroup;
    u.Campaign = record.campaign;
    u.Creative = record.creative;
    u.ClickLabel = record.clickLabel;
    u.TrackerName = record.trackerName;
    u.TrackerToken = record.trackerToken;
    if (RixAnalytics* a = Analytics()) a->UserAttribution = u;
  });
}

void Rix::EventSuccessCallback(const std::optional<platform::AttributionEventSuccess>& data) {
  Log::Debug("Event Successfully Tracked - " + MessageOf(data), "EventSuccessCallback");
}

void Rix::EventFailureCallback(const std::optional<platform::AttributionEventFailure>& data) {
  Log::Debug("Event Track Failed - " + MessageOf(data), "Adjust");
}

void Rix::SessionSuccessCallback(const std::optional<platform::AttributionSessionSuccess>& data) {
  Log::Debug("Session Successfully Tracked - " + MessageOf(data), "SessionSuccessCallback");
}

void Rix::SessionFailureCallback(const std::optional<platform::AttributionSessionFailure>& data) {
  Log::Debug("Session Track Failed - " + MessageOf(data), "SessionFailureCallback");
}

// ---- Store review

void Rix::StartReviewPrefetch() {
  // Fetched ahead of need, because StartReview does not request an info itself and gives up when
  // there is none.
  platform::Routines::Start(this, RixRoutines::GetReviewInfo(this));
}

void Rix::ShowRateUs(bool force) {
  // Without force the prompt is tried once per stored key. The key's presence counts, not its
  // value, and it is written before the review starts, so an attempt that finds no review info
  // uses up the turn too. A forced call neither reads nor writes it.
  if (!force) {
    PrefsStorage& prefs = PrefsStorage::Instance();
    if (prefs.HasKey(Constants::RateUs)) return;
    prefs.SetInt(Constants::RateUs, 1);
  }
  platform::Routines::Start(this, RixRoutines::StartReview(this));
  // The impression is sent for the request to show the prompt; the routine's outcome is not waited
  // for.
  Guarded("ShowRateUs", [] {
    if (RixAnalytics* a = Analytics()) a->Send(std::make_shared<RateUsImpressionEvent>());
  });
}

// ---- VIP and ad units

bool Rix::IsVIPUser() {
  // A missing key reads as 0, and only the exact value 1 means VIP.
  return platform::PlayerPrefs::GetInt(Constants::VIPUserKey, 0) == 1;
}

void Rix::SetVIPUser() {
  if (IsVIPUser()) {
    Log::Warn("User is already VIP!", "SetVIPUser");
    return;
  }
  // Written with the store's next save, like any engine preference.
  platform::PlayerPrefs::SetInt(Constants::VIPUserKey, 1);
  // Interstitial and banner ads already created are taken down at once, while the VIP check in
  // InitAds covers later starts. Rewarded ads are not touched here.
  RixAds::Instance().DestroyIntersitital();
  RixAds::Instance().DestroyBanner();
}

std::string Rix::GetAdUnitId(RixAds::MediationMode mode, AdUnitType unit) {
  return DefaultAdUnitId(static_cast<int32_t>(mode), unit);
}

// ---- Native entry points

void Rix::TriggerOnPause() {
  // Prediction and analytics are told under separate guards, so a failure in the first does not
  // keep the second from learning of the pause. Analytics hears of it only once it is initialised.
  Log::Debug("applicationWillResignActive", "TriggerOnPause");
  Guarded("TriggerOnPause", [] { LTVPrediction::Instance().TriggerOnPause(); });
  Guarded("TriggerOnPause", [] {
    if (AnalyticsInitialized()) RixAnalytics::Instance()->HandleApplicationOnBackground(true);
  });
}

void Rix::ApplicationWillTerminate() {
  Log::Debug("applicationWillTerminate", "ApplicationWillTerminate");
  Guarded("ApplicationWillTerminate", [] {
    if (RixAnalytics* a = Analytics()) a->ApplicationWillTerminate();
  });
}

// Counterpart of TriggerOnPause for analytics, under the same condition that it is initialised;
// prediction gets no call here.
void Rix::ApplicationWillEnterForeground() {
  Log::Debug("applicationWillEnterForeground", "ApplicationWillEnterForeground");
  Guarded("ApplicationWillEnterForeground", [] {
    if (AnalyticsInitialized()) RixAnalytics::Instance()->HandleApplicationOnBackground(false);
  });
}

// This and the three handlers below pass the waterfall's text on unparsed. The guard keeps an
// exception, for instance from malformed text, out of the waterfall that raised the event.
void Rix::OnLineItemFilled(const std::string& json) {
  Guarded("OnLineItemFilled", [&] { StepbackFlow::OnLineItemFilled(json); });
}

void Rix::OnLineItemFailed(const std::string& json) {
  Guarded("OnLineItemFailed", [&] { StepbackFlow::OnLineItemFailed(json); });
}

void Rix::OnLineItemExpired(const std::string& data) {
  Guarded("OnLineItemExpired", [&] { StepbackFlow::OnLineItemExpired(data); });
}

void Rix::OnAdLoad(const std::string& json) {
  Guarded("OnAdLoad", [&] { StepbackFlow::OnAdLoad(json); });
}

// ---- GUIDs

std::string Rix::EmptyGuid() {
  return "00000000-0000-0000-0000-000000000000";
}

// Used when the platform takes no request for an advertising identifier, so such runs get an
// identifier of their own instead of sharing the all-zero one.
std::string Rix::NewGuid() {
  return platform::NewUuid();
}

}  // namespace rix
