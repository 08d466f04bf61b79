#pragma once
// Base of the full-screen panels (chest, shop, settings, rate-us): each is a scene singleton that
// shows and hides by switching its canvas and its pointer input, never by creating or destroying
// objects. Panels override Activate / Deactivate and call the base at the end.
#include "game/flow/singletons.h"
#include "platform/ui/canvas.h"

namespace game {

template <class T>
class UIElement : public SceneSingleton<T> {
 public:
  // Looked up on the panel's object on first use; the ray caster may be absent.
  platform::Handle<platform::Canvas> canvas;
  platform::Handle<platform::GraphicRaycaster> raycaster;

  virtual void Activate() {
    this->setEnabled(true);
    ActivateCanvas();
  }
  virtual void Deactivate() {
    this->setEnabled(false);
    DeactivateCanvas();
  }
  // The ray caster only: the panel stays visible.
  void SetInputEnabled(bool enabled) {
    Lookup();
    if (auto* r = raycaster.Get()) r->setEnabled(enabled);
  }
  void ActivateCanvas() { SetCanvas(true); }
  void DeactivateCanvas() { SetCanvas(false); }
  bool IsCanvasActive() {
    Lookup();
    return canvas.IsAlive() && canvas->enabled();
  }

 protected:
  UIElement() = default;

 private:
  void Lookup() {
    if (looked_) return;
    looked_ = true;
    canvas = this->template GetComponent<platform::Canvas>();
    raycaster = this->template GetComponent<platform::GraphicRaycaster>();
  }
  void SetCanvas(bool on) {
    Lookup();
    if (auto* c = canvas.Get()) c->setEnabled(on);
    if (auto* r = raycaster.Get()) r->setEnabled(on);
  }
  bool looked_ = false;
};

}  // namespace game
