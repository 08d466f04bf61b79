// Ropes: the layout and dressing of a built rope, head styles, hooking a head onto a capturer in
// three physics steps, unhooking and the capturer's one-second re-arm, cutting, and how well the
// rope holds together under the finger's strongest pull.
#include "game/mechanics/rope.h"

#include <algorithm>
#include <cmath>

#include "game/mechanics/movable_object.h"
#include "platform/engine/tween.h"
#include "tests/support/mechanics_fixture.h"

namespace {

using game::MovableObject;
using game::OneSidedRopeController;
using game::RopeCapturerController;
using game::RopeController;
using game::RopeHeadController;
using game::RopePartController;
using mechtest::MechanicsTest;
using namespace platform;

class RopeTest : public MechanicsTest {
 protected:
  RopeController* SpawnRope(Vector3 at, float rotationZ) {
    GameObject* go = Spawn("Prefabs/RopeObject", at, rotationZ);
    return go ? go->GetComponent<RopeController>() : nullptr;
  }
  RopeCapturerController* SpawnDisk(Vector3 at) {
    GameObject* go = Spawn("Prefabs/RopeCapturerDisk", at);
    return go ? go->GetComponent<RopeCapturerController>() : nullptr;
  }

  // Takes hold of `head` the way the pointer router does.
  void Hold(RopeHeadController* head) {
    game::LevelManager& levels = Levels();
    auto* movable = head->GetComponent<MovableObject>();
    movable->OnSelected(head->transform()->position());
    levels.SelectedObject = movable;
    levels.isObjectSelected = true;
    levels.isUserControlling = true;
  }
  // While something is held, the router pulls it towards `finger` every physics step.
  void DragTowards(Vector3 finger) {
    finger_ = finger;
    if (dragSystem_ == 0)
      dragSystem_ = engine_.AddSystem(EnginePhase::FixedUpdate, [this] {
        game::LevelManager& levels = Levels();
        if (levels.isObjectSelected && levels.SelectedObject) levels.SelectedObject->Move(finger_);
      });
  }
  bool Held() { return Levels().isObjectSelected; }

  Vector3 finger_;
  int dragSystem_ = 0;
};

float Gap(const HingeJoint2D* h) {
  return Vector2::Distance(h->WorldAnchor(), h->WorldConnectedAnchor());
}

TEST_F(RopeTest, FifteenLinksAreLaidAlongTheRopesUpAxisWithTheirOffsets) {
  Config().RopeHeadPosOfset = {0.05f, 0, 0};
  Config().RopePartPosOfset = {-0.02f, 0, 0};
  RopeController* rope = SpawnRope({1, 2, 0}, 90);
  ASSERT_NE(rope, nullptr);
  rope->GenerateRope();  // what Start does, before any physics step moves the parts

  ASSERT_EQ(rope->RopeParts.size(), 15u);
  auto local = [](Component* c) { return c->transform()->localPosition(); };
  EXPECT_NEAR(local(rope->beginHead.Get()).y, 0.f, 1e-5f);
  EXPECT_NEAR(local(rope->beginHead.Get()).x, 0.05f, 1e-5f);
  for (int i = 0; i < 15; ++i) {
    Vector3 p = local(rope->RopeParts[i].Get());
    EXPECT_NEAR(p.y, 0.3f + 0.1f * i, 1e-4f) << "link " << i;
    EXPECT_NEAR(p.x, -0.02f, 1e-5f) << "link " << i;
  }
  EXPECT_NEAR(local(rope->EndHead.Get()).y, 2.0f, 1e-4f);
  EXPECT_NEAR(local(rope->EndHead.Get()).x, 0.05f, 1e-5f);
  // The rope object is turned a quarter: its up axis is world -x.
  EXPECT_NEAR(rope->EndHead->transform()->position().x, 1.f - 2.f, 1e-4f);

  // Each part hinges to the next; only the first link is locked against the first head.
  HingeJoint2D* first = rope->beginHead->_hingeJoint2D.Get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->connectedBody(), rope->RopeParts[0]->MyRigidbody2D());
  EXPECT_TRUE(first->useLimits());
  EXPECT_FLOAT_EQ(first->limits().min, 0.f);
  EXPECT_FLOAT_EQ(first->limits().max, 0.f);
  for (int i = 0; i < 15; ++i) {
    HingeJoint2D* j = rope->RopeParts[i]->_hingeJoint2D.Get();
    ASSERT_NE(j, nullptr);
    Rigidbody2D* next =
        i + 1 < 15 ? rope->RopeParts[i + 1]->MyRigidbody2D() : rope->EndHead->MyRigidbody2D();
    EXPECT_EQ(j->connectedBody(), next) << "link " << i;
    EXPECT_FALSE(j->useLimits()) << "link " << i;
  }
  // The chain zigzags by the offsets between heads and links.
  const float length = 2 * std::hypot(0.3f, 0.07f) + 1.4f;
  EXPECT_NEAR(rope->ChainLength(), length, 1e-4f);
  ASSERT_TRUE(rope->_lengthJoint.IsAlive());
  EXPECT_NEAR(rope->_lengthJoint->distance(), length, 1e-4f);
  EXPECT_TRUE(rope->_lengthJoint->maxDistanceOnly());
}

