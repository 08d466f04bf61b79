/*
 * Keeps the player's cosmetic record as one JSON text in the obscured store and applies the
 * equipped theme. LoadData turns the stored text into Model through FromJson, creates or repairs
 * what it cannot use, and writes the result back through SaveData and ToJson. The remaining
 * methods work from Model in memory, so LoadData has to run before them. A change made to Model
 * reaches the store only with the next SaveData.
 */
#include "game/flow/player_data.h"

#include <algorithm>
#include <set>

#include "game/flow/game_config.h"
#include "game/flow/player_config.h"
#include "game/ui/color_theme.h"
#include "platform/engine/application.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/storage/obscured_store.h"

namespace game {

namespace {
constexpr const char* kKey = "PlayerData";

void WrongType(const char* member) {
  platform::Debug::LogError(std::string("PlayerData: member '") + member +
                            "' has the wrong type; keeping its default");
}
}  // namespace

std::string PlayerDataModel::ToJson() const {
  platform::Json j = platform::Json::object();
  j["VibrationDisabled"] = VibrationDisabled;
  j["CurrentVersion"] = CurrentVersion;
  j["IsVIPUser"] = IsVIPUser;
  j["SelectedMaterialId"] = SelectedMaterialId;
  // A missing list is written as null rather than as an empty array. FromJson skips null, so the
  // absence survives a round trip.
  if (ClaimedThemeIds)
    j["ClaimedThemeIds"] = *ClaimedThemeIds;
  else
    j["ClaimedThemeIds"] = nullptr;
  return j.dump();
}

std::optional<PlayerDataModel> PlayerDataModel::FromJson(const std::string& text) {
  // The false argument turns parse exceptions off; bad text comes back as a discarded value, which
  // the next line tests.
  platform::Json j = platform::Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  PlayerDataModel m;
  if (auto it = j.find("VibrationDisabled"); it != j.end()) {
    if (it->is_boolean())
      m.VibrationDisabled = it->get<bool>();
    else
      WrongType("VibrationDisabled");
  }
  // Null counts as missing here and for ClaimedThemeIds, without a log entry; for the other
  // members null is a wrong type and is logged.
  if (auto it = j.find("CurrentVersion"); it != j.end() && !it->is_null()) {
    if (it->is_string())
      m.CurrentVersion = it->get<std::string>();
    else
      WrongType("CurrentVersion");
  }
  if (auto it = j.find("IsVIPUser"); it != j.end()) {
    if (it->is_boolean())
      m.IsVIPUser = it->get<bool>();
    else
      WrongType("IsVIPUser");
  }
  // The range is tested in 64 bits before narrowing: 2147483648 is logged and the id stays 0
  // instead of wrapping to a negative one.
  if (auto it = j.find("SelectedMaterialId"); it != j.end()) {
    if (it->is_number_integer() && it->get<int64_t>() >= INT32_MIN &&
        it->get<int64_t>() <= INT32_MAX)
      m.SelectedMaterialId = it->get<int32_t>();
    else
      WrongType("SelectedMaterialId");
  }
  if (auto it = j.find("ClaimedThemeIds"); it != j.end() && !it->is_null()) {
    // Ids are gathered in a local list, so one bad entry drops the whole list: [3,"x"] leaves the
    // member unset, not [3]. LoadData then fills it with the first theme.
    bool ok = it->is_array();
    std::vector<int32_t> ids;
    if (ok)
      for (const auto& v : *it) {
        if (!v.is_number_integer() || v.get<int64_t>() < INT32_MIN ||
            v.get<int64_t>() > INT32_MAX) {
          ok = false;
          break;
        }
        ids.push_back(v.get<int32_t>());
      }
    if (ok)
      m.ClaimedThemeIds = std::move(ids);
    else
      WrongType("ClaimedThemeIds");
  }
  return m;
}

void PlayerData::LoadData() {
  // The empty fallback makes an absent key look like an empty record: both start afresh, without
  // the parse error below.
  std::string text = platform::ObscuredPrefs::GetString(kKey, "");
  std::string version = platform::Application::version();
  const GameConfig& config = *GameSettings::GameConfig();
  std::optional<PlayerDataModel> stored;
  if (!text.empty()) {
    stored = PlayerDataModel::FromJson(text);
    if (!stored)
      platform::Debug::LogError("PlayerData: the stored record does not parse; starting afresh");
  }
  if (stored) {
    Model = std::move(*stored);
    if (Model.CurrentVersion != version) {
      // An update brings the vibration setting back to the default.
      Model.CurrentVersion = version;
      // The config says enabled and the model says disabled, hence the negation, here and for a
      // new record.
      Model.VibrationDisabled = !config.VibrationEnabledDefault;
      SaveData();
    }
  } else {
    Model = PlayerDataModel{};
    Model.CurrentVersion = version;
    Model.VibrationDisabled = !config.VibrationEnabledDefault;
    SaveData();
  }
  // Covers a new record, a null list and an empty one. The selection is reset too, so that the
  // equipped theme is an owned one. From here on the list exists, which the dereference in the
  // repair below relies on.
  if (!Model.ClaimedThemeIds || Model.ClaimedThemeIds->empty()) {
    Model.ClaimedThemeIds = std::vector<int32_t>{config.FirstThemeId};
    Model.SelectedMaterialId = config.FirstThemeId;
  }
  // An equipped theme without its asset (gone in an update, or a bad record) would leave every
  // level uncoloured for good.
  if (!ColorThemeExists(Model.SelectedMaterialId)) {
    // A negative id is taken as no theme to fall back on: the error is logged and the model stays
    // as it is.
    const int32_t first = FirstColorThemeId();
    platform::Debug::LogError(
        "PlayerData: the equipped colour theme " + std::to_string(Model.SelectedMaterialId) +
        " does not exist; equipping the first theme (" + std::to_string(first) + ")");
    if (first >= 0) {
      Model.SelectedMaterialId = first;
      // Owned, like at a first start, so the shop shows it as the equipped one.
      auto& claimed = *Model.ClaimedThemeIds;
      if (std::find(claimed.begin(), claimed.end(), first) == claimed.end())
        claimed.push_back(first);
    }
  }
  SaveData();
}

void PlayerData::SaveData() {
  platform::ObscuredPrefs::SetString(kKey, Model.ToJson());
  platform::ObscuredPrefs::Save();
}

// Only the stored record goes. Model keeps its values, so a later SaveData writes them back.
void PlayerData::DeleteData() {
  platform::ObscuredPrefs::DeleteKey(kKey);
  platform::ObscuredPrefs::Save();
}

bool PlayerData::IsVipUser() const {
  return Model.IsVIPUser;
}

// Ids may repeat in the list, so they are counted through a set: [3,5,3] gives 2.
int PlayerData::GetClaimedThemeCount() const {
  if (!Model.ClaimedThemeIds) return 0;
  return static_cast<int>(
      std::set<int32_t>(Model.ClaimedThemeIds->begin(), Model.ClaimedThemeIds->end()).size());
}

bool PlayerData::IsAllThemesClaimed() const {
  return GetClaimedThemeCount() > 8;
}

// When the asset is missing, this returns before touching ActiveColorTheme, which goes on naming
// the theme applied earlier.
void PlayerData::SetColors() {
  std::string path = "ColorThemes/ColorTheme" + std::to_string(Model.SelectedMaterialId);
  auto theme = platform::Resources::Load<ColorTheme>(path);
  if (!theme) {
    platform::Debug::LogError("PlayerData: no colour theme at '" + path +
                              "'; the materials keep their colours");
    return;
  }
  ActiveColorTheme = theme;
  theme->SetColor();
}

}  // namespace game
