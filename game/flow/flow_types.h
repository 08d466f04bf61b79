#pragma once

namespace game {

// Registers the game-flow components and data assets (GameController, SceneLoader, LevelContainer,
// CameraController, CameraOffset, ClickableContainer, VibratorManager, GameConfig,
// TemplateContainer, PlayerData, PlayerConfig) and the engine, render and theme types they name.
// Idempotent; call before anything that names them is loaded.
void RegisterFlowTypes();

}  // namespace game
