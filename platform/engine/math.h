/*
 * Supplies plain value types for points, rotations, colours and rectangles, with scalar helpers
 * beside them. Short arithmetic is inline and the longer routines are defined out of line.
 * Rotations usually start as degrees in Euler or AngleAxis, are combined with the quaternion
 * product, and are then applied to a Vector3 by the other operator*. Nothing here holds shared
 * state, and operations return new values except for the compound assignments, which change their
 * left side.
 */
#pragma once
// Small vector, quaternion and colour types shared by every layer. Angles are degrees unless a
// name says otherwise.
#include <algorithm>
#include <cmath>

namespace platform {

inline constexpr float kDeg2Rad = 0.017453292519943295f;
inline constexpr float kRad2Deg = 57.29577951308232f;

struct Vector2 {
  float x = 0, y = 0;
  constexpr Vector2() = default;
  constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}
  constexpr Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vector2 operator-() const { return {-x, -y}; }
  constexpr Vector2 operator*(float s) const { return {x * s, y * s}; }
  constexpr Vector2 operator/(float s) const { return {x / s, y / s}; }
  Vector2& operator+=(Vector2 o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  Vector2& operator-=(Vector2 o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  Vector2& operator*=(float s) {
    x *= s;
    y *= s;
    return *this;
  }
  // Exact comparison of the components with no tolerance; Mathf::Approximately is the tolerant
  // test for single floats.
  constexpr bool operator==(const Vector2&) const = default;
  float magnitude() const { return std::sqrt(x * x + y * y); }
  // Avoids the square root, which is enough for comparing lengths as long as the limit is squared
  // too.
  constexpr float sqrMagnitude() const { return x * x + y * y; }
  Vector2 normalized() const {
    float m = magnitude();
    // Vectors of length 1e-5 or less become zero, so callers may get a result that is not of unit
    // length.
    return m > 1e-5f ? Vector2{x / m, y / m} : Vector2{};
  }
  static constexpr float Dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
  static float Distance(Vector2 a, Vector2 b) { return (a - b).magnitude(); }
  static Vector2 Lerp(Vector2 a, Vector2 b, float t) {
    // Clamping t keeps the result between a and b: t = 1.5 gives b.
    return a + (b - a) * std::clamp(t, 0.f, 1.f);
  }
  static Vector2 ClampMagnitude(Vector2 v, float max) {
    float m = v.magnitude();
    // Shorter vectors pass unchanged; (6, 8) with max 5 is scaled by 5/10 to (3, 4). The m > 0
    // test keeps a zero vector from dividing by zero when max is negative.
    return m > max && m > 0 ? v * (max / m) : v;
  }
};
constexpr Vector2 operator*(float s, Vector2 v) {
  return v * s;
}

struct Vector3 {
  float x = 0, y = 0, z = 0;
  constexpr Vector3() = default;
  constexpr Vector3(float x_, float y_, float z_ = 0) : x(x_), y(y_), z(z_) {}
  // Together with the conversion below this lets 2D and 3D vectors be passed for each other. Going
  // to Vector2 drops z without notice, and coming back sets it to 0.
  constexpr Vector3(Vector2 v) : x(v.x), y(v.y), z(0) {}  // NOLINT: implicit like the engine's
  constexpr operator Vector2() const { return {x, y}; }   // NOLINT
  constexpr Vector3 operator+(Vector3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector3 operator-(Vector3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector3 operator-() const { return {-x, -y, -z}; }
  constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Vector3& operator+=(Vector3 o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  Vector3& operator-=(Vector3 o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  Vector3& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  constexpr bool operator==(const Vector3&) const = default;
  float magnitude() const { return std::sqrt(x * x + y * y + z * z); }
  constexpr float sqrMagnitude() const { return x * x + y * y + z * z; }
  Vector3 normalized() const {
    float m = magnitude();
    return m > 1e-5f ? Vector3{x / m, y / m, z / m} : Vector3{};
  }
  static constexpr float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  // The order of the arguments sets the sign: Cross(right, up) is forward, and Cross(up, right) is
  // its negative.
  static constexpr Vector3 Cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }
  static constexpr Vector3 Scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
  static float Distance(Vector3 a, Vector3 b) { return (a - b).magnitude(); }
  static Vector3 Lerp(Vector3 a, Vector3 b, float t) {
    return a + (b - a) * std::clamp(t, 0.f, 1.f);
  }
  // Here t may leave 0..1 and the result runs past the ends: from 0 to 10, t = 1.2 gives 12.
  static Vector3 LerpUnclamped(Vector3 a, Vector3 b, float t) { return a + (b - a) * t; }
  static constexpr Vector3 zero() { return {0, 0, 0}; }
  static constexpr Vector3 one() { return {1, 1, 1}; }
  static constexpr Vector3 forward() { return {0, 0, 1}; }
  static constexpr Vector3 up() { return {0, 1, 0}; }
  static constexpr Vector3 right() { return {1, 0, 0}; }
};
constexpr Vector3 operator*(float s, Vector3 v) {
  return v * s;
}

// A rotation as vector part x, y, z and scalar part w; the default is the identity. The
// four-number constructor does not normalise, so the caller must supply unit length or call
// normalized().
struct Quaternion {
  float x = 0, y = 0, z = 0, w = 1;
  constexpr Quaternion() = default;
  constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  static constexpr Quaternion identity() { return {}; }
  // Z, then X, then Y, as the engine convention for Euler angles in degrees.
  static Quaternion Euler(float ex, float ey, float ez);
  static Quaternion Euler(Vector3 e) { return Euler(e.x, e.y, e.z); }
  static Quaternion AngleAxis(float degrees, Vector3 axis);
  Vector3 eulerAngles() const;
  // The right-hand rotation is applied first, so (a * b) * v equals a * (b * v) for unit
  // quaternions. Swapping the operands generally gives a different rotation.
  Quaternion operator*(const Quaternion& o) const {
    return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
            w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z};
  }
  Vector3 operator*(Vector3 v) const;
  // This is the conjugate, which equals the inverse only at unit length; normalise first if the
  // quaternion may have drifted.
  Quaternion inverse() const { return {-x, -y, -z, w}; }
  Quaternion normalized() const;
  // Compares components, so q and -q differ here although they rotate alike. Angle() treats them
  // as the same.
  constexpr bool operator==(const Quaternion&) const = default;
  // Spherical interpolation along the shorter arc; `t` clamped to 0..1.
  static Quaternion Slerp(Quaternion a, Quaternion b, float t);
  // The same with `t` as given (overshooting easings go past either end).
  static Quaternion SlerpUnclamped(Quaternion a, Quaternion b, float t);
  static float Angle(Quaternion a, Quaternion b);
};

// Channels are nominally 0..1 and are not clamped on construction; the default is opaque white.
struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
  constexpr bool operator==(const Color&) const = default;
  // Blends alpha in the same way as the colour channels, without premultiplying.
  static Color Lerp(Color x, Color y, float t) {
    t = std::clamp(t, 0.f, 1.f);
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
            x.a + (y.a - x.a) * t};
  }
  // "#RRGGBB" or "#RRGGBBAA"; returns false and leaves out untouched on bad text.
  static bool FromHex(const char* text, Color& out);
};

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  // The low edges are inside and the high edges outside, so a point on the border of two adjoining
  // rectangles belongs to just one. With x = 0 and width = 10, 0 is in and 10 is out; a zero width
  // or height contains nothing.
  constexpr bool Contains(Vector2 p) const {
    return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
  }
  constexpr bool operator==(const Rect&) const = default;
};

namespace Mathf {
inline float Clamp01(float v) {
  return std::clamp(v, 0.f, 1.f);
}
inline float Lerp(float a, float b, float t) {
  return a + (b - a) * Clamp01(t);
}
// Gives where v lies between a and b as 0..1, also when a is the larger: (10, 0, 2.5) gives 0.75.
// Equal ends return 0 to avoid dividing by zero.
inline float InverseLerp(float a, float b, float v) {
  return a == b ? 0.f : Clamp01((v - a) / (b - a));
}
// The tolerance grows with the larger magnitude but never drops below 8e-6, so values near zero
// can still match. At 1000 it is about 0.001.
inline bool Approximately(float a, float b) {
  return std::fabs(b - a) < std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), 1e-6f * 8);
}
// Shortest signed difference between two angles in degrees, in (-180, 180].
float DeltaAngle(float current, float target);
// maxDelta is a distance per call and should not be negative, since a negative one steps away from
// the target.
float MoveTowards(float current, float target, float maxDelta);
}  // namespace Mathf

}  // namespace platform
