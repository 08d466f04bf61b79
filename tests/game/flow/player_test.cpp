// Stored progress and tunables (fallbacks, flush rules, write-through, cached copies) and the
// PlayerData record (member order, first run, app update, repair of bad records).
#include <fstream>
#include <optional>

#include "game/flow/game_config.h"
#include "game/flow/player_data.h"
#include "tests/support/flow_fixture.h"

namespace {

namespace fs = std::filesystem;
using flowtest::FlowTest;
using game::GameSettings;
using game::PlayerConfig;
using game::PlayerData;
using game::PlayerDataModel;

// The tests look at saved state from two sides: ObscuredPrefs gives the live values of this
// process, flushed or not, and OnDisk opens the file again to show what a restart would find. The
// difference between the two is what proves whether a setter flushes.
class PlayerTest : public FlowTest {
 protected:
  // What a fresh process would read from disk now.
  std::unique_ptr<platform::PreferenceStore> OnDisk() {
    // A separate store object shares no memory with the live one, so unflushed values are missing
    // from it.
    auto store = std::make_unique<platform::PreferenceStore>();
    store->Open(temp_.path() / "data" / "prefs.json");
    return store;
  }
  bool OnDiskHas(const std::string& key) {
    auto store = OnDisk();
    // The entries are written through the obscured layer, so the lookup goes through the same
    // layer with the device string of the test; a different string could miss keys that are there.
    // sealed works on store, which is declared first and so outlives it.
    platform::ObscuredStore sealed(*store, "flow-test-device");
    return sealed.HasKey(key);
  }
  // Reads the live store, so it shows a saved record whether or not it was flushed; OnDiskHas
  // answers the second question.
  std::string StoredRecord() { return platform::ObscuredPrefs::GetString("PlayerData", ""); }
};

// These fallbacks apply when a key has no stored value, and they are not the defaults registered
// for remote config. CompletePercent is 0.3 here but 0.2 there, and FirstThemeId is 0 here but 3
// after a first run of the loader. Changing one set does not change the other.
TEST_F(PlayerTest, EmptyStoreReadsTheFallbacks) {
  EXPECT_EQ(PlayerConfig::Progress(), 1);
  EXPECT_EQ(PlayerConfig::LevelOrderText(), PlayerConfig::initialLevelOrderText());
  EXPECT_FALSE(PlayerConfig::IsTest());
  EXPECT_FALSE(PlayerConfig::IsDebug());
  EXPECT_EQ(PlayerConfig::TestLevelID(), 1);
  EXPECT_FLOAT_EQ(PlayerConfig::SpeedCoeffRef(), 10);
  EXPECT_FLOAT_EQ(PlayerConfig::CompletePercentRef(), 0.3f);
  EXPECT_FLOAT_EQ(PlayerConfig::KeySawCompletePercentRef(), 0.3f);
  EXPECT_EQ(PlayerConfig::InterTimer(), 15);
  EXPECT_EQ(PlayerConfig::ChainModeEnabled(), 0);
  EXPECT_TRUE(PlayerConfig::ArrowsEnabled());
  EXPECT_TRUE(PlayerConfig::CurtainSmoothSwitchEnabled());
  EXPECT_FLOAT_EQ(PlayerConfig::SlowMultiplier(), 1);
  EXPECT_FLOAT_EQ(PlayerConfig::FingerOffsetY(), 0);
  EXPECT_EQ(PlayerConfig::RewardLevelFrequency(), 4);
  EXPECT_EQ(PlayerConfig::FirstRewardId(), 7);
  EXPECT_FLOAT_EQ(PlayerConfig::HapticFreq(), 0.2f);
  EXPECT_EQ(PlayerConfig::FirstThemeId(), 0);
  EXPECT_EQ(PlayerConfig::NextButtonEnabled(), 0);
  EXPECT_TRUE(PlayerConfig::VibrationEnabledDefault());
  EXPECT_EQ(GameSettings::PickerDropVibrationCount(), 20);

  // CompletePercent and KeySawCompletePercent are cached copies, so they are refreshed from the
  // store before being checked.
  PlayerConfig::UpdateCompletePercentRef();
  PlayerConfig::UpdateKeySawCompletePercentRef();
  EXPECT_FLOAT_EQ(PlayerConfig::CompletePercent, 0.3f);
  EXPECT_FLOAT_EQ(PlayerConfig::KeySawCompletePercent, 0.3f);
}

TEST_F(PlayerTest, BuiltInOrderIsTheDataAssetOrEveryLevelFileWhenTheAssetIsUnusable) {
  const fs::path asset = assets_ / "Data" / "LevelOrder.json";
  // The expected texts fix the rules. An authored list keeps its order and its duplicates, as in
  // 3,1,3, and loses the final newline. A rebuilt list is sorted by number: files 20, 1 and 3 give
  // 1,3,20, where sorting as text would put 20 before 3. One bad entry rejects the whole authored
  // list, and with no level files the order is level 1 alone.
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nothing: no asset
    std::vector<int> levelFiles;
    std::string expected;
    bool logged;
  } cases[] = {
      {"authored, final newline",
       "{\"LevelOrderList\":[3,1,3]}\n",
       {},
       "{\"LevelOrderList\":[3,1,3]}",
       false},
      {"missing", std::nullopt, {20, 1, 3}, "{\"LevelOrderList\":[1,3,20]}", true},
      {"not JSON", "{\"LevelOrderList\":[1,", {2}, "{\"LevelOrderList\":[2]}", true},
      {"empty list", "{\"LevelOrderList\":[]}", {2}, "{\"LevelOrderList\":[2]}", true},
      {"not a list of ids",
       "{\"LevelOrderList\":[1,\"2\"]}",
       {2},
       "{\"LevelOrderList\":[2]}",
       true},
      {"missing, no level files", std::nullopt, {}, "{\"LevelOrderList\":[1]}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Level files of earlier rounds would otherwise turn up in the rebuilt list.
    fs::remove_all(assets_ / "Levels");
    fs::create_directories(assets_ / "Levels");
    for (int id : c.levelFiles) WriteLevel(id);
    std::ofstream(assets_ / "Levels" / "Level_x.json") << "{}";  // not a level id
    // The asset goes first because the missing cases write none and would read the text of the
    // round before.
    fs::remove(asset);
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read below.
    if (c.text) std::ofstream(asset) << *c.text;
    // Without this, an error logged in one round would satisfy the check of the next.
    logs_.clear();
    EXPECT_EQ(PlayerConfig::initialLevelOrderText(), c.expected);
    EXPECT_EQ(LoggedError("built-in level order 'Data/LevelOrder'"), c.logged);

    // With nothing stored, the order played is the same list.
    PlayerConfig::LevelOrderData.reset();
    // The cached order was dropped just before, so what is checked below must have been built by
    // this call.
    PlayerConfig::UpdateLevelOrder();
    ASSERT_TRUE(PlayerConfig::LevelOrderData);
    EXPECT_EQ(PlayerConfig::LevelOrderData->LevelOrderList,
              game::LevelOrderData::Parse(c.expected)->LevelOrderList);
  }
}

TEST_F(PlayerTest, RemoteTunablesFlushAndWriteThroughOthersWaitForTheNextSave) {
  // Setters that do not flush.
  PlayerConfig::Progress(7);
  PlayerConfig::LevelOrderText("{\"LevelOrderList\":[5]}");
  PlayerConfig::IsTest(true);
  PlayerConfig::TestLevelID(4);
  PlayerConfig::SpeedCoeffRef(12);
  // These are storage keys, and some differ from the accessor names: Progress is kept as
  // CurrentLevelIndex and LevelOrderText as LevelOrderTextKey. A misspelt key would pass this
  // check unnoticed, since it expects absence.
  for (const char* key :
       {"CurrentLevelIndex", "LevelOrderTextKey", "_isTest", "TestLevelID", "SpeedCoeff"})
    EXPECT_FALSE(OnDiskHas(key)) << key;
  EXPECT_FLOAT_EQ(PlayerConfig::SpeedCoeff, 12) << "the cached copy changes at once";

  // The probes below capture this reference, so they see the same config object that the setters
  // write to.
  game::GameConfig& config = *GameSettings::GameConfig();
  // wroteThrough compares the config field with the value just set. The last four tunables have no
  // config field to compare, so theirs just returns true and the round checks the flush alone.
  struct Case {
    const char* key;
    std::function<void()> set;
    std::function<bool()> wroteThrough;
  } cases[] = {
      {"SlowMultiplier", [] { PlayerConfig::SlowMultiplier(0.43f); },
       [&] { return config.SlowDownCoeff == 0.43f; }},
      {"FingerOffsetY", [] { PlayerConfig::FingerOffsetY(0.5f); },
       [&] { return config.FingerOffsetY == 0.5f; }},
      {"RewardLevelFrequency", [] { PlayerConfig::RewardLevelFrequency(6); },
       [&] { return config.RewardLevelFrequency == 6; }},
      {"FirstRewardId", [] { PlayerConfig::FirstRewardId(8); },
       [&] { return config.FirstRewardId == 8; }},
      {"HapticFreq", [] { PlayerConfig::HapticFreq(0.01f); },
       [&] { return config.HapticFreq == 0.01f; }},
      {"FirstThemeId", [] { PlayerConfig::FirstThemeId(3); },
       [&] { return config.FirstThemeId == 3; }},
      {"NextButtonEnabled", [] { PlayerConfig::NextButtonEnabled(2); },
       [&] { return config.NextButtonEnabled == 2; }},
      {"VibrationEnabledDefault", [] { PlayerConfig::VibrationEnabledDefault(false); },
       [&] { return !config.VibrationEnabledDefault; }},
      {"InterTimer", [] { PlayerConfig::InterTimer(20); }, [] { return true; }},
      {"ChainModeEnabled", [] { PlayerConfig::ChainModeEnabled(1); }, [] { return true; }},
      {"ArrowsEnabled", [] { PlayerConfig::ArrowsEnabled(false); }, [] { return true; }},
      {"CurtainSmoothSwitchEnabled", [] { PlayerConfig::CurtainSmoothSwitchEnabled(false); },
       [] { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    platform::ObscuredPrefs::DeleteAll();
    // Saving the emptied store clears the file too, so a key found there after set() was put there
    // by that setter and not by an earlier flush.
    platform::ObscuredPrefs::Save();
    c.set();
    EXPECT_TRUE(OnDiskHas(c.key)) << "flushed by its setter";
    EXPECT_TRUE(c.wroteThrough());
  }
}

TEST_F(PlayerTest, RecordIsWrittenWithItsFiveMembersInOrder) {
  PlayerDataModel m;
  m.VibrationDisabled = true;
  m.CurrentVersion = "1.2.3";
  m.SelectedMaterialId = 5;
  m.ClaimedThemeIds = std::vector<int32_t>{3, 5};
  // The text is compared exactly, so member order and the absence of spaces are part of the stored
  // format. IsVIPUser was not set and is still written, as false.
  EXPECT_EQ(m.ToJson(), R"({"VibrationDisabled":true,"CurrentVersion":"1.2.3","IsVIPUser":false,)"
                        R"("SelectedMaterialId":5,"ClaimedThemeIds":[3,5]})");
  auto back = PlayerDataModel::FromJson(m.ToJson());
  ASSERT_TRUE(back);
  // Comparing the written text covers all five members at once, including the optional theme list.
  EXPECT_EQ(back->ToJson(), m.ToJson());
}

TEST_F(PlayerTest, FirstRunWithRemoteValuesClaimsAndEquipsTheFirstTheme) {
  // The tunables must be in place before LoadData, which takes the first theme and the vibration
  // setting from them when no record exists. The record stores the opposite sense: enabled by
  // default gives VibrationDisabled false.
  PlayerConfig::FirstThemeId(3);
  PlayerConfig::VibrationEnabledDefault(true);
  PlayerData data;
  data.LoadData();
  EXPECT_EQ(data.Model.CurrentVersion, "1.0.0");
  EXPECT_FALSE(data.Model.VibrationDisabled);
  EXPECT_EQ(data.Model.SelectedMaterialId, 3);
  EXPECT_EQ(data.Model.ClaimedThemeIds, (std::vector<int32_t>{3}));
  EXPECT_EQ(StoredRecord(), data.Model.ToJson());
  EXPECT_TRUE(OnDiskHas("PlayerData")) << "every save flushes";
  EXPECT_EQ(PlayerConfig::Progress(), 1);
}

TEST_F(PlayerTest, AnAppUpdateBringsVibrationBackToTheDefault) {
  // 0.9.0 differs from the running version 1.0.0, which is what makes the load count as an update.
  // The vibration default is not stored here, so its fallback, enabled, replaces the saved choice.
  platform::ObscuredPrefs::SetString(
      "PlayerData",
      R"({"VibrationDisabled":true,"CurrentVersion":"0.9.0","IsVIPUser":false,"SelectedMaterialId":5,"ClaimedThemeIds":[3,5]})");
  PlayerData data;
  data.LoadData();
  EXPECT_FALSE(data.Model.VibrationDisabled);
  EXPECT_EQ(data.Model.CurrentVersion, "1.0.0");
  EXPECT_EQ(data.Model.SelectedMaterialId, 5) << "the cosmetic state is kept";
  EXPECT_EQ(data.Model.ClaimedThemeIds, (std::vector<int32_t>{3, 5}));

  // Same version: the player's choice stays.
  data.Model.VibrationDisabled = true;
  data.SaveData();
  // A second object has to read the saved record, so the choice is shown to survive in the store
  // and not just in data.
  PlayerData again;
  again.LoadData();
  EXPECT_TRUE(again.Model.VibrationDisabled);
}

TEST_F(PlayerTest, BadOrPartialRecordsLoadSafely) {
  PlayerConfig::FirstThemeId(3);
  // The repair depends on the theme list, not on the selection. With the list missing, empty or
  // holding a wrong element, both fall back to the first theme 3: a selected 7 with themes 3 and
  // "x" becomes 3 with 3 alone. With a good list the selection is left as read, even the default 0
  // that stands in for the string "5" and is not among the claimed 3 and 7.
  struct Case {
    const char* stored;
    bool vibrationDisabled;
    int selected;
    std::vector<int32_t> claimed;
  } cases[] = {
      // Not JSON, or not an object: a first run.
      {"{\"VibrationDisabled\":tru", false, 3, {3}},
      {"[1,2,3]", false, 3, {3}},
      {"\"text\"", false, 3, {3}},
      // No members: version differs (update), no themes (repaired).
      {"{}", false, 3, {3}},
      // Members missing or of the wrong type keep their defaults.
      {R"({"CurrentVersion":"1.0.0","VibrationDisabled":true,"SelectedMaterialId":8})",
       true,
       3,
       {3}},
      {R"({"CurrentVersion":"1.0.0","ClaimedThemeIds":[]})", false, 3, {3}},
      {R"({"CurrentVersion":"1.0.0","SelectedMaterialId":"5","ClaimedThemeIds":[3,7]})",
       false,
       0,
       {3, 7}},
      {R"({"CurrentVersion":"1.0.0","SelectedMaterialId":7,"ClaimedThemeIds":[3,"x"]})",
       false,
       3,
       {3}},
      {R"({"CurrentVersion":5,"VibrationDisabled":"yes","SelectedMaterialId":7,"ClaimedThemeIds":[3,7]})",
       false,
       7,
       {3, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    platform::ObscuredPrefs::SetString("PlayerData", c.stored);
    PlayerData data;
    data.LoadData();
    EXPECT_EQ(data.Model.VibrationDisabled, c.vibrationDisabled);
    EXPECT_EQ(data.Model.SelectedMaterialId, c.selected);
    EXPECT_EQ(data.Model.ClaimedThemeIds, c.claimed);
    EXPECT_EQ(data.Model.CurrentVersion, "1.0.0");
    // Parsing the stored text again shows that what a next start would load equals the model in
    // memory.
    auto stored = PlayerDataModel::FromJson(StoredRecord());
    ASSERT_TRUE(stored) << "the repaired record is saved";
    EXPECT_EQ(stored->ToJson(), data.Model.ToJson());
  }
}

TEST_F(PlayerTest, AllThemesClaimedCountsDistinctIds) {
  PlayerData data;
  // Nine entries with 5 twice make eight distinct ids, one short of the full set. Adding 19 makes
  // nine, so a count of entries instead of ids would already have passed too early.
  data.Model.ClaimedThemeIds = std::vector<int32_t>{3, 5, 5, 7, 9, 11, 13, 15, 17};
  EXPECT_EQ(data.GetClaimedThemeCount(), 8);
  EXPECT_FALSE(data.IsAllThemesClaimed());
  data.Model.ClaimedThemeIds->push_back(19);
  EXPECT_TRUE(data.IsAllThemesClaimed());
  EXPECT_FALSE(data.IsVipUser());
}

TEST_F(PlayerTest, ResetProgressBehavesLikeAFirstRun) {
  PlayerConfig::Progress(40);
  PlayerConfig::FirstThemeId(3);
  PlayerData data;
  data.LoadData();
  // The list is optional and can be extended here because LoadData has just filled it with the
  // first theme.
  data.Model.ClaimedThemeIds->push_back(8);
  data.Model.SelectedMaterialId = 8;
  data.SaveData();
  // This key goes in through plain PlayerPrefs, outside the obscured layer, to show that the reset
  // clears that store as well and not just the game's own values.
  platform::PlayerPrefs::SetString("RIX.Something", "sdk state");

  game::GameController::ResetProgress();
  EXPECT_FALSE(platform::PlayerPrefs::HasKey("RIX.Something"));
  EXPECT_EQ(PlayerConfig::Progress(), 1);
  platform::Resources::UnloadAll();  // a restarted app reads the assets afresh
  // FirstThemeId(3) was also written through to the config in memory, and clearing the store does
  // not undo that. Dropping the config makes the next load take the theme from the asset, which is
  // 0.
  game::GameSettings::Reset();
  PlayerData fresh;
  fresh.LoadData();
  EXPECT_EQ(fresh.Model.ClaimedThemeIds, (std::vector<int32_t>{0})) << "asset default theme";
  EXPECT_EQ(fresh.Model.SelectedMaterialId, 0);
}

}  // namespace
