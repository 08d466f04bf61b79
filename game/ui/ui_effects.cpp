/*
 * Evaluates keyed easing curves, throws bursts of UI images out from a component's own transform,
 * and plays named tween states on a body with an optional lid. UIParticles::Play clears and then
 * emits one turning sun or a ring of dots; handles to the sun or the dots go into alive_, which
 * Clear and aliveCount work from. UIAnimator::Play puts one id per instance on its tweens, so a
 * new state, Stop or OnDestroy can end them together.
 */
#include "game/ui/ui_effects.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/log.h"
#include "platform/engine/reflect.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"

namespace game {

using platform::Color;
using platform::GameObject;
using platform::RectTransform;
using platform::Transform;
using platform::Tweens;
using platform::Vector2;
using platform::Vector3;

namespace {
// Cubic with zero slope at both ends, so joined segments meet without a kink: 0.25 gives 0.0625 *
// 2.5 = 0.156.
float SmoothStep(float t) {
  return t * t * (3 - 2 * t);
}
}  // namespace

// Takes the first key whose time is not before t and eases to it from the key before, so keys must
// be in ascending time order. Outside the keys the end values hold. Keys (0, 0), (0.5, 1), (1, 0)
// at t = 0.25 give f = 0.5 and the value 0.5.
float AnimationCurve::Evaluate(float t) const {
  t = std::clamp(t, 0.f, 1.f);
  if (keys.empty()) return SmoothStep(t);
  if (t <= keys.front().x) return keys.front().y;
  for (size_t i = 1; i < keys.size(); ++i) {
    const Vector2& a = keys[i - 1];
    const Vector2& b = keys[i];
    if (t <= b.x) {
      float span = b.x - a.x;
      float f = span > 0 ? (t - a.x) / span : 1.f;
      return a.y + (b.y - a.y) * SmoothStep(f);
    }
  }
  return keys.back().y;
}

// ---- UIParticles

void UIParticles::Play() {
  Clear();
  // With Rays the argument counts suns, not rays; EmitSun reads Count itself.
  Emit(Rays ? 1 : Count);
}

// Adds to what is already alive. Dots start at even angles: a count of 4 gives 0, 90, 180 and 270
// degrees. Zero or less emits nothing.
void UIParticles::Emit(int count) {
  for (int i = 0; i < count; ++i) {
    if (Rays)
      EmitSun();
    else
      EmitDot(360.f * static_cast<float>(i) / static_cast<float>(std::max(1, count)));
  }
}

// The rays are children of one sun object, so turning or destroying the sun takes them along and
// alive_ needs a single handle.
void UIParticles::EmitSun() {
  GameObject* sun = GameObject::Create("Sun");
  sun->transform()->SetParent(transform(), false);
  RectTransform::Of(sun)->setSizeDelta({Radius * 2, Radius * 2});
  for (int i = 0; i < Count; ++i) {
    GameObject* ray = GameObject::Create("Ray");
    ray->transform()->SetParent(sun->transform(), false);
    RectTransform* rt = RectTransform::Of(ray);
    // With the pivot at the bottom centre, a ray turns about its inner end and reaches Radius
    // outwards from it.
    rt->setPivot({0.5f, 0});
    rt->setSizeDelta({Size, Radius});
    ray->transform()->setLocalEulerAngles({0, 0, 360.f * static_cast<float>(i) / Count});
    auto* img = ray->AddComponent<platform::Image>();
    img->raycastTarget = false;
    Color c = StartColor;
    // Neighbouring rays alternate in strength: a start alpha of 0.9 becomes about 0.5 and 0.27.
    c.a *= (i % 2 == 0) ? 0.55f : 0.3f;
    img->setColor(c);
  }
  Tweens::LocalRotateZ(sun->transform(), -360, 12.f, false)
      .SetEase(platform::Ease::Linear)
      .SetLoops(-1);
  alive_.emplace_back(sun);
}

// Runs a move and a fade of equal length; the end of the fade destroys the dot, which leaves a
// dead handle in alive_ until the next Clear.
void UIParticles::EmitDot(float angleDeg) {
  GameObject* dot = GameObject::Create("Particle");
  dot->transform()->SetParent(transform(), false);
  // A fixed low-discrepancy sequence: the same burst every time, spread without clumps.
  const float spread = Scatter ? std::fmod(0.618034f * static_cast<float>(next_), 1.f) : 1.f;
  // For next_ = 1, spread is 0.618, so the dot flies 0.77 of Radius and measures 0.86 of Size.
  const float reach = Scatter ? 0.4f + 0.6f * spread : 1.f;
  const float size = Scatter ? Size * (0.6f + 0.8f * std::fmod(spread * 7.f, 1.f)) : Size;
  RectTransform::Of(dot)->setSizeDelta({size, size});
  auto* img = dot->AddComponent<platform::Image>();
  img->shape = platform::ImageShape::Circle;
  img->raycastTarget = false;
  img->setColor(Colors.empty() ? StartColor : Colors[next_ % Colors.size()]);
  // next_ picks both the scatter value and the colour, so it moves on only after both are read.
  ++next_;
  float a = (angleDeg + (Scatter ? 23.f * spread : 0.f)) * 3.14159265f / 180.f;
  Vector3 to{std::cos(a) * Radius * reach, std::sin(a) * Radius * reach, 0};
  // The fade callbacks hold a handle because Clear may destroy the dot while the tween still runs.
  platform::Handle<platform::Image> image(img);
  Tweens::LocalMove(dot->transform(), to, Lifetime).SetEase(platform::Ease::OutCubic);
  Tweens::To<float>([image] { return image ? image->alpha() : 0.f; },
                    [image](float v) {
                      if (auto* i = image.Get()) i->setAlpha(v);
                    },
                    0.f, Lifetime)
      .SetTarget(img)
      .OnComplete([image] {
        if (auto* i = image.Get()) platform::Object::Destroy(i->gameObject());
      });
  alive_.emplace_back(dot);
}

// Dots that ended by themselves have dead handles, and those already queued for destruction are
// not destroyed twice.
void UIParticles::Clear() {
  for (auto& h : alive_)
    if (GameObject* go = h.Get(); go && !go->IsPendingDestroy()) platform::Object::Destroy(go);
  alive_.clear();
}

int UIParticles::aliveCount() const {
  return static_cast<int>(std::count_if(alive_.begin(), alive_.end(), [](const auto& h) {
    return h.IsAlive() && !h->IsPendingDestroy();
  }));
}

bool UIParticles::isPlaying() const {
  return aliveCount() > 0;
}

void UIParticles::OnDestroy() {
  alive_.clear();
}

// ---- UIAnimator

std::string UIAnimator::TweenId() const {
  // The instance id keeps one animator from killing the tweens of another.
  return "UIAnimator#" + std::to_string(GetInstanceID());
}

// Body and lid stay in whatever pose the tweens had reached; nothing is reset here.
void UIAnimator::Stop() {
  Tweens::Kill(TweenId());
  state_.clear();
}

void UIAnimator::OnDestroy() {
  Tweens::Kill(TweenId());
}

void UIAnimator::Play(const std::string& stateName) {
  Transform* body = Body ? Body.Get() : transform();
  Transform* lid = Lid.Get();
  const std::string id = TweenId();
  // The old tweens must end before a start pose is set, or they would go on writing to the same
  // transforms.
  Tweens::Kill(id);
  using platform::Ease;
  if (stateName == "RewardChestAnim") {
    body->setLocalScale({1, 1, 1});
    Tweens::NewSequence()
        .Append(Tweens::Scale(body, Vector3{1.06f, 0.95f, 1}, 0.45f).SetEase(Ease::OutQuad))
        .Append(Tweens::Scale(body, 1.f, 0.45f).SetEase(Ease::InQuad))
        .SetLoops(-1)
        .SetTarget(body)
        .SetId(id);
    if (lid) lid->setLocalEulerAngles({0, 0, 0});
  } else if (stateName == "RewardChestOpen" || stateName == "Open") {
    body->setLocalScale({1, 1, 1});
    Tweens::NewSequence()
        .Append(Tweens::Scale(body, Vector3{1.25f, 0.85f, 1}, 0.12f).SetEase(Ease::OutQuad))
        .Append(Tweens::Scale(body, 1.f, 0.25f).SetEase(Ease::OutBack))
        .SetTarget(body)
        .SetId(id);
    if (lid) Tweens::LocalRotateZ(lid, 28, 0.25f).SetEase(Ease::OutBack).SetTarget(lid).SetId(id);
  } else if (stateName == "ChestEntry") {
    // The body starts 700 above the local origin and lands on it, so that origin has to be its
    // resting place.
    body->setLocalPosition({0, 700, 0});
    body->setLocalScale({1, 1, 1});
    Tweens::LocalMove(body, {0, 0, 0}, 0.6f).SetEase(Ease::OutBack).SetId(id);
    if (lid) lid->setLocalEulerAngles({0, 0, 0});
  } else {
    platform::Debug::LogWarning("UIAnimator: no state '" + stateName + "' on " +
                                gameObject()->name());
    return;
  }
  state_ = stateName;
}

void RegisterEffectTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterRecord<AnimationCurve>(
      "AnimationCurve", [](auto& f) { f.Field("keys", &AnimationCurve::keys); });
  TypeRegistry::RegisterComponent<UIParticles>("UIParticles", [](auto& f) {
    f.Field("Rays", &UIParticles::Rays);
    f.Field("Count", &UIParticles::Count);
    f.Field("StartColor", &UIParticles::StartColor);
    f.Field("Colors", &UIParticles::Colors);
    f.Field("Scatter", &UIParticles::Scatter);
    f.Field("Size", &UIParticles::Size);
    f.Field("Radius", &UIParticles::Radius);
    f.Field("Lifetime", &UIParticles::Lifetime);
  });
  TypeRegistry::RegisterComponent<UIAnimator>("UIAnimator", [](auto& f) {
    f.Field("Body", &UIAnimator::Body);
    f.Field("Lid", &UIAnimator::Lid);
  });
}

}  // namespace game
