// The ad mediation adapter's desktop backend: fills from the configured local source, full-screen
// ads and banners drawn as renderer overlays, and the waterfall's reports to the native waterfall
// component, as a phone's mediation SDK makes them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/object.h"
#include "platform/engine/screen.h"
#include "platform/input/input.h"
#include "platform/render/painter.h"
#include "platform/render/renderer.h"
#include "platform/services/ad_mediation.h"
#include "platform/services/native_waterfall.h"
#include "platform/web/http_client.h"

namespace platform {

namespace {
// These keys identify the two overlays in the renderer; SetOverlay and RemoveOverlay must use the
// same key. The banner key is shared by all banner units, so there is one banner overlay however
// many units load.
constexpr const char* kOverlayKey = "ad_mediation.fullscreen";
constexpr const char* kBannerKey = "ad_mediation.banner";
constexpr int kBannerOrder = 900;
constexpr int kOverlayOrder = 1000;

enum class Format { Banner, Interstitial, Rewarded };

// Full-screen units go Idle, Loading, Ready, Showing and back to Idle. A banner stays in Ready
// while it is on screen and does not enter Showing.
enum class UnitPhase { Idle, Loading, Ready, Showing };

struct Unit {
  Format format = Format::Interstitial;
  // Set by the Load...PluginsForAdUnits calls; without it Plan() answers ADAPTER_NOT_FOUND.
  bool plugins = false;
  UnitPhase phase = UnitPhase::Idle;
  // Counts refused requests too, and is compared with the fill's `failures`. SetFills() leaves it
  // as it is; Reset() drops it along with the unit.
  int requests = 0;
  uint64_t generation = 0;         // bumped by every request/show, so stale answers are dropped
  int32_t previousFillIndex = -1;  // waterfall position of the unit's last fill; -1 before one
  // Banner only.
  bool bannerLoaded = false;
  // Kept apart from bannerLoaded so a loaded banner can be hidden and shown again without a new
  // request; both must be true for it to be drawn.
  bool bannerVisible = false;
  // In density-independent units, at most 320 x 50; DpScale() turns it into pixels.
  MaxAdSize bannerSize;
  AdPosition bannerPosition = AdPosition::BottomCenter;
};

// One queued answer. `due` is in the time of Now(), and `order` settles ties so that answers due
// together run in the order they were scheduled.
struct Pending {
  double due;
  uint64_t order;
  std::function<void()> fn;
};

// Pixels per density-independent unit, with 160 dpi as 1. At 320 dpi the factor is 2, so a 50-unit
// banner is 100 pixels high; a dpi of zero or less falls back to 1.
float DpScale() {
  float dpi = Screen::dpi();
  return dpi > 0 ? dpi / 160.f : 1.f;
}
}  // namespace

// Pumps the adapter every frame and reads presses on the close button.
class AdMediationPump : public Component {
 public:
  void Update() override {
    AdMediation& m = AdMediation::Instance();
    if (m.IsOverlayShowing() && Input::CoverPressDown()) {
      // The test uses the same layout DrawOverlay() paints from, so the pressed area follows the
      // drawn button. PressClose() itself refuses while the button is inactive, so that needs no
      // check here.
      Vector3 p = Input::mousePosition();
      Rect button = m.OverlayLayout().closeButton;
      if (p.x >= button.x && p.x <= button.x + button.width && p.y >= button.y &&
          p.y <= button.y + button.height)
        m.PressClose();
    }
    // The fills GET goes through the main HTTP client; keep it moving while one is out.
    if (m.FillsFetchInFlight()) HttpClient::Main().Poll();
    // Runs after the poll, so a zero-delay report queued by an arriving fills answer can be
    // delivered in the same frame.
    m.Update();
  }
};

struct AdMediation::Impl {
  // Interstitial, rewarded and banner units share this map, which is why readiness checks also
  // compare the format. Queued answers look their unit up again by id, because Reset() may have
  // emptied the map meanwhile.
  std::map<std::string, Unit> units;
  std::vector<Pending> pending;
  uint64_t nextOrder = 0;
  // Empty means engine time; see Now().
  std::function<double()> clock;
  std::string logPath;
  std::ofstream out;
  // The path `out` was last opened with; Record() reopens the stream when LogPath() no longer
  // matches it.
  std::string openPath;
  bool warned = false;
  bool initialized = false;
  std::mt19937 rng{1};
  Handle<AdMediationPump> pump;
  // Overlay of a full-screen ad.
  bool overlay = false;
  std::string overlayUnit;
  Format overlayFormat = Format::Interstitial;
  // In the time of Now(). The countdown is worked out from this start on demand, so nothing has to
  // be ticked down per frame.
  double overlayStart = 0;
  // Copied from the fills when the ad is shown, like overlayNetwork, so a SetFills() during the ad
  // does not change its length or label.
  double overlayCountdown = 0;
  bool rewardGranted = false;
  std::string overlayNetwork;
  // Zero means none. The pump polls the HTTP client, and InitializeSdk() waits, for as long as
  // this is non-zero.
  uint64_t fillsRequest = 0;  // the fills GET in flight

  explicit Impl(AdMediation& owner) : self(owner) {}
  AdMediation& self;

