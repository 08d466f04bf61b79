/*
 * Feeds each logged game or ad happening to two places, the tracker's sender and the mobile
 * analytics forwarder, and keeps the persistent user record those events draw on. Awake must come
 * first: it installs a placeholder sender, creates the forwarder and loads the record. Init then
 * swaps in the configured sender, sends the opening events and raises initialized_, without which
 * the Log methods return at once. The session counters, sampling flags and time marks are shared
 * between the ad, level and pause handlers, so the order in which a method reads and changes them
 * decides what an event reports.
 */
#include "sdk/analytics/rix_analytics.h"

#include <random>
#include <stdexcept>
#include <thread>

#include "platform/engine/application.h"
#include "sdk/analytics/analytics_server_grpc.h"
#include "sdk/analytics/analytics_server_http.h"
#include "sdk/analytics/clock.h"
#include "sdk/config/game_config.h"
#include "sdk/core/constants.h"
#include "sdk/core/log.h"
#include "sdk/core/prefs_storage.h"
#include "sdk/core/string_utils.h"

namespace rix {

// ---- UserData

namespace {

// An unset text is written as an explicit null, which TakeText turns back into an unset one, so
// the difference between unset and empty survives a save and load.
void PutText(WireJson& j, const char* name, const OptionalText& t) {
  if (t)
    j[name] = *t;
  else
    j[name] = nullptr;
}

// Has three outcomes: an absent key leaves `out` as it was, a null clears it, and a string
// replaces it. Another JSON type makes get throw, which LoadUserData treats as an unreadable
// record.
void TakeText(const nlohmann::json& j, const char* name, OptionalText& out) {
  auto it = j.find(name);
  if (it == j.end()) return;
  if (it->is_null()) {
    out.reset();
    return;
  }
  out = it->get<std::string>();
}

// An absent or null key keeps the value `out` already has, so a record saved without a counter
// still loads with that counter's default.
template <class T>
void Take(const nlohmann::json& j, const char* name, T& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return;
  // The check is needed because get converts between number types without complaint: a stored 3.5
  // would load as 3. Here it throws and the whole record is rejected.
  if (!it->is_number_integer())
    throw std::invalid_argument(std::string(name) + " is not an integer");
  out = it->get<T>();
}

}  // namespace

// These keys are also the ones from_json looks up, and the text lies in the device's storage.
// Renaming a counter key makes existing records fall back to the default for it; renaming
// "user_id" makes LoadUserData discard them and start a new user.
void to_json(WireJson& j, const UserData& u) {
  j = WireJson::object();
  PutText(j, "user_id", u.UserId);
  j["first_touch_timestamp"] = u.FirstTouchTimestamp;
  j["amount_session"] = u.AmountSession;
  j["PlayCount"] = u.PlayCount;
  PutText(j, "advertising_id", u.AdvertisingIdentifier);
  j["amount_inter_impressions"] = u.AmountInterstitialImpressions;
  j["amount_rewarded_impressions"] = u.AmountRewardedImpressions;
  j["amount_banner_impressions"] = u.AmountBannerImpressions;
  j["geo"] = u.Location;
}

void from_json(const nlohmann::json& j, UserData& u) {
  // Without this check, valid JSON of another kind, such as a list, would find none of the keys
  // and pass as a record of defaults.
  if (!j.is_object()) throw std::invalid_argument("the user record is not a JSON object");
  TakeText(j, "user_id", u.UserId);
  Take(j, "first_touch_timestamp", u.FirstTouchTimestamp);
  Take(j, "amount_session", u.AmountSession);
  Take(j, "PlayCount", u.PlayCount);
  TakeText(j, "advertising_id", u.AdvertisingIdentifier);
  Take(j, "amount_inter_impressions", u.AmountInterstitialImpressions);
  Take(j, "amount_rewarded_impressions", u.AmountRewardedImpressions);
  Take(j, "amount_banner_impressions", u.AmountBannerImpressions);
  if (auto it = j.find("geo"); it != j.end() && !it->is_null()) u.Location = it->get<GeoLocation>();
}

// ---- Snowflake

SnowflakeIdGenerator::SnowflakeIdGenerator(int32_t generatorId, std::function<int64_t()> clock)
    : generatorId_(generatorId & ((1 << GeneratorIdBits) - 1)), clock_(std::move(clock)) {}

// An injected clock replaces AnalyticsClock when one was given; both count in milliseconds.
int64_t SnowflakeIdGenerator::Now() const {
  return clock_ ? clock_() : AnalyticsClock::NowMs();
}

// Packs three fields into one number: milliseconds since Epoch on top, then the generator id, then
// a sequence that tells apart the ids of one millisecond. With time in the high bits, later ids of
// a generator are larger until the masked timestamp wraps. The lock covers the wait for a new
// millisecond too, so other callers queue behind it.
int64_t SnowflakeIdGenerator::CreateId() {
  std::lock_guard lock(mutex_);
  int64_t now = Now();
  const bool behind = now < lastMs_;
  // For example, with lastMs_ at 100 and a clock reading 95, ids continue at 100 with a rising
  // sequence. Using 95 could repeat ids already given out in that millisecond. Once the sequence
  // is used up the id moves to 101, and later readings below 101 are again treated as behind.
  if (behind) now = lastMs_;  // the clock went back: stay in the last millisecond
  if (now == lastMs_) {
    if (++sequence_ >= (1 << SequenceBits)) {
      // This millisecond is used up: wait for the next one, or take it at once when the clock
      // is behind (it may stay behind for a long time).
      if (behind)
        now = lastMs_ + 1;
      else
        while ((now = Now()) <= lastMs_) std::this_thread::yield();
      // Both ways out of the full millisecond end on one later than lastMs_, so restarting at 0
      // cannot repeat an id.
      sequence_ = 0;
    }
  } else {
    sequence_ = 0;
  }
  lastMs_ = now;
  // The mask keeps the timestamp within its own bits, so the shift below cannot push it into the
  // sign bit or beyond the field layout.
  const int64_t ms = (now - Epoch) & ((int64_t{1} << TimestampBits) - 1);
  return (ms << (GeneratorIdBits + SequenceBits)) |
         (static_cast<int64_t>(generatorId_) << SequenceBits) | sequence_;
}

// ---- RixAnalytics

namespace {

// A function-local static is built on first use, so the query can be registered before a manager
// exists. It belongs to no instance and stays set when a manager is destroyed.
std::function<bool(AdUnitType)>& AdLoadedQuery() {
  static std::function<bool(AdUnitType)> query;
  return query;
}
std::function<std::optional<StepbackLoadTuning>(AdUnitType)>& TuningSource() {
  static std::function<std::optional<StepbackLoadTuning>(AdUnitType)> source;
  return source;
}

// Both bounds are inclusive, giving 0 to 99. Compared with `roll < percentage`, 0 selects nobody
// and 100 selects everybody.
int RollPercent() {
  static std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 99)(rng);
}

}  // namespace

