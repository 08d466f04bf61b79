#pragma once
// A scroll view: its content rect follows the finger under the viewport (horizontally and/or
// vertically), keeps going after the release with inertia, and never leaves the viewport's span.
// The normalized position is 0 with the content's left (bottom) edge on the viewport's left
// (bottom) edge and 1 with its right (top) edge on the viewport's right (top) edge. Put a
// RectMask2D on the viewport to clip what lies outside it.
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/ui/button.h"

namespace platform {

class RectTransform;

class ScrollRect : public Component, public IDragHandler {
 public:
  Handle<RectTransform> content;
  Handle<RectTransform> viewport;  // null: this object's own rect
  bool horizontal = true;
  bool vertical = true;
  bool inertia = true;
  // Part of the velocity left after one second of gliding.
  float decelerationRate = 0.135f;
  // Raised with the normalized position whenever the content moved.
  Event<Vector2> onValueChanged;

  // Viewport units per second, along the scrolled axes.
  Vector2 velocity() const { return velocity_; }
  void setVelocity(Vector2 v) { velocity_ = v; }
  // Ends the glide (a drag in progress still moves the content).
  void StopMovement() { velocity_ = {}; }
  bool isDragging() const { return dragging_; }

  float horizontalNormalizedPosition();
  void setHorizontalNormalizedPosition(float value);
  float verticalNormalizedPosition();
  void setVerticalNormalizedPosition(float value);

  void OnBeginDrag(const PointerEventData& e) override;
  void OnDrag(const PointerEventData& e) override;
  void OnEndDrag(const PointerEventData& e) override;
  void LateUpdate() override;
  void OnDisable() override;

 private:
  RectTransform* View();
  // The content's bounds in the viewport's own units.
  bool ContentBounds(Rect& out);
  float Normalized(int axis);
  void SetNormalized(int axis, float value);
  // Moves the content by a distance given in viewport units.
  void MoveBy(Vector2 viewportDelta);
  // Pulls the content back inside the viewport's span; the overshoot along each axis, in
  // viewport units.
  Vector2 Clamp();

  bool dragging_ = false;
  Vector2 pointerStart_;  // viewport units
  Vector2 contentStart_;  // content's lower-left corner, viewport units
  Vector2 velocity_;
  Vector2 lastMin_;
  bool haveLast_ = false;
};

}  // namespace platform
