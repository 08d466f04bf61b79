#pragma once
// Small display pieces the level-end screens are built from: an easing curve read from templates,
// a particle burst drawn with UI images, and a named-state animation player for chests and
// buttons. They are deliberately simple: flat shapes and transform tweens, nothing that needs a
// texture.
#include <string>
#include <vector>

#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/engine/tween.h"

namespace game {

// Maps 0..1 to 0..1. Keys (time, value) are joined by smooth steps; with no keys the curve is an
// ease-in-out.
struct AnimationCurve {
  std::vector<platform::Vector2> keys;
  float Evaluate(float t) const;
};

// UI particles. Rays: slowly turning light rays behind a reward (one emit = one sun of `Count`
// rays, alive until cleared). Burst: `Count` dots thrown outwards that fade within `Lifetime`.
class UIParticles : public platform::Component {
 public:
  bool Rays = false;
  int Count = 14;
  platform::Color StartColor{1, 0.9f, 0.45f, 0.9f};
  // Burst dots take these colours in turn (confetti); empty: all StartColor.
  std::vector<platform::Color> Colors;
  // Burst dots land at varied distances (40 % to 100 % of Radius) and sizes instead of on a ring.
  bool Scatter = false;
  float Size = 26;     // dot diameter, or ray width
  float Radius = 260;  // how far dots fly, or ray length
  float Lifetime = 0.8f;

  void Play();
  void Emit(int count);
  // Removes every particle at once.
  void Clear();
  bool isPlaying() const;
  int aliveCount() const;
  void OnDestroy() override;

 private:
  void EmitSun();
  void EmitDot(float angleDeg);
  std::vector<platform::Handle<platform::GameObject>> alive_;
  size_t next_ = 0;
};

// Plays named states as transform tweens on `Body` (its own transform when unset), so the
// object's root stays free for the code that moves it. Known states: "RewardChestAnim" (idle
// breathing), "RewardChestOpen" and "Open" (pop and lid up), "ChestEntry" (drop in). Playing a
// state replaces the running one; an unknown name is logged and ignored.
class UIAnimator : public platform::Component {
 public:
  platform::Handle<platform::Transform> Body;
  platform::Handle<platform::Transform> Lid;

  void Play(const std::string& stateName);
  const std::string& state() const { return state_; }
  void Stop();
  void OnDestroy() override;

 private:
  std::string TweenId() const;
  std::string state_;
};

// Registers the effects' records and components with the type registry. Idempotent.
void RegisterEffectTypes();

}  // namespace game
