// Draggable bodies: the velocity-matching pull (its cap, the grab point, the finger offset) and
// what taking hold and letting go do to constraints, mass, the finger shape's layer and haptics.
#include "game/mechanics/movable_object.h"
#include "tests/support/mechanics_fixture.h"

namespace {

using game::MovableObject;
using game::VelocityMatchingForce;
using mechtest::MechanicsTest;
using namespace platform;

class MovableTest : public MechanicsTest {
 protected:
  // A gravity-free box body at `at` with a MovableObject; its Start has run.
  MovableObject* Body(Vector2 at = {0, 0}, float mass = 2,
                      RigidbodyConstraints2D constraints = RigidbodyConstraints2D::None) {
    GameObject* go = GameObject::Create("Body");
    go->transform()->setPosition({at.x, at.y, 0});
    auto* rb = go->AddComponent<Rigidbody2D>();
    rb->setMass(mass);
    rb->setGravityScale(0);
    rb->setConstraints(constraints);
    rb->setAngularDrag(0);
    go->AddComponent<BoxCollider2D>()->setSize({1, 0.4f});
    auto* m = go->AddComponent<MovableObject>();
    Steps(1);
    return m;
  }
  // A finger shape child ("MoveCollider") on `m`'s object; must exist before Awake, so the
  // object is rebuilt around it.
  MovableObject* BodyWithFingerShape(CircleCollider2D*& shape) {
    GameObject* go = GameObject::Create("Held");
    auto* rb = go->AddComponent<Rigidbody2D>();
    rb->setGravityScale(0);
    rb->setConstraints(RigidbodyConstraints2D::FreezeRotation);
    GameObject* child = GameObject::Create("Finger");
    child->setTag("MoveCollider");
    child->transform()->SetParent(go->transform(), false);
    shape = child->AddComponent<CircleCollider2D>();
    auto* m = go->AddComponent<MovableObject>();
    Steps(1);
    return m;
  }
};

TEST(VelocityMatchingPull, CapsTheWantedVelocityBeforeTheForce) {
  struct Case {
    const char* what;
    Vector3 point, target;
    Vector2 velocity;
    Vector2 force;
  };
  const float mass = 2, gain = 10, maxSpeed = 3, dt = 0.02f;
  const Case cases[] = {
      // 10 m away wants 500 m/s: cut to 3 m/s, force 3 * 2 * 10.
      {"far, capped", {0, 0, 0}, {10, 0, 0}, {0, 0}, {60, 0}},
      // 1 cm away wants 0.5 m/s: used as is.
      {"near, unchanged", {0, 0, 0}, {0.01f, 0, 0}, {0, 0}, {10, 0}},
      // The body already moves at the capped speed: nothing more to add.
      {"already at speed", {0, 0, 0}, {0, -10, 0}, {0, -3}, {0, 0}},
      // Depth counts towards the cap: 3-4-12 triangle, wanted length 13 cut to 3.
      {"depth shortens the cap",
       {0, 0, 0},
       {0.03f, 0.04f, 0.12f},
       {0, 0},
       {60.f * 3 / 13, 80.f * 3 / 13}},
  };
  for (const Case& c : cases) {
    Vector2 f = VelocityMatchingForce(c.point, c.target, c.velocity, mass, gain, maxSpeed, dt);
    EXPECT_NEAR(f.x, c.force.x, 1e-3f) << c.what;
    EXPECT_NEAR(f.y, c.force.y, 1e-3f) << c.what;
  }
}

TEST_F(MovableTest, MovePullsTowardsTheFingerWithTheCappedForce) {
  Config().ForceRatio = 10;
  Config().MaxMovementSpeed = 3;
  MovableObject* far = Body({0, 0});
  MovableObject* near = Body({0, 3});
  far->OnSelected({0, 0, 0});
  near->OnSelected({0, 3, 0});
  far->Move({10, 0, 0});      // wanted 500 m/s, capped at 3: force 3 * 2 * 10 = 60 N
  near->Move({0.01f, 3, 0});  // wanted 0.5 m/s: force 10 N
  Steps(1);
  // One fixed step of the force on 2 kg: dv = F / m * 0.02.
  EXPECT_NEAR(far->MyRigidbody2D()->velocity().x, 0.6f, 1e-3f);
  EXPECT_NEAR(near->MyRigidbody2D()->velocity().x, 0.1f, 1e-3f);
}

TEST_F(MovableTest, OffCentreGrabTurnsTheBodyUnlessItIsPulledAtItsCentre) {
  MovableObject* turning = Body({-2, 0});
  MovableObject* steady = Body({2, 0});
  steady->isRotateAroundCenter = true;
  // Both grabbed half a metre right of their centre and pulled straight up.
  turning->OnSelected({-1.5f, 0, 0});
  steady->OnSelected({2.5f, 0, 0});
  for (int i = 0; i < 10; ++i) {
    turning->Move({-1.5f, 2, 0});
    steady->Move({2.5f, 2, 0});
    Steps(1);
  }
  EXPECT_GT(std::fabs(turning->MyRigidbody2D()->rotation()), 5.f);
  EXPECT_NEAR(steady->MyRigidbody2D()->rotation(), 0.f, 1e-3f);
  EXPECT_GT(steady->MyRigidbody2D()->position().y, 0.5f);
}

TEST_F(MovableTest, AHeldBodySettlesFingerOffsetAboveTheFinger) {
  Config().FingerOffsetY = 0.5f;
  MovableObject* m = Body({0, 0});
  m->OnSelected({0, 0, 0});
  for (int i = 0; i < 150; ++i) {
    m->Move({1, 1, 0});
    Steps(1);
  }
  EXPECT_NEAR(m->transform()->position().x, 1.f, 1e-3f);
  EXPECT_NEAR(m->transform()->position().y, 1.5f, 1e-3f);
}

TEST_F(MovableTest, TakingHoldFreesOrFreezesRotationAndLettingGoRestoresTheAuthoredSet) {
  Vibrator();
  MovableObject* m = Body({0, 0}, 2, RigidbodyConstraints2D::FreezePositionX);
  Rigidbody2D* rb = m->MyRigidbody2D();
  m->OnSelected({0, 0, 0});
  EXPECT_EQ(rb->constraints(), RigidbodyConstraints2D::None);
  EXPECT_EQ(Pulses(), 1);
  m->OnDeselected();
  EXPECT_EQ(rb->constraints(), RigidbodyConstraints2D::FreezePositionX);
  EXPECT_EQ(Pulses(), 2);

  m->isFreezerotation = true;
  m->OnSelected({0, 0, 0});
  EXPECT_EQ(rb->constraints(), RigidbodyConstraints2D::FreezeRotation);
  rb->setMass(20);  // another actor made it heavy while held
  m->OnDeselected();
  EXPECT_EQ(rb->constraints(), RigidbodyConstraints2D::FreezePositionX);
  EXPECT_FLOAT_EQ(rb->mass(), 2.f);
}

TEST_F(MovableTest, ADisabledBodyOnlySwitchesItsFingerShapeAndGetsItsMassBack) {
  Vibrator();
  CircleCollider2D* shape = nullptr;
  MovableObject* m = BodyWithFingerShape(shape);
  ASSERT_EQ(m->_userMoveCollider.Get(), shape);
  Rigidbody2D* rb = m->MyRigidbody2D();
  m->isEnabled = false;

  m->OnSelected({0.2f, 0, 0});
  EXPECT_EQ(shape->gameObject()->layer(), LayerMask::NameToLayer("UserMovement"));
  EXPECT_EQ(rb->constraints(), RigidbodyConstraints2D::FreezeRotation);
  m->Move({5, 0, 0});
  Steps(1);
  EXPECT_FLOAT_EQ(rb->velocity().x, 0.f);

  rb->setMass(7);
  rb->setConstraints(RigidbodyConstraints2D::FreezeAll);
  m->OnDeselected();
  EXPECT_EQ(shape->gameObject()->layer(), LayerMask::NameToLayer("NoCollision"));
  EXPECT_FLOAT_EQ(rb->mass(), 1.f);
  EXPECT_EQ(rb->constraints(), RigidbodyConstraints2D::FreezeAll);  // neither changed nor restored
  EXPECT_EQ(Pulses(), 0);
}

TEST_F(MovableTest, KeepingTheAuthoredConstraintsSkipsTheHoldButNotTheRelease) {
  Vibrator();
  MovableObject* m = Body({0, 0}, 2, RigidbodyConstraints2D::FreezeRotation);
  m->isChangeInitialConstrains = true;
  Rigidbody2D* rb = m->MyRigidbody2D();
  m->OnSelected({0, 0, 0});
  EXPECT_EQ(rb->constraints(), RigidbodyConstraints2D::FreezeRotation);
  EXPECT_EQ(Pulses(), 0);
  rb->setConstraints(RigidbodyConstraints2D::None);
  m->OnDeselected();
  EXPECT_EQ(rb->constraints(), RigidbodyConstraints2D::FreezeRotation);
  EXPECT_EQ(Pulses(), 1);
}

}  // namespace
