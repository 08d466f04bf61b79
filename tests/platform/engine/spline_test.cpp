/*
 * Checks spline paths and the followers that travel along them, using points simple enough that
 * lengths and positions can be worked out by hand. The fixture's helpers put a path and a follower
 * on separate game objects, and the tests then step a real engine with chosen time steps, so
 * distance travelled is speed times simulated seconds. Path queries answer at once, while a
 * follower is placed by its first frame and advanced by the frames after it. Settings that decide
 * where a follower starts must therefore be made before that first frame.
 */
#include "platform/engine/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/engine/engine.h"

using namespace platform;

namespace {

void ExpectNear(Vector3 a, Vector3 b, float eps = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

class SplineTest : public ::testing::Test {
 protected:
  // The returned pointer is just for access. A test that wants the path gone destroys its game
  // object.
  SplinePath* Path(std::vector<Vector3> pts, SplineType type = SplineType::Linear) {
    auto* p = GameObject::Create("path")->AddComponent<SplinePath>();
    p->SetPoints(std::move(pts));
    p->setType(type);
    return p;
  }
  SplineFollower* Follower(SplinePath* path, float speed) {
    auto* f = GameObject::Create("saw")->AddComponent<SplineFollower>();
    f->setPath(path);
    f->setSpeed(speed);
    return f;
  }
  // GoogleTest builds a new fixture for each test, so this engine exists before the helpers create
  // objects and no follower carries over into another test.
  Engine engine;
};

TEST_F(SplineTest, StraightPathsMeasureTheirLengthInWorldUnits) {
  // The points are evenly spaced on one line, so the smooth curve must give the same straight,
  // evenly paced path as the linear one.
  for (SplineType type : {SplineType::Linear, SplineType::CatmullRom}) {
    SCOPED_TRACE(static_cast<int>(type));
    SplinePath* p = Path({{0, 0, 0}, {2.5f, 0, 0}, {5, 0, 0}, {7.5f, 0, 0}, {10, 0, 0}}, type);
    EXPECT_NEAR(p->length(), 10.f, 1e-3f);
    ExpectNear(p->GetPoint(0.25f), {2.5f, 0, 0});
    ExpectNear(p->GetTangent(0.6f), {1, 0, 0});
    // Local points move and scale with the path's transform.
    p->transform()->setPosition({0, 3, 0});
    p->transform()->setLocalScale({2, 2, 2});
    // Scale 2 doubles the 10 units, and the end point becomes (10 * 2, 0 + 3). With local space
    // off, the points count as world positions and the transform drops out.
    EXPECT_NEAR(p->length(), 20.f, 1e-3f);
    ExpectNear(p->GetPoint(1.f), {20, 3, 0});
    p->setLocalSpace(false);
    EXPECT_NEAR(p->length(), 10.f, 1e-3f);
  }
}

TEST_F(SplineTest, FractionsAreFractionsOfLengthNotOfPoints) {
  SplinePath* p = Path({{0, 0, 0}, {1, 0, 0}, {1, 9, 0}});
  EXPECT_NEAR(p->length(), 10.f, 1e-4f);
  // The sides are 1 and 9 units long, so half of the length is 5: 1 along x, then 4 up. Counting
  // by points would give the corner (1, 0, 0) instead.
  ExpectNear(p->GetPoint(0.5f), {1, 4, 0});
  ExpectNear(p->GetTangent(0.5f), {0, 1, 0});
  ExpectNear(p->GetPoint(-1.f), {0, 0, 0});

  SplinePath* square = Path({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  // Closing adds the side from the last point back to the first. 0.875 of 4 is 3.5, which is
  // halfway down that fourth side.
  square->setClosed(true);
  EXPECT_NEAR(square->length(), 4.f, 1e-4f);
  ExpectNear(square->GetPoint(0.875f), {0, 0.5f, 0});

  // A smooth closed loop through four points of a circle: longer than the square through them,
  // shorter than the circle, and by symmetry a quarter of its length lands on the next point.
  SplinePath* ring = Path({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, SplineType::CatmullRom);
  ring->setClosed(true);
  EXPECT_GT(ring->length(), 4 * std::sqrt(2.f) + 0.1f);
  EXPECT_LT(ring->length(), 2 * 3.14159265f);
  ExpectNear(ring->GetPoint(0.25f), {0, 1, 0}, 1e-3f);
  ExpectNear(ring->GetTangent(0.25f), {-1, 0, 0});
}

TEST_F(SplineTest, FollowerStartsAtItsStartFractionAndTravelsAtItsSpeed) {
  SplinePath* p = Path({{0, 0, 0}, {10, 0, 0}});
  SplineFollower* f = Follower(p, 2);
  // Set before the first frame because Start reads it. The zero-length frame then places the
  // follower at 0.3 * 10 = 3 without any travel.
  f->setStartPosition(0.3f);
  engine.Frame(0.f);  // Start
  ExpectNear(f->transform()->position(), {3, 0, 0});
  engine.RunFrames(4, 0.25f);
  ExpectNear(f->transform()->position(), {5, 0, 0});
  EXPECT_NEAR(f->percent(), 0.5, 1e-6);

  f->setDirection(SplineDirection::Backward);  // what the saw does on a bump
  engine.RunFrames(2, 0.25f);
  ExpectNear(f->transform()->position(), {4, 0, 0});

  // A negative speed becomes 0 and does not reverse the follower. Turning round is done through
  // the direction alone.
  f->setSpeed(-5);
  EXPECT_EQ(f->speed(), 0.f);
  engine.RunFrames(4, 0.25f);
  ExpectNear(f->transform()->position(), {4, 0, 0});

  f->setSpeed(2);
  f->setFollow(false);
  engine.RunFrames(4, 0.25f);
  ExpectNear(f->transform()->position(), {4, 0, 0});

  // Setting the percent moves the transform at once, with no frame in between and even while
  // following is off.
  f->SetPercent(0.9);
  ExpectNear(f->transform()->position(), {9, 0, 0});
}

TEST_F(SplineTest, EndsClampLoopOrPingPong) {
  struct Case {
    SplineWrapMode mode;
    float x;
    SplineDirection direction;
  };
  // 12 units of travel on a 10-unit path from its start.
  const Case cases[] = {
      {SplineWrapMode::Clamp, 10, SplineDirection::Forward},
      {SplineWrapMode::Loop, 2, SplineDirection::Forward},
      {SplineWrapMode::PingPong, 8, SplineDirection::Backward},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    SplinePath* p = Path({{0, 0, 0}, {10, 0, 0}});
    SplineFollower* f = Follower(p, 4);
    f->setWrapMode(c.mode);
    std::vector<SplineEnd> ends;
    f->endReached().Subscribe([&](SplineEnd e) { ends.push_back(e); });
    // Twelve frames of 1 unit each, so the frame that runs Start also travels. The clamped
    // follower spends the last two frames held at the end, yet reports it once.
    engine.RunFrames(12, 0.25f);
    ExpectNear(f->transform()->position(), {c.x, 0, 0});
    EXPECT_EQ(f->direction(), c.direction);
    EXPECT_EQ(ends, (std::vector<SplineEnd>{SplineEnd::End}));
    // The subscription refers to this round's `ends`, so the follower has to go before the vector
    // does. Otherwise the next round's frames could call into a dead vector.
    Object::DestroyImmediate(f->gameObject());
    Object::DestroyImmediate(p->gameObject());
  }
}

TEST_F(SplineTest, BackwardOffTheStartAndReversalAtAClampedEnd) {
  SplinePath* p = Path({{0, 0, 0}, {10, 0, 0}});
  SplineFollower* f = Follower(p, 4);
  f->setWrapMode(SplineWrapMode::PingPong);
  f->setStartPosition(0.2f);
  f->setDirection(SplineDirection::Backward);
  std::vector<SplineEnd> ends;
  f->endReached().Subscribe([&](SplineEnd e) { ends.push_back(e); });
  engine.RunFrames(3, 0.25f);  // 2 back to the start, then 1 forward
  ExpectNear(f->transform()->position(), {1, 0, 0});
  EXPECT_EQ(f->direction(), SplineDirection::Forward);
  EXPECT_EQ(ends, (std::vector<SplineEnd>{SplineEnd::Beginning}));

  f->setWrapMode(SplineWrapMode::Clamp);
  // From 1, twelve units would reach 13. The 3 units past the end are dropped and not saved up, so
  // one backward frame leads straight to 9.
  engine.RunFrames(12, 0.25f);
  ExpectNear(f->transform()->position(), {10, 0, 0});
  f->setDirection(SplineDirection::Backward);
  engine.Frame(0.25f);
  ExpectNear(f->transform()->position(), {9, 0, 0});
  EXPECT_EQ(ends, (std::vector<SplineEnd>{SplineEnd::Beginning, SplineEnd::End}));
}

TEST_F(SplineTest, FixedStepFollowerMovesInFixedUpdateThroughItsMover) {
  SplinePath* p = Path({{0, 0, 0}, {10, 0, 0}});
  SplineFollower* f = Follower(p, 5);
  f->setUpdateInFixed(true);
  std::vector<float> moves;
  f->setMover([&](Vector3 at) { moves.push_back(at.x); });
  engine.Frame(0.01f);  // Start places it; no fixed step yet
  EXPECT_EQ(moves, (std::vector<float>{0}));
  // The 0.01 s left from the frame before is carried over: 0.01 + 0.03 makes exactly two steps,
  // each moving 5 * 0.02 = 0.1.
  engine.Frame(0.03f);  // two fixed steps of 0.02 s
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_NEAR(moves[1], 0.1f, 1e-5f);
  EXPECT_NEAR(moves[2], 0.2f, 1e-5f);
  ExpectNear(f->transform()->position(), {0, 0, 0});  // the mover owns the position
}

}  // namespace
