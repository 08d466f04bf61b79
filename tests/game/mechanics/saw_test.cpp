// Saws: an enemy saw turns back at walls and cuts rope links without turning back, switches flip
// its speed, it stops once the level is won; key saws snap into their capturer, one at a time.
#include "game/mechanics/saw.h"

#include <cmath>

#include "game/mechanics/rope.h"
#include "tests/support/mechanics_fixture.h"

namespace {

using game::EnemySawController;
using game::KewSawCapturerController;
using game::SawController;
using mechtest::MechanicsTest;
using namespace platform;

class SawTest : public MechanicsTest {
 protected:
  // An enemy saw on the template's path (-1.5, 0) to (1.5, 0), started half way.
  EnemySawController* SpawnEnemySaw(float speed) {
    GameObject* go = Spawn("Prefabs/EnemySaw", {0, 0, 0});
    auto* saw = go->GetComponentInChildren<EnemySawController>();
    saw->StartPos = 0.5f;
    saw->Speed = speed;
    saw->OnValidate();
    return saw;
  }
  static float X(Component* c) { return c->transform()->position().x; }

  // A capture zone for key saws on a static body at `at`.
  KewSawCapturerController* SawCapturer(Vector2 at) {
    GameObject* go = GameObject::Create("KeySawCapture");
    go->transform()->setPosition({at.x, at.y, 0});
    auto* rb = go->AddComponent<Rigidbody2D>();
    rb->setBodyType(RigidbodyType2D::Static);
    auto* zone = go->AddComponent<CircleCollider2D>();
    zone->setRadius(0.35f);
    zone->setIsTrigger(true);
    auto* c = go->AddComponent<KewSawCapturerController>();
    c->MotherRigidBody = rb;
    return c;
  }
  SawController* SpawnKeySaw(Vector3 at) {
    GameObject* go = Spawn("Prefabs/KeySaw", at);
    go->GetComponent<Rigidbody2D>()->setGravityScale(0);
    return go->GetComponent<SawController>();
  }
  // Sends a key saw through `to` at a walking pace, one step at a time.
  void Carry(SawController* saw, Vector2 to, int steps = 40) {
    Rigidbody2D* rb = saw->GetComponent<Rigidbody2D>();
    Vector2 from = rb->position();
    for (int i = 1; i <= steps && !saw->isConnected; ++i) {
      rb->MovePosition(from + (to - from) * (static_cast<float>(i) / steps));
      Steps(1);
    }
  }
};

TEST_F(SawTest, AnEnemySawTurnsBackAtWallsAndCutsARopeWithoutTurning) {
  game::LevelManager& levels = Levels();
  Wall("Left", {-1.35f, 0}, {0.3f, 2});
  Wall("Right", {1.35f, 0}, {0.3f, 2});
  // A rope hanging across the saw's way to the right, its head well below the path.
  GameObject* ropeObject = Spawn("Prefabs/OneSidedRope", {0.5f, 1.0f, 0}, 180);
  auto* rope = ropeObject->GetComponent<game::OneSidedRopeController>();
  EnemySawController* saw = SpawnEnemySaw(2);
  SplineFollower* follower = saw->SplineFollower.Get();
  Steps(1);
  ASSERT_EQ(follower->direction(), SplineDirection::Forward);

  // Through the rope: a link is cut, the saw goes on the same way.
  int guard = 0;
  while (X(saw) < 0.6f && ++guard < 100) Steps(1);
  int cut = 0;  // cut links are gone a tenth of a second later
  for (auto& part : rope->RopeParts) cut += !part.IsAlive() || part->isCut;
  EXPECT_GE(cut, 1);
  EXPECT_TRUE(levels._isGameLost);
  EXPECT_EQ(follower->direction(), SplineDirection::Forward);

  // Between the walls it turns at every contact and never gets through either.
  int turns = 0;
  SplineDirection last = follower->direction();
  float lo = X(saw), hi = X(saw);
  for (int i = 0; i < 200; ++i) {
    Steps(1);
    if (follower->direction() != last) ++turns, last = follower->direction();
    lo = std::min(lo, X(saw));
    hi = std::max(hi, X(saw));
  }
  EXPECT_GE(turns, 4);
  EXPECT_GT(lo, -1.2f + 0.42f - 0.1f);
  EXPECT_LT(hi, 1.2f - 0.42f + 0.1f);
}

TEST_F(SawTest, EverySwitchPressFlipsTheSawsSpeed) {
  EnemySawController* saw = SpawnEnemySaw(1);
  saw->ToggleSpeed = 3;
  Steps(1);
  SplineFollower* follower = saw->SplineFollower.Get();
  EXPECT_FLOAT_EQ(follower->speed(), 1.f);
  saw->OnToggle(true);
  EXPECT_FLOAT_EQ(follower->speed(), 3.f);
  saw->OnToggle(true);  // the switch's own state plays no part
  EXPECT_FLOAT_EQ(follower->speed(), 1.f);
  saw->OnToggle(false);
  EXPECT_FLOAT_EQ(follower->speed(), 3.f);
}

TEST_F(SawTest, OnceTheLevelIsWonTheSawStopsOnItsPathKeepsSpinningAndCutsNothing) {
  game::LevelManager& levels = Levels();
  GameObject* ropeObject = Spawn("Prefabs/OneSidedRope", {1.0f, 1.0f, 0}, 180);
  auto* rope = ropeObject->GetComponent<game::OneSidedRopeController>();
  EnemySawController* saw = SpawnEnemySaw(2);
  Steps(2);
  levels.isLevelCompleted = true;
  Steps(1);
  float x = X(saw);
  float spin = saw->MeshContainer->localEulerAngles().z;
  Steps(30);
  EXPECT_FLOAT_EQ(X(saw), x);
  EXPECT_GT(std::fabs(Mathf::DeltaAngle(spin, saw->MeshContainer->localEulerAngles().z)), 90.f);
  // Carried onto the rope by hand, it still cuts nothing.
  saw->SplineFollower->setFollow(true);
  for (int i = 0; i < 30; ++i) Steps(1);
  for (auto& part : rope->RopeParts) {
    ASSERT_TRUE(part.IsAlive());
    EXPECT_FALSE(part->isCut);
  }
  EXPECT_FALSE(levels._isGameLost);
}

TEST_F(SawTest, AKeySawSnapsIntoItsCapturerAndASecondWaitsForTheRelease) {
  KewSawCapturerController* capturer = SawCapturer({0, 0});
  std::vector<bool> events;
  capturer->CaptureEvent.Subscribe([&](bool c) { events.push_back(c); });
  SawController* first = SpawnKeySaw({-3, 0.2f, 0.3f});
  SawController* second = SpawnKeySaw({3, -0.2f, 0});
  Steps(1);

  Carry(first, {0.1f, 0.2f});
  ASSERT_TRUE(first->isConnected);
  EXPECT_EQ(events, std::vector<bool>{true});
  EXPECT_TRUE(capturer->isCaptured);
  EXPECT_EQ(capturer->CaptueredSawController.Get(), first);
  Vector3 p = first->transform()->position();
  EXPECT_NEAR(p.x, 0, 1e-4f);
  EXPECT_NEAR(p.y, 0, 1e-4f);
  EXPECT_FLOAT_EQ(p.z, 0);
  ASSERT_TRUE(first->_hingeJoint2DAttach->enabled());
  EXPECT_EQ(first->_hingeJoint2DAttach->connectedBody(), capturer->MotherRigidBody.Get());
  // Held by the hinge: with gravity it hangs there instead of falling away.
  first->GetComponent<Rigidbody2D>()->setGravityScale(1);
  Steps(50);
  EXPECT_LT(Vector2::Distance(first->transform()->position(), {0, 0}), 5e-3f);

  Carry(second, {-0.1f, -0.2f});
  EXPECT_FALSE(second->isConnected);
  EXPECT_EQ(capturer->CaptueredSawController.Get(), first);

  first->DeConnnect();
  EXPECT_EQ(events, (std::vector<bool>{true, false}));
  EXPECT_FALSE(capturer->isCaptured);
  EXPECT_FALSE(first->_hingeJoint2DAttach->enabled());
  EXPECT_TRUE(first->isConnected);    // for two more seconds
  Carry(second, {2, -0.2f}, 20);      // out...
  Carry(second, {-0.1f, -0.2f}, 20);  // ...and back in
  EXPECT_TRUE(second->isConnected);
  EXPECT_EQ(capturer->CaptueredSawController.Get(), second);
  Steps(100);
  EXPECT_FALSE(first->isConnected);
}

TEST_F(SawTest, AKeySawColliderWithoutItsReferenceIsIgnored) {
  KewSawCapturerController* capturer = SawCapturer({0, 0});
  // Tagged KeySaw, but no ClickableContainer, and one whose Ref holds no key saw.
  for (bool withContainer : {false, true}) {
    GameObject* go = GameObject::Create("Stray");
    go->setTag("KeySaw");
    go->transform()->setPosition({0, 0, 0});
    go->AddComponent<Rigidbody2D>()->setGravityScale(0);
    go->AddComponent<CircleCollider2D>()->setRadius(0.2f);
    if (withContainer) go->AddComponent<game::ClickableContainer>()->Ref = go;
    Steps(3);
    EXPECT_FALSE(capturer->isCaptured) << withContainer;
    Object::DestroyImmediate(go);
  }
}

}  // namespace
