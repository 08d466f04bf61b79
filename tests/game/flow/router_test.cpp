// Pointer input and its routing: the press / drag / release events, the UI press rule, selection
// of movable bodies and tapped actors, cranks, a won level, and forced release.
#include "game/flow/camera_controller.h"
#include "game/flow/input_controller.h"
#include "game/flow/level_manager.h"
#include "game/mechanics/gear.h"
#include "game/mechanics/movable_object.h"
#include "platform/engine/camera.h"
#include "platform/physics/rigidbody2d.h"
#include "tests/support/flow_fixture.h"

namespace {

using flowtest::FlowTest;
using game::InputController;
using game::LevelManager;
using platform::PointerAction;
using platform::PointerSource;
using platform::Vector3;

// A tapped actor of the kind levers and pins are: no MovableObject, selects itself.
class TappedProbe : public platform::Component, public game::ISelectable {
 public:
  void OnSelected() override { ++selected; }
  void OnReleased() override { ++released; }
  bool DrivesHeldObject() const override { return drives; }
  int selected = 0;
  int released = 0;
  bool drives = false;
};

class RouterTest : public FlowTest {
 protected:
  RouterTest() {
    platform::TypeRegistry::RegisterComponent<TappedProbe>("TappedProbe");
    // The board, a draggable box at (0, 2) and a tapped actor at (2, -2).
    WriteLevel(1, R"([
      {"name": "Board", "layer": "BackGroundLayer",
       "components": [{"type": "ClickCollider", "fields": {"size": [40, 40, 0.02]}}]},
      {"name": "Box", "id": "box", "transform": {"position": [0, 2]},
       "components": [{"type": "Rigidbody2D", "fields": {"gravityScale": 0, "mass": 1}},
                      {"type": "BoxCollider2D", "fields": {"size": [1, 1]}},
                      {"type": "MovableObject"}],
       "children": [{"name": "BoxClick", "layer": "ClickLayer",
                     "components": [{"type": "ClickCollider", "fields": {"size": [1, 1, 1]}},
                                    {"type": "ClickableContainer", "fields": {"Ref": {"ref": "box"}}}]}]},
      {"name": "Lever", "id": "lever", "transform": {"position": [2, -2]},
       "components": [{"type": "TappedProbe"}],
       "children": [{"name": "LeverClick", "layer": "ClickLayer",
                     "components": [{"type": "ClickCollider", "fields": {"size": [1, 1, 1]}},
                                    {"type": "ClickableContainer", "fields": {"Ref": {"ref": "lever"}}}]}]}
    ])");
    auto* cam = platform::GameObject::Create("Main Camera");
    cam->transform()->setPosition({0, 0, -10});
    camera_ = cam->AddComponent<platform::Camera>();
    cam->AddComponent<game::CameraController>();
    controller_ =
        platform::GameObject::Create("GameController")->AddComponent<game::GameController>();
    engine_.Frame(0.02f);
    downs_ = InputController::UserButtonDown.Subscribe([this](Vector3) { ++downEvents_; });
    ups_ = InputController::UserButtonUp.Subscribe([this](Vector3) { ++upEvents_; });
    drags_ = InputController::UserDragged.Subscribe([this](Vector3) { ++dragEvents_; });
  }
  ~RouterTest() override {
    downs_.Unsubscribe();
    ups_.Unsubscribe();
    drags_.Unsubscribe();
    platform::EventSystem::SetPointerOverHook({});
  }

  LevelManager& Levels() { return *controller_->LevelManager; }
  platform::GameObject* Find(const std::string& name) {
    for (auto* t : Levels().CurLevelContainer->GetComponentsInChildren<platform::Transform>(true))
      if (t->gameObject()->name() == name) return t->gameObject();
    return nullptr;
  }
  // Queues a pointer event at a world point of the board.
  void Pointer(PointerAction action, Vector3 world, PointerSource source = PointerSource::Mouse) {
    Vector3 s = camera_->WorldToScreenPoint(world);
    platform::Input::Feed({action, {s.x, s.y}, source});
  }

  platform::Camera* camera_ = nullptr;
  game::GameController* controller_ = nullptr;
  platform::EventToken downs_, ups_, drags_;
  int downEvents_ = 0, upEvents_ = 0, dragEvents_ = 0;
};

