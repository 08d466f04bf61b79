#pragma once
// Two display components the scene may place: a breathing button and an on-screen hand that
// follows the finger (for recordings of play). Nothing in the game code starts them.
#include <memory>

#include "platform/engine/camera.h"
#include "platform/engine/object.h"
#include "platform/engine/tween.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"

namespace game {

class UIShinyButton : public platform::Component {
 public:
  platform::Handle<platform::Image> ButtonImage;
  platform::Sequence _scaleSeq;
  platform::Handle<platform::Canvas> _canvas;

  void Awake() override;
  // Endless pulse: scale to 1 (0.35 s, OutQuad), to 0.94 (0.35 s, InQuad), restart.
  void Animate();
  // Stops the pulse and rests at 0.94.
  void KillAnim();
  void Activate();
  void Deactivate();
};

class HandCursorView : public platform::Component {
 public:
  platform::Handle<platform::Image> _handImage;
  std::shared_ptr<platform::Sprite> _handNormalSprite;
  std::shared_ptr<platform::Sprite> _handPressSprite;
  platform::Handle<platform::Camera> _gameCamera;
  platform::Handle<platform::RectTransform> _parentCanvasRect;
  platform::Handle<platform::RectTransform> _rectTransform;

  void Update() override;
  // The pointer in the parent canvas rect's units, centred: (w (vx - 0.5), h (vy - 0.5), 0).
  platform::Vector3 GetAnchoredMousePosition();
};

}  // namespace game
