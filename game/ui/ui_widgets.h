#pragma once
// Display components the scene may place: a breathing button, an on-screen hand that follows the
// finger (for recordings of play), and a label that shows and fades with the graphic it sits on.
// Nothing in the game code starts them.
#include <memory>
#include <vector>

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

// Keeps this object showing as `Source` shows: hidden when it is hidden, and faded with its alpha.
// The graphics on this object are switched and faded (times each one's authored alpha); a canvas
// group on it, when there is one, takes the alpha instead, so the whole subtree follows without its
// graphics being touched (other code may switch those). For a label over a pill that other code
// fades, and for screens that show only with another element.
class UIGraphicFollower : public platform::Component {
 public:
  platform::Handle<platform::Graphic> Source;

  void Awake() override;
  void LateUpdate() override;

 private:
  struct Follower {
    platform::Handle<platform::Graphic> graphic;
    float alpha = 1;
  };
  std::vector<Follower> followers_;
  platform::Handle<platform::CanvasGroup> group_;
};

// The title frame of the loader scene: gone once another scene has loaded (the loader's objects
// live on with the loader, which keeps working after the game scene opens).
class UIBootTitle : public platform::Component {
 public:
  void Awake() override;
};

// The picker HUD's test controls (shown while the test or debug flag is set): buttons for the
// next and previous test level and a restart, bound to PickerUIController's handlers.
class PickerTestControls : public platform::Component {
 public:
  platform::Handle<platform::GameObject> NextLevelButton;
  platform::Handle<platform::GameObject> PrevLevelButton;
  platform::Handle<platform::GameObject> RestartButton;

  void Awake() override;
};

// Registers the small widgets with the type registry. Idempotent.
void RegisterWidgetTypes();

}  // namespace game
