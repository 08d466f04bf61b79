/*
 * Eases values over time in the engine's Tweens phase. A factory builds a core and Register hands
 * it to the current engine's manager, which advances the live top-level cores on each update; a
 * sequence core drives its children itself, by absolute time. A core starts on its first advance
 * after the delay, renders its position within a pass, then fires callbacks. Killing sets flags,
 * and the sweep after the update drops dead cores and releases their functions, so callbacks may
 * kill or create tweens while the list is walked.
 */
#include "platform/engine/tween.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace platform {

// Times at or beyond either end give exactly 0 or 1, so a finished tween lands on its end value
// without rounding error.
float EaseValue(Ease ease, float t) {
  if (t <= 0.f) return 0.f;
  if (t >= 1.f) return 1.f;
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return t * (2.f - t);
    case Ease::InCubic:
      return t * t * t;
    case Ease::OutCubic: {
      float u = t - 1.f;
      return u * u * u + 1.f;
    }
    // Rises above 1 before settling: t = 0.5 gives about 1.088. Interpolation of eased values must
    // therefore not clamp.
    case Ease::OutBack: {
      constexpr float s = 1.70158f;
      float u = t - 1.f;
      return u * u * ((s + 1.f) * u + s) + 1.f;
    }
  }
  return t;
}

namespace detail {

namespace {
// Frame deltas that should sum to an end land a hair short of it in float.
constexpr float kEndEpsilon = 1e-5f;
// Bounds how many pass boundaries one sequence render plays through; beyond it the remaining
// passes are skipped.
constexpr int kMaxPassWalk = 100;
}  // namespace

void LogTweenMisuse(const char* what) {
  Debug::LogWarning(std::string("Tween: ") + what);
}

Quaternion TweenLerp(Quaternion a, Quaternion b, float t) {
  return Quaternion::SlerpUnclamped(a, b, t);
}

// ---- Manager

class TweenManager {
 public:
  explicit TweenManager(Engine& engine) : engine_(engine) {}
  // Handles can outlive the manager, so each core forgets it before being killed. Functions of
  // nested tweens are left to their sequence, whose ReleaseFunctions walks its items.
  ~TweenManager() {
    for (auto& c : active_) {
      c->manager = nullptr;
      c->Kill();
    }
    for (auto& c : active_)
      if (!c->inSequence) c->ReleaseFunctions();
    active_.clear();
  }

  void Add(std::shared_ptr<TweenCore> c) {
    c->manager = this;
    active_.push_back(std::move(c));
  }

  void MarkDirty() { dirty_ = true; }

  void Update() {
    Engine::Clock& clk = engine_.clock();
    const float dt = clk.deltaTime, udt = clk.unscaledDeltaTime;
    // Tweens added by callbacks during the loop lie beyond n and get their first advance in the
    // next update.
    size_t n = active_.size();
    for (size_t i = 0; i < n; ++i) {
      TweenCore* c = active_[i].get();  // the vector may grow; elements are erased only below
      if (c->killed || c->inSequence) continue;
      c->Advance(c->unscaled ? udt : dt);
    }
    Sweep();
  }

  // Counts the live top-level tweens that match and kills or completes them. Nothing is erased
  // here, so a callback may call this while Update is walking the same vector. Nested tweens are
  // passed over because they end with their sequence.
  template <class Pred>
  int KillWhere(Pred&& pred, bool complete) {
    int count = 0;
    size_t n = active_.size();
    for (size_t i = 0; i < n; ++i) {
      TweenCore* c = active_[i].get();
      if (c->killed || c->inSequence || !pred(*c)) continue;
      ++count;
      if (complete)
        c->RequestComplete();
      else
        c->Kill();
    }
    return count;
  }

  template <class Pred>
  bool AnyWhere(Pred&& pred) const {
    for (auto& c : active_)
      if (!c->killed && !c->inSequence && pred(*c)) return true;
    return false;
  }

  // Paused tweens count too, and a sequence counts as one whatever it holds.
  int CountLive() const {
    int n = 0;
    for (auto& c : active_)
      if (!c->killed && !c->inSequence) ++n;
    return n;
  }

