// Doors, locks and keys: a gear door opens only while its gear spins fast (also when that gear is
// turned by its own crank) and keeps what it opened; a switch door follows the press count; a key
// pulled into a lock is taken from the finger at once, goes in along a turned lock's own axis and
// opens only that lock's door, 0.3 s later; a locked gear cannot be taken hold of until its lock
// takes the key; a hinge body is sprung back to its rest place with a constant force; only a
// hinged door hooks ropes, and a key seated in its lock no longer blocks them.
#include "game/mechanics/door.h"

#include <cmath>
#include <string>

#include "game/flow/camera_controller.h"
#include "game/mechanics/gear.h"
#include "game/mechanics/movable_object.h"
#include "game/mechanics/rope.h"
#include "game/mechanics/saw.h"
#include "game/mechanics/switch_button.h"
#include "platform/engine/camera.h"
#include "platform/physics/pick.h"
#include "tests/support/mechanics_fixture.h"

namespace mechtest {
namespace {

using game::DoorController;
using game::DoorType;
using game::KeyController;
using game::LockController;

class DoorTest : public MechanicsTest {
 protected:
  DoorTest() {
    GameObject* cam = GameObject::Create("Main Camera");
    cam->transform()->setPosition({0, 0, -10});
    camera_ = cam->AddComponent<Camera>();
    cam->AddComponent<game::CameraController>();
    GameObject* board = GameObject::Create("Board");
    board->setLayer(LayerMask::NameToLayer("BackGroundLayer"));
    board->transform()->setPosition({0, 0, 0.05f});
    board->AddComponent<ClickCollider>()->size = {40, 40, 0.1f};
    Levels();
  }

  DoorController* Door(DoorType type, Vector2 at, float rotationZ = 0) {
    GameObject* go = Spawn("Prefabs/Door", {at.x, at.y, 0}, rotationZ);
    DoorController* door = go ? go->GetComponent<DoorController>() : nullptr;
    if (door) {
      door->DoorType = type;
      door->OnValidate();
    }
    return door;
  }

  static Vector3 LeafLocal(DoorController* door) {
    return door->DoorRigidbody2D->transform()->localPosition();
  }
  // How far the leaf has moved from its rest place towards the open place (0 shut, 1 open).
  static float Openness(DoorController* door) {
    Vector3 move = door->DoorMovementOnToggle;
    Vector3 d = LeafLocal(door) - door->_doorStartPosition;
    return (d.x * move.x + d.y * move.y) / (move.x * move.x + move.y * move.y);
  }

  // Steps until `done` holds, at most `limit` steps; false on the deadline.
  template <class F>
  bool StepUntil(F done, int limit = 1000) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Steps(1);
    }
    return done();
  }

  void Pointer(PointerAction action, Vector3 world) {
    Vector3 s = camera_->WorldToScreenPoint(world);
    Input::Feed({action, {s.x, s.y}, PointerSource::Mouse});
    Steps(1);
  }
  // Presses at `from` through the router and pulls towards `to` until `done` or the deadline; the
  // finger stays down.
  template <class F>
  bool PressAndPull(Vector3 from, Vector3 to, F done, int limit = 400) {
    Pointer(PointerAction::Down, from);
    Levels().OnButtonDown({});
    Pointer(PointerAction::Move, to);
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Levels().OnUserDragged({});
      Steps(1);
    }
    return done();
  }
  void Release(Vector3 at) {
    Pointer(PointerAction::Up, at);
    Levels().OnButtonUp({});
  }

  KeyController* Key(Vector2 at) {
    GameObject* go = Spawn("Prefabs/Key", {at.x, at.y, 0});
    return go ? go->GetComponent<KeyController>() : nullptr;
  }
  static LockController* LockOf(DoorController* door) {
    return door->LockObject ? door->LockObject->GetComponent<LockController>() : nullptr;
  }
  // The lock's keyhole (where the trigger sits and the key comes to rest), below the lock's centre
  // in the lock's own axes.
  static Vector3 Keyhole(LockController* lock) {
    return lock->transform()->position() + lock->transform()->rotation() * Vector3{0, -0.7f, 0};
  }

  Camera* camera_ = nullptr;
};

// Table of gear doors: the gear held at a speed for a time, then stopped.
struct GearDoorCase {
  const char* name;
  float gearSpeed;  // degrees per second, held for `seconds`
  float seconds;
  float wantedLerp;
};

