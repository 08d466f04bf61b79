// The switch button: a tap on its own collider flips it through the engine's press notification,
// shows the state, and tells every target in list order; taps elsewhere, on the UI or on a
// covering panel, do nothing.
#include "game/mechanics/switch_button.h"

#include <memory>
#include <string>
#include <vector>

#include "game/flow/input_controller.h"
#include "game/mechanics/saw.h"
#include "platform/engine/camera.h"
#include "platform/physics/pick.h"
#include "tests/support/mechanics_fixture.h"

namespace mechtest {
namespace {

using game::SwitchButtonController;

// A switch target that writes down what it was told.
class ToggleRecorder : public Component, public game::IToggleable {
 public:
  std::vector<std::string>* log = nullptr;
  void OnToggle(bool isActivated) override {
    log->push_back(gameObject()->name() + (isActivated ? ":on" : ":off"));
  }
};

class SwitchButtonTest : public MechanicsTest {
 protected:
  SwitchButtonTest() {
    GameObject* cam = GameObject::Create("Main Camera");
    cam->transform()->setPosition({0, 0, -10});
    camera_ = cam->AddComponent<Camera>();
    GameObject* board = GameObject::Create("Board");
    board->setLayer(LayerMask::NameToLayer("BackGroundLayer"));
    board->transform()->setPosition({0, 0, 0.05f});
    board->AddComponent<ClickCollider>()->size = {40, 40, 0.1f};
  }

  SwitchButtonController* Switch(Vector2 at) {
    GameObject* go = Spawn("Prefabs/SwitchButton", {at.x, at.y, 0});
    return go ? go->GetComponent<SwitchButtonController>() : nullptr;
  }

  // A tap (down and up) at a world point, one frame each.
  void Tap(Vector3 world) {
    Vector3 s = camera_->WorldToScreenPoint(world);
    Input::Feed({PointerAction::Down, {s.x, s.y}, PointerSource::Mouse});
    Steps(1);
    Input::Feed({PointerAction::Up, {s.x, s.y}, PointerSource::Mouse});
    Steps(1);
  }

  float HandleTilt(SwitchButtonController* sw) {
    return Mathf::DeltaAngle(0, sw->SwitchMesh->transform()->localEulerAngles().z);
  }

  Camera* camera_ = nullptr;
};

TEST_F(SwitchButtonTest, ATapOnTheSwitchFlipsItShowsTheStateAndTellsTargetsInOrder) {
  Vibrator();
  SwitchButtonController* sw = Switch({1, 2});
  ASSERT_NE(sw, nullptr);
  std::vector<std::string> log;
  for (const char* name : {"first", "second"}) {
    GameObject* go = GameObject::Create(name);
    go->AddComponent<ToggleRecorder>()->log = &log;
    sw->Toggleables.emplace_back(go);
  }
  Steps(1);
  ASSERT_FALSE(sw->IsToggled);
  const int64_t pulses = Pulses();

  Tap({1, 2, 0});
  EXPECT_TRUE(sw->IsToggled);
  EXPECT_EQ(log, (std::vector<std::string>{"first:on", "second:on"}));
  EXPECT_EQ(sw->SwitchMesh->sharedMaterial, sw->OnMaterial);
  EXPECT_NEAR(HandleTilt(sw), 25, 0.1f);
  EXPECT_EQ(Pulses(), pulses + 1);

  Tap({1.3f, 2.2f, 0});
  EXPECT_FALSE(sw->IsToggled);
  EXPECT_EQ(log, (std::vector<std::string>{"first:on", "second:on", "first:off", "second:off"}));
  EXPECT_EQ(sw->SwitchMesh->sharedMaterial, sw->OffMaterial);
  EXPECT_NEAR(HandleTilt(sw), -25, 0.1f);
}

TEST_F(SwitchButtonTest, TheSwitchFlipsAnEnemySawBetweenItsSpeedsAndSkipsTargetsWithoutOne) {
  SwitchButtonController* sw = Switch({-2, -3});
  GameObject* sawRoot = Spawn("Prefabs/EnemySaw", {0, 3, 0});
  ASSERT_NE(sw, nullptr);
  ASSERT_NE(sawRoot, nullptr);
  auto* saw = sawRoot->GetComponentInChildren<game::EnemySawController>();
  ASSERT_NE(saw, nullptr);
  GameObject* plain = GameObject::Create("Plain");
  sw->Toggleables = {plain, saw->gameObject()};
  Steps(1);
  Tap({-2, -3, 0});
  EXPECT_FLOAT_EQ(saw->SplineFollower->speed(), saw->ToggleSpeed);
  Tap({-2, -3, 0});
  EXPECT_FLOAT_EQ(saw->SplineFollower->speed(), saw->Speed);
  // The target without an IToggleable is named in a warning, once per press.
  int warnings = 0;
  for (const std::string& p : Problems())
    if (p.find("'Plain' in Toggleables has no IToggleable") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 2);
}

TEST_F(SwitchButtonTest, TapsBesideTheSwitchOrUnderACoverDoNothing) {
  SwitchButtonController* sw = Switch({0, 0});
  ASSERT_NE(sw, nullptr);
  Steps(1);
  Tap({1.5f, 0, 0});
  Tap({0, -1.2f, 0});
  EXPECT_FALSE(sw->IsToggled);
  // A full-screen panel (an ad) over the game takes the tap. Covers stay registered for the whole
  // process, so this one outlives the test switched off.
  auto covered = std::make_shared<bool>(true);
  Input::AddCover([covered] { return *covered; });
  Tap({0, 0, 0});
  *covered = false;
  EXPECT_FALSE(sw->IsToggled);
  // A hold that began beside the switch does not press it when dragged over it.
  Vector3 beside = camera_->WorldToScreenPoint({2, 0, 0});
  Vector3 on = camera_->WorldToScreenPoint({0, 0, 0});
  Input::Feed({PointerAction::Down, {beside.x, beside.y}, PointerSource::Mouse});
  Steps(1);
  Input::Feed({PointerAction::Move, {on.x, on.y}, PointerSource::Mouse});
  Steps(3);
  Input::Feed({PointerAction::Up, {on.x, on.y}, PointerSource::Mouse});
  Steps(1);
  EXPECT_FALSE(sw->IsToggled);
  Tap({0, 0, 0});
  EXPECT_TRUE(sw->IsToggled);
}

}  // namespace
}  // namespace mechtest
