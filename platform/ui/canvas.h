#pragma once
// Screen-space canvases and the components that shape what is under them: canvas groups (alpha,
// interaction, raycast blocking), graphic raycasters (a canvas receives the pointer only with an
// enabled one) and rect masks (children clipped to the rect).
#include "platform/engine/object.h"

namespace platform {

class Camera;

enum class ScreenMatchMode { MatchWidthOrHeight = 0, Expand = 1, Shrink = 2 };

// An overlay canvas. A root canvas (no Canvas above it) spans the screen in units of its
// reference resolution scaled to the screen; a nested canvas draws with its parent unless
// overrideSorting gives it its own place in the canvas order. Disabling a canvas hides it and
// everything under it, nested canvases included.
class Canvas : public Component {
 public:
  int sortingOrder = 0;
  bool overrideSorting = false;
  // Scaling of a root canvas to the screen.
  Vector2 referenceResolution{1080, 1920};
  ScreenMatchMode screenMatchMode = ScreenMatchMode::MatchWidthOrHeight;
  float matchWidthOrHeight = 0.5f;  // 0 = match width, 1 = match height
  // The camera the canvas is shown through, whose pixels pointer positions on it are in; none
  // for a plain screen overlay.
  Handle<Camera> worldCamera;

  void Awake() override;

  bool isRootCanvas() const;
  Canvas* rootCanvas() const;
  // Screen pixels per canvas unit (the root canvas's factor for a nested one).
  float scaleFactor() const;
  // The root canvas's size in canvas units.
  Vector2 canvasSize() const;
  // Places a root canvas over the screen; the layout pass calls it.
  void UpdateRootTransform();

  static float ScaleFactorFor(Vector2 screenSize, Vector2 referenceResolution, ScreenMatchMode mode,
                              float matchWidthOrHeight);
};

// Alpha multiplies into every graphic below (nested groups multiply); interactable = false makes
// the selectables below inert; blocksRaycasts = false lets the pointer through everything below.
class CanvasGroup : public Component {
 public:
  float alpha() const { return alpha_; }
  void setAlpha(float a) { alpha_ = std::clamp(a, 0.f, 1.f); }
  bool interactable = true;
  bool blocksRaycasts = true;
  bool ignoreParentGroups = false;

 private:
  float alpha_ = 1;
};

// The pointer reaches the graphics of a canvas only through an enabled raycaster on it; a nested
// canvas without its own uses the nearest one above.
class GraphicRaycaster : public Component {};

// Clips the graphics below it (and the pointer tests on them) to its screen rectangle.
class RectMask2D : public Component {};

}  // namespace platform
