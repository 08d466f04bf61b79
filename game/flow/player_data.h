#pragma once
// The player's cosmetic state and vibration setting, stored as one JSON record under
// "PlayerData" in the obscured store. The PlayerData asset ("Data/PlayerData") owns the model in
// memory; GameController loads it once per start.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/reflect.h"

namespace game {

class ColorTheme;

// Stored with these members in this order, no indentation:
// {"VibrationDisabled":false,"CurrentVersion":"1.0.0","IsVIPUser":false,"SelectedMaterialId":3,
//  "ClaimedThemeIds":[3]}
struct PlayerDataModel {
  bool VibrationDisabled = false;
  std::string CurrentVersion;
  bool IsVIPUser = false;
  int32_t SelectedMaterialId = 0;
  // Unlock order; an id may repeat. Nothing after a record that lacked the member.
  std::optional<std::vector<int32_t>> ClaimedThemeIds;

  std::string ToJson() const;
  // Members missing from the text, or of the wrong type (logged), keep their initial values;
  // nothing when the text is not a JSON object.
  static std::optional<PlayerDataModel> FromJson(const std::string& text);
};

class PlayerData : public platform::DataAsset {
 public:
  PlayerDataModel Model;
  // The theme applied by the last SetColors().
  std::shared_ptr<game::ColorTheme> ActiveColorTheme;

  // Reads the stored record (repairing or creating it) and saves it back.
  void LoadData();
  // Stores the model and flushes the store.
  void SaveData();
  void DeleteData();
  bool IsVipUser() const;
  // Distinct claimed ids.
  int GetClaimedThemeCount() const;
  // Nine or more distinct themes claimed.
  bool IsAllThemesClaimed() const;
  // Loads "ColorThemes/ColorTheme" + SelectedMaterialId and applies it to the shared materials.
  void SetColors();
};

}  // namespace game
