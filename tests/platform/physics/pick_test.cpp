// Pick rays against click shapes with depth.
#include "platform/physics/pick.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/screen.h"

using namespace platform;

namespace {

class PickTest : public ::testing::Test {
 protected:
  void SetUp() override { Screen::SetSize(1080, 1920); }
  Engine engine;

  ClickCollider* Shape(const std::string& name, Vector3 pos, ClickShape shape, int layer) {
    GameObject* go = GameObject::Create(name);
    go->transform()->setPosition(pos);
    go->setLayer(layer);
    auto* c = go->AddComponent<ClickCollider>();
    c->shape = shape;
    return c;
  }
  static Ray Forward(Vector3 origin) { return {origin, {0, 0, 1}}; }
};

const int kClick = 11;
const int kBoard = 12;

TEST_F(PickTest, NearestOfOverlappingShapesWinsAndTheMaskFilters) {
  auto* back = Shape("back", {0, 0, 0}, ClickShape::Box, kClick);
  auto* front = Shape("front", {0.2f, 0, -1}, ClickShape::Sphere, kClick);
  front->radius = 0.5f;
  auto* other = Shape("other", {0, 0, -3}, ClickShape::Box, 0);
  (void)back;
  (void)other;
  RaycastHit hit;
  Ray ray = Forward({0, 0, -10});
  ASSERT_TRUE(Physics::Raycast(ray, Physics::Infinity, 1 << kClick, hit));
  EXPECT_EQ(hit.gameObject()->name(), "front");
  EXPECT_EQ(hit.collider, front);
  EXPECT_NEAR(hit.point.z, -1.f - std::sqrt(0.25f - 0.04f), 1e-4f);
  EXPECT_NEAR(hit.distance, hit.point.z + 10.f, 1e-4f);
  // All layers: the default-layer box in front of both is nearer still.
  ASSERT_TRUE(Physics::Raycast(ray, hit));
  EXPECT_EQ(hit.gameObject()->name(), "other");
  // Too short a ray, or a disabled shape, finds nothing / the next one.
  EXPECT_FALSE(Physics::Raycast(ray, 5.f, 1 << kClick, hit));
  front->setEnabled(false);
  ASSERT_TRUE(Physics::Raycast(ray, Physics::Infinity, 1 << kClick, hit));
  EXPECT_EQ(hit.gameObject()->name(), "back");
  EXPECT_NEAR(hit.point.z, -0.5f, 1e-5f);
  EXPECT_NEAR(hit.normal.z, -1.f, 1e-5f);

  auto all = Physics::RaycastAll(ray);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].gameObject()->name(), "other");
  EXPECT_EQ(all[1].gameObject()->name(), "back");
}

TEST_F(PickTest, ShapesFollowTheirTransform) {
  struct Case {
    const char* name;
    ClickShape shape;
    Vector3 pos;
    Vector3 euler;
    Vector3 scale;
    Vector3 rayOrigin;
    bool hits;
    float distance;
  };
  const Case cases[] = {
      // A unit box, turned 45 degrees about z: a ray at x = 0.6 still meets its corner region.
      {"box turned", ClickShape::Box, {0, 0, 0}, {0, 0, 45}, {1, 1, 1}, {0.6f, 0, -5}, true, 4.5f},
      {"box missed", ClickShape::Box, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0.6f, 0, -5}, false, 0},
      {"box scaled", ClickShape::Box, {0, 0, 0}, {0, 0, 0}, {2, 2, 4}, {0.6f, 0, -5}, true, 3.f},
      {"sphere", ClickShape::Sphere, {0, 0, 1}, {0, 0, 0}, {1, 1, 1}, {0, 0, -5}, true, 5.5f},
      {"sphere edge miss",
       ClickShape::Sphere,
       {0, 0, 1},
       {0, 0, 0},
       {1, 1, 1},
       {0.51f, 0, -5},
       false,
       0},
      // A disk of radius 0.5 and depth 1 along z, lying in the board plane.
      {"cylinder cap",
       ClickShape::Cylinder,
       {0, 0, 0},
       {0, 0, 0},
       {1, 1, 1},
       {0.4f, 0, -5},
       true,
       4.5f},
      {"cylinder miss",
       ClickShape::Cylinder,
       {0, 0, 0},
       {0, 0, 0},
       {1, 1, 1},
       {0.4f, 0.4f, -5},
       false,
       0},
      // Turned on its side (axis along x), the ray enters through the curved face.
      {"cylinder side",
       ClickShape::Cylinder,
       {0, 0, 0},
       {0, 90, 0},
       {1, 1, 1},
       {0, 0, -5},
       true,
       4.5f},
      // A ray starting inside a shape does not hit it.
      {"inside", ClickShape::Box, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* s = Shape(c.name, c.pos, c.shape, kClick);
    s->transform()->setEulerAngles(c.euler);
    s->transform()->setLocalScale(c.scale);
    RaycastHit hit;
    bool got = s->Raycast(Forward(c.rayOrigin), Physics::Infinity, hit);
    EXPECT_EQ(got, c.hits);
    if (got && c.hits) {
      EXPECT_NEAR(hit.distance, c.distance, 1e-3f);
      EXPECT_NEAR(hit.point.z, c.rayOrigin.z + c.distance, 1e-3f);
      EXPECT_LT(hit.normal.z, 0.f);  // facing the ray
    }
    Object::DestroyImmediate(s->gameObject());
  }
}

TEST_F(PickTest, BoardGivesThePointUnderTheFinger) {
  GameObject* camGo = GameObject::Create("camera");
  camGo->setTag("MainCamera");
  camGo->transform()->setPosition({0, 0, -10});
  auto* cam = camGo->AddComponent<Camera>();
  auto* board = Shape("board", {0, 0, 0}, ClickShape::Box, kBoard);
  board->size = {40, 60, 0.01f};
  auto* head = Shape("head", {1, 2, -0.3f}, ClickShape::Cylinder, kClick);
  head->radius = 0.3f;
  head->height = 0.2f;

  // The screen point where the head is drawn picks the head, and the board under it.
  Vector3 screen = cam->WorldToScreenPoint({1, 2, -0.4f});
  Ray ray = cam->ScreenPointToRay({screen.x, screen.y});
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast(ray, Physics::Infinity, LayerMask::GetMask({"ClickLayer"}), hit));
  EXPECT_EQ(hit.collider, head);
  EXPECT_NEAR(hit.point.z, -0.4f, 1e-3f);
  ASSERT_TRUE(
      Physics::Raycast(ray, Physics::Infinity, LayerMask::GetMask({"BackGroundLayer"}), hit));
  EXPECT_EQ(hit.collider, board);
  EXPECT_NEAR(hit.point.z, -0.005f, 1e-4f);
  // The point is where the ray crosses the board's front face.
  Vector3 onPlane = ray.GetPoint((-0.005f - ray.origin.z) / ray.direction.z);
  EXPECT_NEAR(hit.point.x, onPlane.x, 1e-4f);
  EXPECT_NEAR(hit.point.y, onPlane.y, 1e-4f);
  // Off the board nothing is hit.
  EXPECT_FALSE(Physics::Raycast({{100, 0, -10}, {0, 0, 1}}, Physics::Infinity,
                                LayerMask::GetMask({"BackGroundLayer"}), hit));
}

}  // namespace
