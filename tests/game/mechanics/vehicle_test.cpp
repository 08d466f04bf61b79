// Vehicles, the zipper and the measure tape: the train's two speeds, the car's second of winding
// and its straight drive to the first contact, the zipper that stays open past 0.8 and brings its
// inner object forward, and the tape laid out to its head.
#include "game/mechanics/vehicle.h"

#include <cmath>

#include "game/flow/camera_controller.h"
#include "game/mechanics/switch_button.h"
#include "platform/engine/animator.h"
#include "platform/engine/camera.h"
#include "platform/physics/collider2d.h"
#include "platform/physics/pick.h"
#include "tests/support/mechanics_fixture.h"

namespace mechtest {
namespace {

using game::CarActor;
using game::MeasureTapeController;
using game::TrainController;
using game::ZipperActor;

class VehicleTest : public MechanicsTest {
 protected:
  VehicleTest() { Levels(); }

  // A camera and a board, so the router can pick actors and find the finger's board point.
  Camera* Board() {
    GameObject* cam = GameObject::Create("Main Camera");
    cam->transform()->setPosition({0, 0, -10});
    auto* camera = cam->AddComponent<Camera>();
    cam->AddComponent<game::CameraController>();
    GameObject* board = GameObject::Create("Board");
    board->setLayer(LayerMask::NameToLayer("BackGroundLayer"));
    board->transform()->setPosition({0, 0, 0.05f});
    board->AddComponent<ClickCollider>()->size = {40, 40, 0.1f};
    return camera;
  }
  void Pointer(Camera* camera, PointerAction action, Vector3 world) {
    Vector3 s = camera->WorldToScreenPoint(world);
    Input::Feed({action, {s.x, s.y}, PointerSource::Mouse});
    Steps(1);
    if (action == PointerAction::Down) Levels().OnButtonDown({});
    if (action == PointerAction::Up) Levels().OnButtonUp({});
  }

