/*
 * Holds small UI helpers that do not depend on one another: a pulsing button, a hand that follows
 * the pointer, a component that copies one graphic's visibility to others, a title that goes away
 * with its scene, and test buttons for the picker HUD. They find their own components in Awake, or
 * in the first Update for the hand. The registration at the end offers them to templates.
 */
#include "game/ui/ui_widgets.h"

#include "game/mechanics/picker.h"
#include "game/ui/ui_graphics.h"
#include "platform/engine/engine.h"
#include "platform/engine/reflect.h"
#include "platform/engine/screen.h"
#include "platform/input/input.h"

namespace game {

using platform::Tweens;
using platform::Vector3;

void UIShinyButton::Awake() {
  _canvas = GetComponent<platform::Canvas>();
}

// Loops without end between scale 0.94 and 1, 0.35 s each way. The old sequence is killed first,
// since a second one would go on changing the same scale beside it.
void UIShinyButton::Animate() {
  _scaleSeq.Kill();
  platform::Image* image = ButtonImage.Get();
  if (!image) return;
  platform::Transform* t = image->transform();
  _scaleSeq = Tweens::NewSequence()
                  .Append(Tweens::Scale(t, 1.f, 0.35f).SetEase(platform::Ease::OutQuad))
                  .Append(Tweens::Scale(t, 0.94f, 0.35f).SetEase(platform::Ease::InQuad))
                  .SetLoops(-1)
                  .SetTarget(t);
}

void UIShinyButton::KillAnim() {
  _scaleSeq.Kill();
  // A killed sequence stops wherever it was, so the scale is put back to 0.94, the low point from
  // which Animate starts growing.
  if (platform::Image* image = ButtonImage.Get())
    image->transform()->setLocalScale({0.94f, 0.94f, 0.94f});
}

// Shows the button at rest; the pulse starts only with a call to Animate.
void UIShinyButton::Activate() {
  KillAnim();
  if (auto* c = _canvas.Get()) c->setEnabled(true);
}

void UIShinyButton::Deactivate() {
  if (auto* c = _canvas.Get()) c->setEnabled(false);
  KillAnim();
}

// Turns the pointer's pixel position into an offset from the middle of the parent rect. On a 1080
// pixel wide view, x 810 is 0.75 of the width; in a parent 720 wide that gives 720 * (0.75 - 0.5)
// = 180. Without a parent rect the size is zero and so is the offset.
Vector3 HandCursorView::GetAnchoredMousePosition() {
  Vector3 mouse = platform::Input::mousePosition();
  // One half is the middle of the view; it stays in force when the view has no size, which also
  // avoids dividing by zero.
  float vx = 0.5f, vy = 0.5f;
  float pw = 0, ph = 0;
  if (platform::Camera* cam = _gameCamera.Get()) {
    pw = cam->pixelWidth();
    ph = cam->pixelHeight();
  } else {
    pw = static_cast<float>(platform::Screen::width());
    ph = static_cast<float>(platform::Screen::height());
  }
  if (pw > 0 && ph > 0) {
    vx = mouse.x / pw;
    vy = mouse.y / ph;
  }
  platform::Vector2 size{0, 0};
  if (platform::RectTransform* parent = _parentCanvasRect.Get()) {
    platform::Rect r = parent->rect();
    size = {r.width, r.height};
  }
  return {size.x * (vx - 0.5f), size.y * (vy - 0.5f), 0};
}

void HandCursorView::Update() {
  if (!_rectTransform) _rectTransform = platform::RectTransform::Of(gameObject());
  _rectTransform->setAnchoredPosition3D(GetAnchoredMousePosition());
  // Without a hand image the press effect scales this whole object instead.
  platform::Transform* hand = _handImage ? _handImage->transform() : transform();
  if (platform::Input::GetMouseButtonDown(0)) {
    if (auto* img = _handImage.Get(); img && _handPressSprite) img->sprite = _handPressSprite;
    Tweens::Scale(hand, 0.75f, 0.2f);
  }
  if (platform::Input::GetMouseButtonUp(0)) {
    if (auto* img = _handImage.Get(); img && _handNormalSprite) img->sprite = _handNormalSprite;
    // A click shorter than 0.2 s releases while the shrink is still running; it is stopped so that
    // the two tweens do not pull the scale in different directions.
    Tweens::KillTarget(hand);
    Tweens::Scale(hand, 1.f, 0.2f);
  }
}

}  // namespace game