TEST_F(RopeTest, ChainModeShowsInterlockedLinksAndOtherwiseBeads) {
  for (int mode : {1, 0, 2}) {
    game::PlayerConfig::ChainModeEnabled(mode);
    RopeController* rope = SpawnRope({0, 0, 0}, 0);
    rope->GenerateRope();
    for (size_t i = 0; i < rope->RopeParts.size(); ++i) {
      RopePartController* link = rope->RopeParts[i].Get();
      EXPECT_EQ(link->Mesh->activeSelf(), mode == 1) << "mode " << mode << " link " << i;
      EXPECT_EQ(link->SphereMesh->activeSelf(), mode != 1) << "mode " << mode << " link " << i;
      Quaternion want = i % 2 == 0 ? Quaternion::identity() : Quaternion::Euler(-120, 0, 0);
      EXPECT_LT(Quaternion::Angle(link->Mesh->transform()->localRotation(), want), 0.1f)
          << "mode " << mode << " link " << i;
    }
    Object::DestroyImmediate(rope->gameObject());
  }
}

TEST_F(RopeTest, ARopeStoredBuiltIsOnlyDressed) {
  WriteAsset("Tests/BuiltRope", R"({
    "name": "BuiltRope", "id": "rope",
    "components": [{"type": "RopeController", "fields": {
      "beginHead": {"ref": "h0"}, "EndHead": {"ref": "h1"},
      "RopeParts": [{"ref": "l0"}, {"ref": "l1"}], "RopeLenght": 2, "isGenerated": true}}],
    "children": [
      {"template": "Prefabs/RopeHead", "id": "h0",
       "components": [{"type": "HingeJoint2D", "fields": {"connectedBody": {"ref": "l0"}}}]},
      {"template": "Prefabs/RopePart", "id": "l0", "transform": {"position": [0, 0.3]},
       "components": [{"type": "HingeJoint2D", "fields": {"connectedBody": {"ref": "l1"}}}]},
      {"template": "Prefabs/RopePart", "id": "l1", "transform": {"position": [0, 0.4]},
       "components": [{"type": "HingeJoint2D", "fields": {"connectedBody": {"ref": "h1"}}}]},
      {"template": "Prefabs/RopeHead", "id": "h1", "transform": {"position": [0, 0.7]}}
    ]})");
  GameObject* go = Spawn("Tests/BuiltRope", {0, 0, 0});
  ASSERT_NE(go, nullptr);
  auto* rope = go->GetComponent<RopeController>();
  RopeHeadController* begin = rope->beginHead.Get();
  Steps(1);
  EXPECT_EQ(go->transform()->childCount(), 4);
  EXPECT_EQ(rope->RopeParts.size(), 2u);
  EXPECT_EQ(rope->beginHead.Get(), begin);
  // The second hinge on the head (after the attach joint) is its link joint.
  auto joints = begin->gameObject()->GetComponents<HingeJoint2D>();
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_FALSE(joints[0]->useLimits());
  EXPECT_TRUE(joints[1]->useLimits());
  EXPECT_TRUE(rope->RopeParts[0]->SphereMesh->activeSelf());
  EXPECT_LT(Quaternion::Angle(rope->RopeParts[1]->Mesh->transform()->localRotation(),
                              Quaternion::Euler(-120, 0, 0)),
            0.1f);
  EXPECT_NEAR(rope->_lengthJoint->distance(), 0.7f, 1e-4f);
}

