// Sticks: the first end hanging from its capturer, the second end making a coupling rod that
// carries one gear's turning to the other, unhooking one end by a tap (through the router too),
// the 0.2 s re-arm, taken capturers, and where capturers are placed.
#include "game/mechanics/stick.h"

#include <cmath>
#include <string>

#include "game/flow/camera_controller.h"
#include "game/flow/player_config.h"
#include "game/mechanics/gear.h"
#include "game/mechanics/movable_object.h"
#include "platform/engine/camera.h"
#include "platform/physics/collider2d.h"
#include "platform/physics/pick.h"
#include "tests/support/mechanics_fixture.h"

namespace mechtest {
namespace {

using game::GearController;
using game::StickCapturer;
using game::StickController;
using game::StickHeadController;

// Fixture of the stick tests. It builds sticks, gears and pegs from the prefabs and hooks heads to
// capturers directly, so that a test can choose which end is held first and when.
class StickTest : public MechanicsTest {
 protected:
  StickTest() {
    game::GameConfig& c = Config();
    c.GearRotationSpeed = 90;
    c.GearForceRatio = 5;
    c.GearRotationSpeedMaxTorque = 50;
    c.SlowDownCoeff = 0.5f;
    // The placement tests count on this distance: a capturer at angle 0 that does not use its test
    // distance sits 0.3 above its gear's centre.
    c.StickCapturerDistance = 0.3f;
    game::PlayerConfig::SpeedCoeff = 10;
    Levels();
  }