// Replaces the earlier query. An empty function is accepted, and OnImpressionRequested then takes
// it that no ad is loaded.
void RixAnalytics::SetAdLoadedQuery(std::function<bool(AdUnitType)> isLoaded) {
  AdLoadedQuery() = std::move(isLoaded);
}

// Optional: with no source set, MakeAdLoadContext leaves the tuning at its default.
void RixAnalytics::SetStepbackTuningSource(
    std::function<std::optional<StepbackLoadTuning>(AdUnitType)> source) {
  TuningSource() = std::move(source);
}

void RixAnalytics::Awake() {
  AutoComponentSingleton<RixAnalytics>::Awake();
  // Instance() is compared only after the base Awake has run. Returning here keeps a duplicate
  // from subscribing to the config or touching the stored user record.
  if (Instance() != this) return;  // a second manager stays inert
  _lastEngagementSentTime = AnalyticsClock::NowMs();
  AnalyticsServer = std::make_unique<AnalyticsServerDefaultImpl>();
  forwarder_ = std::make_unique<MobileAnalyticsForwarder>();
  forwarder_->Init();
  _sessionId = Snowflake::Instance().CreateId();
  configFetchedToken_ =
      RixGameConfig::Instance().GameConfigFetched.Subscribe(this, [this] { GameConfigFetched(); });
  // Must come before LoadUserData, which saves a fresh record under this same key; asked
  // afterwards, a new user would look like a returning one.
  IsFirstSession = !PrefsStorage::Instance().HasKey(Constants::AnalyticsData);
  LoadUserData();
}

