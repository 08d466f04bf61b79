#include "game/flow/input_controller.h"

#include "platform/input/input.h"

namespace game {

void InputController::OnUpdate() {
  using platform::Input;
  if (Input::GetMouseButtonDown(0)) {
    // A press on the UI is never seen by the level, and neither is its release.
    if (IsOverUiElement()) return;
    _hasCatchedOnInputDown = true;
    UserButtonDown.Invoke(Input::mousePosition());
  }
  if (Input::GetMouseButtonUp(0) && _hasCatchedOnInputDown) {
    _hasCatchedOnInputDown = false;
    UserButtonUp.Invoke(Input::mousePosition());
  }
}

void InputController::OnFixedUpdate() {
  if (platform::Input::GetMouseButton(0) && _hasCatchedOnInputDown)
    UserDragged.Invoke(platform::Input::mousePosition());
}

bool InputController::IsOverUiElement() const {
  using platform::Input;
  if (Input::touchCount() > 0)
    return platform::EventSystem::IsPointerOverGameObject(Input::GetTouch(0).fingerId);
  // On a desktop the mouse is the finger: a click on a HUD button must not reach the level either.
  return platform::EventSystem::IsPointerOverGameObject();
}

}  // namespace game
