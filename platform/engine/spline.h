#pragma once
// Spline paths and an object that travels along one.
//
// SplinePath holds control points (in the path object's local space by default) and measures
// itself with an arc-length table, so fractions are fractions of length: GetPoint(0.5) is half way
// along, whatever the spacing of the points. SplineFollower moves its own transform (or hands the
// point to a mover, e.g. a kinematic body's MovePosition) along a path at a speed in world units
// per second. Put the follower on another object than a local-space path it follows, or it drags
// the path along.
#include <functional>
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace platform {

enum class SplineType {
  CatmullRom,  // smooth, through every point
  Linear,      // straight segments
};

class SplinePath : public Component {
 public:
  const std::vector<Vector3>& points() const { return points_; }
  void SetPoints(std::vector<Vector3> points);
  // True: points are relative to this object's transform (they move and scale with it).
  bool localSpace() const { return localSpace_; }
  void setLocalSpace(bool local);
  // A closed path runs from the last point back to the first.
  bool closed() const { return closed_; }
  void setClosed(bool closed);
  SplineType type() const { return type_; }
  void setType(SplineType type);

  // World length.
  float length() const;
  // World point at `fraction` of the length (clamped to [0, 1]).
  Vector3 GetPoint(float fraction) const;
  // Unit world direction of travel at `fraction`; zero for a path without length.
  Vector3 GetTangent(float fraction) const;
  float FractionAtDistance(float distance) const;

 private:
  void Invalidate() { builtVersion_ = kNeverBuilt; }
  void Rebuild() const;
  int SegmentCount() const;
  Vector3 ControlPoint(int i) const;  // world, with open ends extended
  Vector3 Evaluate(float u) const;    // u in [0, segments]
  Vector3 Derivative(float u) const;
  float ParamAtFraction(float fraction) const;

  static constexpr uint64_t kNeverBuilt = ~uint64_t{0};
  std::vector<Vector3> points_;
  bool localSpace_ = true;
  bool closed_ = false;
  SplineType type_ = SplineType::CatmullRom;

  mutable uint64_t builtVersion_ = kNeverBuilt;
  mutable std::vector<Vector3> world_;
  mutable std::vector<float> table_;  // cumulative length at u = i / samples per segment
  mutable int samplesPerSegment_ = 1;
};

enum class SplineDirection { Forward, Backward };

// What happens at an end of the path.
enum class SplineWrapMode {
  Clamp,     // stop there (until the direction changes)
  Loop,      // go on from the other end
  PingPong,  // turn round (the direction flips)
};

enum class SplineEnd { Beginning, End };

class SplineFollower : public Component {
 public:
  Handle<SplinePath> path() const { return path_; }
  void setPath(SplinePath* path) { path_ = path; }

  float speed() const { return speed_; }
  // Never negative: a negative speed becomes 0. Direction is set with setDirection.
  void setSpeed(float unitsPerSecond);
  // Clear: the follower stays where it is.
  bool follow() const { return follow_; }
  void setFollow(bool follow) { follow_ = follow; }
  SplineDirection direction() const { return direction_; }
  void setDirection(SplineDirection d) { direction_ = d; }
  SplineWrapMode wrapMode() const { return wrapMode_; }
  void setWrapMode(SplineWrapMode m) { wrapMode_ = m; }
  // Where Start puts the follower, as a fraction of the path (unless SetPercent came first).
  float startPosition() const { return startPosition_; }
  void setStartPosition(float fraction) { startPosition_ = Mathf::Clamp01(fraction); }
  // Move in FixedUpdate (with the fixed step) instead of Update: for followers that drive a body.
  bool updateInFixed() const { return updateInFixed_; }
  void setUpdateInFixed(bool fixed) { updateInFixed_ = fixed; }
  // Receives each new world point instead of the transform (e.g. a kinematic body's move).
  void setMover(std::function<void(Vector3)> mover) { mover_ = std::move(mover); }

  // Current fraction of the path.
  double percent() const { return percent_; }
  // Puts the follower at `fraction` (clamped to [0, 1]) now.
  void SetPercent(double fraction);
  // Travels `seconds` worth of speed; Update/FixedUpdate call it with the frame's delta.
  void Advance(float seconds);

  // Raised each time the follower reaches or passes an end (after it has been moved).
  Event<SplineEnd>& endReached() { return endReached_; }

  void Start() override;
  void Update() override;
  void FixedUpdate() override;

 private:
  void Apply();

  Handle<SplinePath> path_;
  float speed_ = 1.f;
  bool follow_ = true;
  SplineDirection direction_ = SplineDirection::Forward;
  SplineWrapMode wrapMode_ = SplineWrapMode::Clamp;
  float startPosition_ = 0.f;
  bool updateInFixed_ = false;
  bool percentSet_ = false;
  double percent_ = 0.0;
  std::function<void(Vector3)> mover_;
  Event<SplineEnd> endReached_;
};

}  // namespace platform
