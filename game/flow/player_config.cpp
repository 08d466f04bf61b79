/*
 * Keeps settings and progress in the preference store and decides which level template a progress
 * number means. Getters read the store with a built-in default; setters write it, and some also
 * flush it, refresh a cached static or copy the value into the loaded GameConfig. The level order
 * comes from the stored text, then the built-in asset, then the templates present, so LevelId has
 * a list to index. GameSettings loads its shared assets on first use and substitutes default
 * objects for those that fail.
 */
#include "game/flow/player_config.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "game/flow/game_config.h"
#include "game/ui/color_theme.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/storage/obscured_store.h"

namespace game {

using platform::ObscuredPrefs;

namespace {
// Builds the same JSON that LevelOrderData::Parse reads: the ids 1, 2 and 3 give
// {"LevelOrderList":[1,2,3]}.
std::string OrderText(const std::vector<int32_t>& ids) {
  std::string text = "{\"LevelOrderList\":[";
  for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
  return text + "]}";
}

}  // namespace

// Sorting is by number, so level 2 comes before level 10 whatever order the listing has.
std::vector<int32_t> LevelTemplateIds() {
  std::vector<int32_t> ids;
  for (const std::string& path : platform::Resources::List("Levels")) {
    static constexpr std::string_view kPrefix = "Levels/Level_";
    // A match at position 0 means the path starts with the prefix; other resources in the folder
    // are skipped.
    if (path.rfind(kPrefix, 0) != 0) continue;
    std::string digits = path.substr(kPrefix.size());
    // Only plain digits count: Level_12 gives 12, while Level_12b is skipped. Nine digits reach at
    // most 999999999, which fits in an int, so stoi cannot throw.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    ids.push_back(std::stoi(digits));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The result parses to a non-empty list in every case, and UpdateLevelOrder relies on that for its
// last resort.
std::string PlayerConfig::initialLevelOrderText() {
  std::optional<std::string> text = platform::Resources::LoadText(LevelOrderAssetPath);
  if (text) {
    // Authors' editors may add a final newline; the order is the object alone.
    size_t first = text->find_first_not_of(" \t\r\n");
    // Text made up of white space alone becomes empty, fails to parse and leads to the id order
    // below.
    size_t last = text->find_last_not_of(" \t\r\n");
    *text = first == std::string::npos ? "" : text->substr(first, last - first + 1);
    std::optional<game::LevelOrderData> parsed = game::LevelOrderData::Parse(*text);
    if (parsed && !parsed->LevelOrderList.empty()) return *text;
  }
  std::vector<int32_t> ids = LevelTemplateIds();
  // Without any templates the list still names level 1, so an order always has a first entry.
  if (ids.empty()) ids.push_back(1);
  platform::Debug::LogError("PlayerConfig: the built-in level order '" + LevelOrderAssetPath +
                            "' is missing or not a non-empty level list; playing " +
                            std::to_string(ids.size()) + " level(s) in id order");
  return OrderText(ids);
}

// Accepts the whole list or nothing: one element that is not an integer, such as 2.5, rejects the
// text. An empty list does parse, so callers test for it themselves.
std::optional<LevelOrderData> LevelOrderData::Parse(const std::string& text) {
  // The false argument turns off exceptions; malformed text comes back as a discarded value
  // instead.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("LevelOrderList");
  if (it == doc.end() || !it->is_array()) return std::nullopt;
  game::LevelOrderData data;
  for (const auto& v : *it) {
    if (!v.is_number_integer()) return std::nullopt;
    // Read as 64 bits so that the range check sees the real value: 3000000000 is refused here,
    // where a direct 32-bit read would have changed it.
    auto n = v.get<int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
    data.LevelOrderList.push_back(static_cast<int32_t>(n));
  }
  return data;
}

namespace {
// Keys whose setters leave the flush to the next save.
void SetIntNoFlush(const char* key, int32_t v) {
  ObscuredPrefs::SetInt(key, v);
}
void SetIntFlush(const char* key, int32_t v) {
  ObscuredPrefs::SetInt(key, v);
  ObscuredPrefs::Save();
}
void SetFloatFlush(const char* key, float v) {
  ObscuredPrefs::SetFloat(key, v);
  ObscuredPrefs::Save();
}
void SetBoolFlush(const char* key, bool v) {
  ObscuredPrefs::SetBool(key, v);
  ObscuredPrefs::Save();
}
// Dereferencing is fine because LoadOnce substitutes a new object when the asset does not load.
GameConfig& Config() {
  return *GameSettings::GameConfig();
}
}  // namespace

int32_t PlayerConfig::Progress() {
  // Progress counts from 1, so a new player starts at the first entry of the order.
  return ObscuredPrefs::GetInt("CurrentLevelIndex", 1);
}
void PlayerConfig::Progress(int32_t value) {
  SetIntNoFlush("CurrentLevelIndex", value);
}

std::string PlayerConfig::LevelOrderText() {
  // A stored order overrides the built-in one for as long as its key exists, even if the asset
  // changes.
  return ObscuredPrefs::HasKey(LevelOrderTextKey) ? ObscuredPrefs::GetString(LevelOrderTextKey)
                                                  : initialLevelOrderText();
}
void PlayerConfig::LevelOrderText(const std::string& value) {
  // Stores the text unchecked. The order in use stays as it is until UpdateLevelOrder parses the
  // new text.
  ObscuredPrefs::SetString(LevelOrderTextKey, value);
}

bool PlayerConfig::IsTest() {
  return ObscuredPrefs::GetBool("_isTest", false);
}
void PlayerConfig::IsTest(bool value) {
  ObscuredPrefs::SetBool("_isTest", value);
}
bool PlayerConfig::IsDebug() {
  return ObscuredPrefs::GetBool("IsDebug", false);
}
void PlayerConfig::IsDebug(bool value) {
  ObscuredPrefs::SetBool("IsDebug", value);
}
int32_t PlayerConfig::TestLevelID() {
  return ObscuredPrefs::GetInt("TestLevelID", 1);
}
void PlayerConfig::TestLevelID(int32_t value) {
  SetIntNoFlush("TestLevelID", value);
}

float PlayerConfig::SpeedCoeffRef() {
  return ObscuredPrefs::GetFloat("SpeedCoeff", 10.f);
}
// The Ref functions work on the store, while SpeedCoeff is the cached copy. The setter refreshes
// the cache so the two agree; the two percentages below follow the same pattern.
void PlayerConfig::SpeedCoeffRef(float value) {
  ObscuredPrefs::SetFloat("SpeedCoeff", value);
  UpdateSpeedCoeffRef();
}
float PlayerConfig::CompletePercentRef() {
  return ObscuredPrefs::GetFloat("CompletePercent", 0.3f);
}
void PlayerConfig::CompletePercentRef(float value) {
  ObscuredPrefs::SetFloat("CompletePercent", value);
  UpdateCompletePercentRef();
}
float PlayerConfig::KeySawCompletePercentRef() {
  return ObscuredPrefs::GetFloat("KeySawCompletePercent", 0.3f);
}
void PlayerConfig::KeySawCompletePercentRef(float value) {
  ObscuredPrefs::SetFloat("KeySawCompletePercent", value);
  UpdateKeySawCompletePercentRef();
}

int32_t PlayerConfig::InterTimer() {
  return ObscuredPrefs::GetInt("InterTimer", 15);
}
void PlayerConfig::InterTimer(int32_t value) {
  SetIntFlush("InterTimer", value);
}
int32_t PlayerConfig::ChainModeEnabled() {
  return ObscuredPrefs::GetInt("ChainModeEnabled", 0);
}
void PlayerConfig::ChainModeEnabled(int32_t value) {
  SetIntFlush("ChainModeEnabled", value);
}
bool PlayerConfig::ArrowsEnabled() {
  return ObscuredPrefs::GetBool("ArrowsEnabled", true);
}
void PlayerConfig::ArrowsEnabled(bool value) {
  SetBoolFlush("ArrowsEnabled", value);
}
bool PlayerConfig::CurtainSmoothSwitchEnabled() {
  return ObscuredPrefs::GetBool("CurtainSmoothSwitchEnabled", true);
}
void PlayerConfig::CurtainSmoothSwitchEnabled(bool value) {
  SetBoolFlush("CurtainSmoothSwitchEnabled", value);
}

float PlayerConfig::SlowMultiplier() {
  return ObscuredPrefs::GetFloat("SlowMultiplier", 1.f);
}
// This setter and those down to VibrationEnabledDefault also write the loaded GameConfig, so code
// reading that asset sees the change at once. The getters consult only the store: without a saved
// key they return the default given here, not the asset's value.
void PlayerConfig::SlowMultiplier(float value) {
  SetFloatFlush("SlowMultiplier", value);
  Config().SlowDownCoeff = value;
}
float PlayerConfig::FingerOffsetY() {
  return ObscuredPrefs::GetFloat("FingerOffsetY", 0.f);
}
void PlayerConfig::FingerOffsetY(float value) {
  SetFloatFlush("FingerOffsetY", value);
  Config().FingerOffsetY = value;
}
int32_t PlayerConfig::RewardLevelFrequency() {
  return ObscuredPrefs::GetInt("RewardLevelFrequency", 4);
}
void PlayerConfig::RewardLevelFrequency(int32_t value) {
  SetIntFlush("RewardLevelFrequency", value);
  Config().RewardLevelFrequency = value;
}
int32_t PlayerConfig::FirstRewardId() {
  return ObscuredPrefs::GetInt("FirstRewardId", 7);
}
void PlayerConfig::FirstRewardId(int32_t value) {
  SetIntFlush("FirstRewardId", value);
  Config().FirstRewardId = value;
}
float PlayerConfig::HapticFreq() {
  return ObscuredPrefs::GetFloat("HapticFreq", 0.2f);
}
void PlayerConfig::HapticFreq(float value) {
  SetFloatFlush("HapticFreq", value);
  Config().HapticFreq = value;
}
int32_t PlayerConfig::FirstThemeId() {
  return ObscuredPrefs::GetInt("FirstThemeId", 0);
}
void PlayerConfig::FirstThemeId(int32_t value) {
  SetIntFlush("FirstThemeId", value);
  Config().FirstThemeId = value;
}
int32_t PlayerConfig::NextButtonEnabled() {
  return ObscuredPrefs::GetInt("NextButtonEnabled", 0);
}
void PlayerConfig::NextButtonEnabled(int32_t value) {
  SetIntFlush("NextButtonEnabled", value);
  Config().NextButtonEnabled = value;
}
bool PlayerConfig::VibrationEnabledDefault() {
  return ObscuredPrefs::GetBool("VibrationEnabledDefault", true);
}
void PlayerConfig::VibrationEnabledDefault(bool value) {
  SetBoolFlush("VibrationEnabledDefault", value);
  Config().VibrationEnabledDefault = value;
}

int32_t PlayerConfig::LevelId() {
  // In test mode the chosen id is returned directly, bypassing both progress and order.
  if (IsTest()) return TestLevelID();
  if (!LevelOrderData || LevelOrderData->LevelOrderList.empty()) UpdateLevelOrder();
  const auto& list = LevelOrderData->LevelOrderList;
  int32_t progress = Progress();
  // Stops here because the remainder below would be negative for progress 0 and turn into a huge
  // index.
  if (progress < 1) {
    platform::Debug::LogError("PlayerConfig: level number " + std::to_string(progress) +
                              " is below 1; playing the first level of the order");
    return list.front();
  }
  auto n = static_cast<int64_t>(list.size());
  // Wraps around after the last level: with 5 entries, progress 5 gives index 4, progress 6 gives
  // index 0 and progress 7 gives index 1.
  return list[static_cast<size_t>((static_cast<int64_t>(progress) - 1) % n)];
}

void PlayerConfig::UpdateLevelOrder() {
  std::optional<game::LevelOrderData> parsed = game::LevelOrderData::Parse(LevelOrderText());
  // An empty list is treated like unreadable text, since LevelId needs an entry to divide by and
  // return. The stored text itself is left unchanged.
  if (!parsed || parsed->LevelOrderList.empty()) {
    platform::Debug::LogError(
        "PlayerConfig: the stored level order does not parse or is empty; using the built-in "
        "order");
    parsed = game::LevelOrderData::Parse(initialLevelOrderText());
  }
  LevelOrderData = std::move(parsed);
}

// Copies the stored value into the static that game code reads. A change written to the store by
// other means shows only after such an update.
void PlayerConfig::UpdateSpeedCoeffRef() {
  SpeedCoeff = SpeedCoeffRef();
}
void PlayerConfig::UpdateCompletePercentRef() {
  CompletePercent = CompletePercentRef();
}
void PlayerConfig::UpdateKeySawCompletePercentRef() {
  KeySawCompletePercent = KeySawCompletePercentRef();
}

// ---- GameSettings

namespace {
template <class T>
struct Lazy {
  std::shared_ptr<T> asset;
  bool loaded = false;
};
Lazy<GameConfig> gConfig;
Lazy<TemplateContainer> gTemplates;
Lazy<MaterialContainer> gMaterials;
Lazy<PlayerConfig> gPlayerConfig;

template <class T>
T* LoadOnce(Lazy<T>& slot, const char* path) {
  // The flag is set even when loading fails, so the error is logged once and later calls share the
  // same substitute. The slot owns the object; callers get a plain pointer and must not delete it.
  if (!slot.loaded) {
    slot.loaded = true;
    slot.asset = platform::Resources::Load<T>(path);
    if (!slot.asset) {
      platform::Debug::LogError(std::string("GameSettings: '") + path +
                                "' does not load; using a new asset's values");
      slot.asset = std::make_shared<T>();
    }
  }
  return slot.asset.get();
}
}  // namespace

// All four live under Data/, the same paths the game controller loads, so there is one shared
// instance of each.
GameConfig* GameSettings::GameConfig() {
  return LoadOnce(gConfig, "Data/GameConfig");
}
TemplateContainer* GameSettings::TemplateContainer() {
  return LoadOnce(gTemplates, "Data/yeniPrefabs");
}
MaterialContainer* GameSettings::MaterialContainer() {
  return LoadOnce(gMaterials, "Data/MaterialContainer");
}
PlayerConfig* GameSettings::PlayerConfigs() {
  return LoadOnce(gPlayerConfig, "Data/PlayerConfig");
}

int32_t GameSettings::PickerDropVibrationCount() {
  return ObscuredPrefs::GetInt("PickerDropVibrationCount", 20);
}
void GameSettings::PickerDropVibrationCount(int32_t value) {
  ObscuredPrefs::SetInt("PickerDropVibrationCount", value);
}

// Empties the slots, so the next accessor loads again. Pointers handed out earlier may dangle
// afterwards, unless another owner still holds the asset.
void GameSettings::Reset() {
  gConfig = {};
  gTemplates = {};
  gMaterials = {};
  gPlayerConfig = {};
}

}  // namespace game
