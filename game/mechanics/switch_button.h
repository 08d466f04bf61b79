#pragma once
// The switch button: a tap on it flips it and passes the new state to its switch targets (enemy
// saws, switch doors, trains). It hears the tap through the engine's per-object press
// notification, not through the pointer router, so a tap works while the finger holds nothing
// and never takes hold of anything.
#include <memory>
#include <vector>

#include "platform/engine/object.h"
#include "platform/render/shape_renderer.h"

namespace game {

class SwitchButtonController : public platform::Component {
 public:
  // Authored start state.
  bool IsToggled = false;
  // The tilting handle; its material shows the state.
  platform::Handle<platform::ShapeRenderer> SwitchMesh;
  std::shared_ptr<platform::Material> OnMaterial;
  std::shared_ptr<platform::Material> OffMaterial;
  // Objects carrying an IToggleable, told in list order.
  std::vector<platform::Handle<platform::GameObject>> Toggleables;

  void OnPointerDown() override;
  // Flips the state, shows it and tells every target; a train calls it when it runs over it.
  void ToggleButton();
};

// Registers the switch button type for templates. Idempotent.
void RegisterSwitchButtonTypes();

}  // namespace game