  static GameObject* Floor(Vector2 at, Vector2 size) {
    GameObject* go = Wall("Floor", at, size);
    go->AddComponent<Rigidbody2D>()->setBodyType(RigidbodyType2D::Static);
    return go;
  }
};

TEST_F(VehicleTest, ATrainRunsAtStartSpeedAndAtToggledSpeedWhileItsSwitchIsOn) {
  GameObject* go = Spawn("Prefabs/Train", {0, 0, 0});
  auto* train = go->GetComponentInChildren<TrainController>();
  ASSERT_NE(train, nullptr);
  train->StartSpeed = 0.5f;
  train->ToggledSpeed = 2;
  SplineFollower* follower = train->SplineFollower.Get();
  ASSERT_NE(follower, nullptr);
  auto* body = train->GetComponent<Rigidbody2D>();
  Steps(1);
  // The template's track is 4 m long; each case runs half a second at one switch state.
  struct Case {
    bool toggle;
    float speed;
  };
  for (Case c : {Case{true, 2.f}, Case{false, 0.5f}, Case{true, 2.f}}) {
    train->OnToggle(c.toggle);
    EXPECT_FLOAT_EQ(follower->speed(), c.speed);
    const float before = body->position().x;
    Steps(25);
    EXPECT_NEAR(body->position().x - before, c.speed * 0.5f, 0.03f) << "toggle " << c.toggle;
    EXPECT_NEAR(body->position().y, 0, 1e-4f);
  }
}

TEST_F(VehicleTest, ABumpWithItsSwitchOnTurnsTheSwitchOffAndTheTrainBackToStartSpeed) {
  // The switch on or off when the train runs into a block on its rails.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "switch on" : "switch off");
    GameObject* go = Spawn("Prefabs/Train", {0, 3.0f * on, 0});
    auto* train = go->GetComponentInChildren<TrainController>();
    auto* actor = go->GetComponentInChildren<game::TrainActor>();
    ASSERT_NE(actor, nullptr);
    train->StartSpeed = 0.5f;
    train->ToggledSpeed = 2;
    GameObject* switchObject = Spawn("Prefabs/SwitchButton", {-2, 4.5f, 0});
    auto* sw = switchObject->GetComponent<game::SwitchButtonController>();
    sw->Toggleables = {train->gameObject()};
    actor->Swich = sw;
    Wall("Block", {1.2f, 3.0f * on}, {0.3f, 0.8f})
        ->AddComponent<Rigidbody2D>()
        ->setBodyType(RigidbodyType2D::Static);
    Steps(1);
    if (on) sw->ToggleButton();
    SplineFollower* follower = train->SplineFollower.Get();
    EXPECT_FLOAT_EQ(follower->speed(), on ? 2.f : 0.5f);
    // The engine's nose (0.6 m ahead) reaches the block's face at x = 1.05.
    auto* body = train->GetComponent<Rigidbody2D>();
    for (int i = 0; i < 400 && body->position().x < 0.9f; ++i) Steps(1);
    Steps(2);
    EXPECT_FALSE(sw->IsToggled);
    EXPECT_FLOAT_EQ(follower->speed(), 0.5f);
  }
}

TEST_F(VehicleTest, ATappedCarWindsForASecondThenDrivesStraightToItsFirstContact) {
  Vibrator();
  Camera* camera = Board();
  Floor({0, -0.6f}, {12, 0.2f});
  Wall("Wall", {3, 0}, {0.2f, 3})
      ->AddComponent<Rigidbody2D>()
      ->setBodyType(RigidbodyType2D::Static);
  // Turned to face +x, standing on the floor.
  GameObject* go = Spawn("Prefabs/Car", {-2, -0.25f, 0}, 90);
  auto* car = go->GetComponent<CarActor>();
  auto* body = go->GetComponent<Rigidbody2D>();
  Transform* key = car->Crank->transform();
  Steps(2);
  EXPECT_TRUE(body->isKinematic());

  // Tapped through the router: the router keeps no selection, the car goes on its own.
  Pointer(camera, PointerAction::Down, go->transform()->position());
  EXPECT_FALSE(Levels().isObjectSelected);
  ASSERT_TRUE(car->_isSelected);
  EXPECT_FALSE(body->isKinematic());
  Pointer(camera, PointerAction::Up, go->transform()->position());
  EXPECT_TRUE(car->_isSelected) << "a release stops the car";

  // Winding: +10 degrees of the key per step, no drive, and the floor contact does not stop it.
  int windingSteps = 2;  // the two steps of the tap and the release
  while (car->_turnedAmount <= 1 && windingSteps < 200) {
    const Quaternion before = key->localRotation();
    const int64_t pulses = Pulses();
    Steps(1);
    ++windingSteps;
    const Quaternion turned = before * Quaternion::Euler(0, 10, 0);
    if (car->_turnedAmount <= 1) {
      EXPECT_NEAR(Quaternion::Angle(key->localRotation(), turned), 0, 0.1f);
      EXPECT_GT(Pulses(), pulses);
    }
    EXPECT_LT(std::fabs(body->velocity().x), 0.05f);
  }
  EXPECT_NEAR(windingSteps * kStep, 1.0f, 2.5f * kStep);
  EXPECT_NEAR(go->transform()->position().x, -2, 0.01f);

  // Driving: along the nose only, never past the force cut-off, until the wall.
  float fastest = 0;
  int guard = 0;
  while (car->_isSelected && ++guard < 300) {
    Steps(1);
    if (!car->_isSelected) break;
    fastest = std::max(fastest, body->velocity().x);
    EXPECT_NEAR(body->velocity().y, 0, 1e-4f) << "sideways motion left";
    EXPECT_GE(body->velocity().x, -1e-4f);
  }
  EXPECT_GT(fastest, 2.5f);
  EXPECT_LT(fastest, 3.f + 1200 * kStep * kStep + 0.01f);
  // Parked against the wall: kinematic, still, ready to be tapped again.
  EXPECT_FALSE(car->_isSelected);
  EXPECT_TRUE(body->isKinematic());
  EXPECT_EQ(body->velocity().magnitude(), 0);
  EXPECT_EQ(car->_turnedAmount, 0);
  const float parked = go->transform()->position().x;
  EXPECT_NEAR(parked, 3 - 0.1f - 0.65f, 0.1f);
  Steps(20);
  EXPECT_FLOAT_EQ(go->transform()->position().x, parked);
  car->OnSelected();
  EXPECT_TRUE(car->_isSelected);
  EXPECT_FALSE(body->isKinematic());
}

class ZipperTest : public VehicleTest {
 protected:
  ZipperTest() {
    camera_ = Board();
    GameObject* go = Spawn("Prefabs/Zipper", {0, 0, 0});
    zipper_ = go->GetComponent<ZipperActor>();
    inner_ = GameObject::Create("Inner");
    inner_->transform()->setPosition({0.1f, 0.2f, 0.6f});
    zipper_->InnerObject = inner_;
    zipper_->ZOffsetValue = 0.6f;
    Steps(1);
  }
  // Holds the slider and pulls the finger to where the zipper wants to be `open`, until it is
  // within 0.005 of it (or past `stopAbove`).
  void PullTo(float open, float stopAbove = 2) {
    Pointer(camera_, PointerAction::Down, {0, 1, -0.1f});
    ASSERT_TRUE(zipper_->_isSelected);
    // w = inverse-lerp(1, -1, y): y = 1 - 2w.
    Pointer(camera_, PointerAction::Move, {0, 1 - 2 * open, 0});
    for (int i = 0;
         i < 500 && std::fabs(zipper_->animPos - open) > 0.005f && zipper_->animPos <= stopAbove;
         ++i)
      Steps(1);
    Pointer(camera_, PointerAction::Up, {0, 1 - 2 * open, 0});
    EXPECT_FALSE(zipper_->_isSelected);
  }

