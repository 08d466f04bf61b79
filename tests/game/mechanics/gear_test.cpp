// Gears and cranks: the motor rule, the lock and its screw, holding, coupling-rod locks, meshing
// trains turning each other through their teeth, and the crank following the finger.
#include "game/mechanics/gear.h"

#include <cmath>

#include "game/flow/camera_controller.h"
#include "game/flow/player_config.h"
#include "game/mechanics/movable_object.h"
#include "platform/engine/camera.h"
#include "platform/physics/collider2d.h"
#include "platform/physics/pick.h"
#include "platform/render/shape_renderer.h"
#include "tests/support/mechanics_fixture.h"

namespace mechtest {
namespace {

using game::GearController;
using game::GearType;

constexpr float kBigPitch = 0.8021f;    // pitch radii of the shipped templates
constexpr float kSmallPitch = 0.4584f;  // (same tooth pitch, so any two mesh)

class GearTest : public MechanicsTest {
 protected:
  GearTest() {
    game::GameConfig& c = Config();
    c.GearRotationSpeed = 90;
    c.GearForceRatio = 5;
    c.GearRotationSpeedMaxTorque = 50;
    c.SlowDownCoeff = 0.5f;
    game::PlayerConfig::SpeedCoeff = 10;
    Levels();
  }

  GearController* Gear(const std::string& path, Vector2 at, GearType type = GearType::Standby) {
    GameObject* go = Spawn(path, {at.x, at.y, 0});
    GearController* gear = go ? go->GetComponent<GearController>() : nullptr;
    if (gear) gear->gearType = type;
    return gear;
  }

