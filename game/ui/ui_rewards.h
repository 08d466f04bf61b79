#pragma once
// Reward rules shared by the level-end bar, the older level-end screen and the chest screen: the
// level-end mode, the reward cadence, the chest's theme choice and the unlock itself.
#include <memory>

namespace platform {
class Sprite;
}

namespace game {

class LevelManager;
class PlayerData;

namespace rewards {

// GameConfig.NextButtonEnabled: 0 advances by itself, 1 waits for a next button, 2 shows the older
// level-end buttons and sends the rewarded path to the chest screen.
int LevelEndMode();
int Frequency();
// The game scene's PlayerData (null outside a game scene).
PlayerData* Data();
LevelManager* Levels();
// level mod frequency == 0; never with frequency 0.
bool IsRewardStep(int level);
// After levels frequency, 2 x frequency, ... while not every theme is claimed.
bool ShouldOfferRewarded();
bool AllThemesClaimed();
// A not-yet-claimed id of ChestSkinIds (0 when none); FirstRewardId while one theme is owned.
int GetRandomChestItem();
// Equips and unlocks `id` and saves; the theme shows from the next level generation.
void UnlockTheme(int id);
// "UnlockThemeIcons/<id>", or null (logged).
std::shared_ptr<platform::Sprite> ThemeIcon(int id);

}  // namespace rewards
}  // namespace game
