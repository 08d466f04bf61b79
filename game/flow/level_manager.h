#pragma once
// The level being played: which template to load, generation, next / restart / previous, clear,
// win and loss; and the routing of pointer input to level actors. A plain object created by
// GameController and reached through GameController::Instance()->LevelManager.
//
// Level actors report through it: a cut rope part calls OnGameLost(), a key saw KeysawGenerated(),
// the picker PickerPassedThreshold() and PickerSitFinalPosition(); rope heads, locks and the
// picker end the finger's hold with OnButtonUp().
#include <string>
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/engine/reflect.h"

namespace game {

class MovableObject;

// Handed to the game-side analytics hooks; carries nothing yet.
struct LevelAnalytics {};

// On the root of every level template ("Levels/Level_" + id).
class LevelContainer : public platform::Component {
 public:
  game::LevelAnalytics LevelAnalytics;
  platform::Handle<platform::Transform> Gears;
  std::string SavingLevelID = "1";

  // Level-authoring helpers: one template each from the TemplateContainer, without a parent.
  platform::GameObject* CreateBigGear();
  platform::GameObject* CreateSmallGear();
  platform::GameObject* CreateRope();
  platform::GameObject* CreateKeySaw();
  platform::GameObject* CreateDumbell();
  platform::GameObject* CreateRopeCapturerDisk();
  platform::GameObject* CreateEmptyDisk();
  platform::GameObject* CreateBigEmptyDisk();
  platform::GameObject* CreateStick();
  platform::GameObject* GenerateObject(const platform::TemplateRef& objectTemplate);
};

// Game-side analytics hooks, called at level start, restart and completion.
struct AnalyticsManager {
  static void LevelStarted(const LevelAnalytics& analytics, int progress, int levelId);
  static void LevelRestarted(const LevelAnalytics& analytics, int progress, int levelId);
  static void LevelCompleted(const LevelAnalytics& analytics, int progress, int levelId);
};

class LevelManager {
 public:
  // Subscribes to the InputController events and generates PlayerConfig::LevelId().
  LevelManager();
  // The same, generating only when asked: the owner then calls GenerateLevel itself once the
  // manager can be reached (level actors look it up while they wake).
  explicit LevelManager(bool generateLevel);
  ~LevelManager();
  LevelManager(const LevelManager&) = delete;
  LevelManager& operator=(const LevelManager&) = delete;

  // Selection (pointer routing).
  bool isUserControlling = false;
  bool isObjectSelected = false;
  platform::Handle<MovableObject> SelectedObject;
  platform::Vector3 initialClickPoint;

  // Level state. CurLevelContainer is not cleared when the level is destroyed: test IsAlive().
  platform::Handle<LevelContainer> CurLevelContainer;
  bool isLevelCompleted = false;
  float LevelStartTime = 0;
  bool isKeySawLevel = false;
  bool _isGameLost = false;
  bool IsEditorMode = false;

  // Key-saw threshold in a key-saw level, else the plain one (cached PlayerConfig values).
  float LevelPassedThreshold() const;

  void GenerateLevel(int LevelId, bool isRestart);
  // Progress + 1 and the next level; then the rate-us prompt, the cross promotion (every third
  // level, when ready) or an interstitial.
  void ActivateNextLevel();
  void RestartLevel();
  void ActivatePrevLevel();
  void ClearLevel();
  void OnRestartButtonDown();
  // A fatal event (an enemy saw cut a rope); the first call per level schedules the notice.
  void OnGameLost();
  void KeysawGenerated();
  // Releases any hold and marks the level won.
  void PickerPassedThreshold();
  void PickerSitFinalPosition();

  // Pointer routing; the positions are not used, the ray casts read the pointer themselves.
  void OnButtonDown(platform::Vector3 pos);
  void OnUserDragged(platform::Vector3 pos);
  void OnButtonUp(platform::Vector3 pos);
  // The object hit on "ClickLayer" under the pointer (initialClickPoint = the hit), or null.
  platform::GameObject* GetObjectUnderClick();
  // The board point ("BackGroundLayer") under the pointer, or zero.
  platform::Vector3 CameraPos2BoardPos();

 private:
  // The ISelectable actors of the current press, released together when it ends.
  void ReleasePressedActors();
  std::vector<platform::Handle<platform::Component>> pressedActors_;
  platform::EventToken downToken_, dragToken_, upToken_;
};

}  // namespace game
