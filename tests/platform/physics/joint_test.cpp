// Joints: hinge limits and motor, connected anchors, connected-body changes, enable and disable,
// the rope reinforcement and the spring.
#include <cmath>

#include "platform/engine/log.h"
#include "tests/platform/physics/physics_test_support.h"

using namespace platform;
using namespace physics_test;

namespace {

// Holds one Engine per test: gtest builds a new fixture object for each TEST_F, so the engine
// starts and ends with the test. The tests build bodies, advance them with Steps and then read the
// joint or body state.
class JointTest : public ::testing::Test {
 protected:
  Engine engine;
};

// Hinges go to the body `to` at a point in go's local space. A null `to` pins go to the world.
// Automatic anchor configuration stays at its default here, so tests that need a fixed connected
// anchor add their joint by hand.
HingeJoint2D* Hinge(GameObject* go, Rigidbody2D* to, Vector2 anchor) {
  auto* j = go->AddComponent<HingeJoint2D>();
  j->setAnchor(anchor);
  j->setConnectedBody(to);
  return j;
}

// Runs the same rig with and without limits. The free pass shows that the load is strong enough to
// bend the wrist, so the small angle in the limited pass is the work of the limits.
TEST_F(JointTest, ZeroLimitsKeepTheRelativeAngleUnderLoad) {
  for (bool limited : {true, false}) {
    SCOPED_TRACE(limited);
    // A swinging arm hinged to the world, with a hand hinged to its end and sticking out sideways.
    GameObject* arm = Body("arm", {0, 0}, RigidbodyType2D::Dynamic, 0.05f);
    Box(arm, {0.1f, 1});
    // The arm is 1 high, so this anchor is its top end and it swings like a pendulum.
    Hinge(arm, nullptr, {0, 0.5f});
    GameObject* hand = Body("hand", {0.5f, -0.5f}, RigidbodyType2D::Dynamic, 0.2f);
    Box(hand, {1, 0.1f});
    // The hand's left end, (0.5 - 0.5, -0.5) = (0, -0.5) in the world, is the arm's lower end, so
    // the hinge starts with no gap to close.
    auto* wrist = Hinge(hand, arm->GetComponent<Rigidbody2D>(), {-0.5f, 0});
    wrist->setUseLimits(limited);
    // Set in both passes, so the use-limits flag is the one difference between them.
    wrist->setLimits({0, 0});
    auto* handRb = hand->GetComponent<Rigidbody2D>();
    auto* armRb = arm->GetComponent<Rigidbody2D>();
    float worst = 0, armSwing = 0;
    for (int i = 0; i < 150; ++i) {
      // The torque flips every 20 steps: + for i = 0 to 19, - for 20 to 39, and so on. Both sides
      // of the zero limit get loaded.
      handRb->AddTorque(i % 40 < 20 ? 0.3f : -0.3f);
      Steps(engine);
      // Keeps the peak over the run, since the last step alone could miss a short bend. Both
      // bodies start at rotation 0, so the difference is the wrist's angle.
      worst = std::max(worst, std::fabs(handRb->rotation() - armRb->rotation()));
      armSwing = std::max(armSwing, std::fabs(armRb->rotation()));
    }
    if (limited) {
      EXPECT_LT(worst, 2.f);
      EXPECT_LT(std::fabs(wrist->jointAngle()), 2.f);
      EXPECT_GT(armSwing, 20.f);  // the pair swung as one piece
    } else {
      EXPECT_GT(worst, 30.f);
    }
    // Both bodies go before the next pass, which builds its own pair in the same place.
    Object::DestroyImmediate(arm);
    Object::DestroyImmediate(hand);
  }
}

TEST_F(JointTest, MotorDrivesTheHingeAtTheSetSpeed) {
  Physics2D::setGravity({0, 0});
  struct Case {
    float speed;
  };
  for (Case c : {Case{90.f}, Case{-240.f}}) {
    SCOPED_TRACE(c.speed);
    GameObject* gear = Body("gear", {0, 0});
    Circle(gear, 0.5f);
    auto* hinge = Hinge(gear, nullptr, {0, 0});
    hinge->setUseMotor(true);
    // Speed in degrees per second, then the largest torque. 1000 is ample for a gear of mass 1, so
    // the motor is not torque-bound here.
    hinge->setMotor({c.speed, 1000.f});
    Steps(engine, 10);
    auto* rb = gear->GetComponent<Rigidbody2D>();
    EXPECT_NEAR(rb->angularVelocity(), c.speed, 0.1f);
    EXPECT_NEAR(hinge->jointSpeed(), c.speed, 0.1f);
    float before = rb->rotation();
    Steps(engine, 50);
    // 50 steps of 0.02 s make one second, so the turn in degrees equals the speed. The -240 case
    // also needs rotation() to run on past -180 without wrapping.
    EXPECT_NEAR(rb->rotation() - before, c.speed, 0.5f);
    EXPECT_NEAR(gear->transform()->position().x, 0.f, 1e-4f);
    Object::DestroyImmediate(gear);
  }
}

// The opposite of the test above: the target speed is far out of reach, so the torque alone
// decides the speed after one step.
TEST_F(JointTest, WeakMotorIsLimitedByItsTorque) {
  Physics2D::setGravity({0, 0});
  GameObject* gear = Body("gear", {0, 0});
  Circle(gear, 0.5f);
  auto* rb = gear->GetComponent<Rigidbody2D>();
  auto* hinge = Hinge(gear, nullptr, {0, 0});
  hinge->setUseMotor(true);
  hinge->setMotor({3600.f, 0.1f});
  // Drag would take away part of the speed and spoil the exact formula below.
  rb->setAngularDrag(0);
  Steps(engine);
  // One step of the full torque: dw = T / I * dt.
  EXPECT_NEAR(rb->angularVelocity(), 0.1f / rb->inertia() * kStep * kRad2Deg, 0.05f);
}

// Uses a turned and scaled connected body, so a conversion that skips the rotation or the scale
// gives a wrong anchor.
TEST_F(JointTest, ConnectedAnchorIsConfiguredFromThePoses) {
  Physics2D::setGravity({0, 0});
  GameObject* a = Body("a", {1, 2});
  a->transform()->setEulerAngles({0, 0, 90});
  a->transform()->setLocalScale({2, 2, 1});
  Circle(a, 0.1f);
  GameObject* b = Body("b", {3, 2});
  b->transform()->setEulerAngles({0, 0, 30});
  Circle(b, 0.1f);
  auto* j = Hinge(b, a->GetComponent<Rigidbody2D>(), {0.5f, 0});
  // b's anchor in the world, then in a's local (scaled) space.
  Vector2 world{3 + 0.5f * std::cos(30 * kDeg2Rad), 2 + 0.5f * std::sin(30 * kDeg2Rad)};
  // With these poses world is about (3.433, 2.25) and rel (2.433, 0.25), which gives an expected
  // anchor of (0.125, -1.2165).
  Vector2 rel = world - Vector2{1, 2};
  Vector2 expected{rel.y / 2.f, -rel.x / 2.f};  // undo a's quarter turn, then its scale
  EXPECT_NEAR(j->connectedAnchor().x, expected.x, 1e-4f);
  EXPECT_NEAR(j->connectedAnchor().y, expected.y, 1e-4f);
  // Both ends of the hinge, mapped back to the world, must meet at the same pivot.
  EXPECT_NEAR(Vector2::Distance(j->WorldAnchor(), world), 0.f, 1e-4f);
  EXPECT_NEAR(Vector2::Distance(j->WorldConnectedAnchor(), world), 0.f, 1e-4f);

  // Without automatic configuration the given connected anchor is used as it stands.
  auto* k = b->AddComponent<HingeJoint2D>();
  // Switched off before the anchor is set, so that the given value is the one that counts. This
  // hinge has no connected body, so its connected anchor is a world point and (3, 4) maps to
  // itself.
  k->setAutoConfigureConnectedAnchor(false);
  k->setConnectedAnchor({3, 4});
  EXPECT_EQ(k->connectedAnchor(), Vector2(3, 4));
  EXPECT_NEAR(Vector2::Distance(k->WorldConnectedAnchor(), {3, 4}), 0.f, 1e-4f);
}

TEST_F(JointTest, ChangingTheConnectedBodyRebuildsTheJoint) {
  Physics2D::setGravity({0, -9.81f});
  // Kinematic carriers neither fall nor give way under the link, so the pivot moves only when the
  // test moves it.
  GameObject* first = Body("first", {0, 0}, RigidbodyType2D::Kinematic);
  Circle(first, 0.1f);
  GameObject* second = Body("second", {5, 0}, RigidbodyType2D::Kinematic);
  Circle(second, 0.1f);
  GameObject* link = Body("link", {0, -0.5f}, RigidbodyType2D::Dynamic, 0.1f);
  Box(link, {0.1f, 0.5f});
  auto* j = Hinge(link, first->GetComponent<Rigidbody2D>(), {0, 0.25f});
  Steps(engine, 20);
  EXPECT_NEAR(link->transform()->position().x, 0.f, 0.01f);

  // Re-hung onto the second body: the anchor is configured anew where the link now is.
  link->GetComponent<Rigidbody2D>()->setPosition({5, -0.5f});
  // The link must be moved before this call, because the anchor is taken from the poses at this
  // moment: the pivot (5, -0.25) seen from the second body at (5, 0) is (0, -0.25).
  j->setConnectedBody(second->GetComponent<Rigidbody2D>());
  EXPECT_EQ(j->connectedBody(), second->GetComponent<Rigidbody2D>());
  EXPECT_NEAR(j->connectedAnchor().x, 0.f, 1e-4f);
  EXPECT_NEAR(j->connectedAnchor().y, -0.25f, 1e-4f);
  second->GetComponent<Rigidbody2D>()->setVelocity({1, 0});
  // One second at 1 unit per second carries the second body, and the pivot with it, from x = 5 to
  // x = 6.
  Steps(engine, 50);
  EXPECT_NEAR(Vector2::Distance(j->WorldAnchor(), j->WorldConnectedAnchor()), 0.f, 0.01f);
  EXPECT_NEAR(j->WorldConnectedAnchor().x, 6.f, 0.01f);
  // Looser than the pivot check, since the link may swing about the pivot while it is carried
  // along.
  EXPECT_NEAR(link->transform()->position().x, 6.f, 0.3f);
  // Changing the body must replace the simulated joint, not add a second one beside it.
  EXPECT_EQ(PhysicsWorld::Current().jointCount(), 1);

  // The connected body goes: the joint drops out and the link falls.
  Object::DestroyImmediate(second);
  // A destroyed connected body is not the same as none: the joint stops instead of pinning the
  // link to the world.
  EXPECT_TRUE(j->connectedBodyLost());
  EXPECT_FALSE(j->isSimulating());
  float y = link->transform()->position().y;
  Steps(engine, 20);
  // Free fall for 20 steps (0.4 s) covers about 0.8, well past the 0.5 asked for.
  EXPECT_LT(link->transform()->position().y, y - 0.5f);
  // Hung onto the world (no connected body) where it now is, it stays on that point.
  j->setConnectedBody(nullptr);
  EXPECT_TRUE(j->isSimulating());
  Vector2 pin = j->WorldConnectedAnchor();
  Steps(engine, 50);
  // The world end is a fixed point, so its tolerance is tight. The link's own end is held by the
  // solver and gets more room.
  EXPECT_NEAR(Vector2::Distance(j->WorldConnectedAnchor(), pin), 0.f, 1e-5f);
  EXPECT_NEAR(Vector2::Distance(j->WorldAnchor(), pin), 0.f, 0.01f);
}

TEST_F(JointTest, DisablingRemovesTheJointAndEnablingRebuildsIt) {
  Physics2D::setGravity({0, -9.81f});
  GameObject* ball = Body("ball", {0, 0});
  Circle(ball, 0.2f);
  auto* j = Hinge(ball, nullptr, {0, 0});
  Steps(engine, 10);
  EXPECT_EQ(PhysicsWorld::Current().jointCount(), 1);
  EXPECT_NEAR(ball->transform()->position().y, 0.f, 0.01f);
  j->setEnabled(false);
  EXPECT_EQ(PhysicsWorld::Current().jointCount(), 0);
  Steps(engine, 10);
  float y = ball->transform()->position().y;
  // Ten steps of free fall drop the ball about 0.2, enough to tell it from a ball that is still
  // held.
  EXPECT_LT(y, -0.1f);
  j->setEnabled(true);
  Steps(engine, 10);
  EXPECT_EQ(PhysicsWorld::Current().jointCount(), 1);
  // Rebuilt with the anchor where the ball was when enabled (the world point is re-configured).
  EXPECT_NEAR(ball->transform()->position().y, y, 0.05f);
  EXPECT_NEAR(j->connectedAnchor().y, y, 0.05f);
  // Destroying the joint's own body takes the joint with it.
  Object::DestroyImmediate(ball->GetComponent<Rigidbody2D>());
  // The joint component can still be asked after its body is gone; only the simulated joint was
  // removed.
  EXPECT_FALSE(j->isSimulating());
  EXPECT_EQ(PhysicsWorld::Current().jointCount(), 0);
}

TEST_F(JointTest, MaxDistanceJointHoldsAPulledChain) {
  Physics2D::setGravity({0, -9.81f});
  // An anchor, a chain of light links and a heavier head, pulled down hard.
  GameObject* anchor = Wall("anchor", {0, 0}, {0.1f, 0.1f});
  // Wall makes only a collider. The first hinge and the rope need a body to attach to.
  anchor->AddComponent<Rigidbody2D>()->setBodyType(RigidbodyType2D::Static);
  constexpr int kLinks = 15;
  constexpr float kSpacing = 0.1f;
  auto build = [&](bool reinforced) {
    std::vector<GameObject*> parts;
    Rigidbody2D* prev = anchor->GetComponent<Rigidbody2D>();
    // Runs to kLinks inclusive: 15 links and then the head, at y = -0.1 down to -1.6.
    for (int i = 0; i <= kLinks; ++i) {
      bool head = i == kLinks;
      GameObject* go = Body(head ? "head" : "link", {0, -kSpacing * static_cast<float>(i + 1)},
                            RigidbodyType2D::Dynamic, head ? 0.02f : 0.004f);
      Circle(go, 0.03f)->setDensity(1);
      // This layer is set below to ignore itself, so contacts between chain parts cannot hold the
      // chain up or push it apart.
      go->setLayer(LayerMask::NameToLayer("NoCollision"));
      // The pivot lies halfway between neighbours, 0.05 above each body's centre.
      Hinge(go, prev, {0, kSpacing * 0.5f});
      prev = go->GetComponent<Rigidbody2D>();
      parts.push_back(go);
    }
    if (reinforced) {
      auto* d = anchor->AddComponent<DistanceJoint2D>();
      // After the loop prev is the head, so the rope spans the whole chain.
      d->setConnectedBody(prev);
      // Acts only when the head gets too far away; a slack chain is not pushed out.
      d->setMaxDistanceOnly(true);
      d->setAutoConfigureDistance(false);
      // 0.1 * 16 = 1.6, the distance from the anchor to the head as built.
      d->setDistance(kSpacing * (kLinks + 1));
      d->setAutoConfigureConnectedAnchor(false);
      d->setConnectedAnchor({0, 0});
      EXPECT_TRUE(d->isSimulating());
    }
    return parts;
  };
  Physics2D::IgnoreLayerCollision(LayerMask::NameToLayer("NoCollision"),
                                  LayerMask::NameToLayer("NoCollision"));
  for (bool reinforced : {false, true}) {
    SCOPED_TRACE(reinforced);
    auto parts = build(reinforced);
    auto* head = parts.back()->GetComponent<Rigidbody2D>();
    for (int i = 0; i < 100; ++i) {
      // About ten times the head's own weight of 0.02 * 9.81 = 0.2 N, repeated on each step.
      head->AddForce({0, -2.f});
      Steps(engine);
    }
    // The anchor sits at the origin, so the head's depth is the chain's length.
    float length = -head->position().y;
    float built = kSpacing * (kLinks + 1);
    if (reinforced)
      EXPECT_LT(length, built * 1.01f);
    else
      EXPECT_GT(length, built * 1.05f);  // the bare hinges give way
    for (GameObject* p : parts) Object::DestroyImmediate(p);
    // The anchor outlives both passes, so a rope on it must be removed by hand. The bare pass has
    // none.
    if (auto* d = anchor->GetComponent<DistanceJoint2D>()) Object::DestroyImmediate(d);
  }
}

TEST_F(JointTest, JointBreaksAboveItsBreakForce) {
  Physics2D::setGravity({0, -9.81f});
  for (float breakForce : {5.f, 20.f}) {  // the weight pulls with 9.81 N
    SCOPED_TRACE(breakForce);
    GameObject* weight = Body("weight", {0, 0}, RigidbodyType2D::Dynamic, 1.f);
    Circle(weight, 0.1f);
    // Pinned straight above its centre, the weight hangs without swinging and the hinge carries
    // exactly m * g.
    auto* hinge = Hinge(weight, nullptr, {0, 0.5f});
    hinge->setBreakForce(breakForce);
    // Breaking destroys the joint component, so later access goes through a handle; the raw
    // pointer would dangle.
    Handle<HingeJoint2D> alive(hinge);
    Steps(engine, 3);
    EXPECT_EQ(alive.IsAlive(), breakForce > 9.81f);
    if (alive) {
      EXPECT_NEAR(alive->reactionForce().y, 9.81f, 0.1f);
    }
    Steps(engine, 20);
    EXPECT_EQ(weight->transform()->position().y < -0.5f, breakForce < 9.81f);
    Object::DestroyImmediate(weight);
  }
}

TEST_F(JointTest, SpringPullsTowardsItsDistance) {
  Physics2D::setGravity({0, 0});
  GameObject* picker = Body("picker", {0, -2}, RigidbodyType2D::Dynamic, 1.f);
  Circle(picker, 0.2f);
  auto* spring = picker->AddComponent<SpringJoint2D>();
  spring->setAutoConfigureConnectedAnchor(false);
  spring->setConnectedAnchor({0, 0});
  spring->setDistance(0.5f);
  spring->setFrequency(2.f);
  spring->setDampingRatio(1.f);
  // 100 steps are 2 s, four periods at 2 Hz, and a damping ratio of 1 settles without ringing.
  // With gravity off, the rest point is exactly 0.5 below the anchor.
  Steps(engine, 100);
  EXPECT_NEAR(picker->transform()->position().y, -0.5f, 0.02f);
  // The spring's feel is relative to the mass: a heavier body settles alike.
  picker->GetComponent<Rigidbody2D>()->setMass(20.f);
  picker->GetComponent<Rigidbody2D>()->setPosition({0, -2});
  Steps(engine, 100);
  EXPECT_NEAR(picker->transform()->position().y, -0.5f, 0.02f);
}

TEST_F(JointTest, TargetJointDragsTheAnchorToTheTarget) {
  Physics2D::setGravity({0, -9.81f});
  GameObject* box = Body("box", {0, 0});
  Box(box, {0.5f, 0.5f});
  auto* t = box->AddComponent<TargetJoint2D>();
  t->setTarget({2, 1});
  // Far above the box's weight of 9.81 N, so gravity cannot pull it noticeably off the target.
  t->setMaxForce(500.f);
  Steps(engine, 150);
  EXPECT_NEAR(box->transform()->position().x, 2.f, 0.05f);
  EXPECT_NEAR(box->transform()->position().y, 1.f, 0.05f);
}

TEST_F(JointTest, JointWithoutRigidbodyWaitsForOne) {
  std::vector<std::string> warnings;
  // Resets the sink when the test ends, since the lambda below refers to a local vector. Declared
  // after warnings, it is destroyed first, so the sink never outlives the vector.
  struct SinkGuard {
    ~SinkGuard() { Debug::SetSink({}); }
  } guard;
  Debug::SetSink([&](LogChannel ch, std::string_view m) {
    if (ch == LogChannel::Warning) warnings.emplace_back(m);
  });
  Physics2D::setGravity({0, -9.81f});
  // Built without Body(), which would add the rigidbody that has to be absent here.
  GameObject* go = GameObject::Create("orphan");
  Circle(go, 0.1f);
  auto* j = go->AddComponent<HingeJoint2D>();
  Steps(engine, 3);
  EXPECT_FALSE(j->isSimulating());
  // Three steps but one warning: it is given once, not on each step.
  EXPECT_EQ(warnings.size(), 1u);
  go->AddComponent<Rigidbody2D>();
  Steps(engine, 10);
  // The waiting joint picks up the new body by itself and then holds it against gravity.
  EXPECT_TRUE(j->isSimulating());
  EXPECT_NEAR(go->transform()->position().y, 0.f, 0.01f);
}

}  // namespace
