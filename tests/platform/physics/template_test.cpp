// Physics components built from an object template: fields, references and enums by name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/engine/application.h"
#include "platform/engine/resources.h"
#include "platform/physics/pick.h"
#include "tests/platform/physics/physics_test_support.h"

using namespace platform;
using namespace physics_test;

namespace {

// The hinge's ref names the id "pivot" given to the root's Rigidbody2D component, so the child can
// point at a body outside itself. The bob starts 0.5 to the right and its anchor lies 0.5 to its
// left, which puts the hinge on the root's origin.
const char* kPendulum = R"({
  "name": "Pendulum",
  "components": [
    {"type": "Rigidbody2D", "id": "pivot", "fields": {"bodyType": "Static", "constraints": "FreezeRotation"}},
    {"type": "ClickCollider", "fields": {"shape": "Cylinder", "radius": 0.2, "height": 0.1}}
  ],
  "children": [
    {
      "name": "Bob", "id": "bob", "layer": "Free", "transform": {"position": [0.5, 0, 0]},
      "components": [
        {"type": "Rigidbody2D", "fields": {"mass": 0.5, "angularDrag": 0}},
        {"type": "BoxCollider2D", "fields": {"size": [1, 0.1], "sharedMaterial": {"friction": 0.2, "bounciness": 0.5}}},
        {"type": "HingeJoint2D", "fields": {
          "connectedBody": {"ref": "pivot", "component": "Rigidbody2D"},
          "anchor": [-0.5, 0], "useLimits": true, "limits": {"min": -30, "max": 30}}}
      ]
    }
  ]
})";

TEST(PhysicsTemplate, ComponentsComeFromTheTemplate) {
  // The process id in the folder name keeps test processes running at the same time from
  // overwriting each other's prefab.
  auto dir = std::filesystem::path(TEST_BINARY_DIR) /
             ("physics_template_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "Prefabs");
  // The unnamed stream closes at the end of this statement, so the text is on disk before
  // Instantiate reads it.
  std::ofstream(dir / "Prefabs" / "Pendulum.json") << kPendulum;
  Resources::SetRoot(dir.string());
  // The template names component types as strings, so both sets are registered before it is
  // instantiated.
  RegisterEngineTypes();
  RegisterPhysicsTypes();
  Engine engine;
  GameObject* root = Resources::Instantiate("Prefabs/Pendulum");
  ASSERT_NE(root, nullptr);
  GameObject* bob = root->transform()->Find("Bob")->gameObject();
  auto* rb = bob->GetComponent<Rigidbody2D>();
  auto* hinge = bob->GetComponent<HingeJoint2D>();
  ASSERT_NE(hinge, nullptr);
  EXPECT_EQ(root->GetComponent<Rigidbody2D>()->bodyType(), RigidbodyType2D::Static);
  EXPECT_FLOAT_EQ(rb->mass(), 0.5f);
  EXPECT_EQ(root->GetComponent<Rigidbody2D>()->constraints(),
            RigidbodyConstraints2D::FreezeRotation);
  EXPECT_FLOAT_EQ(bob->GetComponent<BoxCollider2D>()->bounciness(), 0.5f);
  EXPECT_EQ(hinge->connectedBody(), root->GetComponent<Rigidbody2D>());
  EXPECT_EQ(root->GetComponent<ClickCollider>()->shape, ClickShape::Cylinder);
  // Released level, the rod swings down until the limit holds it at -30 degrees.
  float lowest = 0;
  // Keeping the minimum as well as the final angle catches a rod that swings through the limit and
  // then comes back.
  for (int i = 0; i < 150; ++i) {
    Steps(engine);
    lowest = std::min(lowest, hinge->jointAngle());
  }
  EXPECT_NEAR(lowest, -30.f, 1.f);
  EXPECT_NEAR(hinge->jointAngle(), -30.f, 1.f);
  // The anchor is half a unit from the bob's centre, so that distance from the origin holds while
  // the hinge does.
  EXPECT_NEAR(Vector2::Distance(rb->position(), {0, 0}), 0.5f, 0.01f);
  // The resource root is shared by the whole process, so later tests need the usual one back.
  Resources::SetRoot(ASSETS_DIR);
}

}  // namespace