 private:
  // Only here, outside every callback, are dead tweens dropped and their functions released.
  void Sweep() {
    if (!dirty_) return;
    // Cleared before erasing, so a Kill made by a destructor of some captured object marks the
    // list for another sweep.
    dirty_ = false;
    std::erase_if(active_, [](const std::shared_ptr<TweenCore>& c) {
      if (c->inSequence) return true;  // the sequence owns it now
      if (!c->killed) return false;
      c->manager = nullptr;
      c->ReleaseFunctions();
      return true;
    });
  }

  Engine& engine_;
  std::vector<std::shared_ptr<TweenCore>> active_;
  bool dirty_ = false;
};

namespace {
// The weak pointer keeps this registry from holding a manager alive after its engine has gone.
struct ManagerEntry {
  Engine* engine;
  std::weak_ptr<TweenManager> manager;
};
std::vector<ManagerEntry>& Managers() {
  static std::vector<ManagerEntry> v;
  return v;
}

// Looks up without creating, so queries and kills leave an engine without tweens as it is. An
// entry whose manager has expired fails lock() and the search goes on, so a new engine at a reused
// address doesn't pick up the old one.
TweenManager* ManagerOrNull() {
  Engine* e = Engine::CurrentOrNull();
  if (!e) return nullptr;
  for (auto& m : Managers())
    if (m.engine == e)
      if (auto p = m.manager.lock()) return p.get();
  return nullptr;
}

// Reuses the current engine's manager or makes one and registers it as a system, pruning expired
// entries on the way. Returns null when no engine is current.
TweenManager* ManagerCreate() {
  if (TweenManager* m = ManagerOrNull()) return m;
  Engine* e = Engine::CurrentOrNull();
  if (!e) return nullptr;
  auto& all = Managers();
  std::erase_if(all, [](const ManagerEntry& x) { return x.manager.expired(); });
  auto owned = std::make_shared<TweenManager>(*e);
  all.push_back({e, owned});
  // Owned by the engine's system list: the manager goes with its engine.
  e->AddSystem(EnginePhase::Tweens, [owned] { owned->Update(); });
  return owned.get();
}
}  // namespace

// ---- Core

void TweenCore::Kill() {
  // A second call does nothing. The functions are kept for now, because Kill may be running inside
  // one of them.
  if (killed) return;
  killed = true;
  playing = false;
  KillChildren();
  if (manager) manager->MarkDirty();
}

// Dropping the callbacks also breaks the reference cycle made when one of them captures a handle
// to its own tween.
void TweenCore::ReleaseFunctions() {
  onStart = nullptr;
  onUpdate = nullptr;
  onComplete = nullptr;
}

// Returns false once the tween is dead, which tells the caller to stop. A dead target kills the
// tween instead of running the callback. An exception is logged and the tween goes on, whereas a
// throwing getter or setter kills it.
bool TweenCore::Fire(std::function<void()>& fn, const char* what) {
  if (killed) return false;
  if (!TargetAlive()) {
    Kill();
    return false;
  }
  if (fn) {
    // Moved out while it runs, so the callback may replace itself.
    std::function<void()> f = std::move(fn);
    // A moved-from std::function has an unspecified state, so it is emptied here to make the test
    // after the call reliable.
    fn = nullptr;
    try {
      f();
    } catch (const std::exception& e) {
      Debug::LogException(std::string("tween ") + what + " callback threw: " + e.what());
    } catch (...) {
      Debug::LogException(std::string("tween ") + what + " callback threw");
    }
    // Puts the callback back for later calls, unless it installed a replacement while running.
    if (!fn) fn = std::move(f);
  }
  return !killed;
}

bool TweenCore::SafeStartup() {
  if (!TargetAlive()) {
    Kill();
    return false;
  }
  try {
    Startup();
    return true;
  } catch (const std::exception& e) {
    Debug::LogException(std::string("tween getter threw; tween killed: ") + e.what());
  } catch (...) {
    Debug::LogException("tween getter threw; tween killed");
  }
  Kill();
  return false;
}

// False also when the setter itself killed this tween, so callers must return without touching it
// further.
bool TweenCore::SafeRender(float passPos, int passIndex) {
  if (!TargetAlive()) {  // a callback may just have destroyed it
    Kill();
    return false;
  }
  try {
    Render(passPos, passIndex);
    return !killed;
  } catch (const std::exception& e) {
    Debug::LogException(std::string("tween setter threw; tween killed: ") + e.what());
  } catch (...) {
    Debug::LogException("tween setter threw; tween killed");
  }
  Kill();
  return false;
}

// On odd yoyo passes the fraction runs backwards: duration 2, passPos 0.5 and pass 1 give 0.25,
// turned into 0.75. A zero duration counts as the end of the pass.
float TweenCore::PassFraction(float passPos, int passIndex) const {
  float t = duration > 0 ? std::clamp(passPos / duration, 0.f, 1.f) : 1.f;
  if (loopType == LoopType::Yoyo && (passIndex & 1)) t = 1.f - t;
  return t;
}

void TweenCore::Render(float passPos, int passIndex) {
  // The direction is reversed before easing, so a yoyo's way back retraces the same curve.
  ApplyEased(EaseValue(ease, PassFraction(passPos, passIndex)));
}

void TweenCore::Begin() {
  // Set before user code runs, so a sequence already refuses additions made from its own OnStart.
  started = true;
  if (SafeStartup()) Fire(onStart, "OnStart");
}

// One frame of a top-level tween: use up the delay, start if needed, move position and pass,
// render, call OnUpdate, then complete. Each step that can run user code is followed by a check
// that the tween is still alive.
void TweenCore::Advance(float dt) {
  if (killed || !playing) return;
  if (!TargetAlive()) {
    Kill();
    return;
  }
  ++busy;
  // Lowers busy on each way out. While it is above zero, RequestComplete leaves a flag instead of
  // rendering inside a render.
  struct Done {
    int& b;
    ~Done() { --b; }
  } done{busy};

  if (!delayDone) {
    delayElapsed += dt;
    if (delayElapsed + kEndEpsilon < delay) return;
    // Time beyond the delay goes to the tween itself: delay 0.5, elapsed 0.48 and a frame of 0.04
    // leave 0.02.
    dt = std::max(0.f, delayElapsed - delay);
    delayDone = true;
  }
  if (!started) {
    Begin();
    if (killed) return;
  }
  bool finish = false;
  if (duration <= 0) {
    // Without a duration there are no passes to step through: a finite tween ends in this frame on
    // its last pass, and an endless one renders each frame.
    finish = loops >= 0;
    if (finish) pass = std::max(loops - 1, 0);
    position = 0;
  } else {
    position += dt;
    int guard = 0;
    // Carries the overshoot into the next pass: with duration 1, position 1.2 becomes 0.2 with
    // pass one higher. The last pass is pinned to its end instead. The max below is needed because
    // the epsilon lets a pass end slightly early, which would leave a negative position.
    while (position >= duration - kEndEpsilon) {
      if (loops >= 0 && pass + 1 >= loops) {
        position = duration;
        finish = true;
        break;
      }
      position = std::max(0.f, position - duration);
      ++pass;
      if (++guard > 10000) {  // a huge step over a tiny pass: skip the rest
        position = std::fmod(position, duration);
        break;
      }
    }
  }
  if (!SafeRender(position, pass)) return;
  if (!Fire(onUpdate, "OnUpdate")) return;
  // A setter or callback asked for completion during this frame; it is carried out now that they
  // have returned.
  if (completeRequested) {
    CompleteNow();
    return;
  }
  if (finish) {
    // Set before the callback so that the callback already sees it. Kill comes last because Fire
    // runs nothing on a killed tween.
    completed = true;
    Fire(onComplete, "OnComplete");
    Kill();
  }
}

void TweenCore::RequestComplete() {
  if (killed) return;
  if (inSequence) {
    LogTweenMisuse("a tween inside a sequence completes with its sequence");
    return;
  }
  if (busy > 0) {
    completeRequested = true;
    return;
  }
  // Held up during completion, so a callback that asks for completion again sets the flag instead
  // of recursing.
  ++busy;
  CompleteNow();
  --busy;
}

// Jumps to the end of the last pass, skipping the delay and the passes between, but still starts
// the tween if it hasn't begun. An endless tween ends with its current pass. A yoyo with 4 loops
// ends on pass 3, an odd one, and so on its start value.
void TweenCore::CompleteNow() {
  if (killed) return;
  completeRequested = false;
  if (!TargetAlive()) {
    Kill();
    return;
  }
  delayDone = true;
  if (!started) {
    Begin();
    if (killed) return;
  }
  int finalPass = loops < 0 ? pass : std::max(loops - 1, 0);
  pass = finalPass;
  position = duration;
  if (!SafeRender(duration, finalPass)) return;
  if (!Fire(onUpdate, "OnUpdate")) return;
  completed = true;
  Fire(onComplete, "OnComplete");
  Kill();
}

// Places a child at an absolute time since its own start, so a sequence can move it forwards or
// backwards. Unlike Advance it doesn't kill the child at its end, since a looping sequence will
// need it again.
void TweenCore::GotoNested(float local) {
  if (killed) return;
  if (!TargetAlive()) {
    Kill();
    return;
  }
  // A child held at one of its ends gets the same time each frame; this spares it repeated setter
  // and OnUpdate calls.
  if (started && local == lastLocal) return;
  ++busy;
  struct Done {
    int& b;
    ~Done() { --b; }
  } done{busy};
  if (!started) {
    Begin();
    if (killed) return;
  }
  const float full = FullDuration();
  const bool atEnd = local >= full - kEndEpsilon;
  int p;
  float pos;
  if (duration <= 0) {
    p = std::max(loops - 1, 0);
    pos = 0;
  } else if (atEnd) {
    p = std::max(loops - 1, 0);
    pos = duration;
  } else {
    // With duration 2 and 3 loops, local 4.5 gives p = 2 and pos = 0.5.
    p = std::clamp(static_cast<int>(std::floor(local / duration)), 0, std::max(loops - 1, 0));
    pos = std::clamp(local - static_cast<float>(p) * duration, 0.f, duration);
  }
  pass = p;
  position = pos;
  lastLocal = local;
  if (!SafeRender(pos, p)) return;
  if (!Fire(onUpdate, "OnUpdate")) return;
  // OnComplete fires once on arrival. Moving back before the end clears the flag, so it fires
  // again on the sequence's next pass.
  if (atEnd && !completed) {
    completed = true;
    Fire(onComplete, "OnComplete");
  } else if (!atEnd) {
    completed = false;
  }
}

// ---- Sequence core

class SequenceCore final : public TweenCore {
 public:
  // Holds either a tween or a callback. For a tween, at already includes its delay and full is its
  // length when it was added.
  struct Item {
    float at = 0;
    float full = 0;
    std::shared_ptr<TweenCore> tween;
    std::function<void()> callback;
  };

