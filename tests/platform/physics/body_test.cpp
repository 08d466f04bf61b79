// Rigidbody2D: mass, units, forces, kinematic moves, constraints and the transform sync.
#include <algorithm>
#include <cmath>

#include "tests/platform/physics/physics_test_support.h"

using namespace platform;
using namespace physics_test;

namespace {

class BodyTest : public ::testing::Test {
 protected:
  void SetUp() override { Physics2D::setGravity({0, 0}); }
  Engine engine;
};

TEST_F(BodyTest, MassStaysAsSetWhateverCollidersAreAdded) {
  GameObject* go = Body("b", {0, 0}, RigidbodyType2D::Dynamic, 3.f);
  auto* rb = go->GetComponent<Rigidbody2D>();
  Box(go, {1, 1})->setDensity(10.f);
  Circle(go, 0.5f)->setOffset({2, 0});
  GameObject* child = GameObject::Create("child");
  child->transform()->SetParent(go->transform());
  Box(child, {1, 1});
  Steps(engine);
  EXPECT_FLOAT_EQ(rb->mass(), 3.f);
  EXPECT_EQ(rb->attachedColliderCount(), 3);
  // The simulation itself uses that mass.
  rb->AddForce({3, 0}, ForceMode2D::Impulse);
  EXPECT_NEAR(rb->velocity().x, 1.f, 1e-5f);

  // A lone 1 x 1 box: inertia m (w^2 + h^2) / 12 about its centre, whatever its density.
  GameObject* single = Body("single", {5, 5}, RigidbodyType2D::Dynamic, 3.f);
  Box(single, {1, 1})->setDensity(0.25f);
  auto* srb = single->GetComponent<Rigidbody2D>();
  EXPECT_NEAR(srb->inertia(), 3.f * 2.f / 12.f, 1e-4f);
  srb->setMass(6.f);
  EXPECT_FLOAT_EQ(srb->mass(), 6.f);
  EXPECT_NEAR(srb->inertia(), 6.f * 2.f / 12.f, 1e-4f);
  srb->AddTorque(1.f, ForceMode2D::Impulse);
  EXPECT_NEAR(srb->angularVelocity(), 1.f / 1.f * kRad2Deg, 1e-3f);  // I = 6 * 2 / 12 = 1

  // Densities only weigh the colliders against each other: the heavier one pulls the centre.
  GameObject* lop = Body("lopsided", {0, -5}, RigidbodyType2D::Dynamic, 2.f);
  Box(lop, {1, 1})->setDensity(1.f);
  auto* heavy = Box(lop, {1, 1});
  heavy->setOffset({2, 0});
  heavy->setDensity(3.f);
  auto* lrb = lop->GetComponent<Rigidbody2D>();
  EXPECT_FLOAT_EQ(lrb->mass(), 2.f);
  EXPECT_NEAR(lrb->centerOfMass().x, 1.5f, 1e-4f);
  // Triggers add nothing to the distribution.
  Box(lop, {1, 1}, true)->setOffset({-10, 0});
  EXPECT_NEAR(lrb->centerOfMass().x, 1.5f, 1e-4f);
}

TEST_F(BodyTest, AngularVelocityIsInDegreesPerSecond) {
  GameObject* go = Body("spinner", {0, 0});
  Circle(go, 0.5f);
  auto* rb = go->GetComponent<Rigidbody2D>();
  rb->setAngularDrag(0);
  rb->setAngularVelocity(180.f);
  EXPECT_FLOAT_EQ(rb->angularVelocity(), 180.f);
  Steps(engine, 25);  // half a second
  EXPECT_NEAR(rb->rotation(), 90.f, 0.01f);
  EXPECT_NEAR(go->transform()->eulerAngles().z, 90.f, 0.01f);
  EXPECT_NEAR(rb->angularVelocity(), 180.f, 1e-3f);
}

TEST_F(BodyTest, ForcesAccumulateUntilTheNextStepAndImpulsesActAtOnce) {
  struct Case {
    int substeps;
  };
  for (Case c : {Case{1}, Case{2}}) {
    SCOPED_TRACE(c.substeps);
    Physics2D::setSubsteps(c.substeps);
    GameObject* go = Body("pushed", {0, 0}, RigidbodyType2D::Dynamic, 2.f);
    Box(go, {1, 1});
    auto* rb = go->GetComponent<Rigidbody2D>();
    rb->setDrag(0);
    rb->AddForce({10, 0});
    rb->AddForce({10, 0});
    EXPECT_FLOAT_EQ(rb->velocity().x, 0.f);  // nothing until the step
    Steps(engine);
    EXPECT_NEAR(rb->velocity().x, 20.f / 2.f * kStep, 1e-5f);
    Steps(engine);  // a force lasts one step only
    EXPECT_NEAR(rb->velocity().x, 20.f / 2.f * kStep, 1e-5f);

    rb->AddForce({0, 4}, ForceMode2D::Impulse);
    EXPECT_FLOAT_EQ(rb->velocity().y, 2.f);

    float inertia = rb->inertia();
    rb->setAngularDrag(0);
    rb->AddTorque(0.5f);
    EXPECT_FLOAT_EQ(rb->angularVelocity(), 0.f);
    Steps(engine);
    EXPECT_NEAR(rb->angularVelocity(), 0.5f / inertia * kStep * kRad2Deg, 1e-3f);
    rb->AddTorque(0.5f, ForceMode2D::Impulse);
    EXPECT_NEAR(rb->angularVelocity(), (0.5f / inertia * kStep + 0.5f / inertia) * kRad2Deg, 1e-2f);
    Object::DestroyImmediate(go);
  }
}

TEST_F(BodyTest, ForceAtAnOffTurnsTheBody) {
  GameObject* go = Body("lever", {0, 0});
  Box(go, {2, 0.2f});
  auto* rb = go->GetComponent<Rigidbody2D>();
  rb->AddForceAtPosition({0, 1}, {1, 0});
  Steps(engine);
  EXPECT_GT(rb->angularVelocity(), 0.f);
  EXPECT_GT(rb->velocity().y, 0.f);
}

TEST_F(BodyTest, KinematicMovePositionArrivesInOneStepAndStops) {
  GameObject* go = Body("saw", {0, 0}, RigidbodyType2D::Kinematic);
  Circle(go, 0.3f);
  auto* rb = go->GetComponent<Rigidbody2D>();
  // A dynamic body in the way is shoved by the moving kinematic body.
  GameObject* ball = Body("ball", {1.f, 0});
  Circle(ball, 0.2f);
  Steps(engine);
  rb->MovePosition({1.f, 0.2f});
  rb->MoveRotation(90.f);
  Steps(engine);
  EXPECT_FLOAT_EQ(rb->position().x, 1.f);
  EXPECT_FLOAT_EQ(rb->position().y, 0.2f);
  EXPECT_NEAR(rb->rotation(), 90.f, 1e-4f);
  EXPECT_FLOAT_EQ(go->transform()->position().x, 1.f);
  EXPECT_EQ(rb->velocity(), Vector2(0, 0));
  EXPECT_FLOAT_EQ(rb->angularVelocity(), 0.f);
  EXPECT_GT(ball->GetComponent<Rigidbody2D>()->velocity().sqrMagnitude(), 0.f);
  Steps(engine, 3);
  EXPECT_FLOAT_EQ(rb->position().x, 1.f);  // stays without further moves
}

TEST_F(BodyTest, DynamicMovePositionPlacesTheBodyAndKeepsItsVelocity) {
  Physics2D::setGravity({0, -9.81f});
  GameObject* go = Body("head", {0, 0});
  Circle(go, 0.1f);
  auto* rb = go->GetComponent<Rigidbody2D>();
  rb->setVelocity({0, 0});
  rb->MovePosition({0.5f, 0.5f});
  Steps(engine);
  EXPECT_FLOAT_EQ(rb->position().x, 0.5f);
  EXPECT_FLOAT_EQ(rb->position().y, 0.5f);
  EXPECT_EQ(rb->velocity(), Vector2(0, 0));
}

TEST_F(BodyTest, FrozenPositionHoldsThePlaceWhileTheBodyTurns) {
  Physics2D::setGravity({0, -9.81f});
  struct Case {
    RigidbodyConstraints2D constraints;
    bool xHeld, yHeld;
  };
  const Case cases[] = {
      {RigidbodyConstraints2D::FreezePosition, true, true},
      {RigidbodyConstraints2D::FreezePositionX, true, false},
      {RigidbodyConstraints2D::FreezePositionY, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.constraints));
    GameObject* go = Body("gear", {1, 2});
    Circle(go, 0.5f)->setOffset({0.2f, 0});  // off-centre mass: turning swings the centre
    auto* rb = go->GetComponent<Rigidbody2D>();
    rb->setConstraints(c.constraints);
    rb->setVelocity({3, 3});
    for (int i = 0; i < 50; ++i) {
      rb->AddTorque(2.f);
      rb->AddForce({5, 0});
      Steps(engine);
      if (c.xHeld) {
        ASSERT_FLOAT_EQ(rb->position().x, 1.f) << "step " << i;
      }
      if (c.yHeld) {
        ASSERT_FLOAT_EQ(rb->position().y, 2.f) << "step " << i;
      }
    }
    EXPECT_GT(std::fabs(rb->rotation()), 90.f);
    if (!c.xHeld) {
      EXPECT_GT(rb->position().x, 1.5f);
    }
    if (!c.yHeld) {
      EXPECT_LT(rb->position().y, 1.5f);
    }
    EXPECT_FLOAT_EQ(go->transform()->position().x, rb->position().x);
    Object::DestroyImmediate(go);
  }
}

