#pragma once

namespace game {

// Registers the HUD and level-end components for templates: UIIngame, GeneralUIController,
// ProgressBarController, UIChest, MechanicCounter and its wheels and cells, FaceExpression,
// UIShinyButton, HandCursorView, UIParticles, UIAnimator, PEDestoryTimed, GravityController and
// the AnimationCurve record, and the shop, settings and rate-us types. Registers the platform UI
// types first. Idempotent.
void RegisterUiScreenTypes();

}  // namespace game
