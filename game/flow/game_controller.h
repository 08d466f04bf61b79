#pragma once
// Root of the game scene: loads the saved cosmetic state, creates the level manager and the input
// controller, and drives input once per frame and once per physics step.
#include <memory>

#include "game/flow/singletons.h"

namespace game {

class InputController;
class LevelManager;
class PlayerData;
class MaterialContainer;

class GameController : public SceneSingleton<GameController> {
 public:
  GameController();
  ~GameController() override;

  std::unique_ptr<game::InputController> InputController;
  std::unique_ptr<game::LevelManager> LevelManager;
  std::shared_ptr<game::PlayerData> PlayerData;
  std::shared_ptr<game::MaterialContainer> MaterialContainer;
  bool isInputControllerGenerated = false;

  void Awake() override;
  void Start() override;
  void Update() override;
  void FixedUpdate() override;
  void OnDestroy() override;

  // Deletes every key of the preference store (all progress and settings, the SDK's too).
  static void ResetProgress();
};

}  // namespace game
