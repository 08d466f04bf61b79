/*
 * Computes outline points from angles and cuts point loops into triangles by ear clipping. A loop
 * does not repeat its first point; the last one joins back to it. TriangulatePolygon takes the
 * winding from SignedArea2 and tests corners with Cross and InTriangle. CircleSegmentsForRadius
 * gives a point count suited to a radius in pixels.
 */
#include "platform/render/geometry.h"

#include <cmath>

namespace platform {

namespace {
constexpr float kTwoPi = 6.283185307179586f;

// Twice the signed area of triangle o, a, b, positive for a left turn: (0,0), (1,0), (0,1) gives
// 1.
float Cross(Vector2 o, Vector2 a, Vector2 b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool InTriangle(Vector2 p, Vector2 a, Vector2 b, Vector2 c) {
  // Counter-clockwise triangle; points on an edge count as inside so touching ears are refused.
  return Cross(a, b, p) >= 0 && Cross(b, c, p) >= 0 && Cross(c, a, p) >= 0;
}
}  // namespace

float SignedArea2(const std::vector<Vector2>& loop) {
  float a = 0;
  for (size_t i = 0, n = loop.size(); i < n; ++i) {
    // The modulo closes the loop from last point to first. A counter-clockwise unit square sums to
    // 2, an empty loop to 0.
    Vector2 p = loop[i], q = loop[(i + 1) % n];
    a += p.x * q.y - q.x * p.y;
  }
  return a;
}

std::vector<Vector2> CircleOutline(Vector2 c, float rx, float ry, int segments) {
  segments = std::max(segments, 3);
  std::vector<Vector2> pts;
  pts.reserve(segments);
  for (int i = 0; i < segments; ++i) {
    // The angle stops one step short of a full turn, so the first point is not repeated: 4
    // segments give 0, 90, 180 and 270 degrees.
    float a = kTwoPi * static_cast<float>(i) / static_cast<float>(segments);
    pts.push_back({c.x + rx * std::cos(a), c.y + ry * std::sin(a)});
  }
  return pts;
}

std::vector<Vector2> RoundedRectOutline(Rect r, float radius, int segmentsPerCorner) {
  // A 4 by 2 rectangle limits the radius to 1. The absolute values keep the upper bound from going
  // negative, which std::clamp does not allow.
  float rad = std::clamp(radius, 0.f, 0.5f * std::min(std::fabs(r.width), std::fabs(r.height)));
  float x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
  if (rad <= 0 || segmentsPerCorner <= 0) return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  // The step below divides by k - 1, so an arc needs two points.
  int k = std::max(segmentsPerCorner, 2);
  std::vector<Vector2> pts;
  pts.reserve(4 * k);
  // Corner centres in counter-clockwise order, each arc covering a quarter turn.
  const Vector2 centres[4] = {
      {x1 - rad, y0 + rad}, {x1 - rad, y1 - rad}, {x0 + rad, y1 - rad}, {x0 + rad, y0 + rad}};
  for (int c = 0; c < 4; ++c) {
    // The first arc runs from -90 to 0 degrees. Both ends are included, and the straight sides
    // arise between one arc's end and the next one's start.
    float start = kTwoPi * 0.25f * static_cast<float>(c) - kTwoPi * 0.25f;
    for (int i = 0; i < k; ++i) {
      float a = start + kTwoPi * 0.25f * static_cast<float>(i) / static_cast<float>(k - 1);
      pts.push_back({centres[c].x + rad * std::cos(a), centres[c].y + rad * std::sin(a)});
    }
  }
  return pts;
}

std::vector<Vector2> GearOutline(int teeth, float rootRadius, float tipRadius, int arcSegments) {
  teeth = std::max(teeth, 3);
  arcSegments = std::max(arcSegments, 2);
  float period = kTwoPi / static_cast<float>(teeth);
  std::vector<Vector2> pts;
  pts.reserve(static_cast<size_t>(teeth) * 2 * arcSegments);
  auto arc = [&](float from, float to, float radius) {
    for (int i = 0; i < arcSegments; ++i) {
      float a = from + (to - from) * static_cast<float>(i) / static_cast<float>(arcSegments - 1);
      pts.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
  };
  for (int t = 0; t < teeth; ++t) {
    float c = period * static_cast<float>(t);
    // Tip over 36 % of the period, flanks of 10 % each, root over the remaining 44 %.
    arc(c - 0.18f * period, c + 0.18f * period, tipRadius);
    arc(c + 0.28f * period, c + 0.72f * period, rootRadius);
  }
  return pts;
}

std::vector<Vector2> CircleAtAnglesOf(const std::vector<Vector2>& loop, float radius) {
  std::vector<Vector2> out;
  out.reserve(loop.size());
  for (Vector2 p : loop) {
    // Point i keeps the angle of loop[i], so equal indices pair up: (3, 3) with radius 1 gives
    // (0.707, 0.707).
    float a = std::atan2(p.y, p.x);
    out.push_back({radius * std::cos(a), radius * std::sin(a)});
  }
  return out;
}

std::vector<int> TriangulatePolygon(const std::vector<Vector2>& loop) {
  int n = static_cast<int>(loop.size());
  std::vector<int> tris;
  if (n < 3) return tris;
  std::vector<int> idx(n);
  bool ccw = SignedArea2(loop) >= 0;
  // idx lists the corners left, always counter-clockwise as the tests need; the values still index
  // the caller's loop.
  for (int i = 0; i < n; ++i) idx[i] = ccw ? i : n - 1 - i;
  tris.reserve(static_cast<size_t>(n - 2) * 3);
  int guard = 0;
  // guard counts tested corners and bounds the work, at about 100 for 5 points.
  while (idx.size() > 3 && guard < 4 * n * n) {
    bool clipped = false;
    int m = static_cast<int>(idx.size());
    for (int i = 0; i < m; ++i) {
      ++guard;
      int ia = idx[(i + m - 1) % m], ib = idx[i], ic = idx[(i + 1) % m];
      Vector2 a = loop[ia], b = loop[ib], c = loop[ic];
      if (Cross(a, b, c) <= 1e-9f) continue;  // reflex or flat corner
      bool empty = true;
      for (int j = 0; j < m && empty; ++j) {
        int ij = idx[j];
        if (ij == ia || ij == ib || ij == ic) continue;
        // Another corner inside the ear means that cutting it would cover area outside the
        // polygon.
        if (InTriangle(loop[ij], a, b, c)) empty = false;
      }
      if (!empty) continue;
      tris.insert(tris.end(), {ia, ib, ic});
      idx.erase(idx.begin() + i);
      clipped = true;
      // The erase changed the neighbours and made m stale, so the scan starts over.
      break;
    }
    if (!clipped) break;
  }
  // Each ear removes one corner and both endings add size - 2 triangles, so n points always yield
  // n - 2.
  if (idx.size() == 3) {
    tris.insert(tris.end(), {idx[0], idx[1], idx[2]});
  } else if (idx.size() > 3) {
    // Self-intersecting or degenerate remainder: a fan keeps it visible.
    for (size_t i = 1; i + 1 < idx.size(); ++i)
      tris.insert(tris.end(), {idx[0], idx[i], idx[i + 1]});
  }
  return tris;
}

int CircleSegmentsForRadius(float radiusPixels) {
  // Written as a negation so that NaN also gets the minimum.
  if (!(radiusPixels > 0)) return 12;
  // A chord of length c strays c^2 / (8 r) from the circle; c = sqrt(2 r) keeps that at a
  // quarter pixel, which the soft edge hides. Every triangle costs, so no finer than that.
  float chord = std::sqrt(2.f * radiusPixels);
  // For radius 50 the chord is 10, and 314.16 / 10 rounds up to 32 points.
  int n = static_cast<int>(std::ceil(kTwoPi * radiusPixels / chord));
  return std::clamp(n, 12, 160);
}

}  // namespace platform
