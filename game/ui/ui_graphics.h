#pragma once
// Helpers for showing and hiding parts of a screen by their graphics.
#include "platform/engine/object.h"
#include "platform/ui/graphic.h"

namespace game::ui {

// Enables or disables a graphic and every graphic below it (a button's label goes with it).
void SetGraphics(platform::Graphic* root, bool on);
// The button on the graphic's object, made (in)active for the pointer as well.
void SetButton(platform::Graphic* root, bool on);
// First child's image of an object, or null.
platform::Image* FirstChildImage(platform::GameObject* go);
// Binds the Button on `go` (when there is one) to `fn`, owned by `owner`.
template <class F>
void OnClick(platform::Component* owner, platform::GameObject* go, F fn);

}  // namespace game::ui

#include "platform/ui/button.h"

template <class F>
void game::ui::OnClick(platform::Component* owner, platform::GameObject* go, F fn) {
  if (!go) return;
  if (auto* b = go->GetComponent<platform::Button>()) b->onClick.Subscribe(owner, std::move(fn));
}