  // A sequence's ease warps the time of its whole timeline, so it starts out linear and the
  // children keep their own pace.
  SequenceCore() { ease = Ease::Linear; }

  bool IsSequence() const override { return true; }

  // Refusing changes after the start also keeps items from reallocating while RenderTo holds
  // references into it.
  bool CanBuild(const char* what) const {
    if (killed || started) {
      LogTweenMisuse((std::string(what) + " on a sequence that already started or ended").c_str());
      return false;
    }
    return true;
  }

  void Add(float at, const std::shared_ptr<TweenCore>& t) {
    if (!CanBuild("adding a tween")) return;
    if (!t) return;
    if (t.get() == this || t->started || t->killed || t->inSequence) {
      LogTweenMisuse("only a fresh tween can join a sequence; ignored");
      return;
    }
    // The sequence needs a finite length, so an endless child plays once.
    if (t->loops < 0) t->loops = 1;
    at = std::max(0.f, at);
    // Recorded before the delay is added, so a later Join lines up with the insertion point and
    // not with the delayed start.
    lastInsert = at;
    // The delay becomes part of the start time: at 2 with delay 0.5 gives 2.5, and a 1 s tween
    // then makes the sequence at least 3.5 long.
    at += t->delay;
    t->delay = 0;
    t->delayDone = true;
    // The manager skips the child from now on and drops it at its next sweep; the item's shared
    // pointer keeps it alive.
    t->inSequence = true;
    if (t->manager) t->manager->MarkDirty();
    Item item{at, t->FullDuration(), t, nullptr};
    duration = std::max(duration, at + item.full);
    Insert(std::move(item));
  }

