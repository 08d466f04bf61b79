#pragma once
// The face of the level-end screen: a random expression at each completion, hidden at level
// start, with an optional endless bob-and-squash. PEDestoryTimed and GravityController are kept
// for the scene files that place them; they do nothing.
#include <memory>
#include <vector>

#include "platform/engine/object.h"
#include "platform/engine/tween.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"

namespace game {

class FaceExpression : public platform::Component {
 public:
  // At least one; a face without expressions cannot be shown (logged).
  std::vector<std::shared_ptr<platform::Sprite>> expressionImages;
  platform::Handle<platform::Image> _image;
  platform::Handle<platform::RectTransform> _rectTransform;
  platform::Sequence _moveTween;
  platform::Sequence _scaleTween;

  void Initialize();
  void SetRandomExpression();
  void HideImage();
  // Bob between y 700 and 800 and squash, both forever; earlier loops are killed first.
  void Animate();
  // Index of the sprite on show, -1 before the first.
  int currentIndex() const { return current_; }

 private:
  int current_ = -1;
};

class PEDestoryTimed : public platform::Component {};
class GravityController : public platform::Component {};

// Registers the face and its particle helpers with the type registry. Idempotent.
void RegisterFaceExpressionTypes();

}  // namespace game
