// Polygon colliders: convex pieces of at most eight vertices that cover the outline exactly.
#include <cmath>

#include "tests/platform/physics/physics_test_support.h"

using namespace platform;
using namespace physics_test;

namespace {

// Signed area by the shoelace sum: positive for counter-clockwise outlines, negative for clockwise
// ones. The unit square sums to 0 + 1 + 1 + 0 = 2, halved to 1.
float Area(const std::vector<Vector2>& p) {
  float a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    Vector2 u = p[i], v = p[(i + 1) % p.size()];
    a += u.x * v.y - u.y * v.x;
  }
  return 0.5f * a;
}

// Expects counter-clockwise order: a right turn at any corner fails, so a clockwise square does
// too. Collinear points pass, and the small margin absorbs rounding.
bool Convex(const std::vector<Vector2>& p) {
  for (size_t i = 0; i < p.size(); ++i) {
    Vector2 a = p[i], b = p[(i + 1) % p.size()], c = p[(i + 2) % p.size()];
    if ((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x) < -1e-6f) return false;
  }
  return true;
}

// Alternates outer and inner points, 180 / tips degrees apart, counter-clockwise from a tip on the
// +x axis. Six tips give 12 points at 30 degree steps.
std::vector<Vector2> Star(int tips, float outer, float inner) {
  std::vector<Vector2> p;
  for (int i = 0; i < 2 * tips; ++i) {
    float a = static_cast<float>(i) * kDeg2Rad * 180.f / static_cast<float>(tips);
    float r = i % 2 ? inner : outer;
    p.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return p;
}

std::vector<Vector2> Regular(int n, float r) {
  std::vector<Vector2> p;
  for (int i = 0; i < n; ++i) {
    float a = static_cast<float>(i) * 2.f * 3.14159265f / static_cast<float>(n);
    p.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return p;
}

TEST(PolygonDecomposition, PiecesAreConvexSmallAndCoverTheOutline) {
  struct Case {
    const char* name;
    std::vector<Vector2> outline;
    // An upper bound, not an exact count. The 12-gon needs two pieces because of the limit of
    // eight vertices: one cut shares two points, so 12 + 2 = 14 splits into 7 + 7.
    size_t maxPieces;
  };
  std::vector<Vector2> clockwiseL = {{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}};
  std::vector<Vector2> u = {{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  const Case cases[] = {
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1},
      {"clockwise L", clockwiseL, 2},
      {"U", u, 4},
      {"12-gon", Regular(12, 1), 2},
      {"star", Star(6, 1.f, 0.4f), 12},
      {"collinear points", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Vector2>> pieces;
    EXPECT_TRUE(DecomposePolygon(c.outline, 8, pieces));
    // Stops here, since an empty result would skip the checks in the loop below.
    ASSERT_FALSE(pieces.empty());
    EXPECT_LE(pieces.size(), c.maxPieces);
    float total = 0;
    for (auto& piece : pieces) {
      EXPECT_LE(piece.size(), 8u);
      EXPECT_GE(piece.size(), 3u);
      EXPECT_TRUE(Convex(piece));
      EXPECT_GT(Area(piece), 0.f);  // counter-clockwise
      total += Area(piece);
    }
    // A gap would make the sum too small and an overlap too large. The outline's area needs fabs
    // because the clockwise L comes out as -3.
    EXPECT_NEAR(total, std::fabs(Area(c.outline)), 1e-4f);
  }
}

// False means that a substitute was made, while an outline with no area returns true with no
// pieces.
TEST(PolygonDecomposition, BrokenOutlines) {
  std::vector<std::vector<Vector2>> pieces;
  // A bow tie crosses itself: its convex hull stands in.
  EXPECT_FALSE(DecomposePolygon({{0, 0}, {1, 1}, {1, 0}, {0, 1}}, 8, pieces));
  ASSERT_EQ(pieces.size(), 1u);
  // The hull of the four points is the unit square; the bow tie's own signed area would be 0.
  EXPECT_NEAR(Area(pieces[0]), 1.f, 1e-5f);
  // Too few or coincident points give nothing.
  EXPECT_TRUE(DecomposePolygon({{0, 0}, {1, 1}}, 8, pieces));
  // The vector still held the hull from the call above, so this also shows that old pieces are
  // cleared.
  EXPECT_TRUE(pieces.empty());
  EXPECT_TRUE(DecomposePolygon({{0, 0}, {1, 0}, {2, 0}}, 8, pieces));
  EXPECT_TRUE(pieces.empty());
}

TEST(PolygonCollider, ConcaveOutlineCollidesWhereItIs) {
  Engine engine;
  // A U-shaped static cup: a ball dropped into it rests on the inner floor, not on top.
  GameObject* cup = GameObject::Create("cup");
  auto* poly = cup->AddComponent<PolygonCollider2D>();
  poly->setPoints(
      {{-1.5f, 0}, {1.5f, 0}, {1.5f, 2}, {0.5f, 2}, {0.5f, 1}, {-0.5f, 1}, {-0.5f, 2}, {-1.5f, 2}});
  EXPECT_EQ(poly->shapeCount(), 0);  // built at the next step or query
  // This first query triggers the build. The point lies in the opening between the walls, which a
  // convex hull would have filled.
  EXPECT_FALSE(poly->OverlapPoint({0, 1.5f}));
  EXPECT_EQ(poly->shapeCount(), 3);
  EXPECT_TRUE(poly->OverlapPoint({-1, 1.5f}));
  GameObject* ball = Body("ball", {0, 3});
  Circle(ball, 0.2f);
  Steps(engine, 100);
  // Inner floor at 1 plus radius 0.2. Resting on top of the walls or a hull would give 2.2.
  EXPECT_NEAR(ball->transform()->position().y, 1.2f, 0.03f);
  // A degenerate outline builds nothing and says so, without stopping anything.
  poly->setPoints({{0, 0}, {1, 0}});
  // The same point was inside the left wall before, so the old shapes must be gone.
  EXPECT_FALSE(poly->OverlapPoint({-1, 1.5f}));
  EXPECT_EQ(poly->shapeCount(), 0);
}

}  // namespace