void RixAnalytics::OnDestroy() {
  // The handler captures `this`, so the subscription has to end with the manager.
  configFetchedToken_.Unsubscribe();
  // The sender's routines and callbacks must not outlive the manager that owns it.
  AnalyticsServer.reset();
}

void RixAnalytics::OnApplicationPause(bool paused) {
  // A pause before Init is ignored: the configured sender is not chosen yet and no session has
  // been opened.
  if (initialized_) HandleApplicationOnBackground(paused);
}

void RixAnalytics::OnApplicationQuit() {
  // Senders write what they still hold before the process ends.
  if (initialized_ && AnalyticsServer) AnalyticsServer->OnApplicationQuit(false);
  AutoComponentSingleton<RixAnalytics>::OnApplicationQuit();
}

// Leaves UserData either complete with a user id or unset. A stored record that fails to parse,
// has a wrong type or lacks an id falls through to the creation of a new one, so both failures
// share one path.
void RixAnalytics::LoadUserData() {
  PrefsStorage& prefs = PrefsStorage::Instance();
  if (prefs.HasKey(Constants::AnalyticsData)) {
    try {
      UserData.reset();
      // The type is written rix::UserData because inside this class the plain name means the
      // member. Parsing into a local keeps a half-read record out of that member.
      auto stored =
          nlohmann::json::parse(prefs.GetString(Constants::AnalyticsData)).get<rix::UserData>();
      if (TextOrEmpty(stored.UserId).empty())
        throw std::invalid_argument("the user record has no user id");
      UserData = std::move(stored);
      return;
    } catch (const std::exception& e) {
      Log::Exception(e, "LoadUserData");
      // Left as it is, every later session would go without a user id: the device starts over
      // as a new user, first open included, so the tracker sees a consistent user.
      Log::Warn("The stored user record is unreadable; a new user record replaces it",
                "LoadUserData");
      // Corrects the value Awake took from the mere presence of the key, so Init sends the
      // first-open event for the replacement user.
      IsFirstSession = true;
    }
  }
  try {
    rix::UserData fresh;
    fresh.UserId = Guid::NewGuid();
    // The first session is counted here already, which is why Init raises the count only for
    // returning users.
    fresh.AmountSession = 1;
    fresh.FirstTouchTimestamp = AnalyticsClock::NowMs();
    fresh.PlayCount = 0;
    UserData = std::move(fresh);
    SaveUserData();
  } catch (const std::exception& e) {
    // With no record the manager still runs: events carry 0 for the session and play counts, and
    // the methods that update the record skip it.
    UserData.reset();
    Log::Exception(e, "LoadUserData");
  }
}

void RixAnalytics::SaveUserData() {
  if (!UserData) return;
  // A failed write is logged and goes no further, so the record in memory stays in use and the
  // next save tries again with the newer values.
  try {
    PrefsStorage::Instance().SetString(Constants::AnalyticsData, ToWireText(*UserData));
  } catch (const std::exception& e) {
    Log::Exception(e, "SaveUserData");
  }
}

// Replaces the placeholder from Awake only when the configured number names a known protocol. Init
// runs it before its first Send, as an event sent earlier would go to the placeholder.
void RixAnalytics::ChooseServer() {
  const int32_t protocol =
      RixGameConfig::Instance().GetIntValue(GlobalConfigKeys::HttpServerImplementationProtocol);
  switch (protocol) {
    case static_cast<int32_t>(HttpServerImplementationProtocol::HTTP):
      AnalyticsServer = std::make_unique<AnalyticsServerHttpImpl>();
      break;
    case static_cast<int32_t>(HttpServerImplementationProtocol::gRPC):
      AnalyticsServer = std::make_unique<AnalyticsServergRPCImpl>();
      break;
    default:
      Log::Warn("No analytics sender for server_implementation_protocol " +
                    std::to_string(protocol) + "; events are not sent",
                "Init");
      return;  // the no-op sender stays
  }
  AnalyticsServer->Init();
}

