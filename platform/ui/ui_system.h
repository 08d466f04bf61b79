#pragma once
// The UI pass: layout, the canvas draw order, pointer raycasts and event dispatch. It runs right
// after Input::Update in FrameStart, answers EventSystem::IsPointerOverGameObject and draws the
// canvases over the world. Installed by the first Canvas; everything here works on the current
// engine's objects.
#include <vector>

#include "platform/engine/object.h"

namespace platform {

class Graphic;
class Painter;

class UISystem {
 public:
  // Hooks the pass into Input, the pointer-over test and the renderer's overlays, and installs
  // Input on the current engine. Idempotent.
  static void Install();

  // Places root canvases over the screen and writes every anchored position into its Transform.
  static void UpdateLayout();
  // Raycast targets under a screen point, topmost first; canvas groups that do not block, canvases
  // without an enabled raycaster and masked-out parts are skipped.
  static std::vector<Graphic*> RaycastAll(Vector2 screen);
  static bool IsPointerOverUI(Vector2 screen);
  // Dispatches this frame's pointer events (Input::eventsThisFrame) to UI handlers.
  static void ProcessPointer();
  // Draws every visible canvas, lowest sorting order first.
  static void Draw(Painter& painter);

  // The object whose handler took the current press, or null.
  static GameObject* pressedObject();
};

// Registers the UI components, Sprite and the UI enums (and the render types) for templates.
// Idempotent.
void RegisterUiTypes();

}  // namespace platform
