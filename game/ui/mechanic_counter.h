#pragma once
// The level counter of the level-end screen: a two-digit odometer. On a completion both wheels
// jump to 0 and the ones wheel rolls up to the level number along the scroll's curve, ticking a
// light haptic per digit; the tens wheel rolls on by one during each ninth-to-tenth digit. Each
// wheel is a strip of three digit cells recycled as it scrolls (the HUD's mask hides the two
// outer ones), so any number shows with three cells.
#include <vector>

#include "game/flow/singletons.h"
#include "game/ui/ui_effects.h"
#include "platform/engine/reflect.h"
#include "platform/engine/tween.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"

namespace game {

// One digit cell.
class MechanicCounterUnit : public platform::Component {
 public:
  platform::Handle<platform::RectTransform> _rectTransform;
  platform::Handle<platform::Image> _image;
  float _height = 0;
  float _width = 0;
  bool _initialized = false;
  platform::Handle<platform::Text> _text;
  int _currentNumber = 0;

  void Awake() override { Initializate(); }
  // Once: caches its parts, takes its size from the rect and sits at anchored (0, 0).
  void Initializate();
  void SetCurrentNumber(int n);
  // Three on (the cell re-enters three places higher), modulo 10.
  void UpdateText();

  platform::RectTransform* RectTransform() const { return _rectTransform.Get(); }
  platform::Image* Image() const { return _image.Get(); }
  float Width() const { return _width; }
  float Height() const { return _height; }
  int CurrentNumber() const { return _currentNumber; }
};

// One wheel: the strip and its three cells, top to bottom.
class MechanicalCounterPart : public platform::Component {
 public:
  std::vector<platform::Handle<MechanicCounterUnit>> _mechanicCounterUnits;
  platform::TemplateRef mechanicCounterUnitTemplate;
  platform::Handle<platform::RectTransform> _rectTransform;
  float _unitsHeight = 0;
  platform::Vector2 _firstPosition;
  platform::Vector2 _lastPosition;

  void Awake() override { Setup(); }
  // Builds the three cells once (numbers 1, 0, -1).
  void Setup();
  void Reset();
  // Recycles the bottom cell to the top.
  void UpdatePositions();
  // World position of the bottom cell (despite the name).
  platform::Vector2 GetLowerMostUnitAnchoredPosition() const;
  // The cell number at the strip's rest point (what the mask shows).
  int ShownNumber() const;

  static void Swap(std::vector<platform::Handle<MechanicCounterUnit>>& list, int p1, int p2);

  const std::vector<platform::Handle<MechanicCounterUnit>>& Units() const {
    return _mechanicCounterUnits;
  }
  platform::Vector2 FirstPosition() const { return _firstPosition; }
  platform::RectTransform* RectTransform() const { return _rectTransform.Get(); }
  float UnitsHeight() const { return _unitsHeight; }
  platform::Vector2 LastPosition() const { return _lastPosition; }
  void LastPosition(platform::Vector2 p) { _lastPosition = p; }
  // The strip's anchored position.
  platform::Vector2 StripPosition() const;
  void StripPosition(platform::Vector2 p);
  bool IsBelow(float limitWorldY) const;

 private:
  bool built_ = false;
};

class MechanicCounter : public SceneSingleton<MechanicCounter> {
 public:
  platform::Handle<MechanicalCounterPart> _leftMechanicalCounterPart;
  platform::Handle<MechanicalCounterPart> _rightMechanicalCounterPart;
  bool _rightAnimationStarted = false;
  float _targetHeight = 0;
  float _rightEndTime = 0, _rightStartTime = 0;
  platform::TemplateRef _limitTemplate;
  platform::Handle<platform::RectTransform> _limitRectTransform;
  platform::Handle<platform::Transform> _contentTransform;
  int _currentTick = -1;
  float _leftAnimationStartTime = 0, _leftAnimationEndTime = 0, _leftAnimationLength = 0;
  bool _leftAnimationStarted = false;
  bool _leftTicked = false;
  AnimationCurve _animationCurve;

  void Awake() override;
  void Start() override;
  void Update() override;

  // Counts from 0 to `level`, the roll ending at engine time `endTime`.
  void LevelCompleted(int level, float endTime, const AnimationCurve& animationCurve);
  // Reset, then Count(level) 0.8 s later with the last end time and curve.
  void LevelCompleted(int level);
  void OnLevelStart() { Reset(); }
  void Count(int count);
  void Reset();

  // Reverses entries start..end inclusive.
  template <class T>
  static void Reverse(std::vector<T>& list, int start, int end) {
    while (start < end) std::swap(list.at(start++), list.at(end--));
  }
  // Rotates right by `right` mod count places.
  template <class T>
  static void RotateList(std::vector<T>& list, int right) {
    int n = static_cast<int>(list.size());
    if (n == 0) return;
    int k = ((right % n) + n) % n;
    Reverse(list, 0, n - 1);
    Reverse(list, 0, k - 1);
    Reverse(list, k, n - 1);
  }

  // The two digits on show (tens, ones).
  int ShownTens() const;
  int ShownOnes() const;
  // Haptic requests made by the ones wheel since the last reset.
  int hapticRequests() const { return haptics_; }

 private:
  float LimitY() const;
  void Haptic();
  void RecycleLeft();
  int haptics_ = 0;
  platform::Tween delayedCount_;
};

// Registers the counter and its parts with the type registry. Idempotent.
void RegisterMechanicCounterTypes();

}  // namespace game
