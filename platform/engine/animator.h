#pragma once
// A pose player driven by named float parameters, the way an animation state machine with one
// blend-tree clip is: each track keys one local property of a transform over a normalised clip
// time, and the clip time is whatever value the authored time parameter holds. Code sets the
// parameter (by name or by its hashed id); the poses are applied at once, so physics and picking
// in the same step see them.
//
//   "Animator": {"timeParameter": "_animTime",
//                "tracks": [{"target": {"ref": "left"}, "property": "LocalPosition",
//                            "keys": [{"time": 0, "value": [0, 0, 0]},
//                                     {"time": 1, "value": [-0.4, 0, 0]}]}]}
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace platform {

enum class AnimatedProperty {
  LocalPosition = 0,
  LocalEulerAngles = 1,
  LocalScale = 2,
};

struct AnimationKey {
  float time = 0;
  Vector3 value;
};

// Keys in rising time; between keys the value is interpolated linearly, outside them held.
struct AnimationTrack {
  Handle<Transform> target;
  AnimatedProperty property = AnimatedProperty::LocalPosition;
  std::vector<AnimationKey> keys;

  // Value at `time`; false without keys.
  bool Sample(float time, Vector3& out) const;
};

class Animator : public Component {
 public:
  // The parameter whose value is the clip time; empty: the clip stays at time 0.
  std::string timeParameter;
  std::vector<AnimationTrack> tracks;

  // Stable id of a parameter name (the same name gives the same id in every run).
  static int StringToHash(std::string_view name);

  void SetFloat(int id, float value);
  void SetFloat(std::string_view name, float value) { SetFloat(StringToHash(name), value); }
  // 0 for a parameter never set.
  float GetFloat(int id) const;
  float GetFloat(std::string_view name) const { return GetFloat(StringToHash(name)); }

  // Poses every track at the clip time.
  void Evaluate(float time);

  void Start() override;

 private:
  std::map<int, float> floats_;
};

// Registers the animator, its tracks and keys for templates. Idempotent.
void RegisterAnimationTypes();

}  // namespace platform