TEST_F(RopeTest, HeadStylesFollowTheConfiguredRopeType) {
  struct Case {
    game::RopeType type;
    bool hook, button, torus, emptyDisk;
  };
  for (Case c : {Case{game::RopeType::Rope, false, true, false, true},
                 Case{game::RopeType::Hook, true, false, false, false},
                 Case{game::RopeType::Donut, false, false, true, false}}) {
    Config().RopeType = c.type;
    GameObject* head = Spawn("Prefabs/RopeHead", {0, 0, 0});
    GameObject* disk = Spawn("Prefabs/EmptyDisk", {3, 0, 0});
    Steps(1);
    auto* h = head->GetComponent<RopeHeadController>();
    auto* e = disk->GetComponent<game::EmptyRopeCapturerEditor>();
    int type = static_cast<int>(c.type);
    EXPECT_EQ(h->HookMesh->activeSelf(), c.hook) << type;
    EXPECT_EQ(h->ButtonMesh->activeSelf(), c.button) << type;
    EXPECT_EQ(h->TorusMesh->activeSelf(), c.torus) << type;
    EXPECT_EQ(e->EmptyMesh->activeSelf(), c.emptyDisk) << type;
    EXPECT_EQ(e->HoopMesh->activeSelf(), !c.emptyDisk) << type;
    Object::DestroyImmediate(head);
    Object::DestroyImmediate(disk);
  }
}

