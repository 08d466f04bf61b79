// The experimental attachment model: attaching hinges after the next physics step and detaching
// at once, the point's angles, the prototype stick's re-arrangement and coupling, the motor, and
// the keyboard harness.
#include "game/mechanics/sandbox.h"

#include <cmath>
#include <string>

#include "platform/physics/joint2d.h"
#include "tests/support/mechanics_fixture.h"

namespace mechtest {
namespace {

using game::Sandbox::Attachable;

// Fixture of the sandbox tests. The constructor registers the sandbox types and sets the config
// values before a test creates its first object, so each test starts from the same numbers.
class SandboxModelTest : public MechanicsTest {
 protected:
  SandboxModelTest() {
    game::Sandbox::RegisterSandboxTypes();
    Config().GearForceRatio = 5;
    Config().GearRotationSpeedMaxTorque = 50;
  }

  // A disc body at `at` that may turn about its frozen centre.
  static Rigidbody2D* Disc(const std::string& name, Vector2 at) {
    GameObject* go = GameObject::Create(name);
    go->transform()->setPosition({at.x, at.y, 0});
    auto* body = go->AddComponent<Rigidbody2D>();
    // With gravity off and the position frozen, turning is the one motion left, so hinges and
    // motors cannot shift the discs and the distances in the tests stay fixed.
    body->setGravityScale(0);
    body->setConstraints(platform::RigidbodyConstraints2D::FreezePosition);
    return body;
  }
  // A point on `body` at `angle` degrees, `radius` out (the authoring path: Awake places it).
  static Attachable* Point(Rigidbody2D* body, float angle, float radius) {
    GameObject* go = GameObject::Create("Point");
    go->transform()->SetParent(body->transform(), false);
    // The object is inactive while the component is added and filled in. On an active object Awake
    // would run inside AddComponent and place the point before its angle and radius were known.
    go->SetActive(false);
    auto* p = go->AddComponent<Attachable>();
    p->_relativeAngle = angle;
    p->_radius = radius;
    go->SetActive(true);
    return p;
  }
  static Vector2 Pos(platform::Component* c) {
    Vector3 p = c->transform()->position();
    return {p.x, p.y};
  }
};

TEST_F(SandboxModelTest, AttachingHingesAfterTheNextStepAndDetachingUndoesItAtOnce) {
  Rigidbody2D* a = Disc("A", {-1, 0});
  Rigidbody2D* b = Disc("B", {1, 0});
  // The points face each other: A's lies at -1 + 0.5 = -0.5 and B's, turned by 180 degrees, at 1 -
  // 0.5 = 0.5.
  Attachable* pa = Point(a, 0, 0.5f);
  Attachable* pb = Point(b, 180, 0.5f);
  int before = 0, after = 0, detached = 0;
  // The comparison adds 1 for a call with exactly (pa, pb). Swapped arguments add 0, and a second
  // call makes 2, so both mistakes fail the check for 1.
  pa->_onBeforeAttached.Subscribe(
      [&](Attachable* x, Attachable* y) { before += x == pa && y == pb; });
  pa->_onAfterAttached.Subscribe(
      [&](Attachable* x, Attachable* y) { after += x == pa && y == pb; });
  pa->_onDetach.Subscribe([&](Attachable* x, Attachable* y) { detached += x == pa && y == pb; });

  pa->Attach(pb);
  EXPECT_EQ(before, 1);
  // Attaching has two stages: the partner is recorded inside the call, while IsAttached stays
  // false until the hinge exists.
  EXPECT_EQ(pa->Attached.Get(), pb);
  EXPECT_FALSE(pa->IsAttached);
  EXPECT_EQ(a->GetComponent<platform::HingeJoint2D>(), nullptr) << "not before the step";
  // The wait is bounded, so a hinge that never comes ends in the failed assertion below instead of
  // an endless loop.
  for (int i = 0; i < 100 && !pa->IsAttached; ++i) Steps(1);
  ASSERT_TRUE(pa->IsAttached);
  EXPECT_TRUE(pb->IsAttached);
  EXPECT_EQ(after, 1);
  // The hinge lives on the body of the point whose Attach was called, and the other body is its
  // connected one.
  auto* joint = a->GetComponent<platform::HingeJoint2D>();
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(joint->connectedBody(), b);
  EXPECT_FALSE(joint->autoConfigureConnectedAnchor());
  EXPECT_NEAR(joint->anchor().x, 0.5f, 1e-5f);
  // Each anchor is in its own body's space, hence 0.5 on A and -0.5 on B, and not the world
  // positions of the points.
  EXPECT_NEAR(joint->connectedAnchor().x, -0.5f, 1e-5f);

  // No step runs between this call and the checks, so the event, both flags, the partner and the
  // hinge must all be dealt with before Detach returns.
  pa->Detach();
  EXPECT_EQ(detached, 1);
  EXPECT_FALSE(pa->IsAttached);
  EXPECT_FALSE(pb->IsAttached);
  EXPECT_EQ(pa->Attached.Get(), nullptr);
  EXPECT_EQ(a->GetComponent<platform::HingeJoint2D>(), nullptr);

  // A detach before the step comes cancels the hinge.
  pa->Attach(pb);
  pa->Detach();
  // The steps give a hinge that was still pending time to appear. Checking straight after Detach
  // would prove nothing, since no hinge exists before a step anyway.
  Steps(5);
  EXPECT_EQ(a->GetComponent<platform::HingeJoint2D>(), nullptr);
  EXPECT_FALSE(pb->IsAttached);
}

// The point's angles: local from the right axis, global clockwise from up, and back.
struct AngleCase {
  const char* name;
  float angle;
  // Local offsets are (2 cos, 2 sin) of the angle and turn counter-clockwise from the right.
  Vector2 local;   // after SetLocalRotation, radius 2
  Vector2 global;  // offset from the body after SetGlobalRotation, radius 2
};

class SandboxAngleTest : public SandboxModelTest,
                         public ::testing::WithParamInterface<AngleCase> {};

TEST_P(SandboxAngleTest, ThePointSitsAtItsAngleAndReportsIt) {
  const AngleCase& c = GetParam();
  // The body stands away from the origin so that mixing up local and world positions shows. The
  // offsets below take (3, -1) out again.
  Rigidbody2D* body = Disc("Body", {3, -1});
  Attachable* p = Point(body, 0, 2);
  p->SetLocalRotation(c.angle);
  EXPECT_NEAR(p->transform()->localPosition().x, c.local.x, 1e-4f);
  EXPECT_NEAR(p->transform()->localPosition().y, c.local.y, 1e-4f);
  p->SetGlobalRotation(c.angle);
  EXPECT_NEAR(Pos(p).x - 3, c.global.x, 1e-4f);
  EXPECT_NEAR(Pos(p).y + 1, c.global.y, 1e-4f);
  // The angles are compared as plain numbers, so 270 must come back as 270 and not as -90.
  EXPECT_NEAR(p->GetGlobalAngle(), c.angle, 1e-2f);
}

// At 90 degrees the local rule gives (0, 2), straight up, while the global rule (2 sin, 2 cos)
// gives (2, 0), straight right. The two agree at none of these four angles.
INSTANTIATE_TEST_SUITE_P(Angles, SandboxAngleTest,
                         ::testing::Values(AngleCase{"Zero", 0, {2, 0}, {0, 2}},
                                           AngleCase{"Quarter", 90, {0, 2}, {2, 0}},
                                           AngleCase{"Half", 180, {-2, 0}, {0, -2}},
                                           AngleCase{"ThreeQuarters", 270, {0, -2}, {-2, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SandboxModelTest, ThePrototypeStickJoinsTwoDiscsAndCopiesOneTurningOntoTheOther) {
  Rigidbody2D* a = Disc("A", {-1.5f, 0});
  Rigidbody2D* b = Disc("B", {1.5f, 0});
  Attachable* onA = Point(a, 90, 0.4f);
  Attachable* onB = Point(b, 0, 0.4f);  // another angle: the first partner is turned to match

  GameObject* go = GameObject::Create("Stick");
  // The stick stays inactive until its heads and body are assigned, so that it does not start up
  // with empty references.
  go->SetActive(false);
  auto* body = go->AddComponent<Rigidbody2D>();
  body->setGravityScale(0);
  GameObject* bar = GameObject::Create("Bar");
  bar->transform()->SetParent(go->transform(), false);
  // The heads sit 1 to each side of the centre, so the stick is 2 long before it is stretched.
  Attachable* left = Point(body, 180, 1.0f);
  Attachable* right = Point(body, 0, 1.0f);
  auto* stick = go->AddComponent<game::Sandbox::Stick>();
  stick->_leftHead = left;
  stick->_rightHead = right;
  stick->_body = bar->transform();
  go->SetActive(true);
  Steps(1);

  right->Attach(onB);
  for (int i = 0; i < 100 && !right->IsAttached; ++i) Steps(1);
  // No step follows before the next four checks: the turning and moving of the parts happens
  // inside this call, and just the hinge waits for physics.
  left->Attach(onA);
  EXPECT_TRUE(stick->IsBothSidesConnected);
  EXPECT_NEAR(onA->GetGlobalAngle(), onB->GetGlobalAngle(), 1e-2f);
  EXPECT_NEAR((Pos(left) - Pos(onA)).magnitude(), 0, 1e-4f);
  EXPECT_NEAR((Pos(right) - Pos(onB)).magnitude(), 0, 1e-4f);
  for (int i = 0; i < 100 && !left->IsAttached; ++i) Steps(1);
  ASSERT_TRUE(left->IsAttached);
  // With both partners at the same angle and radius, the heads are as far apart as the disc
  // centres: 1.5 + 1.5 = 3, against the original 2, gives a scale of 1.5.
  EXPECT_NEAR(bar->transform()->localScale().x, 3.0f / 2.0f, 1e-3f) << "stretched to 3 of 2";

  // B turns: A is given B's speed every frame.
  b->setAngularVelocity(45);
  Steps(3);
  EXPECT_NEAR(a->angularVelocity(), b->angularVelocity(), 1.f);

  right->Detach();
  EXPECT_FALSE(stick->IsBothSidesConnected);
  a->setAngularVelocity(0);
  // The drag lets A settle after it is stopped. If the copying went on, A would be pulled back
  // towards B's 45, far above the limit of 10.
  a->setAngularDrag(5);
  b->setAngularVelocity(45);
  Steps(10);
  EXPECT_LT(std::fabs(a->angularVelocity()), 10.f) << "no more copying";
}

TEST_F(SandboxModelTest, TheRotaterDrivesItsBodyTowardsItsSpeedWithALimitedStep) {
  Rigidbody2D* body = Disc("Motor", {0, 0});
  body->setAngularDrag(0);
  auto* rotater = body->gameObject()->AddComponent<game::Sandbox::Rotater>();
  rotater->_angularSpeed = 90;
  Steps(1);
  // The speed is approached in limited steps, so the motor gets plenty of time before its final
  // speed is checked.
  for (int i = 0; i < 400; ++i) Steps(1);
  EXPECT_NEAR(body->angularVelocity(), 90, 2.f);
}

TEST_F(SandboxModelTest, TheHarnessAttachesAndDetachesOnItsKeys) {
  Rigidbody2D* a = Disc("A", {-1, 0});
  Rigidbody2D* b = Disc("B", {1, 0});
  Rigidbody2D* c = Disc("C", {-1, 3});
  Rigidbody2D* d = Disc("D", {1, 3});
  Attachable* p[4] = {Point(a, 0, 0.3f), Point(b, 0, 0.3f), Point(c, 0, 0.3f), Point(d, 0, 0.3f)};
  auto* test = GameObject::Create("Test")->AddComponent<game::Sandbox::Test>();
  // The order in the list decides the pairs: A joins entries 0 and 1, D joins 2 and 3, S frees the
  // first pair and F the second.
  for (Attachable* x : p) test->_attachables.emplace_back(x);

  auto press = [&](platform::KeyCode key) {
    platform::Input::FeedKey(key);
    // One step is not enough to rely on: the key has to be read first, and the hinge follows at a
    // later physics step.
    Steps(3);
  };
  press(platform::KeyCode::A);
  EXPECT_TRUE(p[0]->IsAttached && p[1]->IsAttached);
  press(platform::KeyCode::D);
  EXPECT_TRUE(p[2]->IsAttached && p[3]->IsAttached);
  press(platform::KeyCode::S);
  EXPECT_FALSE(p[0]->IsAttached);
  EXPECT_TRUE(p[2]->IsAttached);
  press(platform::KeyCode::F);
  EXPECT_FALSE(p[2]->IsAttached);
}

}  // namespace
}  // namespace mechtest
