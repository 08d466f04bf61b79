// The loader against the real remote-configuration service of the local backend: the wait in
// frame time, late answers, failure statuses, and the apply table with its parse rules.
#include <chrono>
#include <thread>

#include "game/flow/game_config.h"
#include "game/flow/scene_loader.h"
#include "platform/services/remote_config.h"
#include "tests/support/flow_fixture.h"
#include "tools/backend/test_support.h"

namespace {

using namespace std::chrono_literals;
using flowtest::FlowTest;
using game::PlayerConfig;
using game::SceneLoader;

backend::ServerOptions Quick() {
  backend::ServerOptions o;
  o.keepAliveTimeoutSec = 1;
  return o;
}

// StartLoader connects a SceneLoader to client_, which fetches from backend_; scene 1 takes the
// place of the game scene, and its load callback just counts. The tests run frames until that
// count leaves zero, then look at the stored config, the logs and the recorded SDK calls. backend_
// is declared before client_, so the client is destroyed while the server object still exists.
class LoaderTest : public FlowTest {
 protected:
  LoaderTest() : backend_(Quick()) {
    client_.SetUrl(backend_.Url("/remote-config"));
    client_.SetCaFile(backend_.CaFile());
    engine_.RegisterScene(1, "Game", [this] { ++gameScenesLoaded_; });
  }

  // The awake batch holds the loader's Awake back until Service points at the test client.
  // Assigning it after a plain AddComponent would be too late for whatever the loader does on
  // waking.
  SceneLoader* StartLoader() {
    auto* go = platform::GameObject::Create("SceneLoader");
    engine_.BeginAwakeBatch();
    auto* loader = go->AddComponent<SceneLoader>();
    loader->Service = &client_;
    engine_.EndAwakeBatch();
    return loader;
  }

  // Frames of `dt` with a short real pause each, until the game scene loads or `limit` passes.
  float RunUntilGameScene(float dt, std::chrono::milliseconds pause,
                          std::chrono::seconds limit = 20s) {
    // Two clocks run here: the returned sum counts simulated seconds, the unit of the loader's
    // timeout, while limit is real time and merely stops a hung test. Hitting limit is not
    // reported, so callers check gameScenesLoaded_ themselves. A count left over from an earlier
    // round would end the loop before its first frame.
    float frameTime = 0;
    auto end = std::chrono::steady_clock::now() + limit;
    while (gameScenesLoaded_ == 0 && std::chrono::steady_clock::now() < end) {
      engine_.Frame(dt);
      frameTime += dt;
      std::this_thread::sleep_for(pause);
    }
    return frameTime;
  }

  // Keeps the engine running while the request is pending, so a loader that reacted to a late
  // reply would get the frames to do so. It also returns after 20 s without a reply; the caller
  // has to check the status.
  void WaitForReply() {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (client_.Info().LastFetchStatus == platform::LastFetchStatus::Pending &&
           std::chrono::steady_clock::now() < end) {
      engine_.Frame(0.02f);
      std::this_thread::sleep_for(2ms);
    }
  }