void RixAnalytics::Init() {
  // A second call would count another session and send the opening events again.
  if (initialized_) return;
  ChooseServer();

  PrefsStorage& prefs = PrefsStorage::Instance();
  const std::string version = platform::Application::version();
  if (prefs.HasKey(Constants::AppVersion)) {
    std::string stored = prefs.GetString(Constants::AppVersion);
    // Going from 1.4 to 1.5 sends one update event with both versions, then stores 1.5 so the next
    // start is silent. A device with no stored version only records the current one.
    if (stored != version) {
      Send(std::make_shared<AppUpdateEvent>(stored, version));
      prefs.SetString(Constants::AppVersion, version);
    }
  } else {
    prefs.SetString(Constants::AppVersion, version);
  }

  // Taken before the increment below. A returning user stored with 4 sessions is logged with 4
  // here, while the session-start event reports 5.
  const int32_t sessions = UserData ? UserData->AmountSession : 0;
  Log::Info(std::string("Initializing Analytics. IsFirstSession: ") +
                (IsFirstSession ? "True" : "False") + " Sessions: " + std::to_string(sessions),
            "Init");

  if (IsFirstSession) {
    // First open goes ahead of session start, and carries the time at which the user record was
    // created.
    Send(std::make_shared<FirstOpenEvent>(UserData ? UserData->FirstTouchTimestamp : 0));
    Send(std::make_shared<SessionStartEvent>(_sessionId, sessions));
  } else {
    if (UserData) {
      ++UserData->AmountSession;
      SaveUserData();
    }
    Send(std::make_shared<SessionStartEvent>(_sessionId, UserData ? UserData->AmountSession : 0));
  }

  if (prefs.HasKey(Constants::WasStepbackSamplingUser)) {
    const int32_t reset =
        RixGameConfig::Instance().GetIntValue(GlobalConfigKeys::StepbackSamplingResetInSessions);
    // The count already includes the current session. With a limit of 10, sessions up to 9 keep
    // the flag, and the tenth deletes the stored mark.
    if ((UserData ? UserData->AmountSession : 0) < reset) {
      StepbackSamplingUser = true;
    } else {
      prefs.Delete(Constants::WasStepbackSamplingUser);  // Delete flushes
    }
  }

  Log::Info("User ID: " + (UserData ? TextOrEmpty(UserData->UserId) : std::string()), "Init");
  // Raised last, so Log calls made while Init is running are dropped. The events above get through
  // because Send itself does not test the flag.
  initialized_ = true;
}

void RixAnalytics::GameConfigFetched() {
  const int32_t percentage =
      RixGameConfig::Instance().GetIntValue(GlobalConfigKeys::LineItemSamplingPercentage);
  const int roll = RollPercent();
  Log::Debug(
      "Sampling Percentage " + std::to_string(percentage) + " You rolled: " + std::to_string(roll),
      "GameConfigFetched");
  // At 10 percent the rolls 0 to 9 select the user. The flag is only ever set here, so losing the
  // roll on a later fetch leaves an earlier selection in place.
  if (roll < percentage) {
    SamplingUser = true;
    Log::Debug("CONGRATS! You have been selected as a sampling user", "GameConfigFetched");
  }
}

// The single gate to the sender. An event to which one data key was appended twice is logged and
// dropped here, but the Log methods do not learn of it and still call the forwarder.
void RixAnalytics::Send(EventPtr event) {
  if (!event || !AnalyticsServer) return;
  if (!event->IsValid()) {
    Log::Error("Not sending " + event->EventType() + " event " + event->Id + ": the data key " +
                   event->DuplicateKey() + " was appended twice",
               "Send");
    return;
  }
  AnalyticsServer->Send(std::move(event));
}

// ---- Level timing and logging