  void AddCallback(float at, std::function<void()> fn) {
    if (!CanBuild("adding a callback")) return;
    at = std::max(0.f, at);
    lastInsert = at;
    duration = std::max(duration, at);
    Insert(Item{at, 0, nullptr, std::move(fn)});
  }

  void AddInterval(float seconds) {
    if (!CanBuild("AppendInterval")) return;
    // A Join after an interval starts together with it: at duration 2, an interval of 1 puts Join
    // at 2 and Append at 3.
    lastInsert = duration;
    duration += std::max(0.f, seconds);
  }

  void Prepend(float seconds) {
    if (!CanBuild("PrependInterval")) return;
    seconds = std::max(0.f, seconds);
    // Shifting each item by the same amount keeps the list sorted.
    for (auto& it : items) it.at += seconds;
    duration += seconds;
    lastInsert = 0;
  }

  void ReleaseFunctions() override {
    TweenCore::ReleaseFunctions();
    for (auto& it : items) {
      it.callback = nullptr;
      if (it.tween) it.tween->ReleaseFunctions();
    }
    items.clear();
  }

  float lastInsert = 0;

 protected:
  void KillChildren() override {
    for (auto& it : items)
      if (it.tween) it.tween->Kill();
  }

  // Plays from the last rendered pass to the requested one. In Restart mode, going from pass 0 to
  // 0.2 in pass 1 of a 1 s linear sequence renders 1, rewinds silently to 0, then renders 0.2.
  // Yoyo needs no rewind, as each pass begins where the one before ended.
  void Render(float passPos, int passIndex) override {
    int walked = 0;
    // Finish every pass we leave, so callbacks and children see each boundary.
    while (lastPass_ < passIndex && !killed) {
      RenderTo(PassEndPos(lastPass_), true);
      if (killed) return;
      ++lastPass_;
      if (loopType == LoopType::Restart) Jump(0.f);
      if (++walked > kMaxPassWalk) lastPass_ = passIndex;
    }
    // The pass number can fall when this sequence is nested in another that moves back; the same
    // walk then runs in reverse.
    while (lastPass_ > passIndex && !killed) {
      RenderTo(PassStartPos(lastPass_), true);
      if (killed) return;
      --lastPass_;
      if (loopType == LoopType::Restart) Jump(duration);
      if (++walked > kMaxPassWalk) lastPass_ = passIndex;
    }
    if (killed) return;
    float pos =
        std::clamp(EaseValue(ease, PassFraction(passPos, passIndex)) * duration, 0.f, duration);
    RenderTo(pos, true);
  }