class GearDoorTest : public DoorTest, public ::testing::WithParamInterface<GearDoorCase> {};

TEST_P(GearDoorTest, OpensOnlyWhileItsGearSpinsPastTheThresholdAndKeepsWhatItOpened) {
  const GearDoorCase& c = GetParam();
  GameObject* gearObject = Spawn("Prefabs/BigGear", {-2, 0, 0});
  ASSERT_NE(gearObject, nullptr);
  auto* gear = gearObject->GetComponent<Rigidbody2D>();
  DoorController* door = Door(DoorType::Gear, {1, 0});
  ASSERT_NE(door, nullptr);
  door->GearRigidbody2D = gear;
  door->OnValidate();
  gear->setAngularDrag(0);
  Steps(1);
  const int steps = static_cast<int>(std::lround(c.seconds / kStep));
  for (int i = 0; i < steps; ++i) {
    gear->setAngularVelocity(c.gearSpeed);
    Steps(1);
  }
  EXPECT_NEAR(door->_gearLerp, c.wantedLerp, 0.011f);
  // The gear stops: the door keeps what it opened and the leaf settles there.
  gear->setAngularVelocity(0);
  gear->setConstraints(RigidbodyConstraints2D::FreezeAll);
  Steps(250);
  EXPECT_NEAR(door->_gearLerp, c.wantedLerp, 0.011f);
  EXPECT_NEAR(Openness(door), c.wantedLerp, 0.05f);
}