  void Record(nlohmann::json line);
  void Schedule(double delay, std::function<void()> fn);
  // The load of a full-screen unit: fill or fail after the latency, then expire; `name` prefixes
  // the recorded events ("Interstitial", "RewardedVideo"), `adType` is the waterfall's word.
  void LoadFullScreen(const std::string& adUnit, const AdFill& fill, const std::string& name,
                      const char* adType, Event<std::string, std::string>& failed,
                      Event<std::string>& loaded, Event<std::string>& expired);
  void EnsurePump();
  void FinishOverlay(bool byPress);
  void DrawOverlay(Painter& painter) const;
  void DrawBanner(Painter& painter) const;
  void RaiseImpression(const std::string& adUnit, const char* format, const AdFill& fill);
};

AdMediation& AdMediation::Instance() {
  static AdMediation instance;
  return instance;
}

AdMediation::AdMediation() : impl_(std::make_unique<Impl>(*this)) {
  impl_->rng.seed(fills_.seed);
}
// Defined here because unique_ptr needs the complete Impl to destroy it.
AdMediation::~AdMediation() = default;

// An injected clock wins over engine time. With neither, time stands still at 0: zero-delay
// answers still come due on the next Update(), but one with a 0.5 s latency does not.
double AdMediation::Now() const {
  if (impl_->clock) return impl_->clock();
  return Engine::CurrentOrNull() ? static_cast<double>(Time::unscaledTime()) : 0.0;
}

// Due times already queued and the start of a shown ad keep the old clock's values, so set the
// clock before requesting or showing ads.
void AdMediation::SetClock(std::function<double()> clock) {
  impl_->clock = std::move(clock);
}

// Reseeding restarts the random draws, so the same fills and the same later requests give the same
// answers. Answers already queued keep the plan and the fill they were made with.
void AdMediation::SetFills(AdFills fills) {
  fills_ = std::move(fills);
  impl_->rng.seed(fills_.seed);
  impl_->Record({{"op", "SetFills"}});
}

std::string AdMediation::LogPath() const {
  if (!impl_->logPath.empty()) return impl_->logPath;
  return Application::persistentDataPath() + "/ad_mediation.jsonl";
}

void AdMediation::SetLogPath(std::string path) {
  impl_->logPath = std::move(path);
}

void AdMediation::Impl::Record(nlohmann::json line) {
  // Time is rounded to milliseconds, so 1.23456 is logged as 1.235.
  nlohmann::json full = {{"t", std::round(self.Now() * 1000.0) / 1000.0}};
  full.update(line);
  std::string path = self.LogPath();
  if (openPath != path) {
    // The old file is closed and the stream's error state cleared before the new one is opened, so
    // a failed path does not carry over to the next. Append mode keeps lines already in the file.
    out.close();
    out.clear();
    out.open(path, std::ios::app);
    openPath = path;
    warned = false;
  }
  // A path that cannot be written costs one warning, and its lines are dropped. It is not reopened
  // until the path changes, since openPath already equals it.
  if (!out) {
    if (!warned) Debug::LogWarning("AdMediation: cannot write " + path);
    warned = true;
    return;
  }
  out << full.dump() << '\n';
  // Flushed per line, so the log can be read while the program runs and keeps its last events if
  // the process dies.
  out.flush();
}

void AdMediation::Impl::EnsurePump() {
  // A shown ad covers the game: its touches are the ad's.
  static const bool covers = [] {
    // The static initializer runs once per process, so making a new pump later does not add a
    // second cover. It goes through Instance() rather than capturing an Impl.
    Input::AddCover([] { return AdMediation::Instance().IsOverlayShowing(); });
    return true;
  }();
  (void)covers;
  // Without an engine no pump is made, and the caller has to drive Update() itself. If the host
  // object was destroyed the handle is no longer alive, and the next call makes a new one.
  if (pump.IsAlive() || !Engine::CurrentOrNull()) return;
  GameObject* host = GameObject::Create("_AdMediation");
  // The host must survive scene changes, or queued answers would stop being delivered until
  // something called EnsurePump() again.
  DontDestroyOnLoad(host);
  pump = Handle<AdMediationPump>(host->AddComponent<AdMediationPump>());
}

// Queues `fn` for a later Update() and does not run it here, so callers return before their answer
// arrives. Negative delays count as zero.
void AdMediation::Impl::Schedule(double delay, std::function<void()> fn) {
  EnsurePump();
  pending.push_back({self.Now() + std::max(0.0, delay), nextOrder++, std::move(fn)});
}

void AdMediation::Update() {
  const double now = Now();
  // Finished countdown of a rewarded video: the reward, once.
  if (impl_->overlay && impl_->overlayFormat == Format::Rewarded && !impl_->rewardGranted &&
      now - impl_->overlayStart >= impl_->overlayCountdown) {
    // Set before the handlers run, so one that calls Update() or PressClose() cannot grant the
    // reward twice. With a countdown of 5 s started at 10, the reward comes in the first Update()
    // at 15 or later.
    impl_->rewardGranted = true;
    // A copy, because a handler may close the ad, which clears overlayUnit while the event is
    // still being raised.
    std::string unit = impl_->overlayUnit;
    impl_->Record({{"event", "RewardedVideoReceivedReward"},
                   {"ad_unit", unit},
                   {"label", "reward"},
                   {"amount", 1}});
    OnRewardedVideoReceivedRewardEvent.Invoke(unit, "reward", 1.f);
  }
  // Due answers in time order; ones scheduled by a handler wait for the next call.
  std::vector<Pending> due;
  // Due entries are moved out before any of them runs: a callback may call Schedule(), and growing
  // `pending` would invalidate the iterators of a loop still walking it.
  for (auto it = impl_->pending.begin(); it != impl_->pending.end();) {
    if (it->due <= now) {
      due.push_back(std::move(*it));
      it = impl_->pending.erase(it);
    } else {
      ++it;
    }
  }
  // An answer due at 1.0 runs before one due at 1.2 even if it was requested later; equal times
  // fall back to the scheduling order.
  std::stable_sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  for (auto& p : due) {
    // A standard exception thrown by one handler is logged, and the remaining due answers still
    // run.
    try {
      p.fn();
    } catch (const std::exception& e) {
      Debug::LogException(e);
    }
  }
}

// Returns to the state before InitializeSdk() but keeps the fills, the fills address, the clock
// and the log path. A shown ad disappears without a dismissed or closed event.
void AdMediation::Reset() {
  if (impl_->fillsRequest) HttpClient::Main().Cancel(impl_->fillsRequest);
  impl_->fillsRequest = 0;
  impl_->units.clear();
  impl_->pending.clear();
  impl_->initialized = false;
  impl_->overlay = false;
  impl_->overlayUnit.clear();
  config_.reset();
  consentGranted_ = false;
  impl_->rng.seed(fills_.seed);
  Renderer::RemoveOverlay(kOverlayKey);
  Renderer::RemoveOverlay(kBannerKey);
}

// ---- Start-up

void AdMediation::InitializeSdk(const SdkConfiguration& config) {
  nlohmann::json networks = nlohmann::json::array();
  for (const auto& n : config.mediatedNetworks) {
    networks.push_back({{"name", n.name},
                        {"adapter_class", n.adapterClass},
                        {"configuration", n.configuration},
                        {"mediation_settings", n.mediationSettings}});
  }
  impl_->Record({{"op", "InitializeSdk"},
                 {"ad_unit", config.adUnitId},
                 {"networks", networks},
                 {"allow_legitimate_interest", config.allowLegitimateInterest},
                 {"log_level", config.logLevel == MediationLogLevel::Debug ? "Debug" : "None"}});
  // Stored at once, while `initialized` turns true only when the queued report runs. Requests made
  // in between are answered with SDK_NOT_INITIALIZED.
  config_ = config;
  std::string unit = config.adUnitId;
  // Shared by the paths with and without a fetch. The unit id is captured by value because the
  // closure can outlive this call and its `config`.
  auto reportInitialized = [this, unit] {
    impl_->Schedule(0, [this, unit] {
      // Set before the event, so a handler can request its first ads straight away.
      impl_->initialized = true;
      impl_->Record({{"event", "SdkInitialized"}, {"ad_unit", unit}});
      OnSdkInitializedEvent.Invoke(unit);
    });
  };
  if (fillsUrl_.empty()) {
    reportInitialized();
    return;
  }
  // The fills come first, so the first ad requests already follow them.
  if (impl_->fillsRequest) HttpClient::Main().Cancel(impl_->fillsRequest);
  HttpRequest request;
  request.url = fillsUrl_;
  // Shorter than the 15 s wait below, so a silent server normally ends in the callback with an
  // error and the wait's own deadline is a backstop.
  request.timeoutSeconds = 10;
  HttpClient& client = HttpClient::Main();
  client.SetCaFile(fillsCaFile_);
  impl_->EnsurePump();
  impl_->Record({{"op", "FetchFills"}, {"url", fillsUrl_}});
  impl_->fillsRequest = client.Send(std::move(request), [this, reportInitialized](HttpResponse r) {
    // Cleared first: this ends the wait loop below and stops the pump's polling.
    impl_->fillsRequest = 0;
    // Stays empty on success. The transport is checked first, then the status, then the body;
    // parsing has exceptions turned off, so malformed text yields a discarded value instead of a
    // throw.
    std::string problem;
    nlohmann::json doc;
    if (r.transportError)
      problem = r.error;
    else if (r.status != 200)
      problem = r.error.empty() ? "status " + std::to_string(r.status) : r.error;
    else if (doc = nlohmann::json::parse(r.body, nullptr, false); !doc.is_object())
      problem = doc.is_discarded() ? "answer is not JSON" : "answer is not a JSON object";
    if (problem.empty()) {
      SetFills(AdFills::FromJson(doc));
      impl_->Record({{"event", "FillsFetched"}, {"status", r.status}});
    } else {
      Debug::LogWarning("AdMediation: fills from " + fillsUrl_ + " not used (" + problem +
                        "); current fills kept");
      impl_->Record({{"event", "FillsFetchFailed"}, {"status", r.status}, {"error", problem}});
    }
    // Reported after success and failure alike, so unreachable fills delay start-up but do not
    // block it.
    reportInitialized();
  });
  // Without an engine nothing polls between frames: wait for the answer here.
  if (!Engine::CurrentOrNull()) {
    // Uses the steady clock rather than Now(), which can stand still without an engine and would
    // then never reach the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (impl_->fillsRequest && std::chrono::steady_clock::now() < end) {
      client.Poll();
      // Checked again after the poll so that no sleep follows the answer; the 1 ms pause keeps the
      // loop from spinning.
      if (impl_->fillsRequest) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Still in flight after the deadline: the request is cancelled and start-up goes on with the
    // current fills.
    if (impl_->fillsRequest) {
      client.Cancel(impl_->fillsRequest);
      impl_->fillsRequest = 0;
      Debug::LogWarning("AdMediation: no fills from " + fillsUrl_ + " in time; current fills kept");
      reportInitialized();
    }
  }
}

// Takes effect at the next InitializeSdk(); an empty value skips the fetch and keeps the local
// fills. The CA file is likewise read at that point.
void AdMediation::SetFillsUrl(std::string url) {
  fillsUrl_ = std::move(url);
}

void AdMediation::SetFillsCaFile(std::string path) {
  fillsCaFile_ = std::move(path);
}

bool AdMediation::FillsFetchInFlight() const {
  return impl_->fillsRequest != 0;
}

bool AdMediation::IsSdkInitialized() const {
  return impl_->initialized;
}

// Consent is stored and logged; Plan() does not read it, so it does not change which requests
// fill.
void AdMediation::GrantConsent() {
  consentGranted_ = true;
  impl_->Record({{"op", "GrantConsent"}});
}

void AdMediation::RevokeConsent() {
  consentGranted_ = false;
  impl_->Record({{"op", "RevokeConsent"}});
}

namespace {
void LoadPlugins(std::map<std::string, Unit>& units, const std::vector<std::string>& adUnits,
                 Format f) {
  for (const auto& u : adUnits) {
    // Creates the unit if it is new. Repeating the call is harmless, but a unit listed under two
    // formats keeps the later one.
    Unit& unit = units[u];
    unit.format = f;
    unit.plugins = true;
  }
}
}  // namespace

void AdMediation::LoadBannerPluginsForAdUnits(const std::vector<std::string>& adUnits) {
  impl_->Record({{"op", "LoadBannerPluginsForAdUnits"}, {"ad_units", adUnits}});
  LoadPlugins(impl_->units, adUnits, Format::Banner);
}

void AdMediation::LoadInterstitialPluginsForAdUnits(const std::vector<std::string>& adUnits) {
  impl_->Record({{"op", "LoadInterstitialPluginsForAdUnits"}, {"ad_units", adUnits}});
  LoadPlugins(impl_->units, adUnits, Format::Interstitial);
}

void AdMediation::LoadRewardedVideoPluginsForAdUnits(const std::vector<std::string>& adUnits) {
  impl_->Record({{"op", "LoadRewardedVideoPluginsForAdUnits"}, {"ad_units", adUnits}});
  LoadPlugins(impl_->units, adUnits, Format::Rewarded);
}

// ---- Loading: one scheduled answer per request.

namespace {
// `error` is empty exactly when `fill` is true; the callers rely on this when they choose the
// delay.
struct LoadPlan {
  bool fill = false;
  std::string error;
};

// The local source is a waterfall of one line item per format, at position 0, without price
// floors; what a real waterfall reports per attempt is filled from the fill that answered.
WaterfallAttempt Attempt(const char* adType, const AdFill& fill, const Unit& unit) {
  WaterfallAttempt a;
  a.adType = adType;
  a.network = fill.networkName;
  a.line = fill.placementId;
  a.currentFloor = "0";
  a.previousFloor = "0";
  a.fillIndex = 0;
  // Read from the unit before the caller stores the new index, so a unit's first fill reports -1
  // and later ones report 0.
  a.previousFillIndex = unit.previousFillIndex;
  // The configured latency, not a measured time: 0.25 s becomes 250.
  a.durationMs = std::llround(fill.latencySeconds * 1000.0);
  return a;
}

// Only an answer the network gave is a waterfall attempt; a request the SDK refused is not.
bool ReachedTheWaterfall(const LoadPlan& plan) {
  return plan.fill || plan.error == "NO_FILL";
}

// Decides the answer at request time, so the draws follow request order, and delivers it later.
LoadPlan Plan(Unit& unit, const AdFill& fill, bool initialized, std::mt19937& rng) {
  LoadPlan plan;
  // Counted before the checks, so refused requests use up `failures` as well. With failures = 2,
  // requests 1 and 2 cannot fill and request 3 is the first to reach the draw.
  ++unit.requests;
  if (!initialized) {
    plan.error = "SDK_NOT_INITIALIZED";
  } else if (!unit.plugins) {
    plan.error = "ADAPTER_NOT_FOUND";
  } else if (unit.requests <= fill.failures) {
    plan.error = "NO_FILL";
  } else {
    // The draw lies in [0, 1), so a rate of 1 fills and a rate of 0 does not. Requests turned away
    // earlier take no number from the generator and leave the sequence for later ones unchanged.
    plan.fill = std::uniform_real_distribution<double>(0.0, 1.0)(rng) < fill.fillRate;
    if (!plan.fill) plan.error = "NO_FILL";
  }
  return plan;
}
}  // namespace

void AdMediation::RequestInterstitialAd(const std::string& adUnit, const std::string& keywords,
                                        const std::string& userDataKeywords) {
  impl_->Record({{"op", "RequestInterstitialAd"},
                 {"ad_unit", adUnit},
                 {"keywords", keywords},
                 {"user_data_keywords", userDataKeywords}});
  impl_->LoadFullScreen(adUnit, fills_.interstitial, "Interstitial", "INTERSTITIAL",
                        OnInterstitialFailedEvent, OnInterstitialLoadedEvent,
                        OnInterstitialExpiredEvent);
}

bool AdMediation::IsInterstitialReady(const std::string& adUnit) const {
  // Looked up with find() so that asking about an unknown unit does not create it.
  auto it = impl_->units.find(adUnit);
  return it != impl_->units.end() && it->second.phase == UnitPhase::Ready &&
         it->second.format == Format::Interstitial;
}

void AdMediation::RequestRewardedVideo(
    const std::string& adUnit,
    const std::vector<std::map<std::string, std::string>>& mediationSettings,
    const std::string& keywords, const std::string& userDataKeywords, double latitude,
    double longitude, const std::string& customerId) {
  // The settings, keywords, location and customer id go into the log only; the answer depends on
  // the fills and the unit's state.
  impl_->Record({{"op", "RequestRewardedVideo"},
                 {"ad_unit", adUnit},
                 {"mediation_settings", mediationSettings},
                 {"keywords", keywords},
                 {"user_data_keywords", userDataKeywords},
                 {"latitude", latitude},
                 {"longitude", longitude},
                 {"customer_id", customerId}});
  impl_->LoadFullScreen(adUnit, fills_.rewarded, "RewardedVideo", "REWARDED_VIDEO",
                        OnRewardedVideoFailedEvent, OnRewardedVideoLoadedEvent,
                        OnRewardedVideoExpiredEvent);
}

bool AdMediation::HasRewardedVideo(const std::string& adUnit) const {
  auto it = impl_->units.find(adUnit);
  return it != impl_->units.end() && it->second.phase == UnitPhase::Ready &&
         it->second.format == Format::Rewarded;
}

// ---- Showing full-screen ads

void AdMediation::Impl::RaiseImpression(const std::string& adUnit, const char* format,
                                        const AdFill& fill) {
  ImpressionData d;
  d.AdUnitId = adUnit;
  d.AdUnitName = adUnit;
  d.AdUnitFormat = format;
  d.Currency = "USD";
  d.NetworkName = fill.networkName;
  d.NetworkPlacementId = fill.placementId;
  d.PublisherRevenue = fill.revenue;
  // Must come after the other fields are set, because ToJson() serializes them.
  d.JsonRepresentation = d.ToJson();
  // The JSON text is parsed back so that the log holds a nested object instead of an escaped
  // string.
  Record({{"event", "ImpressionTracked"},
          {"ad_unit", adUnit},
          {"impression", nlohmann::json::parse(d.JsonRepresentation)}});
  self.OnImpressionTrackedEvent.Invoke(adUnit, d);
}

void AdMediation::ShowInterstitialAd(const std::string& adUnit) {
  impl_->Record({{"op", "ShowInterstitialAd"}, {"ad_unit", adUnit}});
  Unit& unit = impl_->units[adUnit];
  // An unknown id is created here as Idle and so counts as not ready. While another ad is up the
  // error is AD_SHOWING, whatever state this unit is in.
  if (unit.phase != UnitPhase::Ready || unit.format != Format::Interstitial || impl_->overlay) {
    std::string error = impl_->overlay ? "AD_SHOWING" : "AD_NOT_READY";
    // The failure is queued and arrives after this call has returned, whereas the shown and
    // impression events of a successful show are raised inside it.
    impl_->Schedule(0, [this, adUnit, error] {
      impl_->Record({{"event", "InterstitialFailed"}, {"ad_unit", adUnit}, {"error", error}});
      OnInterstitialFailedEvent.Invoke(adUnit, error);
    });
    return;
  }
  unit.phase = UnitPhase::Showing;
  // Makes the expiry queued by the load stale, so a shown ad cannot expire.
  ++unit.generation;
  impl_->overlay = true;
  impl_->overlayUnit = adUnit;
  impl_->overlayFormat = Format::Interstitial;
  impl_->overlayStart = Now();
  impl_->overlayCountdown = fills_.interstitial.countdownSeconds;
  impl_->rewardGranted = false;
  impl_->overlayNetwork = fills_.interstitial.networkName;
  impl_->EnsurePump();
  // The overlay state is complete and registered before the shown event, so handlers already see
  // IsOverlayShowing() as true.
  Renderer::SetOverlay(kOverlayKey, kOverlayOrder, [this](Painter& p) { impl_->DrawOverlay(p); });
  impl_->Record({{"event", "InterstitialShown"}, {"ad_unit", adUnit}});
  OnInterstitialShownEvent.Invoke(adUnit);
  impl_->RaiseImpression(adUnit, "Fullscreen", fills_.interstitial);
}

void AdMediation::ShowRewardedVideo(const std::string& adUnit, const std::string& customData) {
  impl_->Record({{"op", "ShowRewardedVideo"}, {"ad_unit", adUnit}, {"custom_data", customData}});
  Unit& unit = impl_->units[adUnit];
  if (unit.phase != UnitPhase::Ready || unit.format != Format::Rewarded || impl_->overlay) {
    std::string error = impl_->overlay ? "AD_SHOWING" : "AD_NOT_READY";
    impl_->Schedule(0, [this, adUnit, error] {
      impl_->Record(
          {{"event", "RewardedVideoFailedToPlay"}, {"ad_unit", adUnit}, {"error", error}});
      // A refused show has its own event; RewardedVideoFailed is kept for loads.
      OnRewardedVideoFailedToPlayEvent.Invoke(adUnit, error);
    });
    return;
  }
  unit.phase = UnitPhase::Showing;
  ++unit.generation;
  impl_->overlay = true;
  impl_->overlayUnit = adUnit;
  impl_->overlayFormat = Format::Rewarded;
  impl_->overlayStart = Now();
  impl_->overlayCountdown = fills_.rewarded.countdownSeconds;
  // Without this a second video would inherit the first one's flag, and Update() would skip its
  // reward.
  impl_->rewardGranted = false;
  impl_->overlayNetwork = fills_.rewarded.networkName;
  impl_->EnsurePump();
  Renderer::SetOverlay(kOverlayKey, kOverlayOrder, [this](Painter& p) { impl_->DrawOverlay(p); });
  impl_->Record({{"event", "RewardedVideoShown"}, {"ad_unit", adUnit}});
  OnRewardedVideoShownEvent.Invoke(adUnit);
  impl_->RaiseImpression(adUnit, "Rewarded Video", fills_.rewarded);
}

bool AdMediation::IsOverlayShowing() const {
  return impl_->overlay;
}
std::string AdMediation::OverlayAdUnit() const {
  return impl_->overlay ? impl_->overlayUnit : "";
}

double AdMediation::OverlayCountdown() const {
  if (!impl_->overlay) return 0;
  // With 5 s started at 10, this gives 2.5 at 12.5 and stays at 0 from 15 on.
  return std::max(0.0, impl_->overlayCountdown - (Now() - impl_->overlayStart));
}

bool AdMediation::IsCloseButtonActive() const {
  if (!impl_->overlay) return false;
  // A rewarded video may be left at any time (without the reward); an interstitial once its
  // countdown has run.
  return impl_->overlayFormat == Format::Rewarded || OverlayCountdown() <= 0;
}

bool AdMediation::PressClose() {
  // Returns false, changing nothing, when no ad is up or an interstitial is still counting down.
  if (!IsCloseButtonActive()) return false;
  // The reward is granted by Update() when the countdown ends; a press in the same frame must not
  // overtake it.
  if (impl_->overlayFormat == Format::Rewarded && !impl_->rewardGranted && OverlayCountdown() <= 0)
    Update();
  // The Update() above also delivers any other answers that are due, so their events can come
  // before the closing one.
  impl_->FinishOverlay(true);
  return true;
}

void AdMediation::Impl::FinishOverlay(bool byPress) {
  // Unit and format are copied first because the overlay state is cleared before the event. A
  // handler can therefore show the next ad at once without getting AD_SHOWING.
  std::string unit = overlayUnit;
  Format format = overlayFormat;
  overlay = false;
  overlayUnit.clear();
  Renderer::RemoveOverlay(kOverlayKey);
  // A shown ad is used up: the unit has to be requested again before its next show.
  units[unit].phase = UnitPhase::Idle;
  if (format == Format::Interstitial) {
    Record({{"event", "InterstitialDismissed"}, {"ad_unit", unit}, {"by_press", byPress}});
    self.OnInterstitialDismissedEvent.Invoke(unit);
  } else {
    Record({{"event", "RewardedVideoClosed"}, {"ad_unit", unit}, {"by_press", byPress}});
    self.OnRewardedVideoClosedEvent.Invoke(unit);
  }
}

// Y grows upwards here. On a 1080 x 1920 screen without a safe area the button's side is 108 and
// its margin 43.2, which puts its corner at (928.8, 1768.8). The safe area lowers the button but
// does not move it sideways.
AdOverlayLayout AdMediation::OverlayLayout() const {
  AdOverlayLayout l;
  float w = static_cast<float>(std::max(1, Screen::width()));
  float h = static_cast<float>(std::max(1, Screen::height()));
  l.screen = Rect{0, 0, w, h};
  Rect safe = Screen::safeArea();
  float top = (safe.width > 0 && safe.height > 0) ? safe.y + safe.height : h;
  float side = std::min(w, h) * 0.1f;
  float margin = side * 0.4f;
  l.closeButton = Rect{w - side - margin, top - side - margin, side, side};
  return l;
}

void AdMediation::Impl::DrawOverlay(Painter& p) const {
  if (!overlay) return;
  AdOverlayLayout l = self.OverlayLayout();
  const bool rewarded = overlayFormat == Format::Rewarded;
  p.FillRect(l.screen, Color{0.06f, 0.07f, 0.1f, 0.96f});
  float w = l.screen.width, h = l.screen.height;
  float unit = std::min(w, h);
  Rect card{w * 0.1f, h * 0.3f, w * 0.8f, h * 0.4f};
  p.FillRoundedRect(card, unit * 0.04f,
                    rewarded ? Color{0.2f, 0.45f, 0.3f, 1} : Color{0.25f, 0.3f, 0.5f, 1});
  TextStyle title;
  title.pixelSize = unit * 0.07f;
  title.bold = true;
  title.color = Color{1, 1, 1, 1};
  title.alignment = TextAnchor::MiddleCenter;
  p.DrawText(rewarded ? "Rewarded video" : "Advertisement",
             Rect{card.x, card.y + card.height * 0.55f, card.width, card.height * 0.4f}, title);
  TextStyle body = title;
  body.bold = false;
  body.pixelSize = unit * 0.045f;
  p.DrawText(overlayNetwork + " - " + overlayUnit,
             Rect{card.x, card.y + card.height * 0.3f, card.width, card.height * 0.2f}, body);
  // Rounded up for the label, so 2.1 s left reads "3 s" and the text does not show 0 while the
  // countdown is still running.
  double left = self.OverlayCountdown();
  std::string line;
  if (left > 0)
    line = (rewarded ? "Reward in " : "Close in ") +
           std::to_string(static_cast<int>(std::ceil(left))) + " s";
  else
    line = rewarded ? "Reward earned" : "";
  if (!line.empty())
    p.DrawText(line, Rect{card.x, card.y + card.height * 0.05f, card.width, card.height * 0.2f},
               body);
  // Progress of the countdown along the card's lower edge.
  if (overlayCountdown > 0) {
    // With 2 s left of 5 the bar covers 0.6 of the card's width. The check above avoids dividing
    // by a zero countdown.
    float done = static_cast<float>(1.0 - left / overlayCountdown);
    p.FillRect(Rect{card.x, card.y - unit * 0.03f, card.width * done, unit * 0.015f},
               Color{1, 0.85f, 0.3f, 1});
  }
  // Drawn under the same condition PressClose() tests, so a visible button is one that works.
  // Presses count in the whole square around the circle, corners included.
  if (self.IsCloseButtonActive()) {
    Rect b = l.closeButton;
    Vector2 c{b.x + b.width * 0.5f, b.y + b.height * 0.5f};
    p.FillCircle(c, b.width * 0.5f, Color{0.9f, 0.9f, 0.9f, 1});
    float r = b.width * 0.22f;
    Color x{0.1f, 0.1f, 0.1f, 1};
    p.StrokePolyline({{c.x - r, c.y - r}, {c.x + r, c.y + r}}, false, b.width * 0.08f, x, true);
    p.StrokePolyline({{c.x - r, c.y + r}, {c.x + r, c.y - r}}, false, b.width * 0.08f, x, true);
  }
}

// ---- Banners

void AdMediation::RequestBanner(const std::string& adUnit, AdPosition position, MaxAdSize maxSize) {
  impl_->Record({{"op", "RequestBanner"},
                 {"ad_unit", adUnit},
                 {"position", position == AdPosition::BottomCenter ? "BottomCenter" : "TopCenter"},
                 {"max_width", maxSize.width},
                 {"max_height", maxSize.height}});
  Unit& unit = impl_->units[adUnit];
  unit.format = Format::Banner;
  // Larger requests are cut down: 728 x 90 becomes 320 x 50, while 300 x 40 stays. If a banner of
  // this unit is already on screen, the new size and position apply to it at once.
  unit.bannerSize = MaxAdSize{std::min(maxSize.width, 320), std::min(maxSize.height, 50)};
  unit.bannerPosition = position;
  const AdFill& fill = fills_.banner;
  const LoadPlan plan = Plan(unit, fill, impl_->initialized, impl_->rng);
  // bannerLoaded is left alone, so an earlier banner stays visible during a refresh and also if
  // the refresh fails.
  unit.phase = UnitPhase::Loading;
  uint64_t gen = ++unit.generation;
  // Refusals and missing fills answer after at most 0.1 s: a latency of 0.5 s is cut to 0.1, one
  // of 0.05 s is kept. The closure holds its own copy of the fill, so a later SetFills() does not
  // affect it.
  impl_->Schedule(
      plan.error.empty() ? fill.latencySeconds : std::min(fill.latencySeconds, 0.1),
      [this, adUnit, gen, plan, fill] {
        Unit& u = impl_->units[adUnit];
        // A newer request or DestroyBanner() has bumped the generation. After a Reset() the lookup
        // makes a fresh unit with generation 0, which does not match either.
        if (u.generation != gen || u.phase != UnitPhase::Loading) return;
        const WaterfallAttempt attempt = Attempt("BANNER", fill, u);
        if (!plan.fill) {
          u.phase = UnitPhase::Idle;
          impl_->Record({{"event", "AdFailed"}, {"ad_unit", adUnit}, {"error", plan.error}});
          if (ReachedTheWaterfall(plan))
            NativeWaterfall::DefaultInstance().ReportLineItem(false, attempt);
          OnAdFailedEvent.Invoke(adUnit, plan.error);
          return;
        }
        u.phase = UnitPhase::Ready;
        u.previousFillIndex = attempt.fillIndex;
        NativeWaterfall::DefaultInstance().ReportLineItem(true, attempt);
        NativeWaterfall::DefaultInstance().ReportAdLoad(attempt);
        u.bannerLoaded = true;
        // A new load makes the banner visible again, even if ShowBanner() had hidden the previous
        // one.
        u.bannerVisible = true;
        Renderer::SetOverlay(kBannerKey, kBannerOrder,
                             [this](Painter& p) { impl_->DrawBanner(p); });
        // Reported in pixels, so 50 units at 320 dpi give 100.
        float height = static_cast<float>(u.bannerSize.height) * DpScale();
        impl_->Record({{"event", "AdLoaded"}, {"ad_unit", adUnit}, {"height", height}});
        OnAdLoadedEvent.Invoke(adUnit, height);
        impl_->RaiseImpression(adUnit, "Banner", fill);
      });
}

void AdMediation::ShowBanner(const std::string& adUnit, bool show) {
  impl_->Record({{"op", "ShowBanner"}, {"ad_unit", adUnit}, {"show", show}});
  auto it = impl_->units.find(adUnit);
  if (it == impl_->units.end()) return;
  // Has no visible effect before the first load, because drawing also needs bannerLoaded and the
  // load sets this flag itself.
  it->second.bannerVisible = show;
}

void AdMediation::DestroyBanner(const std::string& adUnit) {
  impl_->Record({{"op", "DestroyBanner"}, {"ad_unit", adUnit}});
  auto it = impl_->units.find(adUnit);
  if (it == impl_->units.end()) return;
  it->second.bannerLoaded = false;
  it->second.bannerVisible = false;
  it->second.phase = UnitPhase::Idle;
  // Drops an answer still on its way, which would otherwise bring the banner back. The overlay
  // stays registered but draws nothing once no banner is visible.
  ++it->second.generation;
}

std::optional<Rect> AdMediation::VisibleBannerRect() const {
  // The map is ordered by id, so of several visible banners the one with the lowest id is returned
  // and drawn.
  for (const auto& [id, u] : impl_->units) {
    if (u.format != Format::Banner || !u.bannerLoaded || !u.bannerVisible) continue;
    float s = DpScale();
    float w = std::min(static_cast<float>(u.bannerSize.width) * s,
                       static_cast<float>(std::max(1, Screen::width())));
    float h = static_cast<float>(u.bannerSize.height) * s;
    float sw = static_cast<float>(std::max(1, Screen::width()));
    float sh = static_cast<float>(std::max(1, Screen::height()));
    Rect safe = Screen::safeArea();
    bool hasSafe = safe.width > 0 && safe.height > 0;
    // At 320 dpi on a 1080 x 1920 screen without a safe area, a 320 x 50 banner is 640 x 100
    // pixels at x = 220, with y = 0 at the bottom or y = 1820 at the top.
    float y = u.bannerPosition == AdPosition::BottomCenter
                  ? (hasSafe ? safe.y : 0.f)
                  : (hasSafe ? safe.y + safe.height : sh) - h;
    return Rect{(sw - w) * 0.5f, y, w, h};
  }
  return std::nullopt;
}

void AdMediation::Impl::DrawBanner(Painter& p) const {
  std::optional<Rect> r = self.VisibleBannerRect();
  if (!r) return;
  p.FillRect(*r, Color{0.95f, 0.95f, 0.92f, 1});
  // A two-pixel line along the banner's upper edge, since y grows upwards.
  p.FillRect(Rect{r->x, r->y + r->height - 2, r->width, 2}, Color{0.6f, 0.6f, 0.6f, 1});
  TextStyle t;
  t.pixelSize = r->height * 0.4f;
  t.color = Color{0.2f, 0.2f, 0.2f, 1};
  t.alignment = TextAnchor::MiddleCenter;
  t.wrap = false;
  p.DrawText("Ad - " + self.fills_.banner.networkName, *r, t);
}

void AdMediation::Impl::LoadFullScreen(const std::string& adUnit, const AdFill& fill,
                                       const std::string& name, const char* adType,
                                       Event<std::string, std::string>& failed,
                                       Event<std::string>& loaded, Event<std::string>& expired) {
  Unit& unit = units[adUnit];
  // A request for the unit on screen is dropped: no event follows and it does not count towards
  // `failures`.
  if (unit.phase == UnitPhase::Showing) return;
  const LoadPlan plan = Plan(unit, fill, initialized, rng);
  // Also replaces an earlier load. An answer still pending becomes stale, and an ad that was ready
  // stops being ready until the new answer comes.
  unit.phase = UnitPhase::Loading;
  uint64_t gen = ++unit.generation;
  // The events are captured by reference because they are members of the owning AdMediation; the
  // fill and the name are copied, since the arguments may be gone when the answer runs.
  Schedule(plan.error.empty() ? fill.latencySeconds : std::min(fill.latencySeconds, 0.1),
           [this, adUnit, gen, plan, fill, name, adType, &failed, &loaded, &expired] {
             Unit& u = units[adUnit];
             if (u.generation != gen || u.phase != UnitPhase::Loading) return;
             const WaterfallAttempt attempt = Attempt(adType, fill, u);
             if (!plan.fill) {
               u.phase = UnitPhase::Idle;
               Record({{"event", name + "Failed"}, {"ad_unit", adUnit}, {"error", plan.error}});
               if (ReachedTheWaterfall(plan))
                 NativeWaterfall::DefaultInstance().ReportLineItem(false, attempt);
               failed.Invoke(adUnit, plan.error);
               return;
             }
             u.phase = UnitPhase::Ready;
             u.previousFillIndex = attempt.fillIndex;
             Record({{"event", name + "Loaded"}, {"ad_unit", adUnit}});
             NativeWaterfall::DefaultInstance().ReportLineItem(true, attempt);
             NativeWaterfall::DefaultInstance().ReportAdLoad(attempt);
             if (fill.expirySeconds > 0) {
               // Expiry counts from the moment the ad loaded, not from the request; zero or less
               // means it does not expire. It carries the load's generation, so a later request or
               // show cancels it.
               Schedule(fill.expirySeconds, [this, adUnit, gen, name, attempt, &expired] {
                 Unit& v = units[adUnit];
                 if (v.generation != gen || v.phase != UnitPhase::Ready) return;
                 v.phase = UnitPhase::Idle;
                 Record({{"event", name + "Expired"}, {"ad_unit", adUnit}});
                 NativeWaterfall::DefaultInstance().ReportExpired(attempt);
                 expired.Invoke(adUnit);
               });
             }
             // Raised last, when the unit is already Ready, so a handler can show the ad from
             // inside the event.
             loaded.Invoke(adUnit);
           });
}

}  // namespace platform