TEST_F(RopeTest, AHeadDraggedIntoADiskLeavesTheFingerAndSnapsOnWithinThreeSteps) {
  Vibrator();
  RopeCapturerController* disk = SpawnDisk({1, 1, 0});
  // Laid along +x from (-1, 0): the end head starts at (1, 0), one metre below the disk.
  RopeController* rope = SpawnRope({-1, 0, 0}, -90);
  Steps(1);
  RopeHeadController* head = rope->EndHead.Get();
  const float authoredMass = head->MyRigidbody2D()->mass();
  std::vector<bool> events;
  disk->CaptureEvent.Subscribe([&](bool captured) { events.push_back(captured); });

  Hold(head);
  DragTowards({1, 1.2f, 0});
  int steps = 0;
  while (events.empty() && steps < 100) {
    Steps(1);
    ++steps;
  }
  ASSERT_EQ(events, std::vector<bool>{true}) << "not captured after " << steps << " steps";
  EXPECT_FALSE(Held()) << "the finger lets go at the capture";
  EXPECT_TRUE(head->IsConnected);
  EXPECT_TRUE(disk->isCaptured);
  EXPECT_FALSE(disk->isReleasedProperly);

  int snapped = -1;
  for (int i = 1; i <= 3; ++i) {
    Steps(1);
    float d = Vector2::Distance(head->transform()->position(), disk->transform()->position());
    if (snapped < 0 && d < 1e-3f) snapped = i;
  }
  EXPECT_GE(snapped, 1);
  EXPECT_LE(snapped, 3);
  EXPECT_FLOAT_EQ(head->MyRigidbody2D()->mass(), authoredMass);
  ASSERT_TRUE(head->_hingeJoint2DAttach->enabled());
  EXPECT_EQ(head->_hingeJoint2DAttach->connectedBody(), disk->MotherRigidBody.Get());
  EXPECT_EQ(head->gameObject()->layer(), LayerMask::NameToLayer("Default"));
  // It stays there, hanging the rope from the disk.
  Steps(50);
  EXPECT_LT(Vector2::Distance(head->transform()->position(), disk->transform()->position()), 5e-3f);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(RopeTest, ATappedHeadUnhooksIntoTheFingerAndTheDiskReArmsOneSecondAfterTheLastRelease) {
  RopeCapturerController* disk = SpawnDisk({0, 1, 0});
  GameObject* go = Spawn("Prefabs/RopeHead", {0, 1, 0});
  auto* head = go->GetComponent<RopeHeadController>();
  go->GetComponent<Rigidbody2D>()->setGravityScale(0);
  std::vector<bool> events;
  disk->CaptureEvent.Subscribe([&](bool captured) { events.push_back(captured); });
  Steps(5);
  ASSERT_TRUE(head->IsConnected);

  // The router takes hold of the head, then tells it it was clicked.
  Hold(head);
  DragTowards({0, 1, 0});  // the finger stays on the disk
  head->OnClicked();
  EXPECT_EQ(events, (std::vector<bool>{true, false}));
  EXPECT_FALSE(head->IsConnected);
  EXPECT_FALSE(head->_hingeJoint2DAttach->enabled());
  EXPECT_TRUE(Held());
  EXPECT_FALSE(disk->isCaptured);

  // Resting inside the trigger, it is not taken back during the next second, then it is.
  Steps(45);  // 0.9 s
  EXPECT_FALSE(head->IsConnected);
  Steps(10);  // 1.1 s
  EXPECT_TRUE(head->IsConnected);
  EXPECT_FALSE(Held());

  // Released twice within the second: armed again one second after the second release.
  Hold(head);
  head->OnClicked();
  Steps(25);        // 0.5 s
  disk->Reliase();  // released again while disarmed
  Steps(40);        // 1.3 s after the first release, 0.8 s after the second
  EXPECT_FALSE(head->IsConnected);
  Steps(15);  // 1.1 s after the second
  EXPECT_TRUE(head->IsConnected);
}

TEST_F(RopeTest, AHookedHeadIsRecordedButNotTakenByASecondCapturerAndADisabledOneTakesNothing) {
  RopeCapturerController* first = SpawnDisk({0, 0, 0});
  RopeCapturerController* second = SpawnDisk({5, 0, 0});
  RopeCapturerController* off = SpawnDisk({3, 0, 0});
  off->isEnabled = false;
  GameObject* a = Spawn("Prefabs/RopeHead", {0, 0, 0});
  GameObject* b = Spawn("Prefabs/RopeHead", {3, 0, 0});
  for (GameObject* g : {a, b}) g->GetComponent<Rigidbody2D>()->setGravityScale(0);
  int secondEvents = 0;
  second->CaptureEvent.Subscribe([&](bool) { ++secondEvents; });
  Steps(10);
  auto* ha = a->GetComponent<RopeHeadController>();
  ASSERT_TRUE(ha->IsConnected);
  EXPECT_EQ(ha->ConnectedRopeCapturer.Get(), first);
  EXPECT_FALSE(b->GetComponent<RopeHeadController>()->IsConnected);
  EXPECT_FALSE(off->isCaptured);

  second->transform()->setPosition({0.1f, 0, 0});  // slid over the hooked head
  Steps(5);
  EXPECT_EQ(second->CaptueredRopeHeadController.Get(), ha);
  EXPECT_FALSE(second->isCaptured);
  EXPECT_EQ(secondEvents, 0);
  EXPECT_EQ(ha->ConnectedRopeCapturer.Get(), first);
}

TEST_F(RopeTest, ACapturerTakesHeadsOnlyThroughItsOwnTrigger) {
  // A second trigger on a child of the disk's body, like a door's lock under its hinge: heads
  // that enter it are not the capturer's.
  RopeCapturerController* disk = SpawnDisk({0, 1, 0});
  GameObject* lock = GameObject::Create("Lock");
  lock->transform()->SetParent(disk->transform());
  lock->transform()->setPosition({3, 1, 0});
  auto* zone = lock->AddComponent<CircleCollider2D>();
  zone->setRadius(0.5f);
  zone->setIsTrigger(true);
  GameObject* go = Spawn("Prefabs/RopeHead", {3, 1, 0});
  go->GetComponent<Rigidbody2D>()->setGravityScale(0);
  auto* head = go->GetComponent<RopeHeadController>();
  Steps(5);
  EXPECT_FALSE(head->IsConnected);
  EXPECT_FALSE(disk->isCaptured);
  EXPECT_EQ(disk->CaptueredRopeHeadController.Get(), nullptr);

  go->GetComponent<Rigidbody2D>()->setPosition({0, 1});  // into the disk's own zone
  Steps(5);
  EXPECT_TRUE(head->IsConnected);
  EXPECT_EQ(head->ConnectedRopeCapturer.Get(), disk);
}

TEST_F(RopeTest, ACutLinkLeavesTheRopeOnceAndTheLevelIsLostOnce) {
  game::LevelManager& levels = Levels();
  GameObject* go = Spawn("Prefabs/OneSidedRope", {0, 3, 0}, 180);
  auto* rope = go->GetComponent<OneSidedRopeController>();
  Steps(30);
  RopePartController* link = rope->RopeParts[7].Get();
  Rigidbody2D* body = link->MyRigidbody2D();
  RopeHeadController* end = rope->EndHead.Get();
  const float endBefore = end->transform()->position().y;

  link->OnCut(link->transform()->position() + Vector3{-1, 0, 0});
  Vector2 flung = body->velocity();
  EXPECT_TRUE(link->isCut);
  EXPECT_TRUE(levels._isGameLost);
  EXPECT_TRUE(Tweens::IsTweening("Restart"));
  // 30 * step time of impulse on a 20 g link, away from the cutter (to +x).
  EXPECT_NEAR(flung.x, 0.6f / 0.02f, 0.5f);
  EXPECT_FALSE(rope->_lengthJoint->enabled());
  EXPECT_FALSE(link->_hingeJoint2D->enabled());
  EXPECT_FALSE(rope->RopeParts[6]->_hingeJoint2D->enabled());
  EXPECT_TRUE(rope->RopeParts[5]->_hingeJoint2D->enabled());

  link->OnCut(link->transform()->position());  // a second touch changes nothing
  EXPECT_FLOAT_EQ(body->velocity().x, flung.x);
  Steps(4);
  EXPECT_TRUE(rope->RopeParts[7].IsAlive());
  Steps(3);  // 0.14 s
  EXPECT_FALSE(rope->RopeParts[7].IsAlive());
  // The part below the cut falls away; the part above still hangs from the anchor.
  Steps(20);
  EXPECT_LT(end->transform()->position().y, endBefore - 0.5f);
  EXPECT_NEAR(Vector2::Distance(rope->RopeParts[0]->transform()->position(),
                                rope->RopeCapturer->transform()->position()),
              0.3f, 5e-3f);
}

TEST_F(RopeTest, ATautRopeHoldsTogetherUnderTheStrongestPull) {
  RopeCapturerController* disk = SpawnDisk({0, 3, 0});
  RopeController* rope = SpawnRope({0, 3, 0}, 180);
  Steps(10);
  ASSERT_TRUE(rope->beginHead->IsConnected);
  ASSERT_EQ(rope->beginHead->ConnectedRopeCapturer.Get(), disk);
  const float length = rope->ChainLength();
  // The finger far below and sweeping: the pull stays at MaxMovementSpeed.
  Hold(rope->EndHead.Get());
  float worstGap = 0, worstStretch = 0;
  for (int i = 0; i < 150; ++i) {
    DragTowards({3.f * std::sin(i * 0.04f), -9, 0});
    Steps(1);
    if (i < 10) continue;
    std::vector<HingeJoint2D*> hinges{rope->beginHead->_hingeJoint2DAttach.Get(),
                                      rope->beginHead->_hingeJoint2D.Get()};
    for (auto& p : rope->RopeParts) hinges.push_back(p->_hingeJoint2D.Get());
    for (HingeJoint2D* h : hinges) worstGap = std::max(worstGap, Gap(h));
    float d = Vector2::Distance(rope->beginHead->transform()->position(),
                                rope->EndHead->transform()->position());
    worstStretch = std::max(worstStretch, d / length - 1);
  }
  EXPECT_LT(worstGap, 1.5e-3f);
  EXPECT_LT(worstStretch, 2e-3f);
}

TEST_F(RopeTest, ARopeWoundOntoATurningGearHoldsTogether) {
  // A crank gear turned the way the crank turns it (kinematic steps of its rotation) winds a rope
  // hooked on a peg at its rim; the free end hangs, so the wound part lifts the rest.
  GameObject* gearObject = Spawn("Prefabs/CrankGear", {0, 0, 0});
  ASSERT_NE(gearObject, nullptr);
  auto* gearBody = gearObject->GetComponent<Rigidbody2D>();
  GameObject* peg = GameObject::Create("RimHook");
  peg->transform()->SetParent(gearObject->transform(), false);
  peg->transform()->setLocalPosition({0, 1.0f, 0});
  auto* trigger = peg->AddComponent<CircleCollider2D>();
  trigger->setRadius(0.2f);
  trigger->setIsTrigger(true);
  auto* hook = peg->AddComponent<RopeCapturerController>();
  hook->MotherRigidBody = gearBody;
  RopeController* rope = SpawnRope({1.0f, 0, 0}, 180);
  ASSERT_NE(rope, nullptr);
  Steps(1);
  // Laid down from the right of the gear; its first head is carried onto the peg.
  rope->beginHead->GetComponent<Rigidbody2D>()->setPosition({0, 1.0f});
  Steps(10);
  ASSERT_TRUE(rope->beginHead->IsConnected);
  ASSERT_EQ(rope->beginHead->ConnectedRopeCapturer.Get(), hook);
  // The rope swung onto the peg comes to rest, the crank held still with the peg on top.
  const float start = gearBody->rotation();
  for (int i = 0; i < 400; ++i) {
    gearBody->MoveRotation(start);
    Steps(1);
  }

  float worstGap = 0;
  float angle = start;
  for (int i = 0; i < 200; ++i) {  // two turns in four seconds, the rope wrapping over the top
    angle += 3.6f;
    gearBody->MoveRotation(angle);
    Steps(1);
    std::vector<HingeJoint2D*> hinges{rope->beginHead->_hingeJoint2DAttach.Get(),
                                      rope->beginHead->_hingeJoint2D.Get()};
    for (auto& p : rope->RopeParts) hinges.push_back(p->_hingeJoint2D.Get());
    for (HingeJoint2D* h : hinges) worstGap = std::max(worstGap, Gap(h));
  }
  ASSERT_TRUE(rope->beginHead->IsConnected);
  // Wound up: the free head has been lifted towards the gear.
  EXPECT_GT(rope->EndHead->transform()->position().y, -1.0f);
  // The turned gear carries the hooked head round with it in every substep: about 4 mm (20 mm
  // when the gear was put at its angle only at the end of each step, a jump the hinges took up).
  EXPECT_LT(worstGap, 0.008f);
}

TEST_F(RopeTest, LettingGoOfAFreeHeadGivesAHapticAndAHookedOneNone) {
  Vibrator();
  GameObject* go = Spawn("Prefabs/RopeHead", {0, 0, 0});
  auto* head = go->GetComponent<RopeHeadController>();
  Steps(1);
  int64_t before = Pulses();
  head->OnDeleselected();
  EXPECT_EQ(Pulses(), before + 1);
  head->IsConnected = true;
  head->OnDeleselected();
  EXPECT_EQ(Pulses(), before + 1);
}

}  // namespace
