#pragma once
// Tweens: values driven towards an end value over time, run in the engine's Tweens phase (after
// Update and the routines, before LateUpdate).
//
//   Tweens::LocalMove(holder, {0, 150, 0}, 0.5f).SetEase(Ease::OutBack).SetId("Reward");
//   Tweens::NewSequence()
//       .Append(Tweens::Scale(t, 1.2f, 0.4f).SetEase(Ease::OutCubic))
//       .Append(Tweens::Scale(t, 1.f, 0.4f).SetEase(Ease::InCubic))
//       .SetLoops(-1)
//       .SetId("RewardedButton");
//   Tweens::Kill("RewardedButton");
//
// A tween captures its start value when it starts (after its delay), so tweens queued in a
// sequence start from wherever the previous ones left the value. A tween advances in the frame it
// was created in when created before the Tweens phase, otherwise from the next frame. Tweens use
// Ease::OutQuad unless told otherwise; sequences and delayed calls run linearly.
//
// A tween with a target (the transform for the transform helpers, or SetTarget) is killed without
// any further callback once its target is destroyed. Callbacks that throw are logged and the tween
// goes on; a getter or setter that throws kills its tween (logged). Killing or completing any tween
// from inside a callback is safe; completing a tween from its own callbacks takes effect when the
// current step of that tween returns.
//
// Tween and Sequence are handles: copies refer to the same tween, and a handle kept after its
// tween ended is inert (IsActive() false; every operation does nothing, callbacks given to it are
// dropped). A killed tween releases its functions at the next Tweens phase, so a callback may hold
// a handle to its own tween.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace platform {

enum class Ease { Linear, InQuad, OutQuad, InCubic, OutCubic, OutBack };
// The eased fraction for `t` in [0, 1]; 0 maps to 0 and 1 to 1 (OutBack overshoots in between).
float EaseValue(Ease ease, float t);

enum class LoopType {
  Restart,  // each loop plays from the start again
  Yoyo,     // every second loop plays backwards
};

class Tween;
class Sequence;
class Tweens;

namespace detail {

class TweenManager;

// The shared state behind Tween handles. Internal to the tween module.
class TweenCore {
 public:
  TweenCore() = default;
  virtual ~TweenCore() = default;
  TweenCore(const TweenCore&) = delete;
  TweenCore& operator=(const TweenCore&) = delete;

  // Options.
  float duration = 0;
  float delay = 0;
  int loops = 1;  // -1: forever
  LoopType loopType = LoopType::Restart;
  Ease ease = Ease::OutQuad;
  bool unscaled = false;
  std::string id;
  std::shared_ptr<ObjectLife> targetLife;
  const Object* target = nullptr;
  std::function<void()> onStart, onUpdate, onComplete;

  // State.
  bool killed = false;
  bool playing = true;
  bool started = false;
  bool completed = false;
  bool delayDone = false;
  bool inSequence = false;
  bool completeRequested = false;
  float delayElapsed = 0;
  float position = 0;  // within the current pass
  int pass = 0;        // loops done
  float lastLocal = -1;
  int busy = 0;
  TweenManager* manager = nullptr;

  bool TargetAlive() const { return !targetLife || targetLife->object != nullptr; }
  // Seconds for all loops; negative when looping forever.
  float FullDuration() const { return loops < 0 ? -1.f : duration * static_cast<float>(loops); }

  // A top-level tween's frame step.
  void Advance(float dt);
  // Puts a tween held by a sequence at `local` seconds of its own timeline.
  void GotoNested(float local);
  // Public control: deferred while the tween is inside its own step.
  void RequestComplete();
  void Kill();
  virtual void ReleaseFunctions();
  virtual bool IsSequence() const { return false; }

