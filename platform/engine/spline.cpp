/*
 * Measures a path by arc length and moves an object along it at constant speed. A path caches its
 * points in world space with a table of cumulative lengths; setters and, for local points,
 * transform changes make the cache stale, and the next length or fraction query rebuilds it. A
 * query turns a fraction of length into a curve parameter u, whose whole part picks the segment,
 * and evaluates there. The follower turns speed and time into a fraction step, applies the wrap
 * mode, moves, then raises end events.
 */
#include "platform/engine/spline.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/engine.h"

namespace platform {

namespace {
constexpr int kCurveSamples = 32;  // per segment; enough for lengths within a fraction of a percent
}

// ---- SplinePath

void SplinePath::SetPoints(std::vector<Vector3> points) {
  points_ = std::move(points);
  Invalidate();
}

void SplinePath::setLocalSpace(bool local) {
  localSpace_ = local;
  Invalidate();
}

void SplinePath::setClosed(bool closed) {
  closed_ = closed;
  Invalidate();
}

void SplinePath::setType(SplineType type) {
  type_ = type;
  Invalidate();
}

int SplinePath::SegmentCount() const {
  int n = static_cast<int>(world_.size());
  if (n < 2) return 0;
  return closed_ ? n : n - 1;
}

// Needs two or more points, which callers ensure through SegmentCount. The double modulo wraps
// negative indices: with n = 4, i = -1 gives 3. On an open path the missing neighbour is the next
// point mirrored through the end point, which gives the curve a slope there.
Vector3 SplinePath::ControlPoint(int i) const {
  int n = static_cast<int>(world_.size());
  if (closed_) return world_[((i % n) + n) % n];
  if (i < 0) return world_[0] * 2.f - world_[1];
  if (i >= n) return world_[n - 1] * 2.f - world_[n - 2];
  return world_[i];
}

// Evaluate and SegmentCount read world_ directly, so it is filled before they run, and neither
// calls back here. World-space points use version 0, so moving the transform doesn't rebuild them.
void SplinePath::Rebuild() const {
  // Local points follow the transform, so its version is part of the cache key.
  uint64_t version = localSpace_ && transform() ? transform()->version() : 0;
  if (builtVersion_ == version) return;
  builtVersion_ = version;
  world_.clear();
  world_.reserve(points_.size());
  for (const Vector3& p : points_)
    world_.push_back(localSpace_ && transform() ? transform()->TransformPoint(p) : p);
  samplesPerSegment_ = type_ == SplineType::Linear ? 1 : kCurveSamples;
  int segs = SegmentCount();
  // Entry 0 is there even without segments, so length() can read back(). Three curved segments
  // give 3 * 32 + 1 = 97 entries.
  table_.assign(1, 0.f);
  if (segs == 0) return;
  table_.reserve(static_cast<size_t>(segs * samplesPerSegment_) + 1);
  Vector3 prev = Evaluate(0.f);
  double total = 0;
  for (int i = 1; i <= segs * samplesPerSegment_; ++i) {
    Vector3 p = Evaluate(static_cast<float>(i) / static_cast<float>(samplesPerSegment_));
    total += Vector3::Distance(prev, p);
    table_.push_back(static_cast<float>(total));
    prev = p;
  }
}

Vector3 SplinePath::Evaluate(float u) const {
  int segs = SegmentCount();
  if (segs == 0)
    return world_.empty() ? (transform() ? transform()->position() : Vector3{}) : world_[0];
  // The clamp puts u = segs in the last segment: with 3 segments, u = 3 gives seg 2 and t = 1.
  int seg = std::clamp(static_cast<int>(std::floor(u)), 0, segs - 1);
  float t = std::clamp(u - static_cast<float>(seg), 0.f, 1.f);
  Vector3 p1 = ControlPoint(seg), p2 = ControlPoint(seg + 1);
  if (type_ == SplineType::Linear) return Vector3::LerpUnclamped(p1, p2, t);
  Vector3 p0 = ControlPoint(seg - 1), p3 = ControlPoint(seg + 2);
  float t2 = t * t, t3 = t2 * t;
  return (p1 * 2.f + (p2 - p0) * t + (p0 * 2.f - p1 * 5.f + p2 * 4.f - p3) * t2 +
          (p1 * 3.f - p0 - p2 * 3.f + p3) * t3) *
         0.5f;
}

Vector3 SplinePath::Derivative(float u) const {
  int segs = SegmentCount();
  if (segs == 0) return {};
  int seg = std::clamp(static_cast<int>(std::floor(u)), 0, segs - 1);
  float t = std::clamp(u - static_cast<float>(seg), 0.f, 1.f);
  Vector3 p1 = ControlPoint(seg), p2 = ControlPoint(seg + 1);
  if (type_ == SplineType::Linear) return p2 - p1;
  Vector3 p0 = ControlPoint(seg - 1), p3 = ControlPoint(seg + 2);
  Vector3 d = ((p2 - p0) + (p0 * 2.f - p1 * 5.f + p2 * 4.f - p3) * (2.f * t) +
               (p1 * 3.f - p0 - p2 * 3.f + p3) * (3.f * t * t)) *
              0.5f;
  // Coincident points give a zero derivative; fall back on the chord.
  return d.sqrMagnitude() > 1e-12f ? d : p2 - p1;
}

// Finds the last table entry not above the wanted length and interpolates towards the next. Linear
// segments of length 3 and 1 give the table 0, 3, 4; fraction 0.5 wants 2, so i = 0, k = 2/3 and u
// is about 0.67.
float SplinePath::ParamAtFraction(float fraction) const {
  Rebuild();
  int segs = SegmentCount();
  if (segs == 0) return 0.f;
  float total = table_.back();
  if (total <= 0.f) return Mathf::Clamp01(fraction) * static_cast<float>(segs);
  float d = Mathf::Clamp01(fraction) * total;
  auto it = std::upper_bound(table_.begin(), table_.end(), d);
  size_t i = it == table_.begin() ? 0 : static_cast<size_t>(it - table_.begin()) - 1;
  if (i + 1 >= table_.size()) return static_cast<float>(segs);
  float span = table_[i + 1] - table_[i];
  float k = span > 0 ? (d - table_[i]) / span : 0.f;
  return (static_cast<float>(i) + k) / static_cast<float>(samplesPerSegment_);
}

float SplinePath::length() const {
  Rebuild();
  return table_.back();
}

Vector3 SplinePath::GetPoint(float fraction) const {
  // This call comes first because it rebuilds the cache that Evaluate reads.
  float u = ParamAtFraction(fraction);
  return Evaluate(u);
}

Vector3 SplinePath::GetTangent(float fraction) const {
  float u = ParamAtFraction(fraction);
  return Derivative(u).normalized();
}

float SplinePath::FractionAtDistance(float distance) const {
  float total = length();
  return total > 0 ? Mathf::Clamp01(distance / total) : 0.f;
}

// ---- SplineFollower

void SplineFollower::setSpeed(float unitsPerSecond) {
  speed_ = std::isfinite(unitsPerSecond) ? std::max(0.f, unitsPerSecond) : 0.f;
}

void SplineFollower::SetPercent(double fraction) {
  percent_ = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
  percentSet_ = true;
  Apply();
}

void SplineFollower::Apply() {
  SplinePath* p = path_.Get();
  if (!p) return;
  Vector3 at = p->GetPoint(static_cast<float>(percent_));
  if (mover_)
    mover_(at);
  else if (transform())
    transform()->setPosition(at);
}

void SplineFollower::Advance(float seconds) {
  SplinePath* p = path_.Get();
  if (!follow_ || !p || speed_ <= 0.f || seconds <= 0.f) return;
  float len = p->length();
  if (len <= 0.f) return;
  // Speed 2 for 0.5 s on a path of length 10 gives a step of 0.1.
  const double step = static_cast<double>(speed_) * seconds / len;
  const double before = percent_;
  double next = before + (direction_ == SplineDirection::Forward ? step : -step);
  bool reachedEnd = false, reachedBeginning = false;
  switch (wrapMode_) {
    case SplineWrapMode::Clamp:
      if (next >= 1.0) {
        next = 1.0;
        // An end is reported on arrival, not again on each frame spent resting there.
        reachedEnd = before < 1.0;
      } else if (next <= 0.0) {
        next = 0.0;
        reachedBeginning = before > 0.0;
      }
      break;
    case SplineWrapMode::Loop:
      if (next >= 1.0) {
        // Keeps the overshoot: 1.2 becomes 0.2 and, in the branch below, -0.25 becomes 0.75. One
        // step raises one event however many laps it spans.
        next -= std::floor(next);
        reachedEnd = true;
      } else if (next < 0.0) {
        next -= std::floor(next);
        reachedBeginning = true;
      }
      break;
    case SplineWrapMode::PingPong:
      if (next >= 1.0) {
        // Reflects the overshoot: 1.3 becomes 0.7. A step long enough to cross the whole path back
        // stops at 0.
        next = std::max(0.0, 2.0 - next);
        direction_ = SplineDirection::Backward;
        reachedEnd = true;
      } else if (next <= 0.0 && direction_ == SplineDirection::Backward) {
        next = std::min(1.0, -next);
        direction_ = SplineDirection::Forward;
        reachedBeginning = true;
      }
      break;
  }
  percent_ = std::clamp(next, 0.0, 1.0);
  Apply();
  if (reachedEnd) endReached_.Invoke(SplineEnd::End);
  if (reachedBeginning) endReached_.Invoke(SplineEnd::Beginning);
}

void SplineFollower::Start() {
  if (!percentSet_) percent_ = startPosition_;
  Apply();
}

void SplineFollower::Update() {
  if (!updateInFixed_) Advance(Time::deltaTime());
}

void SplineFollower::FixedUpdate() {
  if (updateInFixed_) Advance(Time::deltaTime());
}

}  // namespace platform