TEST_F(BodyTest, ATurnedBodyCarriesWhatHangsOnItWithoutOpeningTheHinge) {
  // A wheel held in place and turned by MoveRotation winds a light weight hinged to its rim: the
  // load slows the wheel in every substep, and the turn must still be a turn, not a teleport at
  // the end of the step that tears the rim hinge open.
  Physics2D::setGravity({0, -9.81f});
  struct Case {
    int substeps;
    float degreesPerStep;
  };
  const Case cases[] = {{2, 3.6f}, {4, 3.6f}, {4, -7.2f}, {8, 3.6f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.substeps << " substeps, " << c.degreesPerStep);
    Physics2D::setSubsteps(c.substeps);
    GameObject* wheel = Body("wheel", {0, 0});
    Circle(wheel, 0.8f);
    auto* wheelRb = wheel->GetComponent<Rigidbody2D>();
    wheelRb->setConstraints(RigidbodyConstraints2D::FreezePosition);
    GameObject* weight = Body("weight", {1.f, -0.5f}, RigidbodyType2D::Dynamic, 0.06f);
    auto* rim = weight->AddComponent<HingeJoint2D>();
    rim->setAnchor({0, 0.5f});
    rim->setConnectedBody(wheelRb);
    Steps(engine, 50);
    float angle = wheelRb->rotation(), worst = 0;
    for (int i = 0; i < 100; ++i) {
      angle += c.degreesPerStep;
      wheelRb->MoveRotation(angle);
      Steps(engine);
      worst = std::max(worst, Vector2::Distance(rim->WorldAnchor(), rim->WorldConnectedAnchor()));
    }
    EXPECT_NEAR(wheelRb->rotation(), angle, 1e-3f);
    EXPECT_LT(worst, 3e-3f);
    Object::DestroyImmediate(weight);
    Object::DestroyImmediate(wheel);
  }
  Physics2D::setSubsteps(1);
}

