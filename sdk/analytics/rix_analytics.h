#pragma once
// RixAnalytics: the SDK's analytics front. Game and SDK code call its logging operations; it
// builds the catalogue's events, hands them to the chosen sender and forwards most of them to the
// mobile analytics service. It owns the persisted user record ("RIX.AnalyticsUserData"), the
// process-wide session id, the per-session ad counters, the level and engagement timers and the
// two sampling flags. Before Init() every logging operation does nothing.
//
// All of it runs on the main thread. Wall-clock times come from AnalyticsClock.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/engine/event.h"
#include "sdk/analytics/analytics_server.h"
#include "sdk/analytics/event_base.h"
#include "sdk/analytics/events.h"
#include "sdk/analytics/mobile_analytics_forwarder.h"
#include "sdk/analytics/stepback_records.h"
#include "sdk/core/ad_unit_type.h"
#include "sdk/core/singleton.h"
#include "sdk/core/wire_json.h"

namespace rix {

// The persisted analytics user record.
struct UserData {
  OptionalText UserId;                        // "user_id"
  int64_t FirstTouchTimestamp = 0;            // "first_touch_timestamp", UTC ms
  int32_t AmountSession = 0;                  // "amount_session"
  int32_t PlayCount = 0;                      // "PlayCount"
  OptionalText AdvertisingIdentifier;         // "advertising_id"
  int32_t AmountInterstitialImpressions = 0;  // "amount_inter_impressions"
  int32_t AmountRewardedImpressions = 0;      // "amount_rewarded_impressions"
  int32_t AmountBannerImpressions = 0;        // "amount_banner_impressions"
  GeoLocation Location;                       // "geo"
  bool operator==(const UserData&) const = default;
};
void to_json(WireJson& j, const UserData& u);
// Missing members keep their defaults; members of the wrong type throw.
void from_json(const nlohmann::json& j, UserData& u);

// Snowflake-style 64-bit ids: 41 bits of milliseconds since 2015-01-01T00:00:00Z, 10 bits of
// generator id, 12 bits of sequence within the millisecond. Thread-safe.
class SnowflakeIdGenerator {
 public:
  static constexpr int64_t Epoch = 1420070400000;  // 2015-01-01T00:00:00Z in Unix ms
  static constexpr int TimestampBits = 41, GeneratorIdBits = 10, SequenceBits = 12;

  // `clock`: Unix ms; the analytics clock when empty.
  explicit SnowflakeIdGenerator(int32_t generatorId = 0, std::function<int64_t()> clock = {});
  // Ids rise strictly. A 4097th id within one millisecond waits for the next one (spins on the
  // clock); a clock that went backwards is treated as standing still, and its used-up
  // millisecond is followed by the next one at once.
  int64_t CreateId();

  static int64_t TimestampOf(int64_t id) {
    return (id >> (GeneratorIdBits + SequenceBits)) + Epoch;
  }
  static int32_t GeneratorIdOf(int64_t id) {
    return static_cast<int32_t>((id >> SequenceBits) & ((1 << GeneratorIdBits) - 1));
  }
  static int32_t SequenceOf(int64_t id) {
    return static_cast<int32_t>(id & ((1 << SequenceBits) - 1));
  }

 private:
  int64_t Now() const;
  int32_t generatorId_;
  std::function<int64_t()> clock_;
  std::mutex mutex_;
  int64_t lastMs_ = -1;
  int32_t sequence_ = 0;
};

// The process's generator, id 0.
class Snowflake : public AutoSingleton<Snowflake> {
 public:
  int64_t CreateId() { return generator_.CreateId(); }

 private:
  friend class AutoSingleton<Snowflake>;
  Snowflake() = default;
  SnowflakeIdGenerator generator_{0};
};

class RixAnalytics : public AutoComponentSingleton<RixAnalytics> {
 public:
  // Set by the facade whenever the attribution service reports; copied into every event.
  std::optional<rix::UserAttribution> UserAttribution;
  // The user record; none when the stored one could not be read.
  std::optional<rix::UserData> UserData;
  std::unique_ptr<IAnalyticsServer> AnalyticsServer =
      std::make_unique<AnalyticsServerDefaultImpl>();
  bool SamplingUser = false;
  bool StepbackSamplingUser = false;
  bool IsFirstSession = false;
  int32_t SessionBannerCount = 0;
  int32_t SessionInterCount = 0;
  int32_t SessionRewardedCount = 0;
  int32_t SessionMissedInterCount = 0;
  int32_t SessionMissedRewardedCount = 0;

  // Raised after each level event was sent and forwarded; the LTV manager starts its delayed
  // trigger from it when its trigger is the level event.
  platform::Event<> LevelEventLogged;

