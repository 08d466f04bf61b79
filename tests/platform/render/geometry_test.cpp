/*
 * Checks the outline and triangulation helpers by measurable properties such as area, winding,
 * distance and bounds, and not by exact vertex lists. The helpers may therefore choose other
 * triangles or starting points without breaking these tests. Nothing is drawn and the tests share
 * no state.
 */
#include "platform/render/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;

namespace {

// Taking the absolute area of each triangle makes its winding irrelevant and lets overlapping
// triangles add up instead of cancelling out.
float TrianglesArea(const std::vector<Vector2>& loop, const std::vector<int>& tris) {
  float a = 0;
  for (size_t i = 0; i + 2 < tris.size(); i += 3) {
    Vector2 p = loop[tris[i]], q = loop[tris[i + 1]], r = loop[tris[i + 2]];
    a += std::fabs((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x)) * 0.5f;
  }
  return a;
}

}  // namespace

// Triangles that overlap or leave holes show up as an area different from the polygon's.
TEST(Geometry, TriangulationCoversConcavePolygonsExactlyInEitherWinding) {
  const std::vector<std::vector<Vector2>> shapes = {
      {{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}},                        // L
      {{0, 0}, {5, 0}, {5, 5}, {4, 5}, {4, 1}, {1, 1}, {1, 5}, {0, 5}},        // U
      {{0, 3}, {1, 1}, {3, 0}, {1, -1}, {0, -3}, {-1, -1}, {-3, 0}, {-1, 1}},  // star
  };
  for (auto shape : shapes) {
    for (int pass = 0; pass < 2; ++pass) {
      // Reversing the points keeps the shape but turns a counter-clockwise loop into a clockwise
      // one.
      if (pass == 1) std::reverse(shape.begin(), shape.end());
      auto tris = TriangulatePolygon(shape);
      // A simple polygon with n corners splits into n - 2 triangles: the L has 6 corners, so 4
      // triangles and 12 indices.
      EXPECT_EQ(tris.size(), 3 * (shape.size() - 2));
      // SignedArea2 is twice the area, signed by winding. The L measures 16 - 4 = 12, so it gives
      // 24 or -24.
      EXPECT_NEAR(TrianglesArea(shape, tris), std::fabs(SignedArea2(shape)) * 0.5f, 1e-3f);
    }
  }
  // Two points enclose nothing, and the result is an empty list.
  EXPECT_TRUE(TriangulatePolygon({{0, 0}, {1, 1}}).empty());
}

TEST(Geometry, OutlinesAreCounterClockwiseAndStayOnTheirRadii) {
  auto circle = CircleOutline({1, 2}, 3, 3, 40);
  ASSERT_EQ(circle.size(), 40u);
  EXPECT_GT(SignedArea2(circle), 0);
  for (Vector2 p : circle) EXPECT_NEAR((p - Vector2{1, 2}).magnitude(), 3.f, 1e-4f);

  auto gear = GearOutline(10, 1.f, 1.5f, 3);
  EXPECT_EQ(gear.size(), 10u * 2 * 3);
  EXPECT_GT(SignedArea2(gear), 0);
  for (Vector2 p : gear) {
    float r = p.magnitude();
    EXPECT_TRUE(std::fabs(r - 1.f) < 1e-4f || std::fabs(r - 1.5f) < 1e-4f) << r;
  }
  // The hole has one point for each gear point at the same angle, so index i can pair the two
  // loops.
  auto hole = CircleAtAnglesOf(gear, 0.5f);
  for (size_t i = 0; i < gear.size(); ++i) {
    EXPECT_NEAR(hole[i].magnitude(), 0.5f, 1e-4f);
    EXPECT_NEAR(std::atan2(hole[i].y, hole[i].x), std::atan2(gear[i].y, gear[i].x), 1e-4f);
  }
}

TEST(Geometry, RoundedRectClampsTheRadiusAndKeepsItsBounds) {
  // The short side is 2, so a radius of 5 has to shrink to 1. Four corners of 6 points make the
  // 24.
  Rect r{-1, -2, 2, 4};
  auto loop = RoundedRectOutline(r, 5.f, 6);  // radius more than half the short side
  EXPECT_EQ(loop.size(), 24u);
  EXPECT_GT(SignedArea2(loop), 0);
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (Vector2 p : loop) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  EXPECT_NEAR(minX, -1, 1e-4f);
  EXPECT_NEAR(maxX, 1, 1e-4f);
  EXPECT_NEAR(minY, -2, 1e-4f);
  EXPECT_NEAR(maxY, 2, 1e-4f);
  // A radius of zero leaves one point per corner, not six on the same spot.
  EXPECT_EQ(RoundedRectOutline(r, 0, 6).size(), 4u);
}
