#pragma once
// Ad unit objects: one per ad format, bound to one ad unit id. AdBase gives the load back-off
// (the n-th consecutive failure waits ln(n + 1) s of game time; retries never stop); the format
// bases keep the loaded state and the completion callbacks; the MoPub* subclasses drive the ad
// mediation adapter and pick their own events out of its global streams by ad unit id.
//
// Interstitial and rewarded objects load at creation and reload after every show, expiry or
// failure; the banner is requested each time it is shown. Main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/routine.h"

namespace rix {

class AdBase {
 public:
  explicit AdBase(std::string adUnit, bool autoFetch);
  virtual ~AdBase();
  AdBase(const AdBase&) = delete;
  AdBase& operator=(const AdBase&) = delete;

  std::function<void()> OnAdLoaded;
  std::function<void()> OnAdFailed;

  virtual void Request() {}

  const std::string& AdUnit() const { return _adUnit; }
  int RetryCount() const { return _retryCount; }
  bool AutoFetch() const { return _autoFetch; }
  bool HasBackoffRunner() const { return _runner.IsRunning(); }

  // Starts a routine that calls Request() after ln(_retryCount + 1) s; at 0 it runs at once.
  void StartBackoff();
  // Stops the last routine, forgets it and zeroes the retry count.
  void ResetBackoff();

 protected:
  bool _autoFetch = false;
  std::string _adUnit;
  bool _isLoaded = false;
  int _retryCount = 0;
  platform::RoutineHandle _runner;

 private:
  platform::Routine Backoff(double delay);
  // Routines that outlive the object find it gone.
  std::shared_ptr<AdBase*> self_;
};

class InterstitialAd : public AdBase {
 public:
  InterstitialAd(std::string adUnit, bool autoFetch);

  std::function<void()> OnAdClicked;
  std::function<void()> OnComplete;
  std::function<void()> OnShowing;

  void Request() override;
  virtual void AutoRequest();
  virtual void Show();
  virtual bool IsLoaded();
  virtual bool IsShowing() { return false; }
  virtual void RegisterEvents();
  virtual void UnregisterEvents();

  void Complete();
  void Destroy();

  void OnAdLoadedCallback();
  void OnAdClickedCallback();
  void OnAdClosedCallback();
  void OnAdExpiredCallback();
  void OnAdFailedCallback();

 protected:
  void DebugLog(const std::string& message) const;
};

class RewardedAd : public AdBase {
 public:
  RewardedAd(std::string adUnit, bool autoFetch);

  std::function<void(bool)> OnComplete;
  bool IsFetching = false;

  void Request() override;
  virtual void AutoRequest();
  virtual void Show();
  virtual bool IsShowing() { return false; }
  virtual bool IsLoaded();
  virtual void RegisterEvents();
  virtual void UnregisterEvents();

  void Complete(bool rewarded);
  void Destroy();

  void OnAdLoadedCallback();
  void OnAdFailedCallback(const std::string& error);
  void OnAdFailedToPlayCallback(const std::string& error);
  void OnAdExpiredCallback();
  void OnAdClosedCallback();
  void OnAdReceivedRewardCallback();

 protected:
  void DebugLog(const std::string& message) const;
};

class BannerAd : public AdBase {
 public:
  explicit BannerAd(std::string adUnit);

  // Height reported for the loaded banner; one-shot.
  std::function<void(float)> OnAdShown;
  std::function<void()> OnAdClicked;

  // Shared by every banner object; the backdrop listens.
  static platform::Event<>& OnBannerShowing();
  static platform::Event<>& OnBannerHiding();

  virtual void Show();
  virtual void Hide();
  virtual void Destroy();
  virtual void RegisterEvents();
  virtual void UnregisterEvents();

  bool IsShowing() const { return _isShowing; }

  void OnAdFailedCallback(const std::string& error);
  void OnAdLoadedCallback(float height);
  void OnAdClickedCallback();

 protected:
  bool _isShowing = false;
  void DebugLog(const std::string& message) const;
};

using UtcTime = std::chrono::system_clock::time_point;

class MoPubInterstitialAd : public InterstitialAd {
 public:
  MoPubInterstitialAd(std::string adUnit, bool autoFetch);
  ~MoPubInterstitialAd() override;

  void Request() override;
  void Show() override;
  bool IsLoaded() override;
  void RegisterEvents() override;
  void UnregisterEvents() override;

 private:
  UtcTime _adRequestStartTime{};
  std::vector<platform::EventToken> tokens_;
};

class MoPubRewardedAd : public RewardedAd {
 public:
  MoPubRewardedAd(std::string adUnit, bool autoFetch);
  ~MoPubRewardedAd() override;

  void Request() override;
  void Show() override;
  bool IsLoaded() override;
  void RegisterEvents() override;
  void UnregisterEvents() override;

 private:
  UtcTime _adRequestStartTime{};
  std::vector<platform::EventToken> tokens_;
};

class MoPubBannerAd : public BannerAd {
 public:
  explicit MoPubBannerAd(std::string adUnit);
  ~MoPubBannerAd() override;

  void Show() override;
  void Hide() override;
  void Destroy() override;
  void RegisterEvents() override;
  void UnregisterEvents() override;

 private:
  UtcTime _adRequestStartTime{};
  std::vector<platform::EventToken> tokens_;
};

}  // namespace rix
