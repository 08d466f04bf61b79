/*
 * Brings the game up in two stages: Awake loads the shared assets and the saved state, then Start
 * builds the level manager, its first level and the input controller. From then on Update and
 * FixedUpdate forward to the input controller, whose static events carry the pointer to the level
 * manager. The input flag keeps both updates idle before Start has finished building and after
 * OnDestroy.
 */
#include "game/flow/game_controller.h"

#include "game/flow/game_config.h"
#include "game/flow/input_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/flow/player_data.h"
#include "game/flow/vibrator_manager.h"
#include "game/ui/color_theme.h"
#include "platform/engine/application.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/storage/obscured_store.h"

namespace game {

GameController::GameController() = default;
GameController::~GameController() = default;

void GameController::Awake() {
  gameObject()->AddComponent<VibratorManager>();
  PlayerData = platform::Resources::Load<game::PlayerData>("Data/PlayerData");
  // A default-built PlayerData keeps the pointer usable, so LoadData below needs no check.
  // MaterialContainer gets no such substitute and may stay null.
  if (!PlayerData) {
    platform::Debug::LogError("GameController: 'Data/PlayerData' does not load; using a new one");
    PlayerData = std::make_shared<game::PlayerData>();
  }
  MaterialContainer = platform::Resources::Load<game::MaterialContainer>("Data/MaterialContainer");
  if (!MaterialContainer)
    platform::Debug::LogError("GameController: 'Data/MaterialContainer' does not load");
  PlayerData->LoadData();
}

void GameController::Start() {
  platform::Application::setTargetFrameRate(60);
  PlayerConfig::UpdateLevelOrder();
  // The manager is in place before its first level wakes, so level actors can reach it.
  LevelManager = std::make_unique<game::LevelManager>(false);
  LevelManager->GenerateLevel(PlayerConfig::LevelId(), false);
  InputController = std::make_unique<game::InputController>();
  isInputControllerGenerated = true;
  PlayerConfig::UpdateSpeedCoeffRef();
  PlayerConfig::UpdateCompletePercentRef();
  PlayerConfig::UpdateKeySawCompletePercentRef();
}

void GameController::Update() {
  if (isInputControllerGenerated) InputController->OnUpdate();
}

void GameController::FixedUpdate() {
  if (isInputControllerGenerated) InputController->OnFixedUpdate();
}

void GameController::OnDestroy() {
  // Cleared before the controller is freed, so neither update can call through an empty pointer.
  isInputControllerGenerated = false;
  InputController.reset();
  LevelManager.reset();
}

void GameController::ResetProgress() {
  platform::ObscuredPrefs::DeleteAll();
}

}  // namespace game
