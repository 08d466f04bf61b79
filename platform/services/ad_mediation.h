#pragma once
// AdMediation: the ad mediation SDK on this platform. There is no ad network on a desktop, so the
// adapter serves its own fills: every request answers after the configured latency, filled with
// the configured probability (the first `failures` requests of a unit always fail), and a filled
// ad earns the configured revenue per impression.
//
// A shown interstitial or rewarded video is a full-screen overlay with a countdown and a close
// button (pointer press or PressClose()). A rewarded video grants its reward only when the
// countdown ends; closing earlier forfeits it. An interstitial offers its close button once its
// countdown ends. A loaded banner is a strip at the bottom centre, at most the requested size.
//
// Everything the adapter is told and every event it raises is appended as one JSON line to
// <data folder>/ad_mediation.jsonl, e.g.
//   {"t":3.52,"op":"RequestInterstitialAd","ad_unit":"inter-1","keywords":"","user_data_keywords":""}
//   {"t":4.02,"event":"InterstitialLoaded","ad_unit":"inter-1"}
//
// A request the network answers is one attempt of the waterfall: it is reported to the native
// waterfall (native_waterfall.h) as a filled or failed line item, a fill also as an ad load, and
// the expiry of a loaded ad as an expired line item, as the phone's mediation layer reports them.
//
// This header is the adapter's interface; each platform has its own backend file
// (ad_mediation_desktop.cpp here), and the records are shared (ad_mediation.cpp).
//
// Timing follows the adapter's clock (engine unscaled time unless replaced), pumped once a frame by
// a host object the adapter keeps in the running engine; tests may replace the clock and call
// Update() themselves. Main thread only; events are raised from Update(), the Show*/Request* calls
// themselves never raise an event synchronously except "shown" and the impression.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/math.h"

namespace platform {

// What one ad format of the local fill source does.
struct AdFill {
  double latencySeconds = 0.5;           // request → loaded/failed
  double fillRate = 1.0;                 // chance a request fills, 0..1
  std::optional<double> revenue = 0.01;  // publisher revenue per impression (USD); none: not known
  int failures = 0;                      // the first N requests of each unit fail whatever the rate
  double expirySeconds = 0;              // a loaded ad expires after this long; 0: never
  double countdownSeconds = 5;           // overlay countdown (interstitial, rewarded)
  std::string networkName = "LocalNetwork";
  std::string placementId = "local-placement";
};

struct AdFills {
  AdFill interstitial{};
  AdFill rewarded{0.5, 1.0, 0.02, 0, 0, 15, "LocalNetwork", "local-rewarded"};
  AdFill banner{0.3, 1.0, 0.001, 0, 0, 0, "LocalNetwork", "local-banner"};
  uint32_t seed = 1;  // fill-rate draws are reproducible

  // Members present in `json` ("interstitial", "rewarded", "banner" objects with "latency",
  // "fill_rate", "revenue" (number or null), "failures", "expiry", "countdown", "network",
  // "placement"; "seed") replace the defaults; a member of the wrong type is logged and skipped.
  static AdFills FromJson(const nlohmann::json& json);
};

// A mediated network and what it is configured with.
struct MediatedNetwork {
  std::string name;
  std::string adapterClass;  // empty: the SDK's built-in adapter
  std::map<std::string, std::string> configuration;
  std::map<std::string, std::string> mediationSettings;
};

enum class MediationLogLevel { None = 0, Debug = 1 };

struct SdkConfiguration {
  std::string adUnitId;
  std::vector<MediatedNetwork> mediatedNetworks;
  bool allowLegitimateInterest = false;
  MediationLogLevel logLevel = MediationLogLevel::None;
};

enum class AdPosition { BottomCenter = 0, TopCenter = 1 };

struct MaxAdSize {
  int width = 320;  // density-independent units
  int height = 50;
};

// The impression record of one paid impression.
struct ImpressionData {
  std::optional<std::string> AdUnitId;
  std::optional<std::string> AdUnitName;
  std::optional<std::string> AdUnitFormat;  // "Fullscreen", "Rewarded Video", "Banner"
  std::optional<std::string> Currency;
  std::optional<std::string> NetworkName;
  std::optional<std::string> NetworkPlacementId;
  std::optional<double> PublisherRevenue;
  std::string JsonRepresentation;  // the record as the SDK's JSON text

  // Reads the JSON text ("adunit_id", "adunit_name", "adunit_format", "currency",
  // "network_name", "network_placement_id", "publisher_revenue"); members of the wrong type read
  // as absent. Text that is not a JSON object gives a record with only JsonRepresentation set.
  static ImpressionData FromJson(const std::string& text);
  std::string ToJson() const;
};

// Geometry of what the adapter draws, in screen pixels (origin bottom left).
struct AdOverlayLayout {
  Rect screen;
  Rect closeButton;
};

class AdMediation {
 public:
  static AdMediation& Instance();

