#pragma once
// Registration of the level actors' types, the physics settings their templates are tuned for,
// and the few services every actor reaches (the level manager, haptics, the tuning asset).

#include "platform/engine/engine.h"
#include "platform/engine/math.h"

namespace game {

class LevelManager;
class GameConfig;

// Registers every mechanics component, enum and record for templates (and the flow and physics
// types they name). Idempotent.
void RegisterMechanicsTypes();

// Solver and layer settings of the current engine's physics world that the actor templates rely
// on: four substeps per fixed step (rope joints stay within a millimetre under the finger's pull)
// and the collision matrix of the layers "Free" (a head snapping onto a capturer), "UserMovement",
// "NoCollision", "ClickLayer" and "BackGroundLayer". Idempotent and cheap once applied; needs a
// running engine. The game scene calls it once; ropes, saws and the picker also make sure of it
// when they start, so a level works in any scene.
void ConfigureMechanicsPhysics();

namespace mechanics {

// The scene's first live T, looked up once and cached in `cache`; null without an engine or a T.
// Quiet: a missing singleton is normal for an actor tested alone.
template <class T>
T* FindQuietly(platform::Handle<T>& cache) {
  if (T* t = cache.Get(); t && !t->IsPendingDestroy()) return t;
  platform::Engine* engine = platform::Engine::CurrentOrNull();
  cache = engine ? engine->FindObjectOfType<T>(true) : nullptr;
  return cache.Get();
}

// The level manager of the game scene, or null when there is none (an actor tested alone).
LevelManager* Levels();
// A light haptic through the scene's VibratorManager, when there is one.
void VibrateLight(bool strict);
// The tuning asset (never null).
GameConfig& Config();
// The active colour theme's arrow colour (white without a game scene).
platform::Color ArrowColor();

}  // namespace mechanics
}  // namespace game