  Camera* camera_ = nullptr;
  ZipperActor* zipper_ = nullptr;
  GameObject* inner_ = nullptr;
};

TEST_F(ZipperTest, PulledPast0_8ItStaysOpenAndCannotBeTakenAgainBelowItCan) {
  struct Case {
    float open;
    bool takenAgain;
  };
  for (Case c : {Case{0.75f, true}, Case{0.85f, false}}) {
    SCOPED_TRACE(c.open);
    zipper_->animPos = 0;
    zipper_->ClickCollider->setEnabled(true);
    PullTo(c.open);
    EXPECT_NEAR(zipper_->animPos, c.open, 0.01f);
    EXPECT_EQ(zipper_->ClickCollider->enabled(), c.takenAgain);
    Pointer(camera_, PointerAction::Down, {0, 0.5f, -0.1f});
    EXPECT_EQ(zipper_->_isSelected, c.takenAgain);
    Pointer(camera_, PointerAction::Up, {0, 0.5f, -0.1f});
  }
}

TEST_F(ZipperTest, TheInnerObjectComesForwardAsItOpensAndStaysOnceItIsOpen) {
  auto* animator = zipper_->GetComponent<Animator>();
  ASSERT_NE(animator, nullptr);
  Transform* slider = animator->tracks.at(0).target.Get();
  ASSERT_NE(slider, nullptr);
  // Held with the finger at the top: closed, the inner object at 0.8 of its closed depth.
  Pointer(camera_, PointerAction::Down, {0, 1, -0.1f});
  Steps(3);
  EXPECT_NEAR(zipper_->animPos, 0, 1e-4f);
  EXPECT_NEAR(inner_->transform()->position().z, 0.8f * 0.6f, 1e-4f);

  // Pulled to the bottom: the depth follows lerp(0.6, 0, animPos + 0.2) and the opening plays.
  Pointer(camera_, PointerAction::Move, {0, -1.5f, 0});
  while (zipper_->InnerObject) {
    const float open = zipper_->animPos;
    EXPECT_NEAR(inner_->transform()->position().z, 0.6f * (1 - std::min(open + 0.2f, 1.f)), 1e-4f);
    EXPECT_FLOAT_EQ(animator->GetFloat(ZipperActor::AnimTimer), open);
    EXPECT_FLOAT_EQ(animator->GetFloat("_animTime"), open);
    EXPECT_NEAR(slider->localPosition().y, 1 - 2 * open, 1e-4f);
    Steps(1);
  }
  EXPECT_GT(zipper_->animPos, 0.8f);
  EXPECT_FLOAT_EQ(inner_->transform()->position().z, 0);
  EXPECT_FALSE(zipper_->ClickCollider->enabled());
  // Forgotten: moved by something else, the zipper no longer places it.
  inner_->transform()->setPosition({0.1f, 0.2f, 0.3f});
  Steps(10);
  EXPECT_FLOAT_EQ(inner_->transform()->position().z, 0.3f);
  EXPECT_GT(zipper_->animPos, 0.95f) << "the finger still moves it while held";
  Pointer(camera_, PointerAction::Up, {0, -1.5f, 0});
}

TEST_F(VehicleTest, TheTapeRunsFromItsCaseOutToItsHead) {
  // A tape away from the world origin and turned: the tape still ends at its head.
  GameObject* go = Spawn("Prefabs/MeasureTape", {2, -1, 0}, 90);
  auto* tape = go->GetComponent<MeasureTapeController>();
  ASSERT_NE(tape, nullptr);
  GameObject* head = GameObject::Create("Head");
  tape->HeadObject = head;
  Transform* strip = tape->TapeObject->transform();
  struct Case {
    Vector3 head;  // world
    float distance;
  };
  for (Case c : {Case{{2, -1, 0}, 0}, Case{{0.5f, -1, 0}, 1.5f}, Case{{-1, -1, 0}, 3}}) {
    head->transform()->setPosition(c.head);
    Steps(1);
    EXPECT_NEAR(tape->Distance, c.distance, 1e-4f);
    EXPECT_NEAR(strip->localPosition().y, c.distance / 2, 1e-4f);
    EXPECT_NEAR(strip->localScale().y, c.distance, 1e-4f);
    EXPECT_FLOAT_EQ(strip->localScale().x, 1);
    // The far end of the strip (local y 0.5 of its unit box) is the head.
    Vector3 end = strip->TransformPoint({0, 0.5f, 0});
    EXPECT_NEAR(end.x, c.head.x, 1e-3f);
    EXPECT_NEAR(end.y, c.head.y, 1e-3f);
  }
  // Without a head it keeps the last length; SetDistance lays out any length.
  tape->HeadObject = nullptr;
  Steps(1);
  EXPECT_NEAR(tape->Distance, 3, 1e-4f);
  tape->SetDistance(0.25f);
  EXPECT_FLOAT_EQ(strip->localScale().y, 0.25f);
  EXPECT_FLOAT_EQ(strip->localPosition().y, 0.125f);
}

}  // namespace
}  // namespace mechtest
