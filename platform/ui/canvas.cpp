/*
 * Finds the root of nested canvases, works out how many screen pixels one canvas unit covers, and
 * lays the root over the screen. Sizes and scale come from the root's settings, so a nested
 * canvas's own scaling fields have no effect.
 */
#include "platform/ui/canvas.h"

#include <cmath>

#include "platform/engine/screen.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_system.h"

namespace platform {

void Canvas::Awake() {
  RectTransform::Of(gameObject());
  // Nested canvases come through here too, so Install is called once per canvas.
  UISystem::Install();
}

bool Canvas::isRootCanvas() const {
  for (Transform* t = transform()->parent(); t; t = t->parent())
    if (t->gameObject()->GetComponent<Canvas>()) return false;
  return true;
}

// Keeps climbing after a match, so the topmost canvas wins; without one above, it is this canvas.
Canvas* Canvas::rootCanvas() const {
  const Canvas* root = this;
  for (Transform* t = transform()->parent(); t; t = t->parent())
    if (auto* c = t->gameObject()->GetComponent<Canvas>()) root = c;
  return const_cast<Canvas*>(root);
}

// For a 1080x2400 screen and a 1080x1920 reference, kx is 1 and ky 1.25: Expand gives 1, Shrink
// 1.25, an even match about 1.118. Sizes of zero or less give 1, which keeps the division and
// logarithms defined.
float Canvas::ScaleFactorFor(Vector2 screen, Vector2 ref, ScreenMatchMode mode, float match) {
  if (ref.x <= 0 || ref.y <= 0 || screen.x <= 0 || screen.y <= 0) return 1.f;
  float kx = screen.x / ref.x, ky = screen.y / ref.y;
  switch (mode) {
    case ScreenMatchMode::Expand:
      return std::min(kx, ky);
    case ScreenMatchMode::Shrink:
      return std::max(kx, ky);
    case ScreenMatchMode::MatchWidthOrHeight:
    default: {
      // Interpolating in log space treats doubling width and halving height alike.
      float t = std::clamp(match, 0.f, 1.f);
      return std::exp2(std::log2(kx) * (1.f - t) + std::log2(ky) * t);
    }
  }
}

float Canvas::scaleFactor() const {
  Canvas* root = rootCanvas();
  return ScaleFactorFor({static_cast<float>(Screen::width()), static_cast<float>(Screen::height())},
                        root->referenceResolution, root->screenMatchMode, root->matchWidthOrHeight);
}

Vector2 Canvas::canvasSize() const {
  float k = scaleFactor();
  return {static_cast<float>(Screen::width()) / k, static_cast<float>(Screen::height()) / k};
}

void Canvas::UpdateRootTransform() {
  if (!isRootCanvas()) return;
  Transform* t = transform();
  Vector3 pos{0.5f * static_cast<float>(Screen::width()),
              0.5f * static_cast<float>(Screen::height()), 0};
  float k = scaleFactor();
  Vector3 scale{k, k, 1};
  // The root's world pose is the screen's; a parent above a root canvas is not followed.
  if (t->position() != pos) t->setPosition(pos);
  if (t->localScale() != scale) t->setLocalScale(scale);
  if (!(t->rotation() == Quaternion::identity())) t->setRotation(Quaternion::identity());
}

}  // namespace platform