 protected:
  friend class TweenManager;
  void CompleteNow();
  // Renders one pass position; values of tweens, children of sequences.
  virtual void Render(float passPos, int passIndex);
  virtual void Startup() {}
  virtual void ApplyEased(float /*eased*/) {}
  virtual void KillChildren() {}
  float PassFraction(float passPos, int passIndex) const;
  bool SafeStartup();
  bool SafeRender(float passPos, int passIndex);
  // Runs a callback guarded; false if the tween is dead afterwards.
  bool Fire(std::function<void()>& fn, const char* what);
  void Begin();
};

inline float TweenLerp(float a, float b, float t) {
  return a + (b - a) * t;
}
inline Vector2 TweenLerp(Vector2 a, Vector2 b, float t) {
  return a + (b - a) * t;
}
inline Vector3 TweenLerp(Vector3 a, Vector3 b, float t) {
  return a + (b - a) * t;
}
inline Color TweenLerp(Color a, Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}
// Shortest way; `t` outside [0, 1] extrapolates (OutBack).
Quaternion TweenLerp(Quaternion a, Quaternion b, float t);

template <class T>
class ValueTween final : public TweenCore {
 public:
  ValueTween(std::function<T()> getter, std::function<void(T)> setter, T end)
      : getter_(std::move(getter)), setter_(std::move(setter)), end_(end) {}
  void ReleaseFunctions() override {
    TweenCore::ReleaseFunctions();
    getter_ = nullptr;
    setter_ = nullptr;
  }

 protected:
  void Startup() override {
    if (getter_) start_ = getter_();
  }
  void ApplyEased(float e) override {
    if (setter_) setter_(TweenLerp(start_, end_, e));
  }

 private:
  std::function<T()> getter_;
  std::function<void(T)> setter_;
  T start_{};
  T end_;
};

void LogTweenMisuse(const char* what);

// Options and control shared by Tween and Sequence; setters return the handle for chaining.
template <class Self>
class TweenApi {
 public:
  Self& SetEase(Ease e) {
    if (auto* c = core()) c->ease = e;
    return self();
  }
  // Seconds before the tween starts (and captures its start value).
  Self& SetDelay(float seconds) {
    if (auto* c = core(); c && !c->started && !c->inSequence) c->delay = std::max(0.f, seconds);
    return self();
  }
  // `loops` passes in all; -1 repeats forever (inside a sequence that becomes one pass).
  Self& SetLoops(int loops, LoopType type = LoopType::Restart) {
    if (auto* c = core()) {
      if (c->inSequence) {
        LogTweenMisuse("SetLoops on a tween already in a sequence");
      } else {
        c->loops = loops < 0 ? -1 : std::max(1, loops);
        c->loopType = type;
      }
    }
    return self();
  }
  Self& SetId(std::string id) {
    if (auto* c = core()) c->id = std::move(id);
    return self();
  }
  // True: runs on real time, also while the time scale is 0.
  Self& SetUpdate(bool unscaled) {
    if (auto* c = core()) c->unscaled = unscaled;
    return self();
  }
  // The tween dies quietly with `target`.
  Self& SetTarget(Object* target) {
    if (auto* c = core()) {
      c->target = target;
      c->targetLife = target ? target->life() : nullptr;
    }
    return self();
  }
  Self& OnStart(std::function<void()> fn) {
    if (auto* c = core(); c && !c->killed) c->onStart = std::move(fn);
    return self();
  }
  Self& OnUpdate(std::function<void()> fn) {
    if (auto* c = core(); c && !c->killed) c->onUpdate = std::move(fn);
    return self();
  }
  Self& OnComplete(std::function<void()> fn) {
    if (auto* c = core(); c && !c->killed) c->onComplete = std::move(fn);
    return self();
  }

  // With `complete`, jumps to the end first (end value, OnComplete). A looping-forever tween ends
  // at the end of its current pass.
  void Kill(bool complete = false) const {
    if (auto* c = core()) {
      if (complete)
        c->RequestComplete();
      else
        c->Kill();
    }
  }
  void Complete() const {
    if (auto* c = core()) c->RequestComplete();
  }
  void Pause() const {
    if (auto* c = core()) c->playing = false;
  }
  void Play() const {
    if (auto* c = core()) c->playing = true;
  }

  bool empty() const { return core() == nullptr; }
  // Not killed and not completed yet (also while paused or waiting for its delay).
  bool IsActive() const {
    auto* c = core();
    return c && !c->killed;
  }
  bool IsPlaying() const {
    auto* c = core();
    return c && !c->killed && c->playing;
  }
  bool IsComplete() const {
    auto* c = core();
    return c && c->completed;
  }
  // Seconds of one pass, or of all passes (negative when looping forever).
  float Duration(bool includeLoops = true) const {
    auto* c = core();
    return !c ? 0.f : includeLoops ? c->FullDuration() : c->duration;
  }
  const std::string& id() const {
    static const std::string kNone;
    auto* c = core();
    return c ? c->id : kNone;
  }

