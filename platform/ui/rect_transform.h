#pragma once
// Layout of a UI object inside its parent's rectangle: anchors (fractions of the parent rect),
// pivot (fraction of the own rect), anchored position (pivot relative to the anchor reference
// point) and size delta (size beyond the anchor span). It lives beside the object's Transform and
// keeps the Transform's local position in step, so parents, scale and rotation apply as usual and
// world positions of UI objects are screen pixels (the root canvas maps its units onto the screen).
//
// A new rect starts at anchored position 0. A direct move of the Transform (a world-space tween,
// SetParent keeping the world pose, an instantiation at a position) is taken over as the new
// anchored position the next time the rect is read or laid out.
#include <array>

#include "platform/engine/object.h"

namespace platform {

class Canvas;

class RectTransform : public Component {
 public:
  enum class Axis { Horizontal = 0, Vertical = 1 };

  Vector2 anchorMin() const { return anchorMin_; }
  void setAnchorMin(Vector2 v);
  Vector2 anchorMax() const { return anchorMax_; }
  void setAnchorMax(Vector2 v);
  Vector2 pivot() const { return pivot_; }
  void setPivot(Vector2 v);
  Vector2 anchoredPosition() const;
  void setAnchoredPosition(Vector2 p);
  Vector3 anchoredPosition3D() const;
  void setAnchoredPosition3D(Vector3 p);
  Vector2 sizeDelta() const { return sizeDelta_; }
  void setSizeDelta(Vector2 s);
  // Lower-left and upper-right corners relative to the anchors.
  Vector2 offsetMin() const;
  void setOffsetMin(Vector2 v);
  Vector2 offsetMax() const;
  void setOffsetMax(Vector2 v);
  void SetSizeWithCurrentAnchors(Axis axis, float size);

  // The rectangle in the object's own units, relative to its pivot.
  Rect rect() const;
  // Corners in screen pixels: bottom left, top left, top right, bottom right.
  std::array<Vector3, 4> GetWorldCorners() const;
  // Bounds of the corners in screen pixels.
  Rect screenRect() const;
  // Bounds in root-canvas units, origin at the canvas's bottom left.
  Rect canvasRect() const;
  // Screen pixel to the own plane (units of rect()); false when the object is flattened to nothing.
  bool ScreenPointToLocal(Vector2 screen, Vector2& local) const;
  bool ContainsScreenPoint(Vector2 screen) const;

  // The canvas this object is laid out in (nearest Canvas up the parents, itself included).
  Canvas* canvas() const;
  // Writes the anchored position into the Transform for the current parent size (layout pass).
  void Sync();

  // The RectTransform of `go`, added when missing.
  static RectTransform* Of(GameObject* go);

  // While one is alive, rect sizes are worked out once each and the Transform chain counts as laid
  // out. The UI pass opens one around layout, raycasts and drawing, which change no sizes.
  class LayoutScope {
   public:
    LayoutScope();
    ~LayoutScope();
    LayoutScope(const LayoutScope&) = delete;
    LayoutScope& operator=(const LayoutScope&) = delete;
  };

 private:
  Rect ComputeRect() const;
  Rect ParentRect() const;
  Vector2 AnchorReference() const;
  // The anchored position after taking over a direct Transform move, without writing anything.
  Vector2 CurrentAnchored() const;
  bool DrivenByCanvas() const;
  void Write();

  Vector2 anchorMin_{0.5f, 0.5f};
  Vector2 anchorMax_{0.5f, 0.5f};
  Vector2 pivot_{0.5f, 0.5f};
  Vector2 sizeDelta_{100, 100};
  Vector2 anchored_{0, 0};
  // What Sync last wrote, to tell our own writes from outside moves.
  bool synced_ = false;
  Vector2 written_;
  Vector2 writtenRef_;
  const Transform* writtenParent_ = nullptr;
};

}  // namespace platform