TEST_F(BodyTest, FrozenRotationAndFreezeAll) {
  Physics2D::setGravity({0, -9.81f});
  GameObject* go = Body("slider", {0, 0});
  Box(go, {1, 0.2f});
  auto* rb = go->GetComponent<Rigidbody2D>();
  rb->setConstraints(RigidbodyConstraints2D::FreezeRotation);
  EXPECT_FLOAT_EQ(rb->inertia(), 0.f);
  rb->AddForceAtPosition({0, 30}, {0.5f, 0}, ForceMode2D::Impulse);
  rb->AddTorque(5);
  Steps(engine, 10);
  EXPECT_FLOAT_EQ(rb->rotation(), 0.f);
  EXPECT_GT(rb->position().y, 0.5f);

  rb->setConstraints(RigidbodyConstraints2D::FreezeAll);
  Vector2 held = rb->position();
  for (int i = 0; i < 20; ++i) {
    rb->AddTorque(5);
    rb->AddForce({20, 20});
    Steps(engine);
  }
  EXPECT_EQ(rb->position(), held);
  EXPECT_FLOAT_EQ(rb->rotation(), 0.f);

  // Released again, it falls and turns.
  rb->setConstraints(RigidbodyConstraints2D::None);
  EXPECT_GT(rb->inertia(), 0.f);
  rb->AddTorque(5);
  Steps(engine, 10);
  EXPECT_LT(rb->position().y, held.y);
  EXPECT_GT(rb->rotation(), 0.f);
}