float RixAnalytics::LevelDuration(LevelStatus status) {
  const int64_t now = AnalyticsClock::NowMs();
  switch (status) {
    case LevelStatus::Start:
      // Clears time spent in the background before this level, which would otherwise be taken off
      // its duration.
      _lastBackgroundTimeLostLevelEvent = 0;
      _lastLevelStartTime = now;
      return 0.f;
    case LevelStatus::Fail:
    case LevelStatus::Success:
      // Only a finished level, won or lost, counts as a play; Start leaves the count alone.
      IncreasePlayCount();
      // A level whose start came before Init() has no start time: its length is unknown.
      if (_lastLevelStartTime == 0) return 0.f;
      // A start at 10000, an end at 75000 and 5000 spent in the background give 60 seconds. The
      // subtraction is done on integers first, because a float holds only about seven digits and
      // would blur large millisecond values.
      return static_cast<float>(now - _lastLevelStartTime - _lastBackgroundTimeLostLevelEvent) /
             1000.f;
  }
  return 0.f;
}

void RixAnalytics::LogLevelEvent(int32_t level, LevelStatus status,
                                 const ExtraParams& extraParams) {
  if (!initialized_) return;
  // Must run before the play count is read, as it raises that count when a level ends. With 7
  // plays so far, a Success event reports 8.
  const float duration = LevelDuration(status);
  const int32_t playCount = UserData ? UserData->PlayCount : 0;
  Send(std::make_shared<LevelEvent>(level, playCount, duration, status, extraParams));
  forwarder_->LogLevelEvent(playCount, level, status, duration, extraParams);
  LevelEventLogged.Invoke();
}

void RixAnalytics::LogLevelEvent(const OptionalText& level, LevelStatus status,
                                 const ExtraParams& extraParams) {
  if (!initialized_) return;
  const float duration = LevelDuration(status);
  const int32_t playCount = UserData ? UserData->PlayCount : 0;
  Send(std::make_shared<LevelEvent>(level, playCount, duration, status, extraParams));
  forwarder_->LogLevelEvent(playCount, level, status, duration, extraParams);
  LevelEventLogged.Invoke();
}

// The caller's progress and time are ignored: the stored play count and the measured duration are
// reported instead, the same as for the shorter overload.
void RixAnalytics::LogLevelEvent(int32_t /*progress*/, int32_t level, LevelStatus status,
                                 std::optional<double> /*time*/, const ExtraParams& extraParams) {
  LogLevelEvent(level, status, extraParams);
}

void RixAnalytics::LogLevelEvent(int32_t /*progress*/, const OptionalText& level,
                                 LevelStatus status, std::optional<double> /*time*/,
                                 const ExtraParams& extraParams) {
  LogLevelEvent(level, status, extraParams);
}

void RixAnalytics::LogMarketEvent(const OptionalText& type, int32_t id, double cost) {
  if (!initialized_) return;
  Send(std::make_shared<MarketEvent>(type, id, cost));
  forwarder_->LogMarketEvent(type, id, cost);
}

void RixAnalytics::LogMarketEvent(const OptionalText& type, const OptionalText& id, double cost) {
  if (!initialized_) return;
  Send(std::make_shared<MarketEvent>(type, id, cost));
  forwarder_->LogMarketEvent(type, id, cost);
}

void RixAnalytics::LogMarketClick() {
  if (!initialized_) return;
  Send(std::make_shared<GenericEvent>("market_click"));
  forwarder_->LogGenericEvent("market_click");
}

void RixAnalytics::LogInAppPurchase(const OptionalText& productName, const OptionalText& currency,
                                    double price, bool validated) {
  if (!initialized_) return;
  Send(std::make_shared<InAppPurchaseEvent>(productName, currency, price, validated));
  forwarder_->LogInAppPurchase(productName, currency, price, validated);
}

void RixAnalytics::LogMissedOpportunity(AdUnitType type) {
  if (!initialized_) return;
  Send(std::make_shared<MissedOpportunityEvent>(type));
  forwarder_->LogMissedOpportunity(type);
}

void RixAnalytics::LogGenericEvent(const std::string& key) {
  if (!initialized_) return;
  Send(std::make_shared<GenericEvent>(key));
  forwarder_->LogGenericEvent(key);
}