  backend::TestBackend backend_;
  platform::RemoteConfig client_;
  int gameScenesLoaded_ = 0;
};

TEST_F(LoaderTest, AnswerAfterADelayIsAppliedAndTheGameSceneFollows) {
  backend_->SetRemoteConfig({{"FirstThemeId", "5"},
                             {"CompletePercent", "0.25"},
                             {"RewardLevelFrequency", "3"},
                             {"ArrowsEnabled", "2"}});
  backend::ReplyRule slow;
  // The reply must beat the timeout: 8 s at 0.02 s a frame is 400 frames, and with a pause of at
  // least 2 ms each they take 800 ms or more of real time, well past the 300 ms delay.
  slow.delayMs = 300;
  backend_->SetReply("/remote-config", slow);
  SceneLoader* loader = StartLoader();
  float waited = RunUntilGameScene(0.02f, 2ms);
  ASSERT_EQ(gameScenesLoaded_, 1);
  EXPECT_LT(waited, 8.0f);
  EXPECT_TRUE(loader->_isRemoteFetched);
  EXPECT_TRUE(loader->_isCompleted);
  EXPECT_TRUE(Logged("Completed"));
  EXPECT_TRUE(Logged("Success"));
  EXPECT_EQ(PlayerConfig::FirstThemeId(), 5);
  EXPECT_FLOAT_EQ(PlayerConfig::CompletePercentRef(), 0.25f);
  EXPECT_FLOAT_EQ(PlayerConfig::CompletePercent, 0.25f) << "the setter refreshes the cache";
  EXPECT_EQ(game::GameSettings::GameConfig()->RewardLevelFrequency, 3) << "written through";
  EXPECT_FALSE(PlayerConfig::ArrowsEnabled()) << "a flag served as 2 is stored as false";
  // Keys the service did not serve take the registered defaults.
  EXPECT_FLOAT_EQ(PlayerConfig::SlowMultiplier(), 0.43f);
  // 2 is the registered remote default. An empty store would read 0 here and 1 for SlowMultiplier,
  // so these two checks tell an applied default from a key that was skipped.
  EXPECT_EQ(PlayerConfig::NextButtonEnabled(), 2);
  EXPECT_EQ(PlayerConfig::LevelOrderText(), PlayerConfig::initialLevelOrderText());
  EXPECT_EQ(CallsOf("Rix.Init").size(), 1u);
  // The loader survives the scene change and stays idle.
  EXPECT_TRUE(platform::Handle<SceneLoader>(loader).IsAlive());
  // More frames give a loader that is still active the chance to load the scene a second time.
  engine_.RunFrames(5, 0.02f);
  EXPECT_EQ(gameScenesLoaded_, 1);
}

TEST_F(LoaderTest, NoAnswerWithinEightSecondsOfFrameTimeThenTheLateAnswerIsIgnored) {
  backend_->SetRemoteConfig({{"FirstThemeId", "9"}});
  backend::ReplyRule slow;
  // The delay is real time and the loader's wait is frame time. About 80 frames of 0.1 s with no
  // pause are expected to finish long before 1500 ms, so the timeout comes first.
  slow.delayMs = 1500;
  backend_->SetReply("/remote-config", slow);
  SceneLoader* loader = StartLoader();
  // Frames of 0.1 s with no real pause: 8 s of frame time go by long before the reply.
  float waited = RunUntilGameScene(0.1f, 0ms);
  ASSERT_EQ(gameScenesLoaded_, 1);
  EXPECT_GT(waited, 8.0f);
  // The margin of 0.3 s allows three frames of 0.1 s past the limit, for the step that crosses it
  // and for rounding in the summed floats.
  EXPECT_LT(waited, 8.3f);
  EXPECT_FALSE(loader->_isRemoteFetched);
  EXPECT_EQ(PlayerConfig::FirstThemeId(), 3) << "first run: the registered default";

  WaitForReply();
  // The fetch itself has to succeed, otherwise the checks below would pass merely because no
  // answer came.
  ASSERT_EQ(client_.Info().LastFetchStatus, platform::LastFetchStatus::Success);
  EXPECT_FALSE(Logged("Success"));
  EXPECT_FALSE(loader->IsReady);
  // Fetched and activated values are separate in the client: the served 9 has arrived, yet
  // GetValue still returns the registered default.
  EXPECT_EQ(client_.GetValue("FirstThemeId").StringValue, "3") << "never activated";
  EXPECT_EQ(PlayerConfig::FirstThemeId(), 3);
  EXPECT_EQ(gameScenesLoaded_, 1);
}

TEST_F(LoaderTest, FailedFetchChangesSceneAtOnceWithTheReason) {
  struct Case {
    int status;
    const char* log;
  } cases[] = {{500, "Error"}, {429, "Throttled"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // RunUntilGameScene stops as soon as the count is above zero, so without this reset the second
    // status would run no frames at all.
    gameScenesLoaded_ = 0;
    logs_.clear();
    backend::ReplyRule fail;
    fail.status = c.status;
    backend_->SetReply("/remote-config", fail);
    SceneLoader* loader = StartLoader();
    float waited = RunUntilGameScene(0.02f, 2ms);
    ASSERT_EQ(gameScenesLoaded_, 1);
    EXPECT_LT(waited, 8.0f) << "no timeout wait after an answer";
    EXPECT_TRUE(Logged(c.log));
    EXPECT_FALSE(Logged("Success"));
    EXPECT_FALSE(loader->_isRemoteFetched);
    // With an empty store the registered default 3 is applied even though the fetch failed; the
    // store's own fallback would be 0.
    EXPECT_EQ(PlayerConfig::FirstThemeId(), 3);
    // The loader outlives the scene change, so it has to be removed by hand or it would still be
    // there when the next one starts.
    platform::Object::DestroyImmediate(loader->gameObject());
  }
}

TEST_F(LoaderTest, ACorruptValueStopsTheApplyAndKeepsTheEarlierKeys) {
  // Every served value differs from the registered default, so each key shows whether it ran.
  const std::map<std::string, std::string> served{
      {"LevelOrderText", "{\"LevelOrderList\":[2,3]}"},
      {"InterTimer", "30"},
      {"ArrowsEnabled", "0"},
      {"VibrationEnabledDefault", "0"},
      {"RewardLevelFrequency", "9"},
      {"FirstRewardId", "11"},
      {"FirstThemeId", "6"},
      {"NextButtonEnabled", "1"},
      {"CurtainSmoothSwitchEnabled", "0"},
      {"SpeedCoeff", "12.5"},
      {"HapticFreq", "0.05"},
      {"KeySawCompletePercent", "0.4"},
      {"CompletePercent", "0.45"},
      {"SlowMultiplier", "0.7"},
      {"ChainModeEnabled", "1"},
      {"FingerOffsetY", "0.6"},
  };
  // Whether each key (in apply order) holds its served value.
  using Probe = std::function<bool()>;
  // The order matters and must follow the loader's apply order. It is a vector because the served
  // map sorts by key and would put ArrowsEnabled ahead of LevelOrderText.
  const std::vector<std::pair<std::string, Probe>> probes{
      {"LevelOrderText",
       [] { return PlayerConfig::LevelOrderText() == "{\"LevelOrderList\":[2,3]}"; }},
      {"InterTimer", [] { return PlayerConfig::InterTimer() == 30; }},
      {"ArrowsEnabled", [] { return !PlayerConfig::ArrowsEnabled(); }},
      {"VibrationEnabledDefault", [] { return !PlayerConfig::VibrationEnabledDefault(); }},
      {"RewardLevelFrequency", [] { return PlayerConfig::RewardLevelFrequency() == 9; }},
      {"FirstRewardId", [] { return PlayerConfig::FirstRewardId() == 11; }},
      {"FirstThemeId", [] { return PlayerConfig::FirstThemeId() == 6; }},
      {"NextButtonEnabled", [] { return PlayerConfig::NextButtonEnabled() == 1; }},
      {"CurtainSmoothSwitchEnabled", [] { return !PlayerConfig::CurtainSmoothSwitchEnabled(); }},
      {"SpeedCoeff", [] { return PlayerConfig::SpeedCoeffRef() == 12.5f; }},
      {"HapticFreq", [] { return PlayerConfig::HapticFreq() == 0.05f; }},
      {"KeySawCompletePercent", [] { return PlayerConfig::KeySawCompletePercentRef() == 0.4f; }},
      {"CompletePercent", [] { return PlayerConfig::CompletePercentRef() == 0.45f; }},
      {"SlowMultiplier", [] { return PlayerConfig::SlowMultiplier() == 0.7f; }},
      {"ChainModeEnabled", [] { return PlayerConfig::ChainModeEnabled() == 1; }},
      {"FingerOffsetY", [] { return PlayerConfig::FingerOffsetY() == 0.6f; }},
  };
  // Each value is wrong for the type of its key, not in general: 1.5 fails for the whole number
  // InterTimer, and 99999999999 is above the 32-bit maximum of 2147483647. The decimal comma in
  // 0,6 must be refused as well, not read as 0.
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {{"CompletePercent", ""},      {"InterTimer", "1.5"},
               {"ArrowsEnabled", "true"},    {"SpeedCoeff", "fast"},
               {"FingerOffsetY", "0,6"},     {"FirstThemeId", "99999999999"},
               {"RewardLevelFrequency", " "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = '" + c.value + "'");
    // Values of the previous round must not satisfy a probe. The first round stores InterTimer 30
    // before it stops at CompletePercent, while the second expects InterTimer not to be 30.
    platform::ObscuredPrefs::DeleteAll();
    logs_.clear();
    gameScenesLoaded_ = 0;
    // One key is spoiled in a fresh copy, so the rounds do not add up.
    auto values = served;
    values[c.key] = c.value;
    backend_->SetRemoteConfig(values);
    backend_->ClearReply("/remote-config");
    SceneLoader* loader = StartLoader();
    RunUntilGameScene(0.02f, 2ms);
    ASSERT_EQ(gameScenesLoaded_, 1) << "the game still starts";
    EXPECT_TRUE(LoggedError("ERROR - remote config data is corrupt"));
    EXPECT_EQ(CallsOf("Rix.Init").size(), 1u);
    // The flag drops at the bad key and stays down, so that key and those after it must not hold
    // their served values. For ArrowsEnabled served as true, LevelOrderText and InterTimer must
    // have been applied, and ArrowsEnabled with the 13 keys after it must not.
    bool beforeBadKey = true;
    for (const auto& [key, holdsServed] : probes) {
      if (key == c.key) beforeBadKey = false;
      EXPECT_EQ(holdsServed(), beforeBadKey) << key;
    }
    platform::Object::DestroyImmediate(loader->gameObject());
    // The next round expects exactly one Rix.Init again; without clearing, it would count two.
    game::sdk::ClearCalls();
  }
}

TEST_F(LoaderTest, StoredOrderIsKeptWhenTheFetchFailed) {
  // The remote key's own name in the store (not the order's storage key) marks values to keep.
  platform::ObscuredPrefs::SetString("LevelOrderText", "{\"LevelOrderList\":[1]}");
  // 4 differs from the registered default 3, so applying the defaults over the stored values would
  // show.
  PlayerConfig::FirstThemeId(4);
  backend::ReplyRule fail;
  fail.status = 500;
  backend_->SetReply("/remote-config", fail);
  StartLoader();
  RunUntilGameScene(0.02f, 2ms);
  ASSERT_EQ(gameScenesLoaded_, 1);
  EXPECT_EQ(PlayerConfig::FirstThemeId(), 4) << "nothing applied";
  EXPECT_EQ(CallsOf("Rix.Init").size(), 1u);
}

TEST_F(LoaderTest, RegistersEveryDefault) {
  auto defaults = SceneLoader::RemoteDefaults();
  // The count includes keys that have no probe in the corrupt-value test, such as p_f_n_s. Adding
  // or dropping a default means changing it here.
  EXPECT_EQ(defaults.size(), 21u);
  EXPECT_EQ(defaults.at("CompletePercent"), "0.2");
  EXPECT_EQ(defaults.at("KeySawCompletePercent"), "0.15");
  EXPECT_EQ(defaults.at("p_f_n_s"), "3600");
  EXPECT_EQ(defaults.at("LevelOrderText"), PlayerConfig::initialLevelOrderText());
}

}  // namespace
