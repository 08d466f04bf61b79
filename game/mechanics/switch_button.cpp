/*
 * Flips a two-state switch and spreads the new state. A press leads to ToggleButton, which other
 * code can also call directly; it changes the flag first, then the handle's material and tilt, and
 * last calls OnToggle on the listed targets. A target therefore hears the state already in force,
 * and a direct call skips the haptic given for a press.
 */
#include "game/mechanics/switch_button.h"

#include "game/flow/input_controller.h"
#include "game/mechanics/mechanics.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"

namespace game {

namespace {
constexpr float kHandleTilt = 25.f;
}  // namespace

void SwitchButtonController::OnPointerDown() {
  ToggleButton();
  mechanics::VibrateLight(true);
}

void SwitchButtonController::ToggleButton() {
  IsToggled = !IsToggled;
  if (platform::ShapeRenderer* mesh = SwitchMesh.Get()) {
    mesh->sharedMaterial = IsToggled ? OnMaterial : OffMaterial;
    // The handle leans to +25 degrees when on and -25 when off; the rotation is set outright, so
    // repeated flips add up no error.
    mesh->transform()->setLocalRotation(
        platform::Quaternion::Euler(0, 0, IsToggled ? kHandleTilt : -kHandleTilt));
  }
  // Copied: a target may change the list (a train leaving its switch).
  const std::vector<platform::Handle<platform::GameObject>> targets = Toggleables;
  for (const auto& target : targets) {
    platform::GameObject* go = target.Get();
    if (!go) continue;
    if (IToggleable* toggleable = go->GetComponent<IToggleable>())
      toggleable->OnToggle(IsToggled);
    else
      platform::Debug::LogWarning("SwitchButtonController: '" + go->name() +
                                  "' in Toggleables has no IToggleable");
  }
}

void RegisterSwitchButtonTypes() {
  platform::TypeRegistry::RegisterComponent<SwitchButtonController>(
      "SwitchButtonController", [](auto& f) {
        f.Field("IsToggled", &SwitchButtonController::IsToggled);
        f.Field("SwitchMesh", &SwitchButtonController::SwitchMesh);
        f.Field("OnMaterial", &SwitchButtonController::OnMaterial);
        f.Field("OffMaterial", &SwitchButtonController::OffMaterial);
        f.Field("Toggleables", &SwitchButtonController::Toggleables);
      });
}

}  // namespace game