INSTANTIATE_TEST_SUITE_P(Speeds, GearDoorTest,
                         ::testing::Values(GearDoorCase{"Still", 0, 1.5f, 0},
                                           GearDoorCase{"JustBelow", 99, 1.5f, 0},
                                           GearDoorCase{"JustAbove", 101, 1.5f, 0.5f},
                                           GearDoorCase{"BackwardsFast", -240, 1.5f, 0.5f},
                                           GearDoorCase{"LongSpinIsCappedOpen", 200, 4.f, 1.f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Table of gear doors on the crank's own gear: the finger circles the gear at a speed for a time,
// then lets go.
struct CrankDoorCase {
  const char* name;
  float fingerSpeed;  // degrees per second around the gear's centre
  float seconds;
  float wantedLerp;
  float tolerance;
};

class CrankDoorTest : public DoorTest, public ::testing::WithParamInterface<CrankDoorCase> {};

TEST_P(CrankDoorTest, OpensWhileTheFingerTurnsTheCrankOfItsOwnGearFastEnough) {
  const CrankDoorCase& c = GetParam();
  GameObject* crankObject = Spawn("Prefabs/CrankGear", {-1.5f, 0, 0});
  ASSERT_NE(crankObject, nullptr);
  auto* gear = crankObject->GetComponent<game::GearController>();
  auto* crank = crankObject->GetComponent<game::CrankableObject>();
  DoorController* door = Door(DoorType::Gear, {1.5f, 0});
  ASSERT_TRUE(gear && crank && door);
  door->GearRigidbody2D = gear->Rigidbody();
  door->OnValidate();
  Steps(2);

  const Vector3 centre = crankObject->transform()->position();
  const Vector3 handle = gear->Crank->transform()->position();
  float angle = std::atan2(handle.y - centre.y, handle.x - centre.x);
  auto finger = [&] { return centre + Vector3{std::cos(angle), std::sin(angle), 0} * 1.5f; };
  Pointer(PointerAction::Down, handle);
  Levels().OnButtonDown({});
  ASSERT_TRUE(crank->IsSelected());
  const int steps = static_cast<int>(std::lround(c.seconds / kStep));
  for (int i = 0; i < steps; ++i) {
    angle += c.fingerSpeed * kStep * kDeg2Rad;
    Levels().OnUserDragged({});
    Pointer(PointerAction::Move, finger());
  }
  EXPECT_NEAR(door->_gearLerp, c.wantedLerp, c.tolerance);
  // Let go: the crank no longer turns the gear and the door keeps what it opened.
  Release(finger());
  EXPECT_FALSE(crank->IsSelected());
  EXPECT_LT(std::fabs(gear->AngularSpeed()), 100.f);
  Steps(250);
  EXPECT_NEAR(door->_gearLerp, c.wantedLerp, c.tolerance);
  EXPECT_NEAR(Openness(door), c.wantedLerp, c.tolerance + 0.05f);
}

INSTANTIATE_TEST_SUITE_P(FingerSpeeds, CrankDoorTest,
                         ::testing::Values(CrankDoorCase{"FingerResting", 0, 4.f, 0, 0.001f},
                                           CrankDoorCase{"TooSlow", 60, 4.f, 0, 0.001f},
                                           CrankDoorCase{"FastForAboutHalfTheTime", 240, 1.6f, 0.5f,
                                                         0.05f},
                                           CrankDoorCase{"FastLongEnough", 180, 4.f, 1.f, 0.001f},
                                           CrankDoorCase{"FastBackwards", -180, 4.f, 1.f, 0.001f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorTest, OneSwitchFlipsASawAndASwitchDoorAndASecondPressShutsTheDoorAgain) {
  DoorController* door = Door(DoorType::Switch, {1.5f, 0});
  GameObject* sawRoot = Spawn("Prefabs/EnemySaw", {-1, 3, 0});
  GameObject* switchObject = Spawn("Prefabs/SwitchButton", {-1.5f, -2, 0});
  ASSERT_TRUE(door && sawRoot && switchObject);
  auto* saw = sawRoot->GetComponentInChildren<game::EnemySawController>();
  auto* sw = switchObject->GetComponent<game::SwitchButtonController>();
  sw->Toggleables = {saw->gameObject(), door->gameObject()};
  // Shown: the leaf's switch mark; hidden: the hinge (with its lock).
  EXPECT_TRUE(door->SwitchObject->activeInHierarchy());
  EXPECT_FALSE(door->DoorHinge->activeInHierarchy());
  Steps(20);
  EXPECT_NEAR(Openness(door), 0, 0.02f);

  Pointer(PointerAction::Down, {-1.5f, -2, 0});
  Pointer(PointerAction::Up, {-1.5f, -2, 0});
  EXPECT_FLOAT_EQ(saw->SplineFollower->speed(), saw->ToggleSpeed);
  EXPECT_TRUE(StepUntil([&] { return Openness(door) > 0.97f; }));
  Steps(100);
  EXPECT_NEAR(Openness(door), 1, 0.03f) << "the leaf settles at the open place";

  Pointer(PointerAction::Down, {-1.5f, -2, 0});
  Pointer(PointerAction::Up, {-1.5f, -2, 0});
  EXPECT_FLOAT_EQ(saw->SplineFollower->speed(), saw->Speed);
  EXPECT_TRUE(StepUntil([&] { return Openness(door) < 0.03f; }));
  // The argument plays no part: the press count decides.
  door->OnToggle(false);
  EXPECT_TRUE(door->_isToggled);
  door->OnToggle(true);
  EXPECT_FALSE(door->_isToggled);
}

TEST_F(DoorTest, AKeyPulledIntoALockIsTakenAtOnceAndTheDoorOpensThreeTenthsOfASecondLater) {
  Vibrator();
  DoorController* door = Door(DoorType::Lock, {1.5f, 0});
  ASSERT_NE(door, nullptr);
  LockController* lock = LockOf(door);
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(door->LockObject->activeInHierarchy());
  EXPECT_FALSE(door->SwitchObject->activeInHierarchy());
  Steps(2);
  const Vector3 hole = Keyhole(lock);
  KeyController* key = Key({-1.5f, hole.y});
  ASSERT_NE(key, nullptr);
  Steps(2);

  // The finger pulls the key towards the keyhole and stays down.
  ASSERT_TRUE(PressAndPull(key->transform()->position(), hole + Vector3{0.4f, 0, 0},
                           [&] { return lock->isUnlocked; }));
  const float touched = Time::time();
  EXPECT_FALSE(Levels().isObjectSelected) << "the router's hold ended at once";
  EXPECT_FALSE(Levels().isUserControlling);
  EXPECT_FALSE(key->GetComponent<game::MovableObject>()->isEnabled);
  EXPECT_TRUE(key->_rigidbody2D->isKinematic());
  // Still pulling: the finger holds nothing now, and the door waits for the key's turn.
  StepUntil([&] { return Time::time() - touched >= 0.24f - 1e-4f; });
  Levels().OnUserDragged({});
  EXPECT_FALSE(door->_isToggled);
  ASSERT_TRUE(StepUntil([&] { return door->_isToggled; }, 20));
  EXPECT_NEAR(Time::time() - touched, 0.3f, 0.041f);
  EXPECT_NEAR(Vector3::Distance(key->transform()->position(), hole), 0, 0.01f);
  Release(hole);

  // The lock's mount rides up on the leaf.
  const Vector3 lockStart = lock->transform()->position();
  EXPECT_TRUE(StepUntil([&] { return Openness(door) > 0.97f; }));
  EXPECT_NEAR(lock->transform()->position().y - lockStart.y, door->DoorMovementOnToggle.y, 0.1f);
  EXPECT_TRUE(lock->isUnlocked);
  EXPECT_TRUE(door->DoorHinge->GetComponent<Rigidbody2D>()->isKinematic());
}

// Table of lock doors turned in the board, each leaf free only along its own opening direction.
struct TurnedLockCase {
  const char* name;
  float rotation;  // degrees
  int leafConstraints;
};

class TurnedLockTest : public DoorTest, public ::testing::WithParamInterface<TurnedLockCase> {};

TEST_P(TurnedLockTest, TheKeyGoesInAlongTheLocksOwnAxisIntoItsKeyholeAndTheDoorOpens) {
  const TurnedLockCase& c = GetParam();
  DoorController* door = Door(DoorType::Lock, {1.5f, 0}, c.rotation);
  ASSERT_NE(door, nullptr);
  door->DoorRigidbody2D->setConstraints(static_cast<RigidbodyConstraints2D>(c.leafConstraints));
  LockController* lock = LockOf(door);
  ASSERT_NE(lock, nullptr);
  Steps(2);
  const Vector3 hole = Keyhole(lock);
  KeyController* key = Key({-1.5f, hole.y});
  ASSERT_NE(key, nullptr);
  Steps(2);

  ASSERT_TRUE(PressAndPull(key->transform()->position(), hole + Vector3{0.4f, 0, 0},
                           [&] { return lock->isUnlocked; }));
  Release(hole);
  ASSERT_TRUE(StepUntil([&] { return door->_isToggled; }, 50));
  // Seated where the lock is drawn, not straight below the lock's centre.
  const Vector3 lockMesh = lock->LockMesh->position();
  EXPECT_NEAR(Vector3::Distance(key->transform()->position(), hole), 0, 0.01f);
  EXPECT_NEAR(Vector3::Distance(key->transform()->position(), lockMesh), 0, 0.05f);
  EXPECT_TRUE(StepUntil([&] { return Openness(door) > 0.97f; }));
}

INSTANTIATE_TEST_SUITE_P(Turns, TurnedLockTest,
                         ::testing::Values(TurnedLockCase{"Upright", 0, 5},
                                           TurnedLockCase{"QuarterClockwise", -90, 6},
                                           TurnedLockCase{"QuarterAnticlockwise", 90, 6},
                                           TurnedLockCase{"UpsideDown", 180, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorTest, AnOpenedLockDoorHooksNoRopeAtItsLockAndItsSeatedKeyLetsARopeThrough) {
  DoorController* door = Door(DoorType::Lock, {1.5f, 0});
  ASSERT_NE(door, nullptr);
  LockController* lock = LockOf(door);
  auto* hinge = door->DoorHinge->GetComponent<game::RopeCapturerController>();
  ASSERT_TRUE(lock && hinge);
  Steps(2);
  const Vector3 hole = Keyhole(lock);
  KeyController* key = Key({-1.5f, hole.y});
  ASSERT_NE(key, nullptr);
  Steps(2);
  ASSERT_TRUE(PressAndPull(key->transform()->position(), hole + Vector3{0.4f, 0, 0},
                           [&] { return lock->isUnlocked; }));
  Release(hole);
  ASSERT_TRUE(StepUntil([&] { return Openness(door) > 0.97f; }));
  const Vector3 seated = key->transform()->position();
  ASSERT_NEAR(Vector3::Distance(seated, hole), 0, 0.01f);

  // Laid along +x above the door; its end head is carried into the lock, held there, then down
  // through the seated key.
  GameObject* ropeObject = Spawn("Prefabs/RopeObject", {-2.5f, 4.5f, 0}, -90);
  ASSERT_NE(ropeObject, nullptr);
  Steps(2);
  game::RopeHeadController* head = ropeObject->GetComponent<game::RopeController>()->EndHead.Get();
  ASSERT_NE(head, nullptr);
  // Within `reach` of a place; the held head sags a little under the rope's weight.
  auto near = [&](Vector3 at, float reach) {
    return Vector2::Distance(Vector2(head->transform()->position()), Vector2(at)) < reach;
  };
  const Vector3 inLock = Keyhole(lock);
  ASSERT_TRUE(PressAndPull(head->transform()->position(), inLock,
                           [&] { return head->IsConnected || near(inLock, 0.15f); }));
  for (int i = 0; i < 30; ++i) {
    Levels().OnUserDragged({});
    Steps(1);
  }
  EXPECT_FALSE(head->IsConnected) << "hooked at the lock of an open lock door";
  EXPECT_FALSE(hinge->isCaptured);
  EXPECT_TRUE(Levels().isObjectSelected) << "the finger still holds the head";
  EXPECT_TRUE(near(Keyhole(lock), 0.2f)) << "the head left the lock's trigger";

  // On through the place where the key sits: nothing there stops or holds the rope.
  Pointer(PointerAction::Move, seated);
  bool through = false;
  for (int i = 0; i < 200 && !through; ++i) {
    Levels().OnUserDragged({});
    Steps(1);
    // A solid key (0.3 tall) keeps the head's centre at least 0.3 from its own.
    through = near(seated, 0.15f);
  }
  EXPECT_TRUE(through) << "the seated key blocks the rope";
  EXPECT_FALSE(head->IsConnected);
  Release(seated);
  EXPECT_NEAR(Vector3::Distance(key->transform()->position(), seated), 0, 0.01f);
}

TEST_F(DoorTest, AHingedDoorsHingeStillHooksARopeHeadCarriedIntoIt) {
  DoorController* door = Door(DoorType::Hinge, {1.5f, 0});
  ASSERT_NE(door, nullptr);
  auto* hinge = door->DoorHinge->GetComponent<game::RopeCapturerController>();
  ASSERT_NE(hinge, nullptr);
  GameObject* ropeObject = Spawn("Prefabs/RopeObject", {-2.5f, 2.5f, 0}, -90);
  ASSERT_NE(ropeObject, nullptr);
  Steps(2);
  game::RopeHeadController* head = ropeObject->GetComponent<game::RopeController>()->EndHead.Get();
  ASSERT_NE(head, nullptr);
  const Vector3 at = door->DoorHinge->transform()->position();
  ASSERT_TRUE(PressAndPull(head->transform()->position(), at, [&] { return head->IsConnected; }));
  EXPECT_EQ(head->ConnectedRopeCapturer.Get(), hinge);
  EXPECT_TRUE(hinge->isCaptured);
}

TEST_F(DoorTest, AKeyInTheWrongLockOpensOnlyThatLocksDoorAndAnUnlockedLockTakesNoSecondKey) {
  DoorController* wanted = Door(DoorType::Lock, {1.5f, 2});
  DoorController* other = Door(DoorType::Lock, {1.5f, -2});
  ASSERT_TRUE(wanted && other);
  LockController* otherLock = LockOf(other);
  Steps(2);
  const Vector3 hole = Keyhole(otherLock);
  KeyController* key = Key({-1.5f, hole.y});
  KeyController* spare = Key({-1.5f, hole.y - 1.2f});
  ASSERT_TRUE(key && spare);
  Steps(2);
  ASSERT_TRUE(PressAndPull(key->transform()->position(), hole + Vector3{0.4f, 0, 0},
                           [&] { return otherLock->isUnlocked; }));
  Release(hole);
  ASSERT_TRUE(StepUntil([&] { return Openness(other) > 0.97f; }));
  EXPECT_FALSE(LockOf(wanted)->isUnlocked);
  EXPECT_FALSE(wanted->_isToggled);
  EXPECT_NEAR(Openness(wanted), 0, 0.02f);

  // A second key at the unlocked lock is ignored: it stays draggable and dynamic.
  otherLock->OnTriggerEnter2D(spare->GetComponent<Collider2D>());
  EXPECT_TRUE(spare->GetComponent<game::MovableObject>()->isEnabled);
  EXPECT_FALSE(spare->_rigidbody2D->isKinematic());
  // A collider not tagged Key opens nothing.
  LockController* wantedLock = LockOf(wanted);
  wantedLock->OnTriggerEnter2D(other->DoorRigidbody2D->GetComponent<Collider2D>());
  EXPECT_FALSE(wantedLock->isUnlocked);
}

TEST_F(DoorTest, ALockedGearRefusesToBeTakenHoldOfUntilItsLockTakesTheKey) {
  GameObject* gearObject = Spawn("Prefabs/BigGear", {0, 2.5f, 0});
  ASSERT_NE(gearObject, nullptr);
  auto* gear = gearObject->GetComponent<game::GearController>();
  gear->isStatic = true;
  gear->UpdateScrew();
  // A lock on a fixed mount, connected to the gear.
  GameObject* lockObject = GameObject::Create("GearLock");
  lockObject->transform()->setPosition({2, -1.8f, 0});
  lockObject->AddComponent<Rigidbody2D>()->setBodyType(RigidbodyType2D::Static);
  auto* trigger = lockObject->AddComponent<CircleCollider2D>();
  trigger->setRadius(0.25f);
  trigger->setIsTrigger(true);
  auto* lock = lockObject->AddComponent<LockController>();
  lock->ConnectedObject = gearObject;
  KeyController* key = Key({-1.5f, -2.5f});
  ASSERT_NE(key, nullptr);
  Steps(2);

  const Vector3 gearAt = gearObject->transform()->position();
  PressAndPull(
      gearAt, gearAt + Vector3{0, -2, 0}, [] { return false; }, 50);
  EXPECT_NEAR(Vector3::Distance(gearObject->transform()->position(), gearAt), 0, 0.01f)
      << "a locked gear moved with the finger";
  EXPECT_FALSE(gear->_selected);
  Release(gearAt + Vector3{0, -2, 0});

  ASSERT_TRUE(PressAndPull(key->transform()->position(), {2.4f, -1.8f, 0},
                           [&] { return lock->isUnlocked; }));
  Release({2.4f, -1.8f, 0});
  ASSERT_TRUE(StepUntil([&] { return !gear->isStatic; }, 30));
  EXPECT_TRUE(gear->GetComponent<game::MovableObject>()->isEnabled);

  PressAndPull(
      gearAt, gearAt + Vector3{0, -2, 0}, [] { return false; }, 50);
  EXPECT_TRUE(gear->_selected);
  EXPECT_LT(gearObject->transform()->position().y, gearAt.y - 1) << "the unlocked gear is carried";
  Release(gearAt + Vector3{0, -2, 0});
}

TEST_F(DoorTest, AHingeBodyIsSprungBackWithAConstantForceWeakerWhileTheFingerHoldsSomething) {
  Config().DoorShutPower = 100;
  Config().SlowDownCoeff = 0.5f;
  DoorController* door = Door(DoorType::Hinge, {0, 0});
  ASSERT_NE(door, nullptr);
  EXPECT_TRUE(door->DoorHinge->activeInHierarchy());
  EXPECT_FALSE(door->LockObject->activeInHierarchy());
  auto* hinge = door->DoorHinge->GetComponent<Rigidbody2D>();
  hinge->setDrag(0);
  // The leaf alone, no joint: only the spring acts on the hinge body.
  door->DoorRigidbody2D->GetComponent<HingeJoint2D>()->setEnabled(false);
  Steps(2);
  const Vector2 rest = hinge->position();
  // One step's change of velocity from a place away from rest, for near and far offsets alike.
  auto kick = [&](Vector2 offset, bool holding) {
    Levels().isUserControlling = holding;
    hinge->setPosition(rest + offset);
    hinge->setVelocity({0, 0});
    Steps(1);
    return hinge->velocity();
  };
  const float full = 0.02f * 100 / hinge->mass() * 0.02f;  // force * dt / mass
  for (Vector2 offset : {Vector2{1.5f, 0}, Vector2{0.2f, 0}, Vector2{0, -0.6f}}) {
    Vector2 dv = kick(offset, false);
    EXPECT_NEAR(dv.magnitude(), full, full * 0.05f) << offset.x << "," << offset.y;
    EXPECT_LT(dv.x * offset.x + dv.y * offset.y, 0) << "pulled towards rest";
    EXPECT_NEAR(kick(offset, true).magnitude(), full * 0.5f * 0.25f, full * 0.02f);
  }
  Levels().isUserControlling = false;
}

}  // namespace
}  // namespace mechtest
