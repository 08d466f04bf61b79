// Levers and pins: the lever's follow rule in its own local space, the handle tilt, the connected
// body carried along the track and held at its ends, the re-freeze at every lift of the finger,
// and the pin's dead zone, axis and freeze.
#include "game/mechanics/lever.h"

#include <cmath>

#include "game/flow/camera_controller.h"
#include "game/flow/input_controller.h"
#include "platform/engine/camera.h"
#include "platform/physics/collider2d.h"
#include "platform/physics/pick.h"
#include "tests/support/mechanics_fixture.h"

namespace mechtest {
namespace {

using game::InputController;
using game::LeverActor;
using game::PinController;
using RC = RigidbodyConstraints2D;

class LeverTest : public MechanicsTest {
 protected:
  LeverTest() {
    Levels();
    // A camera and a board, so the router can pick and find the finger's board point.
    GameObject* cam = GameObject::Create("Main Camera");
    cam->transform()->setPosition({0, 0, -10});
    camera_ = cam->AddComponent<Camera>();
    cam->AddComponent<game::CameraController>();
    GameObject* board = GameObject::Create("Board");
    board->setLayer(LayerMask::NameToLayer("BackGroundLayer"));
    board->transform()->setPosition({0, 0, 0.05f});
    board->AddComponent<ClickCollider>()->size = {40, 40, 0.1f};
  }

  // Puts the pointer over `world` (applied at the next frame, which this runs).
  void Pointer(PointerAction action, Vector3 world) {
    Vector3 s = camera_->WorldToScreenPoint(world);
    Input::Feed({action, {s.x, s.y}, PointerSource::Mouse});
    Steps(1);
  }

  // A box body for a lever to carry.
  static Rigidbody2D* Block(Vector2 at, RC constraints) {
    GameObject* go = GameObject::Create("Block");
    go->transform()->setPosition({at.x, at.y, 0});
    auto* body = go->AddComponent<Rigidbody2D>();
    body->setConstraints(constraints);
    go->AddComponent<BoxCollider2D>()->setSize({1, 0.4f});
    return body;
  }

  // A lever at `at` sliding `body` (if any) from (-2, 3) to (2, 3).
  LeverActor* Lever(Vector2 at, float animPos, Rigidbody2D* body, float rotationZ = 0) {
    GameObject* go = Spawn("Prefabs/Lever", {at.x, at.y, 0}, rotationZ);
    auto* lever = go ? go->GetComponent<LeverActor>() : nullptr;
    if (!lever) return nullptr;
    lever->StartPos = {-2, 3};
    lever->EndPos = {2, 3};
    lever->animPos = animPos;
    lever->ConnectedRigidbody2D = body;
    lever->Setup();
    return lever;
  }

  static float Tilt(LeverActor* lever) {
    return Mathf::DeltaAngle(0, lever->LeverMesh->transform()->localEulerAngles().x);
  }

  Camera* camera_ = nullptr;
};

TEST_F(LeverTest, SetupPlacesTheHandleTheBodyAndTheTrack) {
  Rigidbody2D* body = Block({5, -4}, RC::FreezeRotation);
  LeverActor* lever = Lever({0, -2}, 0.25f, body);
  ASSERT_NE(lever, nullptr);
  EXPECT_NEAR(Tilt(lever), 30, 1e-3);
  EXPECT_NEAR(body->position().x, -1, 1e-4);
  EXPECT_NEAR(body->position().y, 3, 1e-4);
  EXPECT_EQ(body->transform()->position().z, 0);
  EXPECT_EQ(lever->_initialConstraints, RC::FreezeRotation);
  // At rest the body waits on its track.
  EXPECT_EQ(body->constraints(), RC::FreezeAll);
  ASSERT_TRUE(lever->Spline);
  const std::vector<Vector3>& p = lever->Spline->points();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], Vector3(2, 3, 0));
  EXPECT_EQ(p[1], Vector3(0, 3, 0));
  EXPECT_EQ(p[2], Vector3(-2, 3, 0));
  // The track is drawn where the points are, whatever the lever's own place.
  EXPECT_NEAR(lever->Spline->GetPoint(0).x, 2, 1e-4);
  // The knob stays facing the camera while the handle leans.
  Steps(1);
  ASSERT_TRUE(lever->Knob);
  EXPECT_NEAR(Quaternion::Angle(lever->Knob->transform()->rotation(), Quaternion::identity()), 0,
              1e-3);
  EXPECT_GT(lever->Knob->transform()->position().y, -2 + 0.3f)
      << "a raised handle shows its knob up";
}

