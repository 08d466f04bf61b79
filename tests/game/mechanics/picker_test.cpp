// The picker: its strict win threshold, travel haptics that never repeat, the final point with and
// without a camera offset, mass and spring while the finger holds something, the win (release,
// slide, report), the claw opening and closing, its HUD, and a rope head hooked into the claw
// through the real pointer path.
#include "game/mechanics/picker.h"

#include <cmath>

#include "game/flow/camera_controller.h"
#include "game/flow/input_controller.h"
#include "game/mechanics/movable_object.h"
#include "game/mechanics/rope.h"
#include "platform/engine/camera.h"
#include "platform/engine/tween.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"
#include "tests/support/mechanics_fixture.h"

namespace {

using game::ClawAnimator;
using game::PickerController;
using game::PickerUIController;
using game::PlayerConfig;
using game::RopeHeadController;
using mechtest::kStep;
using mechtest::MechanicsTest;
using namespace platform;

// Fixture for the picker tests: it spawns the template and moves the body by hand, so a test sets
// how far the picker has travelled instead of waiting for forces to pull it there.
class PickerTest : public MechanicsTest {
 protected:
  // The controller may sit on a child of the template's root, hence the search through children.
  // One step runs before returning so that the startup code is done and fields such as
  // FinalTransForm and initialMass can be read. Returns null if the template did not spawn, so
  // check before use.
  PickerController* SpawnPicker(Vector3 at = {0, 0, 0}) {
    GameObject* go = Spawn("Prefabs/Picker", at);
    auto* p = go ? go->GetComponentInChildren<PickerController>() : nullptr;
    Steps(1);
    return p;
  }
  // Puts the picker's body at height `y`, still.
  static void Place(PickerController* p, float y) {
    // The velocity is cleared along with the move; otherwise speed left from earlier steps would
    // carry the body off the height under test in the next step.
    Rigidbody2D* rb = p->rigidbody2D.Get();
    rb->setPosition({0, y});
    rb->setVelocity({0, 0});
  }
};

// The final point lies 5 below the start, so a height y gives the rate -y / 5. At -1.5 that is
// 0.3, equal to the threshold and not a win; at -1.52 it is 0.304, and the single step that
// follows must complete the level.
TEST_F(PickerTest, WinsOnlyStrictlyPastTheThresholdAndInThatStep) {
  game::LevelManager& levels = Levels();
  int reported = -1;
  // The event is static and the handler writes to a local of this test, so the subscription must
  // be dropped before the test returns.
  auto token = PickerController::LevelCompletedReported.Subscribe([&](int p) { reported = p; });
  PickerController* picker = SpawnPicker();
  ASSERT_NE(picker, nullptr);
  EXPECT_FLOAT_EQ(picker->FinalTransForm->position().y, -5.f);

  Place(picker, -1.5f);  // 1.5 of the 5 down: exactly 0.3
  EXPECT_FLOAT_EQ(picker->GetCompleteRate(), 0.3f);
  Steps(1);
  EXPECT_FALSE(picker->isCompleted);
  EXPECT_FALSE(levels.isLevelCompleted);

  Place(picker, -1.52f);
  Steps(1);
  EXPECT_TRUE(picker->isCompleted);
  EXPECT_TRUE(levels.isLevelCompleted);
  EXPECT_EQ(reported, PlayerConfig::Progress());
  EXPECT_FALSE(picker->rigidbody2D.IsAlive());  // the body is gone: the slide is a tween
  EXPECT_FALSE(picker->clawAnimator->gameObject()->activeSelf());
  // 3.48 m at PickerClosingSpeed 3: there in about 1.2 s, with an overshoot on the way.
  Steps(70);
  // 70 steps of 0.02 s are 1.4 s, enough for the slide and its overshoot to finish, so the picker
  // must rest on the final point itself.
  EXPECT_NEAR(picker->transform()->position().y, -5.f, 1e-3f);
  token.Unsubscribe();
}

// The two thresholds are set apart so that the result shows which one was used: -0.8 is a rate of
// 0.16, past 0.15 but far below 0.3.
TEST_F(PickerTest, TheKeySawThresholdAppliesInAKeySawLevel) {
  game::LevelManager& levels = Levels();
  PlayerConfig::CompletePercent = 0.3f;
  PlayerConfig::KeySawCompletePercent = 0.15f;
  PickerController* picker = SpawnPicker();
  Spawn("Prefabs/KeySaw", {2.5f, -3, 0});
  // The saw is added after the picker has started; one more step runs before the level's flag and
  // threshold are read.
  Steps(1);
  EXPECT_TRUE(levels.isKeySawLevel);
  EXPECT_FLOAT_EQ(levels.LevelPassedThreshold(), 0.15f);
  Place(picker, -0.75f);  // exactly 0.15
  Steps(1);
  EXPECT_FALSE(picker->isCompleted);
  Place(picker, -0.8f);
  Steps(1);
  EXPECT_TRUE(picker->isCompleted);
}

// The count behaves as a high-water mark: going back neither lowers it nor lets a mark pulse
// again. The whole run stays at or below 0.22 of the travel, under the win threshold, because a
// win would destroy the body that Place moves.
TEST_F(PickerTest, TravelHapticsCountTwentiethsOnceAndNeverAgain) {
  Levels();
  Vibrator(0);
  PickerController* picker = SpawnPicker();
  const int64_t before = Pulses();
  // Moves from one fraction of the travel to another in 21 placements, one step each, so marks are
  // crossed gradually. The factor -5 turns a fraction into a height, which holds for a picker
  // spawned at 0 without a camera offset.
  auto travel = [&](float from, float to) {
    for (int i = 0; i <= 20; ++i) {
      Place(picker, -5.f * (from + (to - from) * i / 20.f));
      Steps(1);
    }
  };
  travel(0, 0.15f);  // past 1/20, 2/20 and 3/20
  EXPECT_FLOAT_EQ(picker->currentVibrationCount, 3.f);
  EXPECT_EQ(Pulses() - before, 3);
  travel(0.15f, 0.10f);
  travel(0.10f, 0.15f);
  travel(0.15f, 0.10f);
  EXPECT_EQ(Pulses() - before, 3);
  EXPECT_FLOAT_EQ(picker->currentVibrationCount, 3.f);
  // Of this stretch, 0.10 to 0.15 was already counted; 4/20 = 0.20 is new and 5/20 = 0.25 is not
  // reached, so exactly one pulse is added.
  travel(0.10f, 0.22f);
  EXPECT_EQ(Pulses() - before, 4);
}

// The offset object is created before the picker, so it is already there when the picker starts.
// The final point is then 10 below the start instead of 5, and 2.5 down is 2.5 / 10 = 0.25.
TEST_F(PickerTest, ACameraOffsetMovesTheFinalPointDown) {
  Levels();
  GameObject::Create("Level")->AddComponent<game::CameraOffset>();
  PickerController* picker = SpawnPicker();
  EXPECT_FLOAT_EQ(picker->FinalTransForm->position().y, -10.f);
  Place(picker, -2.5f);
  EXPECT_FLOAT_EQ(picker->GetCompleteRate(), 0.25f);  // 0.5 without the offset
}

// The mass jumps to 20 in the first step of a hold, but after release it closes a tenth of the
// remaining difference per step.
TEST_F(PickerTest, HoldingAnythingMakesThePickerHeavyAndLettingGoLightensItGradually) {
  game::LevelManager& levels = Levels();
  PickerController* picker = SpawnPicker();
  Rigidbody2D* rb = picker->rigidbody2D.Get();
  ASSERT_FLOAT_EQ(picker->initialMass, rb->mass());
  const float light = picker->initialMass;
  levels.isUserControlling = true;
  Steps(1);
  EXPECT_FLOAT_EQ(rb->mass(), 20.f);
  levels.isUserControlling = false;
  Steps(1);
  EXPECT_NEAR(rb->mass(), 20.f + (light - 20.f) * 0.1f, 1e-4f);
  Steps(80);
  // After 81 steps in all, 0.9^81, about 0.0002, of the difference is left: under 0.004 for a
  // difference below 20, inside the tolerance.
  EXPECT_NEAR(rb->mass(), light, 0.01f);

  // Pulled a metre down and let go, the weak spring brings it back, the strong one faster.
  auto returnAfter = [&](bool holding, int steps) {
    // Both runs start at rest from the same height, so only the hold differs. One metre is 0.2 of
    // the travel, short of a win, which would destroy the body behind `rb`.
    levels.isUserControlling = holding;
    Place(picker, -1);
    Steps(steps);
    return rb->position().y;
  };
  float weak = returnAfter(false, 10);
  float strong = returnAfter(true, 10);
  EXPECT_GT(weak, -1.f);
  EXPECT_GT(strong, weak);
}

// OnGameWin is called directly, so the release can be checked without any travel. The capturer's
// side is cleared and disabled, while the head's own state and joint are left alone.
TEST_F(PickerTest, TheClawClosesOnACaptureAndTheWinReleasesTheRope) {
  game::LevelManager& levels = Levels();
  PickerController* picker = SpawnPicker({0, 2, 0});
  ClawAnimator* claw = picker->clawAnimator.Get();
  EXPECT_EQ(claw->state(), "Open");
  // 15 steps, 0.3 s, give the jaws time to reach the end angle; the state name changes earlier
  // than the angle does.
  Steps(15);
  EXPECT_FLOAT_EQ(claw->currentAngle(), claw->OpenAngle);

  // A free head dropped between the jaws is taken.
  GameObject* go =
      Spawn("Prefabs/RopeHead", picker->RopeCapturerController->transform()->position());
  // Without gravity the head stays between the jaws until the capturer takes it.
  go->GetComponent<Rigidbody2D>()->setGravityScale(0);
  auto* head = go->GetComponent<RopeHeadController>();
  Steps(5);
  ASSERT_TRUE(head->IsConnected);
  EXPECT_TRUE(picker->isConnected);
  EXPECT_EQ(claw->state(), "Close");
  Steps(15);
  EXPECT_FLOAT_EQ(claw->currentAngle(), claw->CloseAngle);

  picker->OnGameWin();
  EXPECT_TRUE(levels.isLevelCompleted);
  EXPECT_FALSE(picker->RopeCapturerController->isEnabled);
  EXPECT_FALSE(picker->RopeCapturerController->isCaptured);
  EXPECT_FALSE(picker->isConnected);
  EXPECT_EQ(claw->state(), "Open");  // on the already hidden claw
  EXPECT_TRUE(head->IsConnected);    // the head keeps its joint
  EXPECT_TRUE(head->_hingeJoint2DAttach->enabled());
}

// Builds the HUD in code under a canvas. No picker is spawned here: the tests pass travel rates
// straight to UpdatePosition.
class PickerHudTest : public PickerTest {
 protected:
  PickerHudTest() {
    GameObject* canvas = GameObject::Create("Canvas");
    canvas->AddComponent<Canvas>();
    auto make = [&](const char* name) {
      GameObject* go = GameObject::Create(name);
      go->transform()->SetParent(canvas->transform(), false);
      return go;
    };
    GameObject* hud = make("PickerUI");
    // The fields are wired before the HUD wakes, as a template would.
    engine_.BeginAwakeBatch();
    ui_ = hud->AddComponent<PickerUIController>();
    ui_->PullMeDownText = make("Hint")->AddComponent<Text>();
    ui_->PullMeDownText->text = "PULL ME DOWN!";
    ui_->EndScreenBottomImage = make("Bottom")->AddComponent<Image>();
    ui_->LevelTextBot = make("LevelBot")->AddComponent<Text>();
    ui_->LevelTextTop = make("LevelTop")->AddComponent<Text>();
    ui_->StartingPoint = RectTransform::Of(make("Start"));
    ui_->EndingPoint = RectTransform::Of(make("End"));
    ui_->Container = RectTransform::Of(make("Indicator"));
    ui_->TestUIContainer = make("TestUI");
    ui_->TestUILevelIdText = make("TestId")->AddComponent<Text>();
    ui_->DebugUIContainer = make("DebugUI");
    engine_.EndAwakeBatch();
    // The track is 1000 units long and runs downwards, so a rate r should put the indicator at
    // -1000 * r.
    ui_->StartingPoint->setAnchoredPosition({0, 0});
    ui_->EndingPoint->setAnchoredPosition({0, -1000});
  }
  PickerUIController* ui_ = nullptr;
};

// Restart starts a timed slide to the starting point, and position updates are dropped until it
// ends; SlideBackEnded must fire once for it.
TEST_F(PickerHudTest, TheIndicatorFollowsThePickerAfterSlidingBack) {
  Levels();
  int slides = 0;
  auto token = PickerUIController::SlideBackEnded.Subscribe([&] { ++slides; });
  Steps(1);
  // Moved off the start first, so that the slide has a distance to cover and a wrongly accepted
  // update would show.
  ui_->Container->setAnchoredPosition({0, -400});
  ui_->Restart();
  EXPECT_TRUE(ui_->isClosing);
  ui_->UpdatePosition(0.9f);  // ignored while sliding back
  EXPECT_NEAR(ui_->Container->anchoredPosition().y, -400.f, 1e-3f);
  Steps(31);  // 0.62 s
  EXPECT_FALSE(ui_->isClosing);
  EXPECT_EQ(slides, 1);
  EXPECT_NEAR(ui_->Container->anchoredPosition().y, 0.f, 1e-3f);

  ui_->UpdatePosition(0.1f);
  EXPECT_NEAR(ui_->Container->anchoredPosition().y, -100.f, 1e-3f);
  EXPECT_NEAR(ui_->EndScreenBottomImage->color().a, 0.6f, 1e-5f);
  ui_->UpdatePosition(0.9f);
  EXPECT_NEAR(ui_->Container->anchoredPosition().y, -900.f, 1e-3f);
  // Changed without another Restart, so the setting has to take effect in the next UpdatePosition:
  // the same 0.9 now gives -700 instead of -900.
  Config().NextButtonEnabled = 2;
  ui_->UpdatePosition(0.9f);
  EXPECT_NEAR(ui_->Container->anchoredPosition().y, -700.f, 1e-3f);
  token.Unsubscribe();
}

TEST_F(PickerHudTest, TheHintShowsOnLevelOneAndTheLevelNumberLater) {
  Levels();
  Steps(1);
  EXPECT_EQ(ui_->PullMeDownText->text, "PULL ME DOWN!");
  EXPECT_EQ(ui_->LevelTextTop->text, "LEVEL 1");
  EXPECT_EQ(ui_->LevelTextBot->text, "1");
  // Ends on 1 after higher levels to check that the hint text comes back once a level number has
  // replaced it.
  for (int progress : {2, 3, 1}) {
    PlayerConfig::Progress(progress);
    ui_->Restart();
    std::string want = progress >= 2 ? "LEVEL " + std::to_string(progress) : "PULL ME DOWN!";
    EXPECT_EQ(ui_->PullMeDownText->text, want);
    EXPECT_EQ(ui_->LevelTextBot->text, std::to_string(progress));
  }
  EXPECT_FALSE(ui_->TestUIContainer->activeSelf());
  EXPECT_FALSE(ui_->DebugUIContainer->activeSelf());
  PlayerConfig::IsTest(true);
  PlayerConfig::TestLevelID(1007);
  ui_->Restart();
  EXPECT_TRUE(ui_->TestUIContainer->activeSelf());
  EXPECT_EQ(ui_->TestUILevelIdText->text, "1007");
  EXPECT_FALSE(ui_->DebugUIContainer->activeSelf());
}

// The whole path a player takes: a press on a rope head, a drag into the claw, the snap.
class PickerPlayTest : public MechanicsTest {
 protected:
  // Must run before the GameController's first frame, which loads this level. The rope is turned
  // by -90 degrees, so its up axis, along which it is laid, points to +x and its end head lies to
  // the right of its anchor.
  void WriteLevel() {
    WriteAsset("Levels/Level_1", R"({
      "name": "Level_1",
      "components": [{"type": "LevelContainer"}],
      "children": [
        {"name": "Board", "layer": "BackGroundLayer",
         "components": [{"type": "ClickCollider", "fields": {"shape": "Box", "size": [40, 40, 0.1]}}]},
        {"template": "Prefabs/Picker", "id": "picker", "transform": {"position": [0, 1]}},
        {"template": "Prefabs/OneSidedRope", "id": "rope", "transform": {"position": [-1.5, -0.5], "rotation": -90}}
      ]})");
  }
  // Needs `camera_` to be set; the depth of the screen point is dropped.
  Vector2 ToScreen(Vector3 world) {
    Vector3 s = camera_->WorldToScreenPoint(world);
    return {s.x, s.y};
  }
  // Feeds one scripted event; the test runs a frame after each so that the game handles it.
  void Pointer(PointerAction action, Vector2 at) {
    Input::Feed({action, at, PointerSource::Script});
  }

