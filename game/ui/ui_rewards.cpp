/*
 * Answers reward questions from two sources: the game configuration, and the player data and level
 * manager held by the scene's GameController. The controller is looked up afresh on every call, so
 * no pointer is kept from one scene to the next. Without an engine or a controller the accessors
 * give null, which the rules here read as no theme claimed yet.
 */
#include "game/ui/ui_rewards.h"

#include <algorithm>
#include <string>
#include <vector>

#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/flow/player_data.h"
#include "game/flow/utility.h"
#include "platform/engine/engine.h"
#include "platform/engine/resources.h"
#include "platform/ui/graphic.h"

namespace game::rewards {

namespace {
GameController* Controller() {
  platform::Engine* engine = platform::Engine::CurrentOrNull();
  return engine ? engine->FindObjectOfType<GameController>(true) : nullptr;
}
}  // namespace

int LevelEndMode() {
  return GameSettings::GameConfig()->NextButtonEnabled;
}

int Frequency() {
  return GameSettings::GameConfig()->RewardLevelFrequency;
}

PlayerData* Data() {
  GameController* c = Controller();
  return c ? c->PlayerData.get() : nullptr;
}

LevelManager* Levels() {
  GameController* c = Controller();
  return c ? c->LevelManager.get() : nullptr;
}

// With frequency 3, levels 0, 3 and 6 are reward steps. Frequency 0 is tested first because the
// modulo would divide by zero.
bool IsRewardStep(int level) {
  int f = Frequency();
  return f != 0 && level % f == 0;
}

bool AllThemesClaimed() {
  PlayerData* d = Data();
  return d && d->IsAllThemesClaimed();
}

bool ShouldOfferRewarded() {
  int f = Frequency();
  if (f == 0) return false;
  return PlayerConfig::Progress() % f == 0 && !AllThemesClaimed();
}

int GetRandomChestItem() {
  const GameConfig* config = GameSettings::GameConfig();
  std::vector<int32_t> claimed;
  if (PlayerData* d = Data(); d && d->Model.ClaimedThemeIds) claimed = *d->Model.ClaimedThemeIds;
  std::vector<int32_t> candidates;
  for (int32_t id : config->ChestSkinIds)
    if (std::find(claimed.begin(), claimed.end(), id) == claimed.end()) candidates.push_back(id);
  // Drawn from the chest ids not yet claimed: ids 1, 2, 3 with 0 and 2 claimed leave 1 and 3. With
  // exactly one theme claimed the draw is discarded for FirstRewardId.
  int pick = Utility::GetRandom(candidates);
  if (claimed.size() == 1) return config->FirstRewardId;
  return pick;
}

void UnlockTheme(int id) {
  PlayerData* d = Data();
  if (!d) return;
  d->Model.SelectedMaterialId = id;
  // The claimed list is optional and may not exist yet, so it is created before the first id goes
  // in.
  if (!d->Model.ClaimedThemeIds) d->Model.ClaimedThemeIds.emplace();
  d->Model.ClaimedThemeIds->push_back(id);
  d->SaveData();
}

std::shared_ptr<platform::Sprite> ThemeIcon(int id) {
  return platform::Resources::Load<platform::Sprite>("UnlockThemeIcons/" + std::to_string(id));
}

}  // namespace game::rewards