TEST_F(RouterTest, PressOnTheUiIsNeverSeenByTheLevelNorIsItsRelease) {
  bool overUi = true;
  platform::EventSystem::SetPointerOverHook([&](platform::Vector2) { return overUi; });
  Pointer(PointerAction::Down, {0, 2}, PointerSource::Touch);
  engine_.Frame(0.02f);
  overUi = false;  // the finger moves onto the level and lifts there
  Pointer(PointerAction::Move, {0, 1}, PointerSource::Touch);
  engine_.Frame(0.02f);
  Pointer(PointerAction::Up, {0, 1}, PointerSource::Touch);
  engine_.Frame(0.02f);
  EXPECT_EQ(downEvents_, 0);
  EXPECT_EQ(upEvents_, 0);
  EXPECT_EQ(dragEvents_, 0);
  EXPECT_FALSE(Levels().isObjectSelected);

  // A mouse click on the UI is kept from the level the same way.
  overUi = true;
  Pointer(PointerAction::Down, {0, 2});
  Pointer(PointerAction::Up, {0, 2});
  engine_.Frame(0.02f);
  EXPECT_EQ(downEvents_, 0);
  EXPECT_EQ(upEvents_, 0);
  overUi = false;

  // The same press outside the UI reaches the level.
  Pointer(PointerAction::Down, {0, 2}, PointerSource::Touch);
  engine_.Frame(0.02f);
  EXPECT_EQ(downEvents_, 1);
  EXPECT_TRUE(Levels().isObjectSelected);
}

TEST_F(RouterTest, PressAndReleaseInOneFrameRaiseBothAndDragsComeEveryPhysicsStep) {
  Pointer(PointerAction::Down, {5, 5});
  Pointer(PointerAction::Up, {5, 5});
  engine_.Frame(0.02f);
  EXPECT_EQ(downEvents_, 1);
  EXPECT_EQ(upEvents_, 1);

  Pointer(PointerAction::Down, {5, 5});
  engine_.Frame(0.02f);
  int before = dragEvents_;
  engine_.Frame(0.1f);  // five physics steps in this frame
  EXPECT_EQ(dragEvents_ - before, 5);
}

TEST_F(RouterTest, PressOnAMovableBodySelectsItDragPullsItReleaseLetsGo) {
  platform::GameObject* box = Find("Box");
  ASSERT_NE(box, nullptr);
  Pointer(PointerAction::Down, {0, 2});
  engine_.Frame(0.02f);
  EXPECT_TRUE(Levels().isObjectSelected);
  EXPECT_TRUE(Levels().isUserControlling);
  EXPECT_EQ(Levels().SelectedObject.Get(), box->GetComponent<game::MovableObject>());
  // The ray towards (0, 2, 0) enters the pick box's front face at z = -0.5, 9.5 of 10 units out.
  EXPECT_NEAR(Levels().initialClickPoint.x, 0, 1e-3);
  EXPECT_NEAR(Levels().initialClickPoint.y, 1.9f, 1e-3);
  EXPECT_NEAR(Levels().initialClickPoint.z, -0.5f, 1e-3);

  Pointer(PointerAction::Move, {3, 2});
  for (int i = 0; i < 30; ++i) engine_.Frame(0.02f);
  EXPECT_GT(box->transform()->position().x, 2.0f) << "pulled towards the finger";

  Pointer(PointerAction::Up, {3, 2});
  engine_.Frame(0.02f);
  EXPECT_FALSE(Levels().isObjectSelected);
  EXPECT_FALSE(Levels().isUserControlling);
  EXPECT_EQ(Levels().SelectedObject, nullptr);
}

TEST_F(RouterTest, PressOnATappedActorSelectsItselfAndTheRouterHoldsNothing) {
  auto* probe = Find("Lever")->GetComponent<TappedProbe>();
  Pointer(PointerAction::Down, {2, -2});
  engine_.Frame(0.02f);
  EXPECT_EQ(probe->selected, 1);
  EXPECT_FALSE(Levels().isObjectSelected);
  EXPECT_FALSE(Levels().isUserControlling);
  // A drag does not move anything through the router, and the next press is not blocked.
  Pointer(PointerAction::Move, {0, 0});
  engine_.RunFrames(5, 0.02f);
  Pointer(PointerAction::Up, {0, 0});
  engine_.Frame(0.02f);
  Pointer(PointerAction::Down, {2, -2});
  engine_.Frame(0.02f);
  EXPECT_EQ(probe->selected, 2);
}