  Camera* camera_ = nullptr;
};

TEST_F(PickerPlayTest, DraggingAHeadIntoTheClawHooksItAndLetsGoOfTheFinger) {
  WriteLevel();
  GameObject* cam = GameObject::Create("Main Camera");
  cam->setTag("MainCamera");
  cam->transform()->setPosition({0, 0, -10});
  camera_ = cam->AddComponent<Camera>();
  cam->AddComponent<game::CameraController>();
  auto* gc = GameObject::Create("GameController")->AddComponent<game::GameController>();
  // The first frame starts the controller and brings the level in, so the container can be looked
  // up only after it.
  engine_.Frame(kStep);
  ASSERT_TRUE(gc->LevelManager && gc->LevelManager->CurLevelContainer.IsAlive());
  game::LevelManager& levels = *gc->LevelManager;
  GameObject* level = levels.CurLevelContainer->gameObject();
  auto* picker = level->GetComponentInChildren<PickerController>();
  auto* rope = level->GetComponentInChildren<game::OneSidedRopeController>();
  ASSERT_NE(picker, nullptr);
  ASSERT_NE(rope, nullptr);
  Steps(5);
  RopeHeadController* head = rope->EndHead.Get();

  // Taken after the settling steps, since the rope has moved from where it was laid and the press
  // must land on the head.
  Vector2 from = ToScreen(head->transform()->position());
  Vector2 to = ToScreen(picker->RopeCapturerController->transform()->position());
  Pointer(PointerAction::Down, from);
  engine_.Frame(kStep);
  ASSERT_TRUE(levels.isObjectSelected);
  EXPECT_EQ(levels.SelectedObject.Get(), head->GetComponent<game::MovableObject>());
  // The pointer reaches the claw at i = 25 and then stays there for up to 15 more frames, giving
  // the head time to catch up. The loop stops at the hook, with the pointer still down.
  for (int i = 1; i <= 40 && !head->IsConnected; ++i) {
    Pointer(PointerAction::Move, from + (to - from) * std::min(1.f, i / 25.f));
    engine_.Frame(kStep);
  }
  ASSERT_TRUE(head->IsConnected);
  EXPECT_EQ(head->ConnectedRopeCapturer.Get(), picker->RopeCapturerController.Get());
  // No Up event has been sent yet, so it is the capture itself that ended the hold.
  EXPECT_FALSE(levels.isObjectSelected);
  EXPECT_FALSE(levels.isUserControlling);
  Steps(5);
  EXPECT_EQ(picker->clawAnimator->state(), "Close");
  EXPECT_LT(Vector2::Distance(head->transform()->position(),
                              picker->RopeCapturerController->transform()->position()),
            0.02f);
  // The late release of a finger that holds nothing must not unhook the head.
  Pointer(PointerAction::Up, to);
  engine_.Frame(kStep);
  EXPECT_TRUE(head->IsConnected);
}

}  // namespace
