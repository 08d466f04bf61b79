/*
 * Poses transforms from keyed tracks at a clip time. Setting the parameter named by timeParameter
 * evaluates the tracks at once, and Start applies the first pose from the value stored so far.
 * Parameters live in one map keyed by name hash, so setting by name and by id reach the same
 * entry.
 */
#include "platform/engine/animator.h"

#include "platform/engine/reflect.h"

namespace platform {

bool AnimationTrack::Sample(float time, Vector3& out) const {
  if (keys.empty()) return false;
  if (time <= keys.front().time) {
    out = keys.front().value;
    return true;
  }
  // Finds the first key at or after `time` and blends from the one before it: keys at 0 and 2
  // sampled at 0.5 give t = 0.25. Where two keys share a time, that exact time yields the earlier
  // key's value and anything later blends from the second.
  for (size_t i = 1; i < keys.size(); ++i) {
    const AnimationKey& b = keys[i];
    if (time > b.time) continue;
    const AnimationKey& a = keys[i - 1];
    const float span = b.time - a.time;
    // Two keys at one time make a step.
    const float t = span > 0 ? (time - a.time) / span : 1.f;
    out = a.value + (b.value - a.value) * t;
    return true;
  }
  out = keys.back().value;
  return true;
}

int Animator::StringToHash(std::string_view name) {
  // FNV-1a: stable across runs and builds, unlike std::hash.
  uint32_t h = 2166136261u;
  for (unsigned char c : name) {
    h ^= c;
    h *= 16777619u;
  }
  // Hashes above the int range come out negative, so an id's sign means nothing.
  return static_cast<int>(h);
}

void Animator::SetFloat(int id, float value) {
  floats_[id] = value;
  // The value is stored before posing; other parameters are just stored and move nothing.
  if (!timeParameter.empty() && id == StringToHash(timeParameter)) Evaluate(value);
}

float Animator::GetFloat(int id) const {
  auto it = floats_.find(id);
  return it == floats_.end() ? 0.f : it->second;
}

void Animator::Evaluate(float time) {
  for (const AnimationTrack& track : tracks) {
    Transform* target = track.target.Get();
    Vector3 v;
    // A track whose target is gone or that has no keys is skipped, leaving the rest of the pose to
    // apply.
    if (!target || !track.Sample(time, v)) continue;
    switch (track.property) {
      case AnimatedProperty::LocalPosition:
        target->setLocalPosition(v);
        break;
      case AnimatedProperty::LocalEulerAngles:
        target->setLocalEulerAngles(v);
        break;
      case AnimatedProperty::LocalScale:
        target->setLocalScale(v);
        break;
    }
  }
}

void Animator::Start() {
  Evaluate(timeParameter.empty() ? 0.f : GetFloat(timeParameter));
}

void RegisterAnimationTypes() {
  TypeRegistry::RegisterEnum<AnimatedProperty>(
      "AnimatedProperty", {{"LocalPosition", AnimatedProperty::LocalPosition},
                           {"LocalEulerAngles", AnimatedProperty::LocalEulerAngles},
                           {"LocalScale", AnimatedProperty::LocalScale}});
  TypeRegistry::RegisterRecord<AnimationKey>("AnimationKey", [](auto& f) {
    f.Field("time", &AnimationKey::time);
    f.Field("value", &AnimationKey::value);
  });
  TypeRegistry::RegisterRecord<AnimationTrack>("AnimationTrack", [](auto& f) {
    f.Field("target", &AnimationTrack::target);
    f.Field("property", &AnimationTrack::property);
    f.Field("keys", &AnimationTrack::keys);
  });
  TypeRegistry::RegisterComponent<Animator>("Animator", [](auto& f) {
    f.Field("timeParameter", &Animator::timeParameter);
    f.Field("tracks", &Animator::tracks);
  });
}

}  // namespace platform
