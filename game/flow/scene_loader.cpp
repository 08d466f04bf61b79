/*
 * Runs the start-up sequence, from remote configuration to the game scene. Awake registers the
 * default values and starts a fetch, whose callback only records the outcome and sets IsReady.
 * Update polls that flag every frame and calls ChangeScene once the answer is in or the wait has
 * run out. ChangeScene copies the values into PlayerConfig before it starts the SDK and loads the
 * scene, so both begin after the configuration is settled. _isCompleted marks the sequence as done
 * and shuts out later frames and late answers.
 */
#include "game/flow/scene_loader.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "game/flow/player_config.h"
#include "game/flow/sdk_calls.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/services/remote_config.h"
#include "platform/storage/obscured_store.h"

namespace game {

namespace {

// Returns a view into the caller's text, which must outlive it. The casts matter because isspace
// is undefined for negative char values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A 32-bit integer with optional surrounding blanks and sign; nothing else.
std::optional<int32_t> ParseInt(std::string_view text) {
  std::string_view s = Trim(text);
  // from_chars accepts a leading minus but no plus, so the plus is dropped by hand.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text has to be used up: " +15 " gives 15, while "1.5" stops at the dot and gives
  // nothing. A number beyond 32 bits sets ec and is refused as well.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A decimal number with '.' as the separator and an optional exponent, whatever the locale.
std::optional<float> ParseFloat(std::string_view text) {
  std::string_view s = Trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // from_chars would also read words such as "inf" and "nan"; limiting the characters first keeps
  // them out.
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == 'e' ||
          c == 'E' || c == '+'))
      return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

enum class Kind { Text, Int, Flag, Float };

// One remote key and the setter it feeds. Only the callback that matches kind is filled; the
// others are empty, and calling an empty std::function throws, so kind and callback must be
// changed together.
struct ApplyStep {
  const char* key;
  Kind kind;
  std::function<void(const std::string&)> text;
  std::function<void(int32_t)> integer;
  std::function<void(bool)> flag;
  std::function<void(float)> number;
};

// Row order matters, because ApplyRemoteValues stops at the first value that does not parse. A bad
// SpeedCoeff, for example, leaves the rows from LevelOrderText to CurtainSmoothSwitchEnabled
// applied and the ones from HapticFreq on untouched.
std::vector<ApplyStep> ApplyTable() {
  using P = PlayerConfig;
  return {
      {"LevelOrderText",
       Kind::Text,
       [](const std::string& v) { P::LevelOrderText(v); },
       {},
       {},
       {}},
      {"InterTimer", Kind::Int, {}, [](int32_t v) { P::InterTimer(v); }, {}, {}},
      {"ArrowsEnabled", Kind::Flag, {}, {}, [](bool v) { P::ArrowsEnabled(v); }, {}},
      {"VibrationEnabledDefault",
       Kind::Flag,
       {},
       {},
       [](bool v) { P::VibrationEnabledDefault(v); },
       {}},
      {"RewardLevelFrequency",
       Kind::Int,
       {},
       [](int32_t v) { P::RewardLevelFrequency(v); },
       {},
       {}},
      {"FirstRewardId", Kind::Int, {}, [](int32_t v) { P::FirstRewardId(v); }, {}, {}},
      {"FirstThemeId", Kind::Int, {}, [](int32_t v) { P::FirstThemeId(v); }, {}, {}},
      {"NextButtonEnabled", Kind::Int, {}, [](int32_t v) { P::NextButtonEnabled(v); }, {}, {}},
      {"CurtainSmoothSwitchEnabled",
       Kind::Flag,
       {},
       {},
       [](bool v) { P::CurtainSmoothSwitchEnabled(v); },
       {}},
      {"SpeedCoeff", Kind::Float, {}, {}, {}, [](float v) { P::SpeedCoeffRef(v); }},
      {"HapticFreq", Kind::Float, {}, {}, {}, [](float v) { P::HapticFreq(v); }},
      {"KeySawCompletePercent",
       Kind::Float,
       {},
       {},
       {},
       [](float v) { P::KeySawCompletePercentRef(v); }},
      {"CompletePercent", Kind::Float, {}, {}, {}, [](float v) { P::CompletePercentRef(v); }},
      {"SlowMultiplier", Kind::Float, {}, {}, {}, [](float v) { P::SlowMultiplier(v); }},
      {"ChainModeEnabled", Kind::Int, {}, [](int32_t v) { P::ChainModeEnabled(v); }, {}, {}},
      {"FingerOffsetY", Kind::Float, {}, {}, {}, [](float v) { P::FingerOffsetY(v); }},
  };
}

}  // namespace

// Every key in ApplyTable has an entry here, in a form its parser accepts; a new row there needs
// one too. The last five keys are not read by ApplyRemoteValues.
std::map<std::string, std::string> SceneLoader::RemoteDefaults() {
  return {
      {"LevelOrderText", PlayerConfig::initialLevelOrderText()},
      {"SpeedCoeff", "10"},
      {"CompletePercent", "0.2"},
      {"KeySawCompletePercent", "0.15"},
      {"InterTimer", "15"},
      {"ChainModeEnabled", "0"},
      {"ArrowsEnabled", "1"},
      {"FirstRewardId", "8"},
      {"CurtainSmoothSwitchEnabled", "1"},
      {"SlowMultiplier", "0.43"},
      {"FingerOffsetY", "0"},
      {"RewardLevelFrequency", "6"},
      {"HapticFreq", "0.01"},
      {"FirstThemeId", "3"},
      {"NextButtonEnabled", "2"},
      {"VibrationEnabledDefault", "1"},
      {"stepback_config_id", "0"},
      {"stepback_path_enabled", "0"},
      {"p_t", "0"},
      {"p_cv_t", "4"},
      {"p_f_n_s", "3600"},
  };
}

platform::RemoteConfig& SceneLoader::Client() {
  return Service ? *Service : platform::RemoteConfig::DefaultInstance();
}

void SceneLoader::Awake() {
  platform::DontDestroyOnLoad(gameObject());
  InitializeRemoteConfig();
}

void SceneLoader::OnEnable() {
  // Never removed: the loader outlives the scene change and keeps the banner request alive.
  if (adsRequestedToken_.IsSubscribed()) return;
  // The token test above keeps a second enable from subscribing again, which would ask for the
  // banner twice per event.
  adsRequestedToken_ = sdk::RixAdsAdsRequested().Subscribe(this, [this] { AdsRequested(); });
}

void SceneLoader::InitializeRemoteConfig() {
  // Defaults go in before the fetch, so there are values to read even if no answer arrives.
  Client().SetDefaults(RemoteDefaults());
  FetchDataAsync();
}

void SceneLoader::OnRemoteConfigReady() {
  InitializeRemoteConfig();
}

void SceneLoader::FetchDataAsync() {
  // The answer may come after the loader is destroyed, so the callback holds a handle and checks
  // it instead of capturing this.
  platform::Handle<SceneLoader> self(this);
  // The success flag is ignored: FetchComplete reads the outcome from the client's Info.
  Client().Fetch(std::chrono::seconds(0), [self](bool /*success*/) {
    if (SceneLoader* loader = self.Get()) loader->FetchComplete(true);
  });
}

void SceneLoader::FetchComplete(bool taskCompleted) {
  // An answer after the scene change (the timeout) is ignored.
  if (_isCompleted) return;
  if (taskCompleted) platform::Debug::Log("Completed");
  const platform::ConfigInfo& info = Client().Info();
  switch (info.LastFetchStatus) {
    case platform::LastFetchStatus::Pending:
      platform::Debug::Log("Pending");
      break;
    case platform::LastFetchStatus::Failure:
      if (info.LastFetchFailureReason == platform::FetchFailureReason::Throttled)
        platform::Debug::Log("Throttled");
      else if (info.LastFetchFailureReason == platform::FetchFailureReason::Error)
        platform::Debug::Log("Error");
      break;
    case platform::LastFetchStatus::Success:
      platform::Debug::Log("Success");
      // Set for this status alone; ChangeScene uses it to decide whether stored values may be
      // overwritten.
      _isRemoteFetched = true;
      Client().Activate();
      break;
    case platform::LastFetchStatus::NoFetchYet:
      break;
  }
  // Reached for every status, failures included, so that Update moves on at once instead of
  // waiting out the timer.
  IsReady = true;
}

void SceneLoader::Update() {
  if (_isCompleted) return;
  // The timer has to pass the limit, not just reach it. With frames of 0.5 s it stands at 8.0
  // after 16 calls, the 17th raises it to 8.5 and the 18th changes the scene.
  if (!IsReady && _timer <= kFetchWaitSeconds) {
    _timer += platform::Time::deltaTime();
    return;
  }
  ChangeScene();
}

bool SceneLoader::ApplyRemoteValues() {
  platform::RemoteConfig& client = Client();
  for (const ApplyStep& step : ApplyTable()) {
    std::string value = client.GetValue(step.key).StringValue;
    switch (step.kind) {
      case Kind::Text:
        step.text(value);
        break;
      case Kind::Int:
      case Kind::Flag: {
        std::optional<int32_t> v = ParseInt(value);
        if (!v) return false;
        // Flags travel as integers and only 1 means on: "2" switches the flag off, while "true"
        // does not parse and ends the pass.
        if (step.kind == Kind::Int)
          step.integer(*v);
        else
          step.flag(*v == 1);
        break;
      }
      case Kind::Float: {
        std::optional<float> v = ParseFloat(value);
        if (!v) return false;
        step.number(*v);
        break;
      }
    }
  }
  return true;
}

void SceneLoader::ChangeScene() {
  IsReady = false;
  // Set before any other work, so Update cannot start a second change and a late fetch answer is
  // dropped.
  _isCompleted = true;
  // Without a fetched configuration, a stored level order means there are values from before, and
  // these win over the defaults. With no stored order, as on a first offline run, the defaults are
  // applied.
  bool keepStored =
      !_isRemoteFetched && !platform::ObscuredPrefs::GetString("LevelOrderText", "").empty();
  if (!keepStored) {
    if (ApplyRemoteValues())
      platform::ObscuredPrefs::Save();
    else
      // Keys before the bad one stay applied; the rest keep their stored values; no flush.
      platform::Debug::LogError("ERROR - remote config data is corrupt");
  }
  sdk::RixInit();
  // With no engine running, the values are still applied and the SDK started; only the scene load
  // is skipped.
  if (platform::Engine* engine = platform::Engine::CurrentOrNull())
    engine->LoadScene(kGameSceneIndex);
}

void SceneLoader::AdsRequested() {
  sdk::RixAdsShowBanner([](float) {});
}

}  // namespace game