  // Speeds of `gears` averaged over `steps` physics steps (degrees per second).
  std::vector<float> MeanSpeeds(const std::vector<GearController*>& gears, int steps) {
    std::vector<float> start;
    for (GearController* g : gears) start.push_back(g->Rigidbody()->rotation());
    Steps(steps);
    std::vector<float> out;
    for (size_t i = 0; i < gears.size(); ++i)
      out.push_back((gears[i]->Rigidbody()->rotation() - start[i]) / (steps * kStep));
    return out;
  }
};

// Table of the motor rule on one step from a known speed.
struct MotorCase {
  const char* name;
  GearType type;
  float startSpeed;
  float speedCoeff;
  bool userDown;
  bool won;
  float wantedTarget;  // the speed the torque drives towards
};

class GearMotorTest : public GearTest, public ::testing::WithParamInterface<MotorCase> {};

TEST_P(GearMotorTest, TheTorqueDrivesTowardsTheRuleTarget) {
  const MotorCase& c = GetParam();
  game::PlayerConfig::SpeedCoeff = c.speedCoeff;
  GearController* gear = Gear("Prefabs/BigGear", {0, 0}, c.type);
  ASSERT_NE(gear, nullptr);
  Steps(1);
  Rigidbody2D* body = gear->Rigidbody();
  body->setAngularDrag(0);
  Levels().isUserControlling = c.userDown;
  Levels().isLevelCompleted = c.won;
  body->setAngularVelocity(c.startSpeed);
  // One step: the speed moves by GearForceRatio * dt^2 * error (in radians) towards the target.
  const float error = c.wantedTarget - c.startSpeed;
  gear->ApplyMotor(kStep);
  Steps(1);
  const float moved = body->angularVelocity() - c.startSpeed;
  const float expected = Config().GearForceRatio * kStep * kStep * error * 57.29578f;
  // The gear's own motor also runs in the step, so compare with two applications at most.
  if (std::fabs(error) < 1e-3f) {
    EXPECT_NEAR(moved, 0, 0.05f);
  } else {
    EXPECT_GT(moved / error, 0) << "the torque turns the wrong way";
    EXPECT_NEAR(moved, 2 * expected, std::fabs(expected) * 0.25f + 0.05f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rule, GearMotorTest,
    ::testing::Values(
        // At rest the target is limited to GearRotationSpeedMaxTorque.
        MotorCase{"RightFromRestIsLimited", GearType::RightRotating, 0, 10, false, false, 50},
        MotorCase{"LeftFromRestIsLimited", GearType::LeftRotating, 0, 10, false, false, -50},
        // Within reach: exactly GearRotationSpeed with SpeedCoeff 10, a tenth with 1.
        MotorCase{"NearSpeedAimsAtIt", GearType::RightRotating, 60, 10, false, false, 90},
        MotorCase{"SpeedCoeffOneAimsAtATenth", GearType::RightRotating, 60, 1, false, false, 9},
        // Holding anything slows every motor; after the win every motor brakes.
        MotorCase{"HeldSlowsDown", GearType::RightRotating, 60, 10, true, false, 45},
        MotorCase{"WonBrakes", GearType::RightRotating, 60, 10, false, true, 0},
        MotorCase{"StandbyAppliesNothing", GearType::Standby, 60, 10, false, false, 60}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GearTest, AMotorGearSettlesAtItsSpeed) {
  GearController* gear = Gear("Prefabs/BigGear", {0, 0}, GearType::LeftRotating);
  ASSERT_NE(gear, nullptr);
  Steps(150);
  // Within a tenth: the body's own angular drag holds it a little below the target.
  EXPECT_NEAR(gear->Rigidbody()->angularVelocity(), -90, 9);
  // Position frozen, rotation free.
  EXPECT_NEAR(gear->transform()->position().x, 0, 1e-3f);
  EXPECT_NEAR(gear->transform()->position().y, 0, 1e-3f);
}

TEST_F(GearTest, AThreeGearTrainTurnsSteadilyThroughItsTeeth) {
  // Big - small - big in a row, only the first has a motor; the teeth carry the motion.
  const float gap = 0.02f;
  GearController* a =
      Gear("Prefabs/BigGear", {-(kBigPitch + kSmallPitch + gap), 0}, GearType::RightRotating);
  GearController* b = Gear("Prefabs/SmallGear", {0, 0});
  GearController* c = Gear("Prefabs/BigGear", {kBigPitch + kSmallPitch + gap, 0});
  ASSERT_TRUE(a && b && c);
  // Turn the small one by half a tooth so the teeth start interleaved.
  b->Rigidbody()->setRotation(180.f / 8);
  Steps(150);  // spin-up
  // Over several windows each gear turns at the gear ratio of the motor gear, the middle one
  // opposite; a tooth slipping through would show as a ratio jump in some window.
  for (int window = 0; window < 6; ++window) {
    std::vector<float> w = MeanSpeeds({a, b, c}, 50);
    ASSERT_GT(w[0], 30) << "window " << window;
    EXPECT_NEAR(w[1] / w[0], -14.f / 8.f, 0.12f) << "window " << window;
    EXPECT_NEAR(w[2] / w[0], 1.f, 0.07f) << "window " << window;
  }
  // Step to step the driven end never reverses (no jitter through the play between teeth).
  float previous = c->Rigidbody()->rotation();
  int reversals = 0;
  for (int i = 0; i < 200; ++i) {
    Steps(1);
    float now = c->Rigidbody()->rotation();
    if (now < previous - 0.05f) ++reversals;
    previous = now;
  }
  EXPECT_EQ(reversals, 0);
}

TEST_F(GearTest, LockStateFollowsTheTable) {
  struct Case {
    bool isStatic;
    bool arrowsEnabled;
    bool draggableBefore;
    bool arrows, screw, draggable;
  };
  const Case cases[] = {
      {true, true, true, true, false, false},   {true, true, false, false, false, false},
      {true, false, true, false, true, false},  {false, true, false, true, false, true},
      {false, false, true, false, false, true},
  };
  for (const Case& c : cases) {
    game::PlayerConfig::ArrowsEnabled(c.arrowsEnabled);
    GearController* gear = Gear("Prefabs/BigGear", {0, 0});
    ASSERT_NE(gear, nullptr);
    Steps(1);
    auto* movable = gear->GetComponent<game::MovableObject>();
    movable->isEnabled = c.draggableBefore;
    gear->isStatic = c.isStatic;
    gear->UpdateScrew();
    SCOPED_TRACE(testing::Message() << "static " << c.isStatic << " arrows " << c.arrowsEnabled
                                    << " draggable " << c.draggableBefore);
    EXPECT_EQ(gear->Arrows->activeSelf(), c.arrows);
    EXPECT_EQ(gear->ScrewObject->activeSelf(), c.screw);
    EXPECT_EQ(movable->isEnabled, c.draggable);
    EXPECT_EQ(gear->Rigidbody()->constraints(), RigidbodyConstraints2D::FreezePosition);
    GameObject::DestroyImmediate(gear->gameObject());
  }
}

TEST_F(GearTest, ALockedGearIgnoresTakingHoldAndLettingGo) {
  Vibrator();
  GearController* gear = Gear("Prefabs/BigGear", {0, 0});
  ASSERT_NE(gear, nullptr);
  gear->isStatic = true;
  gear->UpdateScrew();
  Steps(1);
  const bool arrowsBefore = gear->Arrows->activeSelf();
  const int64_t pulses = Pulses();
  gear->OnSelected();
  EXPECT_FALSE(gear->_selected);
  gear->OnDeselected();
  EXPECT_EQ(gear->Arrows->activeSelf(), arrowsBefore);
  EXPECT_EQ(Pulses(), pulses);
}

TEST_F(GearTest, HoldingHidesTheArrowsAndReleaseShowsThem) {
  Vibrator();
  GearController* gear = Gear("Prefabs/SmallGear", {0, 0});
  ASSERT_NE(gear, nullptr);
  Steps(1);
  auto* movable = gear->GetComponent<game::MovableObject>();
  const int64_t pulses = Pulses();
  movable->OnSelected(gear->transform()->position());
  EXPECT_TRUE(gear->_selected);
  EXPECT_FALSE(gear->Arrows->activeSelf());
  // Carried: position free while held, frozen again after release.
  EXPECT_EQ(gear->Rigidbody()->constraints(), RigidbodyConstraints2D::None);
  movable->OnDeselected();
  EXPECT_FALSE(gear->_selected);
  EXPECT_TRUE(gear->Arrows->activeSelf());
  EXPECT_EQ(gear->Rigidbody()->constraints(), RigidbodyConstraints2D::FreezePosition);
  EXPECT_GT(Pulses(), pulses);
}

TEST_F(GearTest, ACouplingRodLocksItsGearsAndUnhookingUnlocksOnlyThatGear) {
  GearController* a = Gear("Prefabs/BigGear", {-2, 0});
  GearController* b = Gear("Prefabs/BigGear", {2, 0});
  ASSERT_TRUE(a && b);
  Steps(1);
  a->OnStickAttached(true);
  b->OnStickAttached(true);
  EXPECT_TRUE(a->isStatic);
  EXPECT_TRUE(b->isStatic);
  EXPECT_FALSE(a->GetComponent<game::MovableObject>()->isEnabled);
  b->OnStickDettached();
  EXPECT_TRUE(a->isStatic);
  EXPECT_FALSE(b->isStatic);
  EXPECT_TRUE(b->GetComponent<game::MovableObject>()->isEnabled);
}

TEST_F(GearTest, TheArrowsPulseUpright) {
  GearController* gear = Gear("Prefabs/BigGear", {0, 0}, GearType::RightRotating);
  ASSERT_NE(gear, nullptr);
  Steps(1);
  auto arrows = gear->Arrows->GetComponentsInChildren<ShapeRenderer>();
  ASSERT_GE(arrows.size(), 4u);
  float peak = 0;
  for (int i = 0; i < 40; ++i) {
    Steps(1);
    peak = std::max(peak, arrows[0]->color.a);
    // The gear turns, the arrows do not.
    EXPECT_NEAR(gear->Arrows->transform()->eulerAngles().z, 0, 0.5f);
  }
  EXPECT_NEAR(peak, 144.f / 255.f, 0.05f);
  EXPECT_GT(std::fabs(gear->Rigidbody()->rotation()), 5);
}

TEST_F(GearTest, ACrankFollowsTheFingerSmoothlyAndRestsQuietly) {
  Vibrator();
  // A camera and a board, so the router can pick the handle and find the finger's board point.
  GameObject* cam = GameObject::Create("Main Camera");
  cam->transform()->setPosition({0, 0, -10});
  auto* camera = cam->AddComponent<Camera>();
  cam->AddComponent<game::CameraController>();
  GameObject* board = GameObject::Create("Board");
  board->setLayer(LayerMask::NameToLayer("BackGroundLayer"));
  board->transform()->setPosition({0, 0, 0.05f});
  board->AddComponent<ClickCollider>()->size = {40, 40, 0.1f};
  GearController* gear = Gear("Prefabs/CrankGear", {0, 0});
  ASSERT_NE(gear, nullptr);
  auto* crank = gear->GetComponent<game::CrankableObject>();
  ASSERT_NE(crank, nullptr);
  Steps(1);
  auto pointer = [&](PointerAction action, Vector3 world) {
    Vector3 s = camera->WorldToScreenPoint(world);
    Input::Feed({action, {s.x, s.y}, PointerSource::Mouse});
    Steps(1);
  };
  // Press on the handle (authored on +x): the crank is taken, the finger does not steer.
  pointer(PointerAction::Down, gear->Crank->transform()->position());
  Levels().OnButtonDown({});
  EXPECT_TRUE(Levels().isObjectSelected);
  EXPECT_FALSE(Levels().isUserControlling);
  EXPECT_TRUE(crank->IsSelected());
  // The finger moves straight above the gear: the handle turns up there without jumps.
  pointer(PointerAction::Move, {0, 3, 0});
  float previous = gear->Rigidbody()->rotation();
  float largestStep = 0;
  for (int i = 0; i < 150; ++i) {
    Steps(1);
    float now = gear->Rigidbody()->rotation();
    largestStep = std::max(largestStep, std::fabs(now - previous));
    previous = now;
  }
  EXPECT_NEAR(Mathf::DeltaAngle(0, gear->Rigidbody()->rotation()), 90, 2);
  EXPECT_LT(largestStep, 12) << "the crank jumps instead of following";
  // The finger rests: no haptics.
  const int64_t pulses = Pulses();
  Steps(30);
  EXPECT_EQ(Pulses(), pulses);
  pointer(PointerAction::Up, {0, 3, 0});
  crank->OnButtonUp({});
  Levels().OnButtonUp({});
  EXPECT_FALSE(crank->IsSelected());
}

TEST_F(GearTest, ToggleCrankFlipsTheHandleAndTheCrank) {
  GearController* gear = Gear("Prefabs/CrankGear", {0, 0});
  ASSERT_NE(gear, nullptr);
  Steps(1);
  auto* crank = gear->GetComponent<game::CrankableObject>();
  gear->ToggleCrank();
  EXPECT_FALSE(gear->Crank->activeSelf());
  EXPECT_FALSE(crank->IsEnabled);
  gear->ToggleCrank();
  EXPECT_TRUE(gear->Crank->activeSelf());
  EXPECT_TRUE(crank->IsEnabled);
}

}  // namespace
}  // namespace mechtest
