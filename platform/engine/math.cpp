/*
 * Holds the longer bodies behind the math types: building, blending and taking apart quaternions,
 * reading hex colours, and stepping angles and scalars. Euler and eulerAngles are a pair and must
 * keep the same axis order. Rotation formulas here expect unit quaternions, which is why Euler and
 * the slerps normalise what they return.
 */
#include "platform/engine/math.h"

#include <cstdio>
#include <cstring>

namespace platform {

Quaternion Quaternion::Euler(float ex, float ey, float ez) {
  // Rotation applied Z first, then X, then Y: q = qy * qx * qz.
  Quaternion qx = AngleAxis(ex, {1, 0, 0});
  Quaternion qy = AngleAxis(ey, {0, 1, 0});
  Quaternion qz = AngleAxis(ez, {0, 0, 1});
  return (qy * qx * qz).normalized();
}

Quaternion Quaternion::AngleAxis(float degrees, Vector3 axis) {
  Vector3 n = axis.normalized();
  // A quaternion stores half the angle: 90 degrees about up gives roughly (0, 0.707, 0, 0.707).
  // The axis may have any length but zero.
  float h = degrees * kDeg2Rad * 0.5f;
  float s = std::sin(h);
  return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

Quaternion Quaternion::normalized() const {
  float m = std::sqrt(x * x + y * y + z * z + w * w);
  // Too short to hold a direction, so the identity is returned instead of dividing by almost
  // nothing.
  if (m < 1e-9f) return {};
  return {x / m, y / m, z / m, w / m};
}

// Expands q * v * inverse(q) into two cross products; correct only for a unit quaternion. Turning
// forward by 90 degrees about up gives (1, 0, 0).
Vector3 Quaternion::operator*(Vector3 v) const {
  Vector3 u{x, y, z};
  Vector3 t = Vector3::Cross(u, v) * 2.f;
  return v + t * w + Vector3::Cross(u, t);
}

static float Wrap360(float a) {
  a = std::fmod(a, 360.f);
  // fmod keeps the sign of its input, so -30 stays -30 and becomes 330 here.
  if (a < 0) a += 360.f;
  return a;
}

Vector3 Quaternion::eulerAngles() const {
  // Inverse of Euler(): q = qy * qx * qz.
  float sinx = 2.f * (w * x - y * z);
  // Rounding can push the sine just past 1, where asin would return NaN.
  sinx = std::clamp(sinx, -1.f, 1.f);
  float ex = std::asin(sinx);
  float ey, ez;
  if (std::fabs(sinx) < 0.9999f) {
    ey = std::atan2(2.f * (w * y + x * z), 1.f - 2.f * (x * x + y * y));
    ez = std::atan2(2.f * (w * z + x * y), 1.f - 2.f * (x * x + z * z));
  } else {
    // Within about 0.8 degrees of straight up or down, Y and Z turn about the same line and cannot
    // be told apart. Z is set to 0 and Y carries both: Euler(90, 30, 10) reads back as about (90,
    // 20, 0).
    ey = std::atan2(-2.f * (x * z - w * y), 1.f - 2.f * (y * y + z * z));
    ez = 0;
  }
  return {Wrap360(ex * kRad2Deg), Wrap360(ey * kRad2Deg), Wrap360(ez * kRad2Deg)};
}

Quaternion Quaternion::Slerp(Quaternion a, Quaternion b, float t) {
  return SlerpUnclamped(a, b, std::clamp(t, 0.f, 1.f));
}

Quaternion Quaternion::SlerpUnclamped(Quaternion a, Quaternion b, float t) {
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  if (d < 0) {
    // q and -q are the same rotation; flipping one makes the blend take the shorter way.
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  // Nearly the same rotation: sin(th) is too small to divide by.
  if (d > 0.9995f) {
    return Quaternion{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                      a.w + (b.w - a.w) * t}
        .normalized();
  }
  float th = std::acos(std::min(d, 1.f));
  float s = std::sin(th);
  float wa = std::sin((1 - t) * th) / s, wb = std::sin(t * th) / s;
  return Quaternion{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb,
                    a.w * wa + b.w * wb}
      .normalized();
}

float Quaternion::Angle(Quaternion a, Quaternion b) {
  // The dot product is the cosine of half the angle, hence the doubling below. Its absolute value
  // treats q and -q as equal, so the result lies in 0..180.
  float d = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
  return 2.f * std::acos(std::min(d, 1.f)) * kRad2Deg;
}

bool Color::FromHex(const char* text, Color& out) {
  if (!text || text[0] != '#') return false;
  size_t n = std::strlen(text + 1);
  if (n != 6 && n != 8) return false;
  // Alpha starts at 255, so the six-digit form is opaque: "#FF8000" gives 255, 128, 0, 255 before
  // scaling.
  unsigned v[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < n / 2; ++i) {
    unsigned byte = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[1 + i * 2 + k];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return false;
      byte = byte * 16 + d;
    }
    v[i] = byte;
  }
  // Written only once every digit has parsed, which keeps out unchanged on failure.
  out = {v[0] / 255.f, v[1] / 255.f, v[2] / 255.f, v[3] / 255.f};
  return true;
}

namespace Mathf {
float DeltaAngle(float current, float target) {
  // From 350 to 10 the difference is -340, which becomes 20; from 10 to 350 it is 340, which
  // becomes -20.
  float d = std::fmod(target - current, 360.f);
  if (d > 180.f) d -= 360.f;
  if (d <= -180.f) d += 360.f;
  return d;
}
float MoveTowards(float current, float target, float maxDelta) {
  // Landing exactly on the target prevents overshoot: with a step of 3 towards 10, 2 becomes 5 and
  // 8 becomes 10.
  if (std::fabs(target - current) <= maxDelta) return target;
  return current + (target > current ? maxDelta : -maxDelta);
}
}  // namespace Mathf

}  // namespace platform