TEST_F(RouterTest, ActorsOnTheHeldObjectAndOnTheTouchedColliderHearThePressAndItsEnd) {
  platform::GameObject* box = Find("Box");
  auto* onBody = box->AddComponent<TappedProbe>();
  auto* onCollider = Find("BoxClick")->AddComponent<TappedProbe>();
  auto* lever = Find("Lever")->GetComponent<TappedProbe>();

  // The finger lifts: each actor of that press is released once, the others not at all.
  Pointer(PointerAction::Down, {0, 2});
  engine_.Frame(0.02f);
  EXPECT_TRUE(Levels().isObjectSelected);
  EXPECT_TRUE(Levels().isUserControlling);
  EXPECT_EQ(onBody->selected, 1);
  EXPECT_EQ(onCollider->selected, 1);
  EXPECT_EQ(onBody->released + onCollider->released, 0);
  Pointer(PointerAction::Up, {0, 2});
  engine_.Frame(0.02f);
  EXPECT_EQ(onBody->released, 1);
  EXPECT_EQ(onCollider->released, 1);
  EXPECT_EQ(lever->released, 0);

  // A self-selecting actor hears the lift through the router too.
  Pointer(PointerAction::Down, {2, -2});
  engine_.Frame(0.02f);
  Pointer(PointerAction::Up, {2, -2});
  engine_.Frame(0.02f);
  EXPECT_EQ(lever->selected, 1);
  EXPECT_EQ(lever->released, 1);

  // An actor that drives the held object takes the control from the finger; a forced release
  // (the win) ends the press for every actor, and the later lift adds nothing.
  onCollider->drives = true;
  Pointer(PointerAction::Down, {0, 2});
  engine_.Frame(0.02f);
  EXPECT_TRUE(Levels().isObjectSelected);
  EXPECT_FALSE(Levels().isUserControlling);
  Levels().PickerPassedThreshold();
  EXPECT_EQ(onBody->released, 2);
  EXPECT_EQ(onCollider->released, 2);
  Pointer(PointerAction::Up, {0, 2});
  engine_.Frame(0.02f);
  EXPECT_EQ(onBody->released, 2);
}

TEST_F(RouterTest, AnActorDestroyedDuringThePressIsNotReleased) {
  auto* onCollider = Find("BoxClick")->AddComponent<TappedProbe>();
  auto* onBody = Find("Box")->AddComponent<TappedProbe>();
  Pointer(PointerAction::Down, {0, 2});
  engine_.Frame(0.02f);
  ASSERT_EQ(onCollider->selected, 1);
  platform::Object::DestroyImmediate(onCollider);
  Pointer(PointerAction::Up, {0, 2});
  engine_.Frame(0.02f);
  EXPECT_EQ(onBody->released, 1);
  EXPECT_FALSE(Levels().isObjectSelected);
}

TEST_F(RouterTest, PressesAreIgnoredOnEmptySpaceWhileHoldingAndAfterTheWin) {
  Pointer(PointerAction::Down, {-4, -4});  // only the board there
  engine_.Frame(0.02f);
  EXPECT_EQ(downEvents_, 1);
  EXPECT_FALSE(Levels().isObjectSelected);
  Pointer(PointerAction::Up, {-4, -4});
  engine_.Frame(0.02f);

  Pointer(PointerAction::Down, {0, 2});
  engine_.Frame(0.02f);
  ASSERT_TRUE(Levels().isObjectSelected);
  auto held = Levels().SelectedObject;
  Levels().OnButtonDown({});  // a second press while one is held
  EXPECT_EQ(Levels().SelectedObject, held);

  // The picker wins while the finger holds the box: the box is let go at once.
  Levels().PickerPassedThreshold();
  EXPECT_FALSE(Levels().isObjectSelected);
  EXPECT_EQ(Levels().SelectedObject, nullptr);
  Pointer(PointerAction::Up, {0, 2});
  engine_.Frame(0.02f);

  Pointer(PointerAction::Down, {0, 2});
  engine_.Frame(0.02f);
  EXPECT_FALSE(Levels().isObjectSelected) << "a won level takes no picks";
  auto* probe = Find("Lever")->GetComponent<TappedProbe>();
  Levels().OnButtonDown({});
  EXPECT_EQ(probe->selected, 0);
}

TEST_F(RouterTest, DragRayMissingTheBoardSteersToTheOrigin) {
  Pointer(PointerAction::Down, {0, 2});
  engine_.Frame(0.02f);
  Find("Board")->SetActive(false);
  EXPECT_EQ(Levels().CameraPos2BoardPos(), Vector3::zero());
}

TEST_F(RouterTest, AnEnabledCrankDrivesTheHeldObjectInsteadOfTheFinger) {
  for (bool crankEnabled : {true, false}) {
    SCOPED_TRACE(crankEnabled);
    platform::GameObject* box = Find("Box");
    auto* crank = box->AddComponent<game::CrankableObject>();
    crank->IsEnabled = crankEnabled;
    Pointer(PointerAction::Down, {0, 2});
    engine_.Frame(0.02f);
    EXPECT_TRUE(Levels().isObjectSelected);
    EXPECT_EQ(Levels().isUserControlling, !crankEnabled);
    EXPECT_TRUE(crank->IsSelected());
    Pointer(PointerAction::Up, {0, 2});
    engine_.Frame(0.02f);
    platform::Object::DestroyImmediate(crank);
  }
}

}  // namespace