 private:
  void Insert(Item item) {
    // upper_bound places the item after those with the same time, so they run in the order they
    // were added.
    auto it = std::upper_bound(items.begin(), items.end(), item.at,
                               [](float at, const Item& x) { return at < x.at; });
    items.insert(it, std::move(item));
  }

  float PassEndPos(int p) const { return loopType == LoopType::Yoyo && (p & 1) ? 0.f : duration; }
  float PassStartPos(int p) const { return loopType == LoopType::Yoyo && (p & 1) ? duration : 0.f; }

  // A restart: children go to `pos` in the order that leaves the earliest one's value, without
  // the sequence's callbacks.
  void Jump(float pos) {
    RenderTo(pos, false);
    // Must follow RenderTo, which clears the flag. It makes callbacks at time 0 due again in the
    // new pass.
    fresh_ = pos <= 0.f;
  }

  // Moves the timeline from the previous position. Forwards, callbacks in (from, to] fire, plus
  // those at from when the pass is fresh; backwards, those in [to, from). Going from 1 to 2 fires
  // a callback at 2 but not the one at 1, which has had its turn.
  void RenderTo(float to, bool callbacks) {
    const float from = prevPos_;
    const bool fresh = fresh_;
    prevPos_ = to;
    fresh_ = false;
    if (to >= from) {
      for (size_t i = 0; i < items.size() && !killed; ++i) {
        Item& it = items[i];
        if (!it.tween) {
          bool hit = (it.at > from || (fresh && it.at >= from)) && it.at <= to;
          if (hit && callbacks) Fire(it.callback, "sequence");
          continue;
        }
        TweenCore* t = it.tween.get();
        // A child whose time hasn't come stays unstarted, so its start value is read after earlier
        // children have written theirs.
        if (t->killed || (to < it.at && !t->started)) continue;
        t->GotoNested(std::clamp(to - it.at, 0.f, it.full));
      }
    } else {
      // Runs in reverse so that, where children share a property, the earliest one writes last.
      for (size_t i = items.size(); i-- > 0 && !killed;) {
        Item& it = items[i];
        if (!it.tween) {
          bool hit = it.at < from && it.at >= to;
          if (hit && callbacks) Fire(it.callback, "sequence");
          continue;
        }
        TweenCore* t = it.tween.get();
        if (t->killed || !t->started) continue;
        t->GotoNested(std::clamp(to - it.at, 0.f, it.full));
      }
    }
  }