  // ---- Start-up
  void InitializeSdk(const SdkConfiguration& config);
  bool IsSdkInitialized() const;
  const std::optional<SdkConfiguration>& Configuration() const { return config_; }
  void GrantConsent();
  void RevokeConsent();
  bool CanCollectPersonalInfo() const { return consentGranted_; }

  void LoadBannerPluginsForAdUnits(const std::vector<std::string>& adUnits);
  void LoadInterstitialPluginsForAdUnits(const std::vector<std::string>& adUnits);
  void LoadRewardedVideoPluginsForAdUnits(const std::vector<std::string>& adUnits);

  // ---- Interstitials
  void RequestInterstitialAd(const std::string& adUnit, const std::string& keywords = "",
                             const std::string& userDataKeywords = "");
  bool IsInterstitialReady(const std::string& adUnit) const;
  void ShowInterstitialAd(const std::string& adUnit);

  // ---- Rewarded videos
  void RequestRewardedVideo(
      const std::string& adUnit,
      const std::vector<std::map<std::string, std::string>>& mediationSettings,
      const std::string& keywords, const std::string& userDataKeywords, double latitude,
      double longitude, const std::string& customerId);
  bool HasRewardedVideo(const std::string& adUnit) const;
  void ShowRewardedVideo(const std::string& adUnit, const std::string& customData = "");

  // ---- Banners
  void RequestBanner(const std::string& adUnit, AdPosition position, MaxAdSize maxSize = {});
  void ShowBanner(const std::string& adUnit, bool show);
  void DestroyBanner(const std::string& adUnit);
  // The banner strip on screen, when one is visible.
  std::optional<Rect> VisibleBannerRect() const;

  // ---- Overlay of a shown full-screen ad
  bool IsOverlayShowing() const;
  // The unit of the ad on screen; empty when none.
  std::string OverlayAdUnit() const;
  // Seconds left on the countdown (0 once it ended); 0 without an overlay.
  double OverlayCountdown() const;
  bool IsCloseButtonActive() const;
  // The close button, as a press would: false when no button is there to press.
  bool PressClose();
  AdOverlayLayout OverlayLayout() const;

  // ---- Events (first argument: the ad unit id)
  Event<std::string> OnSdkInitializedEvent;
  Event<std::string, ImpressionData> OnImpressionTrackedEvent;
  Event<std::string, float> OnAdLoadedEvent;  // banner, with its height in pixels
  Event<std::string, std::string> OnAdFailedEvent;
  Event<std::string> OnAdClickedEvent;
  Event<std::string> OnInterstitialShownEvent;
  Event<std::string> OnInterstitialLoadedEvent;
  Event<std::string> OnInterstitialClickedEvent;
  Event<std::string> OnInterstitialDismissedEvent;
  Event<std::string> OnInterstitialExpiredEvent;
  Event<std::string, std::string> OnInterstitialFailedEvent;
  Event<std::string> OnRewardedVideoLoadedEvent;
  Event<std::string, std::string> OnRewardedVideoFailedEvent;
  Event<std::string, std::string> OnRewardedVideoFailedToPlayEvent;
  Event<std::string> OnRewardedVideoExpiredEvent;
  Event<std::string> OnRewardedVideoShownEvent;
  Event<std::string> OnRewardedVideoClickedEvent;
  Event<std::string> OnRewardedVideoClosedEvent;
  Event<std::string> OnRewardedVideoLeavingApplicationEvent;
  Event<std::string, std::string, float> OnRewardedVideoReceivedRewardEvent;

  // ---- Configuration, time and the record
  void SetFills(AdFills fills);
  // When set, InitializeSdk first GETs this URL (TLS verified) and applies the JSON answer with
  // AdFills::FromJson before reporting the SDK initialised; a failed or unparsable answer keeps
  // the current fills. Empty: no fetch.
  void SetFillsUrl(std::string url);
  const std::string& FillsUrl() const { return fillsUrl_; }
  // CA bundle for the fills GET; empty: the system's.
  void SetFillsCaFile(std::string path);
  bool FillsFetchInFlight() const;
  const AdFills& Fills() const { return fills_; }
  // Seconds; an empty function goes back to the engine's unscaled time.
  void SetClock(std::function<double()> clock);
  double Now() const;
  // Raises the events that are due. The adapter's host object calls it every frame.
  void Update();
  // The record file: the one set here, else <data folder>/ad_mediation.jsonl.
  std::string LogPath() const;
  void SetLogPath(std::string path);
  // Forgets every unit, pending answer, overlay, banner and the SDK start (a fills GET in flight
  // is dropped); events keep their subscribers. The fills, fills URL, clock and log path stay.
  void Reset();

  ~AdMediation();

 private:
  AdMediation();
  // The backend's state and helpers (one backend file per platform).
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::optional<SdkConfiguration> config_;
  bool consentGranted_ = false;
  AdFills fills_;
  std::string fillsUrl_;
  std::string fillsCaFile_;
};

}  // namespace platform
