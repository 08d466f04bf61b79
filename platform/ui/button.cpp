/*
 * Turns pointer events and interaction flags into a tint on a target graphic, and clicks into
 * handler calls. The event methods update the pressed and inside flags, then RefreshTint derives
 * the colour from the whole state. IsInteractable gates both the press and the click, so a canvas
 * group switched off in between stops the click.
 */
#include "platform/ui/button.h"

#include <typeindex>

#include "platform/engine/log.h"
#include "platform/engine/reflect.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"

namespace platform {

void Selectable::setInteractable(bool on) {
  interactable_ = on;
  if (!on) pressed_ = false;
  RefreshTint();
}

// Climbs from this object upward. A disabled group is passed over together with its
// ignoreParentGroups; an enabled one with that flag ends the climb, but only after its own
// interactable was checked.
bool Selectable::IsInteractable() const {
  if (!interactable_ || !isActiveAndEnabled()) return false;
  for (Transform* t = transform(); t; t = t->parent()) {
    auto* g = t->gameObject()->GetComponent<CanvasGroup>();
    if (!g || !g->enabled()) continue;
    if (!g->interactable) return false;
    if (g->ignoreParentGroups) break;
  }
  return true;
}

void Selectable::Awake() {
  if (targetGraphic == nullptr) targetGraphic = GetComponent<Graphic>();
  RefreshTint();
}

// A canvas group can switch interaction off without telling anyone; the tint follows each frame.
void Selectable::Update() {
  RefreshTint();
}

void Selectable::OnDisable() {
  pressed_ = false;
  inside_ = false;
  // Set directly, because RefreshTint would pick the disabled colour for a component that is not
  // active and enabled.
  if (Graphic* g = targetGraphic.Get(); g && transition == Transition::ColorTint)
    g->setStateTint(colors.normalColor);
}

void Selectable::OnPointerPressed(const PointerEventData&) {
  pressed_ = IsInteractable();
  inside_ = true;
  RefreshTint();
}

void Selectable::OnPointerReleased(const PointerEventData&) {
  pressed_ = false;
  RefreshTint();
}

void Selectable::OnPointerEntered(const PointerEventData&) {
  inside_ = true;
  RefreshTint();
}

void Selectable::OnPointerExited(const PointerEventData&) {
  inside_ = false;
  RefreshTint();
}

void Selectable::RefreshTint() {
  if (transition != Transition::ColorTint) return;
  Graphic* g = targetGraphic.Get();
  if (!g) return;
  Color c = colors.normalColor;
  if (!IsInteractable())
    c = colors.disabledColor;
  else if (pressed_ && inside_)
    c = colors.pressedColor;
  else if (inside_ && !pressed_)
    c = colors.highlightedColor;
  g->setStateTint(c);
}

namespace {
// Looks up by the target's runtime type. Null means a null target, an unregistered type or an
// unknown method.
const ActionInfo* ActionOf(const ButtonCall& call) {
  Component* target = call.target.Get();
  if (!target) return nullptr;
  const TypeInfo* type = TypeRegistry::Find(std::type_index(typeid(*target)));
  return type ? type->FindAction(call.method) : nullptr;
}
}  // namespace

void Button::Awake() {
  Selectable::Awake();
  for (const ButtonCall& call : calls)
    if (call.target && !ActionOf(call))
      Debug::LogError("Button " + name() + ": " + TypeRegistry::NameOf(typeid(*call.target.Get())) +
                      " has no handler \"" + call.method + "\"");
}

void Button::OnPointerClicked(const PointerEventData&) {
  if (!IsInteractable()) return;
  onClick.Invoke();
  // A handler may hide or destroy this button, so the list is copied first.
  const std::vector<ButtonCall> now = calls;
  // Targets are resolved at their turn, so one that has become null is skipped. Interaction is not
  // checked again between calls.
  for (const ButtonCall& call : now)
    if (const ActionInfo* action = ActionOf(call)) action->call(call.target.Get());
}

}  // namespace platform