// One held step of the follow rule from a known position, the finger at a point given in the
// lever's local space.
struct FollowCase {
  const char* name;
  float rotationZ;  // the lever's own turn: the rule reads the finger in local axes
  float localY;     // finger above (+) or below (-) the lever's centre
  float start;
  float wanted;
};

class LeverFollowTest : public LeverTest, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(LeverFollowTest, EachStepCoversFourStepTimesOfTheRemainingWay) {
  const FollowCase& c = GetParam();
  LeverActor* lever = Lever({0.5f, -1}, c.start, nullptr, c.rotationZ);
  ASSERT_NE(lever, nullptr);
  Vector3 finger = lever->transform()->TransformPoint({0.3f, c.localY, 0});
  EXPECT_NEAR(lever->WantedPos(finger), c.wanted, 1e-4);
  Pointer(PointerAction::Down, lever->transform()->position());
  Levels().OnButtonDown({});
  EXPECT_TRUE(lever->_isSelected);
  // The lever selects itself; the router holds nothing.
  EXPECT_FALSE(Levels().isObjectSelected);
  EXPECT_FALSE(Levels().isUserControlling);
  const float before = lever->animPos;
  Pointer(PointerAction::Move, finger);  // one held step
  const float expected = before + (c.wanted - before) * 4 * kStep;
  EXPECT_NEAR(lever->animPos, expected, 1e-4);
  EXPECT_NEAR(Tilt(lever), 60 - 120 * lever->animPos, 1e-2);
  // Held long enough it reaches the wanted position and stays inside 0 ... 1.
  Steps(200);
  EXPECT_NEAR(lever->animPos, c.wanted, 1e-3);
  EXPECT_GE(lever->animPos, 0);
  EXPECT_LE(lever->animPos, 1);
  EXPECT_NEAR(Tilt(lever), 60 - 120 * c.wanted, 0.2);
  Pointer(PointerAction::Up, finger);
  InputController::UserButtonUp.Invoke({});
  EXPECT_FALSE(lever->_isSelected);
  const float resting = lever->animPos;
  Steps(5);
  EXPECT_EQ(lever->animPos, resting);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeverFollowTest,
    ::testing::Values(FollowCase{"FarAboveDrivesToTheStart", 0, 2.5f, 0.8f, 0},
                      FollowCase{"OneAboveIsTheStart", 0, 1, 0.5f, 0},
                      FollowCase{"OneBelowIsTheEnd", 0, -1, 0.2f, 1},
                      FollowCase{"FarBelowDrivesToTheEnd", 0, -3, 0, 1},
                      FollowCase{"CentreIsHalfWay", 0, 0, 1, 0.5f},
                      FollowCase{"HalfAboveIsAQuarter", 0, 0.5f, 1, 0.25f},
                      FollowCase{"TurnedLeverReadsItsOwnAxes", 90, 0.6f, 1, 0.2f},
                      FollowCase{"UpsideDownLeverReadsItsOwnAxes", 180, 0.6f, 1, 0.2f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LeverTest, HoldingCarriesTheBodyToTheEndOfItsTrackAndNoFurther) {
  Vibrator();
  Rigidbody2D* body = Block({0, 0}, RC::FreezeRotation);
  LeverActor* lever = Lever({0, -2}, 0, body);
  ASSERT_NE(lever, nullptr);
  Steps(1);
  Pointer(PointerAction::Down, {0, -2, 0});
  Levels().OnButtonDown({});
  ASSERT_TRUE(lever->_isSelected);
  // Held, the body is free to move but keeps its authored upright.
  EXPECT_EQ(body->constraints(), RC::FreezeRotation);
  const int64_t pulses = Pulses();
  // The finger goes far below the lever: the body runs to EndPos and stops there.
  Pointer(PointerAction::Move, {0.4f, -6, 0});
  float furthest = body->position().x;
  for (int i = 0; i < 300; ++i) {
    Steps(1);
    furthest = std::max(furthest, body->position().x);
  }
  EXPECT_NEAR(lever->animPos, 1, 1e-3);
  EXPECT_NEAR(body->position().x, 2, 0.05);
  EXPECT_NEAR(body->position().y, 3, 0.05);
  EXPECT_LT(furthest, 2.15f) << "the body overshoots the end of its track";
  EXPECT_GT(Pulses(), pulses) << "no haptic while the body slid";
  // The finger lifts: the body stops where it is, frozen whole (rotation was authored frozen).
  Pointer(PointerAction::Up, {0.4f, -6, 0});
  InputController::UserButtonUp.Invoke({});
  EXPECT_EQ(body->constraints(), RC::FreezeAll);
  EXPECT_EQ(body->velocity().magnitude(), 0);
  Vector2 rest = body->position();
  Steps(50);
  EXPECT_NEAR(body->position().x, rest.x, 1e-3);
  EXPECT_NEAR(body->position().y, rest.y, 1e-3);
  // And back up: held above, it returns to StartPos.
  Pointer(PointerAction::Down, {0, -2, 0});
  Levels().OnButtonDown({});
  Pointer(PointerAction::Move, {0, 2, 0});
  Steps(300);
  EXPECT_NEAR(body->position().x, -2, 0.05);
  EXPECT_NEAR(Tilt(lever), 60, 0.2);
}

TEST_F(LeverTest, ABodyAuthoredFreeTurnsWhileHeldAndKeepsItsPositionAtRest) {
  Rigidbody2D* body = Block({0, 0}, RC::None);
  LeverActor* lever = Lever({0, -2}, 0.5f, body);
  ASSERT_NE(lever, nullptr);
  // Idle: only its position is frozen, so it may still turn.
  EXPECT_EQ(body->constraints(), RC::FreezePosition);
  Steps(30);
  EXPECT_NEAR(body->position().x, 0, 1e-3);
  EXPECT_NEAR(body->position().y, 3, 1e-3);
  lever->OnSelected();
  EXPECT_EQ(body->constraints(), RC::None);
  InputController::UserButtonUp.Invoke({});
  EXPECT_EQ(body->constraints(), RC::FreezePosition);
}

TEST_F(LeverTest, EveryLiftRefreezesEveryLeverAndPinEvenUnheld) {
  Rigidbody2D* a = Block({0, 0}, RC::FreezeRotation);
  Rigidbody2D* b = Block({0, 0}, RC::None);
  LeverActor* held = Lever({-1.5f, -2}, 0, a);
  LeverActor* idle = Lever({1.5f, -2}, 1, b);
  idle->StartPos = {-2, 5};
  idle->EndPos = {2, 5};
  idle->Setup();
  GameObject* pinObject = Spawn("Prefabs/Pin", {0, -5});
  auto* pin = pinObject ? pinObject->GetComponent<PinController>() : nullptr;
  ASSERT_TRUE(held && idle && pin);
  Steps(1);
  EXPECT_EQ(pin->Rigidbody->constraints(), RC::FreezeAll);
  held->OnSelected();
  pin->OnSelected();
  // Something else loosened the idle lever's body in the meantime.
  b->setConstraints(RC::None);
  b->setVelocity({3, 0});
  InputController::UserButtonUp.Invoke({});
  EXPECT_FALSE(held->_isSelected);
  EXPECT_FALSE(pin->_isSelected);
  EXPECT_EQ(a->constraints(), RC::FreezeAll);
  EXPECT_EQ(b->constraints(), RC::FreezePosition);
  EXPECT_EQ(b->velocity().magnitude(), 0);
  EXPECT_EQ(pin->Rigidbody->constraints(), RC::FreezeAll);
}

TEST_F(LeverTest, AForcedReleaseEndsTheHoldOfALeverAndAPin) {
  Rigidbody2D* body = Block({0, 0}, RC::None);
  LeverActor* lever = Lever({-1.5f, -2}, 0, body);
  GameObject* pinObject = Spawn("Prefabs/Pin", {1.5f, -2});
  auto* pin = pinObject ? pinObject->GetComponent<PinController>() : nullptr;
  ASSERT_TRUE(lever && pin);
  Steps(1);
  Pointer(PointerAction::Down, lever->transform()->position());
  Levels().OnButtonDown({});
  ASSERT_TRUE(lever->_isSelected);
  EXPECT_EQ(body->constraints(), RC::None);
  // The level lets go while the finger stays down (the claw passed its threshold).
  Levels().PickerPassedThreshold();
  EXPECT_FALSE(lever->_isSelected);
  EXPECT_EQ(body->constraints(), RC::FreezePosition);
  Levels().isLevelCompleted = false;
  Pointer(PointerAction::Up, lever->transform()->position());
  Pointer(PointerAction::Down, {1.5f, -2, 0});
  Levels().OnButtonDown({});
  ASSERT_TRUE(pin->_isSelected);
  Levels().OnButtonUp({});
  EXPECT_FALSE(pin->_isSelected);
  EXPECT_EQ(pin->Rigidbody->constraints(), RC::FreezeAll);
}

TEST_F(LeverTest, ALiftAfterTheBodyOrTheLeverIsGoneIsHarmless) {
  Rigidbody2D* body = Block({0, 0}, RC::FreezeRotation);
  LeverActor* lever = Lever({0, -2}, 0, body);
  ASSERT_NE(lever, nullptr);
  lever->OnSelected();
  Object::DestroyImmediate(body->gameObject());
  Steps(3);
  InputController::UserButtonUp.Invoke({});
  EXPECT_FALSE(lever->_isSelected);
  Object::DestroyImmediate(lever->gameObject());
  InputController::UserButtonUp.Invoke({});
  Steps(1);
}

// One held step of the pin's pull with the finger `along` / `across` the pin's axis from the
// grabbed point.
struct PinCase {
  const char* name;
  float rotationZ;
  float along;
  float across;
  bool pushed;
  RC held;  // a pin along a world axis is also kept on its line
};

class PinPullTest : public LeverTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(PinPullTest, OnlyTheDistanceAlongTheAxisPullsBeyondTheDeadZone) {
  const PinCase& c = GetParam();
  GameObject* go = Spawn("Prefabs/Pin", {0.5f, -1}, c.rotationZ);
  auto* pin = go ? go->GetComponent<PinController>() : nullptr;
  ASSERT_NE(pin, nullptr);
  Steps(1);
  const Vector3 grab = go->transform()->TransformPoint({0.4f, 0.05f, 0});
  Pointer(PointerAction::Down, grab);
  Levels().OnButtonDown({});
  ASSERT_TRUE(pin->_isSelected);
  EXPECT_FALSE(Levels().isObjectSelected);
  EXPECT_EQ(pin->Rigidbody->constraints(), c.held);
  const Vector3 axis = go->transform()->rotation() * Vector3(1, 0, 0);
  const Vector3 normal = go->transform()->rotation() * Vector3(0, 1, 0);
  const Vector3 finger = grab + axis * c.along + normal * c.across;
  Vector2 force = pin->PullForce(finger, kStep);
  if (!c.pushed) {
    EXPECT_EQ(force.magnitude(), 0);
  } else {
    EXPECT_NEAR(force.magnitude(), std::fabs(c.along) * kStep * pin->forcePower, 1e-2);
    EXPECT_NEAR(Vector2::Dot(force, {axis.x, axis.y}), c.along * kStep * pin->forcePower, 1e-2);
  }
  // Held there for a while: the pin moves only along its axis, and only when pushed.
  const Vector2 start = pin->Rigidbody->position();
  Pointer(PointerAction::Move, finger);
  Steps(20);
  Vector2 moved = pin->Rigidbody->position() - start;
  const float alongMoved = Vector2::Dot(moved, {axis.x, axis.y});
  EXPECT_NEAR(Vector2::Dot(moved, {normal.x, normal.y}), 0, 1e-3);
  EXPECT_NEAR(pin->Rigidbody->rotation(), c.rotationZ, 1e-3);
  if (c.pushed)
    EXPECT_GT(alongMoved * c.along, 0.001f) << "the pin did not slide towards the finger";
  else
    EXPECT_NEAR(alongMoved, 0, 1e-4);
  // Lifted, it freezes where it is.
  Pointer(PointerAction::Up, finger);
  InputController::UserButtonUp.Invoke({});
  EXPECT_EQ(pin->Rigidbody->constraints(), RC::FreezeAll);
  const Vector2 rest = pin->Rigidbody->position();
  Steps(20);
  EXPECT_NEAR((pin->Rigidbody->position() - rest).magnitude(), 0, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Cases, PinPullTest,
                         ::testing::Values(PinCase{"JustInsideTheDeadZone", 0, 0.19f, 0, false,
                                                   RC::FreezeRotation | RC::FreezePositionY},
                                           PinCase{"JustBeyondTheDeadZone", 0, 0.21f, 0, true,
                                                   RC::FreezeRotation | RC::FreezePositionY},
                                           PinCase{"BackwardsBeyondIt", 180, -0.6f, 0, true,
                                                   RC::FreezeRotation | RC::FreezePositionY},
                                           PinCase{"FarAcrossButNotAlong", 0, 0.1f, 2, false,
                                                   RC::FreezeRotation | RC::FreezePositionY},
                                           PinCase{"TurnedPinPullsAlongItsOwnAxis", 90, -0.8f, 0.5f,
                                                   true, RC::FreezeRotation | RC::FreezePositionX},
                                           PinCase{"TiltedPin", 30, 1.2f, -0.4f, true,
                                                   RC::FreezeRotation}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LeverTest, APinIsPushedFromExactlyTheDeadZoneOn) {
  GameObject* go = Spawn("Prefabs/Pin", {0, 0});
  auto* pin = go ? go->GetComponent<PinController>() : nullptr;
  ASSERT_NE(pin, nullptr);
  pin->_clickedPos = {};
  EXPECT_EQ(pin->PullForce({0.19f, 0, 0}, kStep).magnitude(), 0);
  EXPECT_EQ(pin->PullForce({-0.19f, 0, 0}, kStep).magnitude(), 0);
  EXPECT_NEAR(pin->PullForce({0.2f, 0, 0}, kStep).x, 0.2f * kStep * pin->forcePower, 1e-3);
  EXPECT_NEAR(pin->PullForce({-0.2f, 0, 0}, kStep).x, -0.2f * kStep * pin->forcePower, 1e-3);
}

TEST_F(LeverTest, AnUnheldPinHoldsAWeightAndPullingItOutDropsIt) {
  GameObject* pinObject = Spawn("Prefabs/Pin", {0, 0});
  auto* pin = pinObject ? pinObject->GetComponent<PinController>() : nullptr;
  ASSERT_NE(pin, nullptr);
  GameObject* weight = GameObject::Create("Weight");
  weight->transform()->setPosition({0.3f, 0.45f, 0});
  auto* body = weight->AddComponent<Rigidbody2D>();
  body->setMass(3);
  weight->AddComponent<CircleCollider2D>()->setRadius(0.3f);
  Steps(100);
  EXPECT_NEAR(body->position().y, 0.4f, 0.03f) << "the weight should rest on the frozen pin";
  EXPECT_NEAR(pin->Rigidbody->position().x, 0, 1e-4);
  // Grab the ring and pull left until the pin's end clears the weight.
  Pointer(PointerAction::Down, {-1.5f, 0, 0});
  Levels().OnButtonDown({});
  Pointer(PointerAction::Move, {-5, 0, 0});
  const int64_t deadline = 500;
  int i = 0;
  float sank = 0;
  while (pin->Rigidbody->position().x > -2.2f && i++ < deadline) {
    Steps(1);
    sank = std::max(sank, -pin->Rigidbody->position().y);
  }
  EXPECT_LT(pin->Rigidbody->position().x, -2.2f);
  EXPECT_LT(sank, 1e-3f) << "the weight pushed the held pin off its line";
  Pointer(PointerAction::Up, {-5, 0, 0});
  InputController::UserButtonUp.Invoke({});
  i = 0;
  while (body->position().y > -2 && i++ < deadline) Steps(1);
  EXPECT_LT(body->position().y, -2) << "the weight did not drop";
}

}  // namespace
}  // namespace mechtest