  std::vector<Item> items;
  float prevPos_ = 0;
  bool fresh_ = true;  // nothing rendered in this pass yet: callbacks at its start still due
  int lastPass_ = 0;
};

}  // namespace detail

using detail::SequenceCore;
using detail::TweenCore;

// ---- Sequence handle

namespace {
// Null for an empty handle or a plain tween, which turns the builder calls below into no-ops.
SequenceCore* AsSequence(const std::shared_ptr<TweenCore>& c) {
  return c && c->IsSequence() ? static_cast<SequenceCore*>(c.get()) : nullptr;
}
}  // namespace

Sequence& Sequence::Append(const Tween& t) {
  if (auto* s = AsSequence(core_)) s->Add(s->duration, t.core_);
  return *this;
}
Sequence& Sequence::Join(const Tween& t) {
  // Starts with the latest addition: after appending A of 1 s and then B, a joined C starts at 1,
  // like B.
  if (auto* s = AsSequence(core_)) s->Add(s->lastInsert, t.core_);
  return *this;
}
Sequence& Sequence::Insert(float atSeconds, const Tween& t) {
  if (auto* s = AsSequence(core_)) s->Add(atSeconds, t.core_);
  return *this;
}
Sequence& Sequence::AppendInterval(float seconds) {
  if (auto* s = AsSequence(core_)) s->AddInterval(seconds);
  return *this;
}
Sequence& Sequence::PrependInterval(float seconds) {
  if (auto* s = AsSequence(core_)) s->Prepend(seconds);
  return *this;
}
Sequence& Sequence::AppendCallback(std::function<void()> fn) {
  if (auto* s = AsSequence(core_)) s->AddCallback(s->duration, std::move(fn));
  return *this;
}
Sequence& Sequence::InsertCallback(float atSeconds, std::function<void()> fn) {
  if (auto* s = AsSequence(core_)) s->AddCallback(atSeconds, std::move(fn));
  return *this;
}

// ---- Tweens

Tween Tweens::Register(std::shared_ptr<TweenCore> core) {
  // Without an engine the caller still gets a handle, to a killed core. Its functions are released
  // here because no sweep will reach it.
  detail::TweenManager* m = detail::ManagerCreate();
  if (!m) {
    Debug::LogError("Tweens: no engine is running; tween not started");
    core->Kill();
    core->ReleaseFunctions();
    return Tween(std::move(core));
  }
  m->Add(core);
  return Tween(std::move(core));
}

namespace {
Tween MissingTransform(const char* what) {
  Debug::LogError(std::string("Tweens::") + what + ": no transform");
  return Tween();
}

// Euler z, with the difference fixed when the tween starts.
class RotateZTween final : public TweenCore {
 public:
  RotateZTween(Transform* t, float z, bool local, bool shortest)
      : t_(t), zEnd_(z), local_(local), shortest_(shortest) {}

 protected:
  void Startup() override {
    Vector3 e = local_ ? t_->localEulerAngles() : t_->eulerAngles();
    base_ = e;
    // Plain subtraction keeps the full turn: from 350 to 10 it gives -340.
    delta_ = shortest_ ? Mathf::DeltaAngle(e.z, zEnd_) : zEnd_ - e.z;
  }
  void ApplyEased(float k) override {
    // x and y are written back from the start values, so changes made to them elsewhere during the
    // tween are overwritten.
    Vector3 e{base_.x, base_.y, base_.z + delta_ * k};
    if (local_)
      t_->setLocalEulerAngles(e);
    else
      t_->setEulerAngles(e);
  }

 private:
  Transform* t_;  // guarded by the target check
  float zEnd_;
  bool local_, shortest_;
  Vector3 base_;
  float delta_ = 0;
};
}  // namespace

Tween Tweens::Move(Transform* t, Vector3 end, float duration) {
  if (!t) return MissingTransform("Move");
  // The lambdas hold a raw pointer. SetTarget ties the tween to the transform, so the target check
  // ends it before they would use a destroyed one, and KillTarget can find it.
  return To<Vector3>([t] { return t->position(); }, [t](Vector3 v) { t->setPosition(v); }, end,
                     duration)
      .SetTarget(t);
}

Tween Tweens::LocalMove(Transform* t, Vector3 end, float duration) {
  if (!t) return MissingTransform("LocalMove");
  return To<Vector3>([t] { return t->localPosition(); }, [t](Vector3 v) { t->setLocalPosition(v); },
                     end, duration)
      .SetTarget(t);
}