  // What the ads layer and the stepback configuration tell the manager. Until they are installed
  // no ad counts as loaded and no stepback configuration is cached.
  static void SetAdLoadedQuery(std::function<bool(AdUnitType)> isLoaded);
  static void SetStepbackTuningSource(
      std::function<std::optional<StepbackLoadTuning>(AdUnitType)> source);

  // Creation: engagement start, forwarder, session id, sampling-roll subscription, first-session
  // test and LoadUserData().
  void Awake() override;
  void OnDestroy() override;
  void OnApplicationPause(bool paused) override;
  // Lets the sender write what it still holds, then clears the registration.
  void OnApplicationQuit() override;

  // Chooses and starts the sender, sends app-update, first-open and session-start events, applies
  // the stepback sampling memory. Once; later calls do nothing.
  void Init();
  bool IsInitialized() const { return initialized_; }

  // ---- Logging operations (nothing before Init())
  void LogLevelEvent(int32_t level, LevelStatus status, const ExtraParams& extraParams = {});
  void LogLevelEvent(const OptionalText& level, LevelStatus status,
                     const ExtraParams& extraParams = {});
  // progress and time are ignored.
  void LogLevelEvent(int32_t progress, int32_t level, LevelStatus status,
                     std::optional<double> time = std::nullopt,
                     const ExtraParams& extraParams = {});
  void LogLevelEvent(int32_t progress, const OptionalText& level, LevelStatus status,
                     std::optional<double> time = std::nullopt,
                     const ExtraParams& extraParams = {});
  void LogMarketEvent(const OptionalText& type, int32_t id, double cost);
  void LogMarketEvent(const OptionalText& type, const OptionalText& id, double cost);
  void LogMarketClick();
  void LogInAppPurchase(const OptionalText& productName, const OptionalText& currency, double price,
                        bool validated);
  void LogMissedOpportunity(AdUnitType type);
  void LogGenericEvent(const std::string& key);
  void LogGenericEventWithParams(const std::string& key, const ExtraParams& extraParams);
  void LogImpression(AdUnitType type, const OptionalText& networkName,
                     const OptionalText& placementId, double revenue,
                     const OptionalText& rewardedPlace = std::nullopt);
  void LogAdRequest(AdUnitType type);
  void LogAdStatistics(const StepbackAdLoad& adLoad);
  void LogLineItemEvent(const StepbackFillEvent& fill, bool success);
  void LogAdExpiredEvent(std::shared_ptr<const AdExpiredEvent> event);
  void LogCrossPromoImpression(const OptionalText& gameId, const OptionalText& gameName,
                               const OptionalText& creative);
  void LogCrossPromoClick(const OptionalText& gameId, const OptionalText& gameName,
                          const OptionalText& creative);

  // ---- Counters and state
  void OnImpression(AdUnitType type);
  void OnAdLoad(AdUnitType type);
  void OnImpressionRequested(AdUnitType type);
  // Also before Init().
  void SetAdvertisingIdentifier(const OptionalText& id);
  int64_t GetSessionId() const { return _sessionId; }
  int64_t CalculateEngagementTime(int64_t now) const { return now - _lastEngagementSentTime; }
  void IncreasePlayCount();
  void SaveUserData();
  void LoadUserData();

  // ---- Lifecycle
  // true: going to the background; false: coming back.
  void HandleApplicationOnBackground(bool pause);
  void OnApplicationResign();
  void ApplicationWillEnterForeground();
  // Events handed to the sender in this process that are not delivered yet; 0 before Init.
  size_t PendingDeliveries() const;
  void ApplicationWillTerminate();

  // Runs the sampling roll (subscribed to the remote configuration's fetched notification).
  void GameConfigFetched();

  MobileAnalyticsForwarder& Forwarder() { return *forwarder_; }
  int64_t LastTimeSpentInBackground() const { return _lastTimeSpentInBackground; }

  // Hands an event to the sender (used by the facade, consent and LTV for their own events).
  void Send(EventPtr event);

 private:
  void ChooseServer();
  AdLoadContext MakeAdLoadContext(AdUnitType type) const;
  float LevelDuration(LevelStatus status);

  int64_t _lastEngagementSentTime = 0;
  int64_t _lastBackgroundTimeLostLevelEvent = 0;
  int64_t _lastLevelStartTime = 0;
  int64_t _sessionId = 0;
  int64_t _lastTimeSpentInBackground = 0;
  int64_t _lastAppWentIntoBackgroundTime = 0;
  bool initialized_ = false;
  std::unique_ptr<MobileAnalyticsForwarder> forwarder_;
  platform::EventToken configFetchedToken_;
};

}  // namespace rix