void RixAnalytics::LogGenericEventWithParams(const std::string& key,
                                             const ExtraParams& extraParams) {
  if (!initialized_) return;
  Send(std::make_shared<GenericEventWithParams>(key, extraParams));
  forwarder_->LogGenericEventWithParams(key, extraParams);
}

void RixAnalytics::LogImpression(AdUnitType type, const OptionalText& networkName,
                                 const OptionalText& placementId, double revenue,
                                 const OptionalText& rewardedPlace) {
  if (!initialized_) return;
  auto e = std::make_shared<ImpressionEvent>(type, networkName, placementId, revenue,
                                             CalculateEngagementTime(AnalyticsClock::NowMs()));
  // The place is added only for a rewarded ad with a non-empty name, and before Send, which checks
  // the keys and passes the event on. The forwarder receives the place whatever the type.
  if (type == AdUnitType::Rewarded && rewardedPlace && !rewardedPlace->empty())
    e->AppendData({"rewarded_place", rewardedPlace});
  Send(e);
  forwarder_->LogAdImpression(type, networkName, placementId, revenue, rewardedPlace);
}

void RixAnalytics::LogAdRequest(AdUnitType type) {
  if (!initialized_) return;
  Send(std::make_shared<AdRequestEvent>(type));
  forwarder_->LogAdRequest(type);
}

// Takes a snapshot of the session counters for one ad type; the caller resets the missed count
// only after this.
AdLoadContext RixAnalytics::MakeAdLoadContext(AdUnitType type) const {
  AdLoadContext c;
  c.sampled = StepbackSamplingUser;
  if (auto& source = TuningSource()) c.tuning = source(type);
  switch (type) {
    // Banners have no missed count, since OnImpressionRequested tracks only the two full-screen
    // types.
    case AdUnitType::Banner:
      c.impressionCount = SessionBannerCount;
      break;
    case AdUnitType::Interstitial:
      c.impressionCount = SessionInterCount;
      c.missedCount = SessionMissedInterCount;
      break;
    case AdUnitType::Rewarded:
      c.impressionCount = SessionRewardedCount;
      c.missedCount = SessionMissedRewardedCount;
      break;
  }
  return c;
}

void RixAnalytics::LogAdStatistics(const StepbackAdLoad& adLoad) {
  if (!initialized_) return;
  const AdUnitType type = AdUnitTypeFromText(adLoad.AdType);
  // The context has to be built before the resets below. After three missed interstitials this
  // event carries 3, and the next one starts again from 0.
  Send(std::make_shared<AdLoadEvent>(type, adLoad, MakeAdLoadContext(type)));
  forwarder_->LogAdStatistics(type, adLoad, StepbackSamplingUser);
  if (type == AdUnitType::Interstitial) SessionMissedInterCount = 0;
  if (type == AdUnitType::Rewarded) SessionMissedRewardedCount = 0;
}

void RixAnalytics::LogLineItemEvent(const StepbackFillEvent& fill, bool success) {
  // SamplingUser comes from the roll in GameConfigFetched and is separate from
  // StepbackSamplingUser, which marks the ad load statistics.
  if (!initialized_ || !SamplingUser) return;
  Send(std::make_shared<StepbackFill>(fill, success));
  forwarder_->LogLineItemEvent(fill, success);
}

// Goes to the tracker only; unlike the other Log methods it has no forwarder call.
void RixAnalytics::LogAdExpiredEvent(std::shared_ptr<const AdExpiredEvent> event) {
  if (!initialized_) return;
  Send(std::move(event));
}

void RixAnalytics::LogCrossPromoImpression(const OptionalText& gameId, const OptionalText& gameName,
                                           const OptionalText& creative) {
  if (!initialized_) return;
  Send(std::make_shared<CrossPromoImpressionEvent>(gameId, gameName, creative));
  forwarder_->LogCrossPromoImpression(gameId, gameName, creative);
}

void RixAnalytics::LogCrossPromoClick(const OptionalText& gameId, const OptionalText& gameName,
                                      const OptionalText& creative) {
  if (!initialized_) return;
  Send(std::make_shared<CrossPromoClickEvent>(gameId, gameName, creative));
  forwarder_->LogCrossPromoClick(gameId, gameName, creative);
}

