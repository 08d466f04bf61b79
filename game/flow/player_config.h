#pragma once
// What the game remembers between runs and the tunables it reads, each backed by one key of the
// obscured preference store:
//   PlayerConfig: progress, level order, remotely tunable values and three cached copies read
//   every physics step;
//   GameSettings: lazy loaders of the designer-set data assets and one stored debug value.
//
// Properties are a getter and a setter of the same name: PlayerConfig::Progress() reads,
// PlayerConfig::Progress(5) writes. Every setter writes the store at once; the setters of the
// remote tunables also flush it to disk and write through to the in-memory GameConfig.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/reflect.h"

namespace game {

class GameConfig;
class TemplateContainer;
class MaterialContainer;

// Ids of the level templates ("Levels/Level_<id>") under the resource root, in id order.
std::vector<int32_t> LevelTemplateIds();

// Level ids in play order, read from {"LevelOrderList":[1,1031,2,...]}.
struct LevelOrderData {
  std::vector<int32_t> LevelOrderList;

  // Nothing when the text is not such an object, has no list, or a list entry is not a 32-bit
  // integer.
  static std::optional<LevelOrderData> Parse(const std::string& text);
};

// Also a (field-less) data asset, which GameSettings::PlayerConfigs() loads; the game uses only
// the static side.
class PlayerConfig : public platform::DataAsset {
 public:
  // The built-in level order, authored in the data asset "Data/LevelOrder" (the bare
  // {"LevelOrderList":[...]} text): a first pass over every level, then a second pass that replays
  // all but the seven opening levels. Read afresh on every call. When the asset is missing or is
  // not a non-empty order, every level template under "Levels/" in id order stands in (logged),
  // or level 1 alone when there is none.
  static inline const std::string LevelOrderAssetPath = "Data/LevelOrder";
  static std::string initialLevelOrderText();
  static inline const std::string LevelOrderTextKey = "LevelOrderTextKey";
  // Parsed by UpdateLevelOrder(); never empty once it ran.
  static inline std::optional<game::LevelOrderData> LevelOrderData;
  static inline float SpeedCoeff = 1;
  static inline float CompletePercent = 0.3f;
  static inline float KeySawCompletePercent = 0.3f;

  // "CurrentLevelIndex", fallback 1: the player's level number.
  static int32_t Progress();
  static void Progress(int32_t value);
  static std::string LevelOrderText();
  static void LevelOrderText(const std::string& value);
  static bool IsTest();
  static void IsTest(bool value);
  static bool IsDebug();
  static void IsDebug(bool value);
  static int32_t TestLevelID();
  static void TestLevelID(int32_t value);
  static float SpeedCoeffRef();
  static void SpeedCoeffRef(float value);
  static float CompletePercentRef();
  static void CompletePercentRef(float value);
  static float KeySawCompletePercentRef();
  static void KeySawCompletePercentRef(float value);
  static int32_t InterTimer();
  static void InterTimer(int32_t value);
  static int32_t ChainModeEnabled();
  static void ChainModeEnabled(int32_t value);
  static bool ArrowsEnabled();
  static void ArrowsEnabled(bool value);
  static bool CurtainSmoothSwitchEnabled();
  static void CurtainSmoothSwitchEnabled(bool value);
  static float SlowMultiplier();
  static void SlowMultiplier(float value);
  static float FingerOffsetY();
  static void FingerOffsetY(float value);
  static int32_t RewardLevelFrequency();
  static void RewardLevelFrequency(int32_t value);
  static int32_t FirstRewardId();
  static void FirstRewardId(int32_t value);
  static float HapticFreq();
  static void HapticFreq(float value);
  static int32_t FirstThemeId();
  static void FirstThemeId(int32_t value);
  static int32_t NextButtonEnabled();
  static void NextButtonEnabled(int32_t value);
  static bool VibrationEnabledDefault();
  static void VibrationEnabledDefault(bool value);

  // The level to play now: TestLevelID with the test flag, else the order entry at
  // (Progress - 1) mod N. A Progress below 1 takes the first entry (logged).
  static int32_t LevelId();

  // Parses the stored order text (built-in when absent, unparsable or empty) into LevelOrderData.
  static void UpdateLevelOrder();
  static void UpdateSpeedCoeffRef();
  static void UpdateCompletePercentRef();
  static void UpdateKeySawCompletePercentRef();
};

class GameSettings {
 public:
  // Each loads its asset on first access and returns the same one afterwards. Never null: when the
  // asset does not load, a new asset with its initial values stands in (logged).
  static game::GameConfig* GameConfig();
  static game::TemplateContainer* TemplateContainer();
  static game::MaterialContainer* MaterialContainer();
  static game::PlayerConfig* PlayerConfigs();

  // "PickerDropVibrationCount", fallback 20: travel haptics over the picker's way down.
  static int32_t PickerDropVibrationCount();
  static void PickerDropVibrationCount(int32_t value);

  // Forgets the loaded assets, so the next access loads them again (tests).
  static void Reset();
};

}  // namespace game