Tween Tweens::Scale(Transform* t, Vector3 end, float duration) {
  if (!t) return MissingTransform("Scale");
  return To<Vector3>([t] { return t->localScale(); }, [t](Vector3 v) { t->setLocalScale(v); }, end,
                     duration)
      .SetTarget(t);
}

Tween Tweens::Scale(Transform* t, float end, float duration) {
  return Scale(t, Vector3{end, end, end}, duration);
}

// The end is an orientation, so whole turns are lost: 360 degrees about an axis ends where 0 does.
// RotateZ with shortest off keeps them.
Tween Tweens::Rotate(Transform* t, Vector3 eulerEnd, float duration) {
  return RotateQuaternion(t, Quaternion::Euler(eulerEnd), duration);
}

Tween Tweens::LocalRotate(Transform* t, Vector3 eulerEnd, float duration) {
  return LocalRotateQuaternion(t, Quaternion::Euler(eulerEnd), duration);
}

Tween Tweens::RotateQuaternion(Transform* t, Quaternion end, float duration) {
  if (!t) return MissingTransform("Rotate");
  return To<Quaternion>([t] { return t->rotation(); }, [t](Quaternion q) { t->setRotation(q); },
                        end.normalized(), duration)
      .SetTarget(t);
}

Tween Tweens::LocalRotateQuaternion(Transform* t, Quaternion end, float duration) {
  if (!t) return MissingTransform("LocalRotate");
  return To<Quaternion>([t] { return t->localRotation(); },
                        [t](Quaternion q) { t->setLocalRotation(q); }, end.normalized(), duration)
      .SetTarget(t);
}

Tween Tweens::RotateZ(Transform* t, float zEnd, float duration, bool shortest) {
  if (!t) return MissingTransform("RotateZ");
  auto c = std::make_shared<RotateZTween>(t, zEnd, false, shortest);
  c->duration = std::max(0.f, duration);
  return Register(std::move(c)).SetTarget(t);
}

Tween Tweens::LocalRotateZ(Transform* t, float zEnd, float duration, bool shortest) {
  if (!t) return MissingTransform("LocalRotateZ");
  auto c = std::make_shared<RotateZTween>(t, zEnd, true, shortest);
  c->duration = std::max(0.f, duration);
  return Register(std::move(c)).SetTarget(t);
}

Sequence Tweens::NewSequence() {
  auto c = std::make_shared<SequenceCore>();
  // Registered while still empty, so fill it before the next Tweens update; once it has started,
  // additions are refused.
  Tween t = Register(c);
  return Sequence(std::move(t.core_));
}

// The wait is the tween's duration and fn its OnComplete. Killing it with complete set therefore
// runs fn at once, and a plain kill drops the call.
Tween Tweens::DelayedCall(float seconds, std::function<void()> fn, bool unscaled) {
  auto c = std::make_shared<TweenCore>();
  c->duration = std::max(0.f, seconds);
  c->ease = Ease::Linear;
  c->unscaled = unscaled;
  c->onComplete = std::move(fn);
  return Register(std::move(c));
}

int Tweens::Kill(std::string_view id, bool complete) {
  auto* m = detail::ManagerOrNull();
  return m ? m->KillWhere([id](const TweenCore& c) { return c.id == id; }, complete) : 0;
}

int Tweens::KillTarget(const Object* target, bool complete) {
  auto* m = detail::ManagerOrNull();
  // A null target matches nothing, so tweens without a target aren't caught by it.
  if (!m || !target) return 0;
  return m->KillWhere([target](const TweenCore& c) { return c.target == target; }, complete);
}

int Tweens::KillAll(bool complete) {
  auto* m = detail::ManagerOrNull();
  return m ? m->KillWhere([](const TweenCore&) { return true; }, complete) : 0;
}

bool Tweens::IsTweening(std::string_view id) {
  auto* m = detail::ManagerOrNull();
  return m && m->AnyWhere([id](const TweenCore& c) { return c.id == id; });
}

bool Tweens::IsTweeningTarget(const Object* target) {
  auto* m = detail::ManagerOrNull();
  return m && target && m->AnyWhere([target](const TweenCore& c) { return c.target == target; });
}

int Tweens::ActiveCount() {
  auto* m = detail::ManagerOrNull();
  return m ? m->CountLive() : 0;
}

}  // namespace platform