 protected:
  TweenCore* core() const { return static_cast<const Self*>(this)->core_.get(); }

 private:
  Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace detail

class Tween : public detail::TweenApi<Tween> {
 public:
  Tween() = default;
  explicit Tween(std::shared_ptr<detail::TweenCore> core) : core_(std::move(core)) {}

 private:
  friend class detail::TweenApi<Tween>;
  friend class Sequence;
  friend class Tweens;
  std::shared_ptr<detail::TweenCore> core_;
};

// A timeline of tweens and callbacks, itself a tween (ease, loops, id, callbacks...). Build it
// before it starts (its first Tweens phase); a tween added to it must not have started yet and then
// belongs to it (a delay given to the tween shifts its place).
class Sequence : public detail::TweenApi<Sequence> {
 public:
  Sequence() = default;

  // At the end of the timeline.
  Sequence& Append(const Tween& t);
  // At the start time of the last thing added (tween, callback or interval).
  Sequence& Join(const Tween& t);
  Sequence& Insert(float atSeconds, const Tween& t);
  Sequence& AppendInterval(float seconds);
  // Shifts everything already added by `seconds`.
  Sequence& PrependInterval(float seconds);
  Sequence& AppendCallback(std::function<void()> fn);
  Sequence& InsertCallback(float atSeconds, std::function<void()> fn);

  operator Tween() const { return Tween(core_); }  // NOLINT: a sequence nests like a tween

 private:
  friend class detail::TweenApi<Sequence>;
  friend class Tweens;
  explicit Sequence(std::shared_ptr<detail::TweenCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::TweenCore> core_;
};

// Creating, finding and killing tweens of the current engine. The tween manager is created with the
// first tween and dies with its engine (its tweens are then killed without callbacks).
class Tweens {
 public:
  // Any value with a getter and a setter: float, Vector2, Vector3, Color, Quaternion.
  template <class T>
  static Tween To(std::type_identity_t<std::function<T()>> getter,
                  std::type_identity_t<std::function<void(T)>> setter, T end, float duration) {
    auto c = std::make_shared<detail::ValueTween<T>>(std::move(getter), std::move(setter), end);
    c->duration = std::max(0.f, duration);
    return Register(std::move(c));
  }

  // Transform helpers; each targets the transform.
  static Tween Move(Transform* t, Vector3 end, float duration);       // world position
  static Tween LocalMove(Transform* t, Vector3 end, float duration);  // local position
  static Tween Scale(Transform* t, Vector3 end, float duration);      // local scale
  static Tween Scale(Transform* t, float end, float duration);
  // Shortest way to the rotation given by Euler angles (degrees).
  static Tween Rotate(Transform* t, Vector3 eulerEnd, float duration);  // world
  static Tween LocalRotate(Transform* t, Vector3 eulerEnd, float duration);
  static Tween RotateQuaternion(Transform* t, Quaternion end, float duration);
  static Tween LocalRotateQuaternion(Transform* t, Quaternion end, float duration);
  // About z only, keeping x and y; `shortest` false turns the literal difference (may exceed 360).
  static Tween RotateZ(Transform* t, float zEnd, float duration, bool shortest = true);
  static Tween LocalRotateZ(Transform* t, float zEnd, float duration, bool shortest = true);

  static Sequence NewSequence();
  // Calls `fn` after `seconds` (real time when `unscaled`). Kill it to cancel.
  static Tween DelayedCall(float seconds, std::function<void()> fn, bool unscaled = false);

  // Kill every top-level tween with this id / target; returns how many.
  static int Kill(std::string_view id, bool complete = false);
  static int KillTarget(const Object* target, bool complete = false);
  static int KillAll(bool complete = false);
  static bool IsTweening(std::string_view id);
  static bool IsTweeningTarget(const Object* target);
  // Live top-level tweens (sequences count once).
  static int ActiveCount();

 private:
  static Tween Register(std::shared_ptr<detail::TweenCore> core);
};

}  // namespace platform