TEST_F(BodyTest, TransformSyncBothWays) {
  GameObject* parent = GameObject::Create("rope");
  parent->transform()->setPosition({10, 0, 0});
  GameObject* go = Body("link", {0, 0});
  go->transform()->SetParent(parent->transform(), false);
  go->transform()->setLocalPosition({1, 0, -0.4f});
  Circle(go, 0.1f);
  auto* rb = go->GetComponent<Rigidbody2D>();
  rb->setVelocity({1, 0});
  Steps(engine);
  // Pose written back in world space; depth kept.
  EXPECT_NEAR(rb->position().x, 11.02f, 1e-5f);
  EXPECT_NEAR(go->transform()->position().x, 11.02f, 1e-5f);
  EXPECT_FLOAT_EQ(go->transform()->position().z, -0.4f);
  // Code moves the transform: the body is teleported there before the next step.
  go->transform()->setPosition({3, 4, -0.4f});
  go->transform()->setEulerAngles({0, 0, 30});
  Steps(engine);
  EXPECT_NEAR(rb->position().x, 3.02f, 1e-5f);
  EXPECT_NEAR(rb->position().y, 4.f, 1e-5f);
  EXPECT_NEAR(rb->rotation(), 30.f, 1e-3f);
  // Moving the parent carries the body along.
  parent->transform()->Translate({0, 10, 0});
  Steps(engine);
  EXPECT_NEAR(rb->position().y, 14.f, 1e-4f);
  // Setting the body's position moves the transform at once.
  rb->setPosition({-1, -1});
  EXPECT_NEAR(go->transform()->position().x, -1.f, 1e-5f);
}

TEST_F(BodyTest, ChildCollidersRideOnTheParentBody) {
  GameObject* go = Body("head", {0, 0});
  Circle(go, 0.1f);
  GameObject* child = GameObject::Create("grip");
  child->transform()->SetParent(go->transform());
  child->transform()->setLocalPosition({1, 0, 0});
  auto* grip = Circle(child, 0.2f);
  auto* rb = go->GetComponent<Rigidbody2D>();
  EXPECT_EQ(grip->attachedRigidbody(), rb);
  EXPECT_NEAR(grip->bounds().center.x, 1.f, 1e-4f);
  rb->setRotation(90.f);  // turns about the body's origin: the grip goes to the top
  Steps(engine);
  EXPECT_NEAR(grip->bounds().center.x, 0.f, 1e-3f);
  EXPECT_NEAR(grip->bounds().center.y, 1.f, 1e-3f);
  EXPECT_TRUE(grip->OverlapPoint({0, 1}));
  // Moving the child by code rebuilds its shape at the new offset.
  child->transform()->setLocalPosition({2, 0, 0});
  Steps(engine);
  EXPECT_NEAR(grip->bounds().center.y, 2.f, 0.05f);

  // Without the body the collider becomes static where it is.
  Object::DestroyImmediate(rb);
  EXPECT_EQ(grip->attachedRigidbody(), nullptr);
  EXPECT_TRUE(
      grip->OverlapPoint({child->transform()->position().x, child->transform()->position().y}));
  // and follows its object when that is moved.
  child->transform()->setPosition({5, 5, 0});
  Steps(engine);
  EXPECT_TRUE(grip->OverlapPoint({5, 5}));
  EXPECT_FALSE(grip->OverlapPoint({2, 0}));
}

TEST_F(BodyTest, SimulatedFlagAndSleep) {
  Physics2D::setGravity({0, -9.81f});
  GameObject* go = Body("b", {0, 0});
  Box(go, {1, 1});
  auto* rb = go->GetComponent<Rigidbody2D>();
  rb->setSimulated(false);  // before the body exists
  Steps(engine, 10);
  EXPECT_FLOAT_EQ(rb->position().y, 0.f);
  rb->setSimulated(true);
  Steps(engine, 10);
  float y = rb->position().y;
  EXPECT_LT(y, 0.f);
  rb->setSimulated(false);  // while it falls: it stays put, velocity kept for later
  Steps(engine, 10);
  EXPECT_FLOAT_EQ(rb->position().y, y);
  rb->setSimulated(true);
  Steps(engine);
  EXPECT_LT(rb->position().y, y);
  rb->Sleep();
  EXPECT_TRUE(rb->IsSleeping());
  rb->WakeUp();
  EXPECT_FALSE(rb->IsSleeping());
}

TEST_F(BodyTest, SettingsBeforeTheBodyExistsAreKept) {
  GameObject* go = GameObject::Create("late");
  go->SetActive(false);
  auto* rb = go->AddComponent<Rigidbody2D>();
  rb->setVelocity({2, 0});
  rb->setAngularVelocity(45);
  rb->setMass(5);
  go->transform()->setPosition({1, 1, 0});
  go->SetActive(true);
  Circle(go, 0.5f);
  Steps(engine);
  EXPECT_NEAR(rb->position().x, 1.04f, 1e-5f);
  EXPECT_FLOAT_EQ(rb->mass(), 5.f);
  EXPECT_NEAR(rb->angularVelocity(), 45.f * std::pow(1.f / (1.f + kStep * 0.05f), 1.f), 1e-2f);
}

}  // namespace