// ---- Counters

void RixAnalytics::OnImpression(AdUnitType type) {
  if (!initialized_) return;
  // Each impression raises two counts: one for the session, which ad load events report, and one
  // in the user record, which is saved and carries on across sessions.
  switch (type) {
    case AdUnitType::Banner:
      ++SessionBannerCount;
      if (UserData) ++UserData->AmountBannerImpressions;
      break;
    case AdUnitType::Interstitial:
      ++SessionInterCount;
      if (UserData) ++UserData->AmountInterstitialImpressions;
      break;
    case AdUnitType::Rewarded:
      ++SessionRewardedCount;
      if (UserData) ++UserData->AmountRewardedImpressions;
      break;
  }
  SaveUserData();
}

// A successful path to an ad ends the run of misses, so the count starts over even if no
// statistics event follows.
void RixAnalytics::OnAdLoad(AdUnitType type) {
  if (!initialized_) return;
  if (type == AdUnitType::Interstitial) SessionMissedInterCount = 0;
  if (type == AdUnitType::Rewarded) SessionMissedRewardedCount = 0;
}

void RixAnalytics::OnImpressionRequested(AdUnitType type) {
  if (!initialized_) return;
  // Lets the code below treat anything that is not an interstitial as rewarded.
  if (type != AdUnitType::Interstitial && type != AdUnitType::Rewarded) return;
  const auto& query = AdLoadedQuery();
  // With no query registered the ad counts as not loaded, so the request is recorded as missed.
  const bool loaded = query && query(type);
  if (loaded) return;
  if (type == AdUnitType::Interstitial)
    ++SessionMissedInterCount;
  else
    ++SessionMissedRewardedCount;
}

void RixAnalytics::SetAdvertisingIdentifier(const OptionalText& id) {
  // Needs only the record, not Init, so an identifier that arrives between Awake and Init is kept.
  // One that arrives before the record exists is dropped.
  if (!UserData) return;
  UserData->AdvertisingIdentifier = id;
  SaveUserData();
}

void RixAnalytics::IncreasePlayCount() {
  if (!UserData) return;
  ++UserData->PlayCount;
  SaveUserData();
}

// ---- Lifecycle

void RixAnalytics::HandleApplicationOnBackground(bool pause) {
  if (!initialized_) return;
  const int64_t now = AnalyticsClock::NowMs();
  if (pause) {
    _lastAppWentIntoBackgroundTime = now;
    // With the last mark at 20000 and a pause at 60000 this reports 40000 milliseconds. It is sent
    // before the sender is told of the pause, so the sender already has the event by then.
    Send(std::make_shared<UserEngagement>(static_cast<double>(now - _lastEngagementSentTime)));
    AnalyticsServer->OnApplicationPause(true);
  } else {
    const int64_t spent = now - _lastAppWentIntoBackgroundTime;
    _lastTimeSpentInBackground = spent;
    // LevelDuration subtracts this when the level ends, and a level Start sets it back to 0.
    _lastBackgroundTimeLostLevelEvent = spent;
    // Moves the mark to the moment of return, so the time away does not count as engagement.
    _lastEngagementSentTime = now;
    Log::Debug("Time spent in background: " + std::to_string(spent / 1000) + " seconds",
               "HandleApplicationOnBackground");
    AnalyticsServer->OnApplicationPause(false);
  }
}

void RixAnalytics::OnApplicationResign() {
  HandleApplicationOnBackground(true);
}
void RixAnalytics::ApplicationWillEnterForeground() {
  HandleApplicationOnBackground(false);
}

size_t RixAnalytics::PendingDeliveries() const {
  // Before Init the answer is 0, as it is after OnDestroy has released the sender.
  return initialized_ && AnalyticsServer ? AnalyticsServer->PendingDeliveries() : 0;
}

void RixAnalytics::ApplicationWillTerminate() {
  // Passes true where OnApplicationQuit passes false, which lets the sender tell the two endings
  // apart.
  if (initialized_ && AnalyticsServer) AnalyticsServer->OnApplicationQuit(true);
}

}  // namespace rix