  // At rotation 0 the heads lie 1 to the left and right of `at`, so a stick at (1.1, 0) has its
  // left head at (0.1, 0). The result is null if the prefab cannot be spawned.
  StickController* NewStick(Vector2 at, float rotation = 0) {
    GameObject* go = Spawn("Prefabs/Stick", {at.x, at.y, 0}, rotation);
    return go ? go->GetComponent<StickController>() : nullptr;
  }
  GearController* NewGear(Vector2 at) {
    GameObject* go = Spawn("Prefabs/SmallGear", {at.x, at.y, 0});
    return go ? go->GetComponent<GearController>() : nullptr;
  }
  // A capturer seated on `gear` at `angle` radians, `distance` from its centre.
  static StickCapturer* Seat(GearController* gear, float angle, float distance) {
    StickCapturer* c = gear->AddStickCapturer();
    if (!c) return nullptr;
    // The test distance has to be in place before SetAngle, which works out the position from it.
    // An angle of 0.5 at 0.3 gives about (0.144, 0.263) from the gear's centre.
    c->isTest = true;
    c->TestDistance = distance;
    c->SetAngle(angle);
    return c;
  }
  // A capturer on a fixed peg body.
  StickCapturer* Peg(Vector2 at) {
    GameObject* peg = GameObject::Create("Peg");
    peg->transform()->setPosition({at.x, at.y, 0});
    auto* body = peg->AddComponent<Rigidbody2D>();
    body->setBodyType(platform::RigidbodyType2D::Static);
    GameObject* go = Spawn("Prefabs/StickCapturer", {at.x, at.y, 0});
    auto* c = go ? go->GetComponent<StickCapturer>() : nullptr;
    // There is no gear here to seat the capturer, so the body it belongs to is assigned by hand.
    if (c) c->ConnectedObject = body;
    return c;
  }
  // The head touches the capturer (what the head's trigger does on contact).
  static void Touch(StickHeadController* head, StickCapturer* capturer) {
    // Calling the handler directly hooks the head within the call, without waiting for physics to
    // report an overlap.
    head->OnTriggerEnter2D(capturer->GetComponent<platform::Collider2D>());
  }
  static Vector2 Pos(platform::Component* c) {
    Vector3 p = c->transform()->position();
    return {p.x, p.y};
  }
  // A coupling rod between two gears: the left head on `a`, then the right head on `b`.
  StickController* Couple(GearController* ga, StickCapturer* a, StickCapturer* b) {
    (void)ga;
    // The centre is placed 1 to the right of the first capturer, which puts the left head right on
    // it.
    StickController* stick = NewStick({Pos(a).x + 1, Pos(a).y});
    Steps(1);
    // The order matters: the first head makes the stick hang from its capturer, and the second one
    // turns it into a rod and locks both gears.
    Touch(stick->leftStickHead.Get(), a);
    Touch(stick->rightStickHead.Get(), b);
    Steps(1);
    return stick;
  }
  // Frames until the re-arm time of `head` has run out (a generous deadline of frames).
  void WaitRearmed(StickHeadController* head) {
    // After an unhook isConnected stays true until the head may hook again, so it serves as the
    // re-arm flag here; whether the head is held shows in its joint. The loop can also end at its
    // limit, so callers check the flag afterwards.
    for (int i = 0; i < 500 && head->isConnected; ++i) Steps(1);
  }
};

TEST_F(StickTest, AFirstHeadJumpsOntoTheCapturerAndTheStickHangsThereWhilePulled) {
  StickCapturer* peg = Peg({0, 0});
  // The left head lies 0.1 beside the peg: the triggers overlap, the contact hooks it.
  StickController* stick = NewStick({1.1f, 0});
  ASSERT_TRUE(peg && stick);
  StickHeadController* left = stick->leftStickHead.Get();
  Steps(2);
  ASSERT_TRUE(left->isConnected);
  EXPECT_EQ(left->CapturedStick.Get(), peg);
  EXPECT_TRUE(peg->isCaptured);
  EXPECT_TRUE(stick->leftHingeJoint2D->enabled());
  EXPECT_FALSE(stick->rightHingeJoint2D->enabled());
  // The head started 0.1 away, so being within 0.002 shows that the whole stick was moved onto the
  // peg.
  EXPECT_NEAR(Pos(left).x, 0, 2e-3f);
  EXPECT_NEAR(Pos(left).y, 0, 2e-3f);

  // The finger pulls the far end down and right: the stick swings about the peg, the head stays.
  auto* movable = stick->GetComponent<game::MovableObject>();
  ASSERT_TRUE(movable->isEnabled);
  StickHeadController* right = stick->rightStickHead.Get();
  // The stick is gripped at its far end. The target (1.4, -1.4) is about 1.98 from the peg, just
  // inside the stick's length of 2, so the end can nearly reach it without tearing the head off.
  movable->OnSelected(right->transform()->position());
  for (int i = 0; i < 60; ++i) {
    // The target is repeated before each step, like a finger that is held still.
    movable->Move({1.4f, -1.4f, 0});
    Steps(1);
  }
  EXPECT_LT(Pos(right).y, -1.0f) << "swung down";
  EXPECT_NEAR(Pos(left).x, 0, 0.02f);
  EXPECT_NEAR(Pos(left).y, 0, 0.02f);
  EXPECT_NEAR((Pos(right) - Pos(left)).magnitude(), 2.0f, 0.02f) << "rigid";
}

TEST_F(StickTest, TheSecondEndStretchesTheRodBetweenTheGearsLocksThemAndCouplesTheirTurning) {
  GearController* ga = NewGear({-1.6f, 0});
  GearController* gb = NewGear({1.5f, 0.6f});
  StickCapturer* a = Seat(ga, 0.5f, 0.3f);
  StickCapturer* b = Seat(gb, 2.0f, 0.45f);  // another angle and distance: it is moved
  ASSERT_TRUE(a && b);
  StickController* stick = Couple(ga, a, b);

  // The centres are (3.1, 0.6) apart, about 3.158, so the rod has to grow from its original length
  // of 2.
  const Vector2 d = Pos(gb) - Pos(ga);
  EXPECT_NEAR(stick->Lenght, d.magnitude(), 1e-3f);
  // Equal offsets make the rod parallel to the line between the centres. As long as both gears
  // turn alike the linkage stays a parallelogram, and the rod needs no change of length or angle.
  // Here the second capturer moves from angle 2.0 and distance 0.45 to the first one's 0.5 and
  // 0.3.
  const Vector2 offsetA = Pos(a) - Pos(ga);
  const Vector2 offsetB = Pos(b) - Pos(gb);
  EXPECT_NEAR(offsetB.x, offsetA.x, 2e-3f);
  EXPECT_NEAR(offsetB.y, offsetA.y, 2e-3f);
  EXPECT_NEAR(Pos(stick->leftStickHead.Get()).x, Pos(a).x, 2e-3f);
  EXPECT_NEAR(Pos(stick->rightStickHead.Get()).y, Pos(b).y, 2e-3f);
  // The bar is shorter than the distance between the heads by Ofset.
  EXPECT_NEAR(stick->Body->transform()->localScale().x, d.magnitude() - stick->Ofset, 1e-3f);
  EXPECT_FALSE(stick->GetComponent<game::MovableObject>()->isEnabled);
  // The rod may travel round with the gears but must not tilt, as befits a parallelogram.
  EXPECT_EQ(stick->GetComponent<Rigidbody2D>()->constraints(),
            platform::RigidbodyConstraints2D::FreezeRotation);
  for (GearController* g : {ga, gb}) {
    // A gear that could still be dragged would change the distance the rod was just fitted to, so
    // both are locked.
    EXPECT_TRUE(g->isStatic);
    EXPECT_FALSE(g->GetComponent<game::MovableObject>()->isEnabled);
  }

  // A motor on the first gear turns the second through the rod, at the same speed.
  ga->gearType = game::GearType::RightRotating;
  // Turning is measured as a difference from here, so the gears' rotations at the start do not
  // matter. RightRotating makes the rotation grow, which is why turnedA is expected to be
  // positive.
  const float startA = ga->Rigidbody()->rotation();
  const float startB = gb->Rigidbody()->rotation();
  Steps(150);
  const float turnedA = ga->Rigidbody()->rotation() - startA;
  const float turnedB = gb->Rigidbody()->rotation() - startB;
  // More than a quarter turn is required, so the comparison below cannot pass with both gears
  // standing still.
  EXPECT_GT(turnedA, 90.f);
  EXPECT_NEAR(turnedB, turnedA, 3.f);
  EXPECT_NEAR((Pos(stick->rightStickHead.Get()) - Pos(stick->leftStickHead.Get())).magnitude(),
              d.magnitude(), 0.02f)
      << "the rod keeps its length";
}

TEST_F(StickTest, ATapOnAHeadUndoesExactlyThatEnd) {
  GearController* ga = NewGear({-1.6f, 0});
  GearController* gb = NewGear({1.5f, 0});
  StickCapturer* a = Seat(ga, 0, 0.3f);
  StickCapturer* b = Seat(gb, 0, 0.3f);
  StickController* stick = Couple(ga, a, b);
  StickHeadController* left = stick->leftStickHead.Get();
  StickHeadController* right = stick->rightStickHead.Get();
  ASSERT_TRUE(left->isConnected && right->isConnected);

  // The tap opens the right joint, frees its capturer and gives the second gear its old lock back.
  // With one end loose, the stick can be dragged and can swing again.
  right->OnClicked();
  EXPECT_FALSE(stick->rightHingeJoint2D->enabled());
  EXPECT_TRUE(stick->leftHingeJoint2D->enabled());
  EXPECT_FALSE(b->isCaptured);
  EXPECT_TRUE(a->isCaptured);
  EXPECT_FALSE(gb->isStatic) << "back to its authored lock";
  EXPECT_TRUE(ga->isStatic) << "the other end stays locked";
  EXPECT_TRUE(stick->GetComponent<game::MovableObject>()->isEnabled);
  EXPECT_EQ(stick->GetComponent<Rigidbody2D>()->constraints(),
            platform::RigidbodyConstraints2D::None);

  // A second tap while the head re-arms frees nothing more: another head took the capturer.
  StickController* other = NewStick({3, 3});
  // The capturer is free again, so another stick can take it while the tapped head is still
  // re-arming.
  Touch(other->leftStickHead.Get(), b);
  ASSERT_TRUE(b->isCaptured);
  // The head must not act on a capturer it no longer holds. Otherwise this tap would take b away
  // from the other stick or unlock the first gear.
  right->OnClicked();
  EXPECT_TRUE(b->isCaptured);
  EXPECT_TRUE(ga->isStatic);

  // The rod hangs from the first gear and is dragged again.
  Steps(20);
  EXPECT_NEAR((Pos(left) - Pos(a)).magnitude(), 0, 0.02f);
}

TEST_F(StickTest, AHeadIgnoresCapturersForAFifthOfASecondAfterAnUnhook) {
  StickCapturer* peg = Peg({0, 0});
  // The left head lies exactly on the peg, so the contact hooks it without help from Touch.
  StickController* stick = NewStick({1.0f, 0});
  Steps(2);
  StickHeadController* left = stick->leftStickHead.Get();
  ASSERT_TRUE(left->isConnected);
  left->DeConnect();
  // Unscaled time is used, so the 0.2 s are real seconds whatever the time scale is.
  const float unhookedAt = platform::Time::unscaledTime();
  Touch(left, peg);
  EXPECT_FALSE(stick->leftHingeJoint2D->enabled()) << "re-touched inside 0.2 s";
  EXPECT_FALSE(peg->isCaptured);

  WaitRearmed(left);
  ASSERT_FALSE(left->isConnected);
  // The flag is looked at once per step, so the measured time can be off by a little; 0.03 allows
  // for that.
  EXPECT_NEAR(platform::Time::unscaledTime() - unhookedAt, 0.2f, 0.03f);
  Touch(left, peg);
  EXPECT_TRUE(left->isConnected);
  EXPECT_TRUE(stick->leftHingeJoint2D->enabled());
  EXPECT_TRUE(peg->isCaptured);
}

TEST_F(StickTest, ATakenCapturerIgnoresAnotherHead) {
  StickCapturer* peg = Peg({0, 0});
  StickController* first = NewStick({1.0f, 0});
  StickController* second = NewStick({0, 3});
  Steps(2);
  ASSERT_TRUE(first->leftStickHead->isConnected);
  // The right head is at (1, 3). Hooking it would shift the stick by about 3.16, far more than the
  // tolerance below.
  const Vector2 before = Pos(second);
  Touch(second->rightStickHead.Get(), peg);
  EXPECT_FALSE(second->rightStickHead->isConnected);
  EXPECT_FALSE(second->rightHingeJoint2D->enabled());
  EXPECT_NEAR((Pos(second) - before).magnitude(), 0, 1e-4f) << "no jump";
  EXPECT_EQ(first->leftStickHead->CapturedStick.Get(), peg);
}

TEST_F(StickTest, BothEndsOnOneGearMakeNoRod) {
  GearController* g = NewGear({0, 0});
  StickCapturer* a = Seat(g, 0, 0.3f);
  // An angle of 3.1 is nearly half a turn, so the two capturers are on opposite sides of the gear.
  StickCapturer* b = Seat(g, 3.1f, 0.3f);
  StickController* stick = NewStick({1, 0});
  Steps(1);
  Touch(stick->leftStickHead.Get(), a);
  // A rod is as long as the distance between two gear centres, which would be 0 here. The second
  // head is therefore refused, and the stick keeps its length of 2 and leaves the gear unlocked.
  Touch(stick->rightStickHead.Get(), b);
  EXPECT_FALSE(stick->rightStickHead->isConnected);
  EXPECT_FALSE(b->isCaptured);
  EXPECT_NEAR(stick->Lenght, 2.0f, 1e-6f);
  EXPECT_FALSE(g->isStatic);
}

TEST_F(StickTest, APressOnAHeadThroughTheRouterUnhooksItAndTheFingerHoldsTheStick) {
  GameObject* cam = GameObject::Create("Main Camera");
  cam->transform()->setPosition({0, 0, -10});
  auto* camera = cam->AddComponent<platform::Camera>();
  cam->AddComponent<game::CameraController>();
  GameObject* board = GameObject::Create("Board");
  board->setLayer(platform::LayerMask::NameToLayer("BackGroundLayer"));
  board->AddComponent<platform::ClickCollider>()->size = {40, 40, 0.02f};

  GearController* ga = NewGear({-1.6f, 0});
  GearController* gb = NewGear({1.5f, 0});
  // The two Seat calls may run in either order, which does not matter because each works on its
  // own gear.
  StickController* stick = Couple(ga, Seat(ga, 0, 0.3f), Seat(gb, 0, 0.3f));
  StickHeadController* right = stick->rightStickHead.Get();
  // The press is aimed through the camera at the spot where the head is now, after the coupling
  // has moved it.
  Vector3 s = camera->WorldToScreenPoint(right->transform()->position());
  platform::Input::Feed({platform::PointerAction::Down, {s.x, s.y}});
  // The fed press needs a step to become the current input before the level manager is told about
  // the button.
  Steps(1);
  Levels().OnButtonDown({});
  EXPECT_TRUE(Levels().isObjectSelected);
  // One press does both: it unhooks the end and selects the stick, which a rod held at both ends
  // would not allow.
  EXPECT_EQ(Levels().SelectedObject.Get(), stick->GetComponent<game::MovableObject>());
  EXPECT_FALSE(right->IsHinged());
  EXPECT_TRUE(stick->leftStickHead->IsHinged()) << "only the pressed end";
  EXPECT_FALSE(gb->isStatic);
  Levels().OnButtonUp({});
  EXPECT_FALSE(Levels().isObjectSelected);
}

TEST_F(StickTest, AHeadTakesOverItsPreviousHeadsStateAtStart) {
  StickCapturer* peg = Peg({5, 5});
  StickController* from = NewStick({0, 3});
  StickController* to = NewStick({0, -3});
  // The state is set by hand with no real contact: the peg is far from both sticks, so what the
  // other head ends up with can only come from the handover.
  from->leftStickHead->isConnected = true;
  from->leftStickHead->CapturedStick = peg;
  // This has to be set before the first step, because the state is taken over once, when the head
  // starts.
  to->leftStickHead->PrevStickHeadController = from->leftStickHead;
  Steps(1);
  EXPECT_TRUE(to->leftStickHead->isConnected);
  EXPECT_EQ(to->leftStickHead->CapturedStick.Get(), peg);
  EXPECT_FALSE(to->leftHingeJoint2D->enabled()) << "no joint is touched";
}

// Where a capturer sits: (sin angle, cos angle) x distance from its gear's centre.
struct PlacementCase {
  const char* name;
  bool onGear;
  // Chooses TestDistance, 1 by default, instead of the configured 0.3.
  bool isTest;
  // In radians, clockwise from straight up, since x uses the sine and y the cosine.
  float angle;
  Vector2 wanted;  // offset from the gear, or the authored place without a gear
};

class StickPlacementTest : public StickTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(StickPlacementTest, TheCapturerSitsAtItsAngleAndDistance) {
  const PlacementCase& c = GetParam();
  GearController* gear = NewGear({1, 2});
  GameObject* go = Spawn("Prefabs/StickCapturer", {4, 4, 0});
  auto* capturer = go->GetComponent<StickCapturer>();
  capturer->isTest = c.isTest;  // TestDistance keeps its default of 1
  // Initialize ties the capturer to the gear and must come before SetAngle, which leaves a
  // capturer without a gear where it is.
  if (c.onGear) capturer->Initialize(gear);
  capturer->SetAngle(c.angle);
  // Without a gear nothing is subtracted, so the wanted value is the world position.
  const Vector2 p = Pos(capturer) - (c.onGear ? Pos(gear) : Vector2{0, 0});
  EXPECT_NEAR(p.x, c.wanted.x, 1e-4f);
  EXPECT_NEAR(p.y, c.wanted.y, 1e-4f);
  if (c.onGear) {
    EXPECT_EQ(capturer->transform()->parent(), gear->transform());
  }
}

// A quarter turn, 1.5707963, at 0.3 gives (0.3, 0), and an eighth of a turn at 1 gives 0.7071 on
// both axes. The last case asks for angle 1 and still expects the spawn point (4, 4).
INSTANTIATE_TEST_SUITE_P(
    Placement, StickPlacementTest,
    ::testing::Values(PlacementCase{"ConfiguredDistanceUp", true, false, 0, {0, 0.3f}},
                      PlacementCase{"ConfiguredDistanceRight", true, false, 1.5707963f, {0.3f, 0}},
                      PlacementCase{"TestDistanceDown", true, true, 3.1415927f, {0, -1}},
                      PlacementCase{
                          "TestDistanceDiagonal", true, true, 0.7853982f, {0.7071068f, 0.7071068f}},
                      PlacementCase{"NoGearIsNeverMoved", false, true, 1.0f, {4, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StickTest, AGearSeatsTheCapturersItAdds) {
  GearController* gear = NewGear({-1, 1});
  // No angle or distance is given, so the capturer lands at angle 0 and the configured 0.3: (-1, 1
  // + 0.3).
  StickCapturer* c = gear->AddStickCapturer();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ConnectedGear.Get(), gear);
  EXPECT_EQ(c->transform()->parent(), gear->transform());
  EXPECT_NEAR(Pos(c).x, -1, 1e-4f);
  EXPECT_NEAR(Pos(c).y, 1.3f, 1e-4f);
  EXPECT_TRUE(c->gameObject()->CompareTag("StickCapturer"));
  // The capturer's trigger has no mass: the gear stays balanced and at rest.
  Steps(50);
  EXPECT_NEAR(gear->Rigidbody()->angularVelocity(), 0, 1e-3f);
}

}  // namespace
}  // namespace mechtest
