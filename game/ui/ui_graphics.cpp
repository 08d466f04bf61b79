/*
 * Switches groups of UI graphics on and off and finds a child's image; null arguments are
 * accepted.
 */
#include "game/ui/ui_graphics.h"

#include "platform/ui/button.h"

namespace game::ui {

void SetGraphics(platform::Graphic* root, bool on) {
  if (!root) return;
  for (platform::Graphic* g : root->gameObject()->GetComponentsInChildren<platform::Graphic>(true))
    g->setEnabled(on);
}

void SetButton(platform::Graphic* root, bool on) {
  SetGraphics(root, on);
  // Disabling graphics leaves the button's own state alone, so interactable is switched
  // separately.
  if (!root) return;
  if (auto* b = root->GetComponent<platform::Button>()) b->setInteractable(on);
}

platform::Image* FirstChildImage(platform::GameObject* go) {
  if (!go || go->transform()->childCount() == 0) return nullptr;
  return go->transform()->GetChild(0)->gameObject()->GetComponent<platform::Image>();
}

}  // namespace game::ui
