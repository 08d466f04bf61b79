/*
 * Rolls a counter of tens and ones up to a number, the way an odometer does. Each strip reuses
 * three cells: when the lowest sinks below a limit line, it goes back on top with a number three
 * higher. Update slides the ones strip along a curve, counts its recycled cells in _currentTick
 * and uses that count to decide when the tens strip rolls. LevelCompleted runs Reset before Count,
 * because Reset builds the cells whose height Count needs.
 */
#include "game/ui/mechanic_counter.h"

#include <cmath>
#include <string>

#include "game/flow/vibrator_manager.h"
#include "game/mechanics/picker.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"

namespace game {

using platform::Vector2;

// ---- MechanicCounterUnit

void MechanicCounterUnit::Initializate() {
  if (_initialized) return;
  _initialized = true;
  _rectTransform = platform::RectTransform::Of(gameObject());
  _text = GetComponentInChildren<platform::Text>(true);
  _image = GetComponent<platform::Image>();
  Vector2 size = _rectTransform->sizeDelta();
  _width = size.x;
  _height = size.y;
  _rectTransform->setAnchoredPosition({0, 0});
}

void MechanicCounterUnit::SetCurrentNumber(int n) {
  _currentNumber = n;
  if (platform::Text* t = _text.Get()) t->text = std::to_string(n);
}

// The cell jumps over the two others, so its number rises by 3 and wraps at ten: the first one
// recycled goes from -1 to 2, and a 7 becomes 0.
void MechanicCounterUnit::UpdateText() {
  _currentNumber = (_currentNumber + 3) % 10;
  if (platform::Text* t = _text.Get()) t->text = std::to_string(_currentNumber);
}

// ---- MechanicalCounterPart

void MechanicalCounterPart::Setup() {
  if (built_) return;
  // Set before the cells exist, so a failed build is not tried again; the list then stays empty,
  // and UpdatePositions and IsBelow do nothing with it.
  built_ = true;
  _rectTransform = platform::RectTransform::Of(gameObject());
  _firstPosition = _lastPosition = _rectTransform->anchoredPosition();
  _mechanicCounterUnits.clear();
  for (int i = 0; i < 3; ++i) {
    platform::GameObject* go = mechanicCounterUnitTemplate.empty()
                                   ? nullptr
                                   : mechanicCounterUnitTemplate.Instantiate(nullptr, transform());
    if (!go) {
      platform::Debug::LogError("MechanicalCounterPart: no cell template on " +
                                gameObject()->name());
      _mechanicCounterUnits.clear();
      return;
    }
    auto* unit = go->GetComponent<MechanicCounterUnit>();
    if (!unit) unit = go->AddComponent<MechanicCounterUnit>();
    unit->Initializate();
    _mechanicCounterUnits.emplace_back(unit);
  }
  _unitsHeight = _mechanicCounterUnits[0]->Height();
  Reset();
}

void MechanicalCounterPart::Reset() {
  float h = _unitsHeight;
  for (size_t i = 0; i < _mechanicCounterUnits.size(); ++i) {
    MechanicCounterUnit* u = _mechanicCounterUnits[i].Get();
    if (!u) continue;
    // Indices 0, 1, 2 give k = 1, 0, -1: the list runs from top to bottom, and at rest the middle
    // cell shows 0. UpdatePositions keeps that order.
    int k = 1 - static_cast<int>(i);
    u->RectTransform()->setAnchoredPosition({0, h * static_cast<float>(k)});
    u->SetCurrentNumber(k);
  }
  // Takes the strip's present place as its rest point, so MechanicCounter::Reset first moves the
  // strip back to FirstPosition; otherwise the rest point would slide down with the last run.
  if (_rectTransform) _firstPosition = _lastPosition = _rectTransform->anchoredPosition();
}

void MechanicalCounterPart::Swap(std::vector<platform::Handle<MechanicCounterUnit>>& list, int p1,
                                 int p2) {
  std::swap(list.at(static_cast<size_t>(p1)), list.at(static_cast<size_t>(p2)));
}

void MechanicalCounterPart::UpdatePositions() {
  if (_mechanicCounterUnits.size() != 3) return;
  MechanicCounterUnit* top = _mechanicCounterUnits[0].Get();
  MechanicCounterUnit* bottom = _mechanicCounterUnits[2].Get();
  if (!top || !bottom) return;
  Vector2 tp = top->RectTransform()->anchoredPosition();
  bottom->RectTransform()->setAnchoredPosition({tp.x, tp.y + _unitsHeight});
  bottom->UpdateText();
  // With cells A, B, C from top to bottom, the first swap gives C, B, A and the second C, A, B, so
  // the moved cell leads and index 2 is again the lowest.
  Swap(_mechanicCounterUnits, 0, 2);
  Swap(_mechanicCounterUnits, 1, 2);
}

// Despite the name this is a world position, which is what IsBelow needs to compare with LimitY.
Vector2 MechanicalCounterPart::GetLowerMostUnitAnchoredPosition() const {
  if (_mechanicCounterUnits.size() != 3 || !_mechanicCounterUnits[2]) return {};
  platform::Vector3 p = _mechanicCounterUnits[2]->transform()->position();
  return {p.x, p.y};
}

bool MechanicalCounterPart::IsBelow(float limitWorldY) const {
  if (_mechanicCounterUnits.size() != 3) return false;
  return GetLowerMostUnitAnchoredPosition().y < limitWorldY;
}

Vector2 MechanicalCounterPart::StripPosition() const {
  return _rectTransform ? _rectTransform->anchoredPosition() : Vector2{};
}

void MechanicalCounterPart::StripPosition(Vector2 p) {
  if (_rectTransform) _rectTransform->setAnchoredPosition(p);
}

int MechanicalCounterPart::ShownNumber() const {
  // The cell whose centre is nearest to the strip's rest point.
  int best = 0;
  float bestDist = 1e30f;
  // A cell's height plus the strip's shift is its distance from the rest point. With cells 100
  // high and the strip down by 200, the cells stand at 300, 200 and 100 with the numbers 3, 2 and
  // 1; 200 - 200 = 0, so the answer is 2.
  float offset = StripPosition().y - _firstPosition.y;
  for (const auto& h : _mechanicCounterUnits) {
    if (!h) continue;
    float d = std::fabs(h->RectTransform()->anchoredPosition().y + offset);
    if (d < bestDist) {
      bestDist = d;
      best = h->CurrentNumber();
    }
  }
  return best;
}

// ---- MechanicCounter

void MechanicCounter::Awake() {
  PickerUIController::SlideBackEnded.Subscribe(this, [this] { OnLevelStart(); });
}

void MechanicCounter::Start() {
  if (_limitRectTransform) return;
  platform::Transform* parent = _contentTransform ? _contentTransform.Get() : transform();
  platform::GameObject* limit =
      _limitTemplate.empty() ? nullptr : _limitTemplate.Instantiate(nullptr, parent);
  if (!limit) {
    limit = platform::GameObject::Create("Limit");
    limit->transform()->SetParent(parent, false);
  }
  _limitRectTransform = platform::RectTransform::Of(limit);
  float h = _rightMechanicalCounterPart ? _rightMechanicalCounterPart->UnitsHeight() : 0.f;
  // With cells 100 high the line is at -150. If the strip rests level with the line's origin, its
  // lowest cell is at -100 and is recycled once the strip has dropped by more than 50.
  _limitRectTransform->setAnchoredPosition({0, -1.5f * h});
}

float MechanicCounter::LimitY() const {
  return _limitRectTransform ? _limitRectTransform->transform()->position().y : -1e30f;
}

void MechanicCounter::Haptic() {
  ++haptics_;
  platform::Engine* engine = platform::Engine::CurrentOrNull();
  if (!engine) return;
  if (VibratorManager* v = engine->FindObjectOfType<VibratorManager>()) v->VibrateLight(false);
}

void MechanicCounter::Reset() {
  _currentTick = -1;
  haptics_ = 0;
  for (auto* part : {_leftMechanicalCounterPart.Get(), _rightMechanicalCounterPart.Get()}) {
    if (!part) continue;
    part->Setup();
    part->StripPosition(part->FirstPosition());
    part->Reset();
  }
}

void MechanicCounter::LevelCompleted(int level, float endTime, const AnimationCurve& curve) {
  Reset();
  // A point in time on the scale of Time::time(), not a duration.
  _rightEndTime = endTime;
  _rightStartTime = platform::Time::time();
  _animationCurve = curve;
  Count(level);
}

void MechanicCounter::LevelCompleted(int level) {
  Reset();
  delayedCount_.Kill();
  platform::Handle<MechanicCounter> self(this);
  delayedCount_ = platform::Tweens::DelayedCall(0.8f, [self, level] {
                    if (MechanicCounter* c = self.Get()) c->Count(level);
                  }).SetTarget(this);
}

void MechanicCounter::Count(int count) {
  _rightStartTime = platform::Time::time();
  _rightAnimationStarted = true;
  float h = _leftMechanicalCounterPart ? _leftMechanicalCounterPart->UnitsHeight() : 0.f;
  // Level 23 with cells 100 high gives -2300. The Reset below leaves this and
  // _rightAnimationStarted alone, so it can come last without cancelling the run.
  _targetHeight = -static_cast<float>(count) * h;
  Reset();
}

void MechanicCounter::RecycleLeft() {
  if (MechanicalCounterPart* left = _leftMechanicalCounterPart.Get()) left->UpdatePositions();
}

void MechanicCounter::Update() {
  if (!_rightAnimationStarted) return;
  MechanicalCounterPart* right = _rightMechanicalCounterPart.Get();
  MechanicalCounterPart* left = _leftMechanicalCounterPart.Get();
  if (!right || !left) {
    _rightAnimationStarted = false;
    return;
  }
  const float now = platform::Time::time();
  const float h = left->UnitsHeight();
  const float span = _rightEndTime - _rightStartTime;
  // A span of zero or less gives t = 2, which avoids dividing by zero and goes straight to the
  // final position.
  const float t = span > 0 ? (now - _rightStartTime) / span : 2.f;
  auto tensAt = [&](int tickPlus) {
    // Integer division drops the remainder: 9, 11 and 21 give 0, -1 and -2, so the tens strip's
    // targets are whole cells.
    return Vector2{left->LastPosition().x, h * static_cast<float>(tickPlus / -10)};
  };
  if (t > 1) {
    _rightAnimationStarted = false;
    right->StripPosition({right->FirstPosition().x, _targetHeight});
    if (_leftAnimationStarted) {
      _leftTicked = true;
      left->StripPosition(tensAt(_currentTick + 1));
    }
    return;
  }
  Vector2 first = right->FirstPosition();
  Vector2 target{first.x, _targetHeight};
  right->StripPosition(first + (target - first) * _animationCurve.Evaluate(t));

  const float limit = LimitY();
  if (right->IsBelow(limit)) {
    // A slow frame can carry several cells past the limit. Handling them one by one counts each in
    // _currentTick, so a ten passed in mid-frame still settles the tens strip.
    while (right->IsBelow(limit)) {
      right->UpdatePositions();
      _currentTick += 1;
      Haptic();
      if (_currentTick % 10 == 0) {
        // The ones strip has reached the ten while the tens strip is still rolling: put the tens
        // strip in its place and recycle its lowest cell, unless _leftTicked says that is done.
        if (_leftAnimationStarted && !_leftTicked) {
          left->StripPosition(tensAt(_currentTick));
          RecycleLeft();
        }
        _leftAnimationStarted = false;
        left->StripPosition(tensAt(_currentTick));
        if (left->IsBelow(limit)) RecycleLeft();
      }
    }
    if (_currentTick % 10 == 8) _leftAnimationStartTime = now;
    if (_currentTick % 10 == 9) {
      _leftAnimationStarted = true;
      _leftTicked = false;
      _leftAnimationEndTime = now;
      // The tens roll lasts as long as the ones strip took from tick 8 to tick 9: reached at 2.0 s
      // and 2.1 s, they give 0.1 s.
      _leftAnimationLength = now - _leftAnimationStartTime;
      _leftAnimationStartTime = now;
      left->LastPosition(left->StripPosition());
    }
  }
  if (_leftAnimationStarted) {
    float e = now - _leftAnimationStartTime;
    Vector2 to = tensAt(_currentTick + 2);
    // A length of zero ends the roll here, before it could become the divisor below.
    if (e >= _leftAnimationLength) {
      _leftAnimationStarted = false;
      _leftTicked = true;
      left->StripPosition(to);
    } else {
      Vector2 from = left->LastPosition();
      left->StripPosition(from + (to - from) * (e / _leftAnimationLength));
      if (left->IsBelow(limit)) {
        RecycleLeft();
        _leftTicked = true;
      }
    }
  }
}

int MechanicCounter::ShownTens() const {
  return _leftMechanicalCounterPart ? _leftMechanicalCounterPart->ShownNumber() : 0;
}

int MechanicCounter::ShownOnes() const {
  return _rightMechanicalCounterPart ? _rightMechanicalCounterPart->ShownNumber() : 0;
}

void RegisterMechanicCounterTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterComponent<MechanicCounterUnit>("MechanicCounterUnit");
  TypeRegistry::RegisterComponent<MechanicalCounterPart>("MechanicalCounterPart", [](auto& f) {
    f.Field("mechanicCounterUnitTemplate", &MechanicalCounterPart::mechanicCounterUnitTemplate);
  });
  TypeRegistry::RegisterComponent<MechanicCounter>("MechanicCounter", [](auto& f) {
    using C = MechanicCounter;
    f.Field("_leftMechanicalCounterPart", &C::_leftMechanicalCounterPart);
    f.Field("_rightMechanicalCounterPart", &C::_rightMechanicalCounterPart);
    f.Field("_limitTemplate", &C::_limitTemplate);
    f.Field("_contentTransform", &C::_contentTransform);
    f.Field("_animationCurve", &C::_animationCurve);
  });
}

}  // namespace game