namespace game {

// A CanvasGroup on this object takes precedence, and the follower list then stays empty. Otherwise
// each graphic here is noted with its present alpha, leaving out the source, which must not be
// driven by its own value.
void UIGraphicFollower::Awake() {
  followers_.clear();
  group_ = GetComponent<platform::CanvasGroup>();
  if (group_) return;
  for (const auto& c : gameObject()->components())
    if (auto* g = dynamic_cast<platform::Graphic*>(c.get()); g && g != Source.Get())
      followers_.push_back({g, g->alpha()});
}

void UIGraphicFollower::LateUpdate() {
  platform::Graphic* source = Source.Get();
  const bool shown = source && source->enabled() && source->gameObject()->activeInHierarchy();
  const float alpha = shown ? source->alpha() : 0.f;
  if (platform::CanvasGroup* group = group_.Get()) {
    group->setAlpha(alpha);
    return;
  }
  for (Follower& f : followers_) {
    platform::Graphic* g = f.graphic.Get();
    if (!g) continue;
    g->setEnabled(shown);
    // Multiplies the alpha noted in Awake, not the current one, which would shrink further every
    // frame. A follower noted at 0.5 under a source at 0.4 shows at 0.2.
    g->setAlpha(f.alpha * alpha);
  }
}

}  // namespace game

namespace game {

void UIBootTitle::Awake() {
  platform::Engine* engine = platform::Engine::CurrentOrNull();
  if (!engine) return;
  // Noted now and captured by the callback, so that a load of the title's own scene does not
  // remove it.
  const int own = gameObject()->sceneIndex();
  engine->sceneLoaded().Subscribe(this, [this, own](int index) {
    // A further scene may load before the destruction has taken effect; the pending check keeps
    // Destroy from being called twice.
    if (index != own && !gameObject()->IsPendingDestroy()) platform::Object::Destroy(gameObject());
  });
}

// The HUD is looked up at each click, so these controls may wake before it does; a click with no
// HUD does nothing.
void PickerTestControls::Awake() {
  ui::OnClick(this, NextLevelButton.Get(), [] {
    if (PickerUIController* hud = PickerUIController::Instance()) hud->ActivateNextLevel();
  });
  ui::OnClick(this, PrevLevelButton.Get(), [] {
    if (PickerUIController* hud = PickerUIController::Instance()) hud->ActivatePrevLevel();
  });
  ui::OnClick(this, RestartButton.Get(), [] {
    if (PickerUIController* hud = PickerUIController::Instance()) hud->OnRestartButton();
  });
}

// Unlike the shop and settings registrations, this one does not register the platform UI types
// itself; RegisterUiScreenTypes has done so before calling it.
void RegisterWidgetTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterComponent<UIShinyButton>(
      "UIShinyButton", [](auto& f) { f.Field("ButtonImage", &UIShinyButton::ButtonImage); });
  TypeRegistry::RegisterComponent<UIGraphicFollower>(
      "UIGraphicFollower", [](auto& f) { f.Field("Source", &UIGraphicFollower::Source); });
  TypeRegistry::RegisterComponent<UIBootTitle>("UIBootTitle");
  TypeRegistry::RegisterComponent<PickerTestControls>("PickerTestControls", [](auto& f) {
    f.Field("NextLevelButton", &PickerTestControls::NextLevelButton);
    f.Field("PrevLevelButton", &PickerTestControls::PrevLevelButton);
    f.Field("RestartButton", &PickerTestControls::RestartButton);
  });
  TypeRegistry::RegisterComponent<HandCursorView>("HandCursorView", [](auto& f) {
    f.Field("_handImage", &HandCursorView::_handImage);
    f.Field("_handNormalSprite", &HandCursorView::_handNormalSprite);
    f.Field("_handPressSprite", &HandCursorView::_handPressSprite);
    f.Field("_gameCamera", &HandCursorView::_gameCamera);
    f.Field("_parentCanvasRect", &HandCursorView::_parentCanvasRect);
  });
}

}  // namespace game
