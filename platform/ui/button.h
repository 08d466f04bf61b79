#pragma once
// Pointer handling on UI objects. The UI pass sends the pointer's press, drag, release, click,
// enter and exit to the first component implementing IPointerHandler on the topmost raycast
// target under the pointer or on its parents. A click is a release over the same handler that
// took the press.
//
// Drags go to every IDragHandler on the nearest object at or above the press that has one, once
// the pointer has moved kDragThreshold pixels from where it went down. A drag that starts takes the
// press from a handler below it (it gets its release, and no click follows), so a button inside a
// scroll view scrolls the view when dragged and clicks when tapped.
#include <string>
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/object.h"

namespace platform {

class Graphic;

struct PointerEventData {
  Vector2 position;       // screen pixels
  Vector2 pressPosition;  // where the press started
  Vector2 delta;          // since the previous event
};

class IPointerHandler {
 public:
  virtual ~IPointerHandler() = default;
  virtual void OnPointerPressed(const PointerEventData& /*e*/) {}
  virtual void OnPointerReleased(const PointerEventData& /*e*/) {}
  virtual void OnPointerClicked(const PointerEventData& /*e*/) {}
  virtual void OnPointerDragged(const PointerEventData& /*e*/) {}
  virtual void OnPointerEntered(const PointerEventData& /*e*/) {}
  virtual void OnPointerExited(const PointerEventData& /*e*/) {}
};

class IDragHandler {
 public:
  static constexpr float kDragThreshold = 10;  // screen pixels

  virtual ~IDragHandler() = default;
  virtual void OnBeginDrag(const PointerEventData& /*e*/) {}
  virtual void OnDrag(const PointerEventData& /*e*/) {}
  virtual void OnEndDrag(const PointerEventData& /*e*/) {}
};

struct ColorBlock {
  Color normalColor{1, 1, 1, 1};
  Color highlightedColor{0.96f, 0.96f, 0.96f, 1};
  Color pressedColor{0.78f, 0.78f, 0.78f, 1};
  Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};
};

// Something the player presses: tints its target graphic by state (normal, highlighted under a
// hovering mouse, pressed while held with the pointer over it, disabled).
class Selectable : public Component, public IPointerHandler {
 public:
  enum class Transition { None = 0, ColorTint = 1 };

  Handle<Graphic> targetGraphic;  // defaults to the graphic on the same object
  ColorBlock colors;
  Transition transition = Transition::ColorTint;

  bool interactable() const { return interactable_; }
  void setInteractable(bool on);
  // Own flag, every canvas group above allowing interaction, and active and enabled.
  bool IsInteractable() const;
  bool isPressed() const { return pressed_; }
  bool isPointerInside() const { return inside_; }

  void Awake() override;
  void Update() override;
  void OnDisable() override;
  void OnPointerPressed(const PointerEventData& e) override;
  void OnPointerReleased(const PointerEventData& e) override;
  void OnPointerEntered(const PointerEventData& e) override;
  void OnPointerExited(const PointerEventData& e) override;

 protected:
  void RefreshTint();

 private:
  bool interactable_ = true;
  bool pressed_ = false;
  bool inside_ = false;
};

// A handler a template names for a button, called on each click:
//   "onClick": [{"target": {"ref": "screen", "component": "UIDeleteGDPR"}, "method": "OnClose"}]
// `method` is an action registered for the target's type.
struct ButtonCall {
  Handle<Component> target;
  std::string method;
};

class Button : public Selectable {
 public:
  Event<> onClick;
  std::vector<ButtonCall> calls;  // after onClick's own subscribers

  // Logs each call whose target has no such action (it would never run).
  void Awake() override;
  void OnPointerClicked(const PointerEventData& e) override;
};

}  // namespace platform
