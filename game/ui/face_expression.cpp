/*
 * Picks and shows a random face sprite, hides it again, and can run two endless tweens on it.
 * SetRandomExpression and Animate fetch their components through Initialize at each call, so
 * neither needs an earlier setup call; HideImage searches only while its image handle is empty.
 */
#include "game/ui/face_expression.h"

#include <random>

#include "game/flow/utility.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"

namespace game {

using platform::Tweens;

void FaceExpression::Initialize() {
  _rectTransform = platform::RectTransform::Of(gameObject());
  _image = GetComponent<platform::Image>();
}

void FaceExpression::SetRandomExpression() {
  Initialize();
  platform::Image* image = _image.Get();
  if (!image) return;
  image->setEnabled(true);
  if (expressionImages.empty()) {
    platform::Debug::LogError("FaceExpression: no expression sprites on " + gameObject()->name());
    return;
  }
  // Both bounds are inclusive, hence size - 1; an empty list would wrap that around to a huge
  // size_t, which the check above prevents. The same face can come up twice running.
  std::uniform_int_distribution<size_t> pick(0, expressionImages.size() - 1);
  current_ = static_cast<int>(pick(Utility::GlobalRandom()));
  image->sprite = expressionImages[static_cast<size_t>(current_)];
}

void FaceExpression::HideImage() {
  if (!_image) _image = GetComponent<platform::Image>();
  if (platform::Image* image = _image.Get()) image->setEnabled(false);
}

void FaceExpression::Animate() {
  Initialize();
  platform::RectTransform* rt = _rectTransform.Get();
  using platform::Ease;
  using platform::Vector3;
  _moveTween.Kill();
  rt->setAnchoredPosition3D({0, 700, 0});
  auto move = [rt](Vector3 to, float d) {
    return Tweens::To<Vector3>([rt] { return rt->anchoredPosition3D(); },
                               [rt](Vector3 p) { rt->setAnchoredPosition3D(p); }, to, d)
        .SetEase(Ease::OutQuad);
  };
  // One bob takes 0.3 + 0.3 = 0.6 s and ends at its starting height, so Restart shows no jump.
  _moveTween = Tweens::NewSequence()
                   .Append(move({0, 800, 0}, 0.3f))
                   .Append(move({0, 700, 0}, 0.3f))
                   .SetLoops(-1, platform::LoopType::Restart)
                   .SetTarget(rt);
  _scaleTween.Kill();
  platform::Transform* t = transform();
  t->setLocalScale({1, 1, 1});
  // 0.1 + 0.2 s of movement and 0.3 s of waiting also make 0.6 s, which keeps the squash in step
  // with the bob.
  _scaleTween = Tweens::NewSequence()
                    .Append(Tweens::Scale(t, Vector3{1.05f, 0.95f, 1}, 0.1f).SetEase(Ease::OutQuad))
                    .Append(Tweens::Scale(t, Vector3{1, 1, 1}, 0.2f).SetEase(Ease::InQuad))
                    .AppendInterval(0.3f)
                    .SetLoops(-1, platform::LoopType::Restart)
                    .SetTarget(t);
}

void RegisterFaceExpressionTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterComponent<FaceExpression>("FaceExpression", [](auto& f) {
    f.Field("expressionImages", &FaceExpression::expressionImages);
  });
  TypeRegistry::RegisterComponent<PEDestoryTimed>("PEDestoryTimed");
  TypeRegistry::RegisterComponent<GravityController>("GravityController");
}

}  // namespace game
