/*
 * Drives the claw from its first capture to the win, and the indicator that shows its progress.
 * Two capturers report through events that set isConnected and move the jaws, while FixedUpdate
 * measures the way travelled, passes it to the HUD, pulls the picker back towards its start and
 * tests the win threshold. Crossing the threshold ends the physics part: the body is destroyed and
 * a tween takes the picker to its final point. The HUD is moved by the same rate, except while
 * Restart slides it back to its starting point.
 */
#include "game/mechanics/picker.h"

#include <cmath>
#include <string>

#include "game/flow/camera_controller.h"
#include "game/flow/game_config.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/mechanics/mechanics.h"
#include "game/mechanics/movable_object.h"
#include "game/mechanics/rope.h"
#include "game/mechanics/saw.h"
#include "game/ui/ui_ingame.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"

namespace game {

using platform::GameObject;
using platform::Rigidbody2D;
using platform::Vector2;
using platform::Vector3;

namespace {

// Mass and gain of the picker while the finger holds anything, and the gain once it lets go.
constexpr float kHeldMass = 20.f;
constexpr float kEasyGain = 0.1f;
// Share of the remaining mass difference removed per second, so the weight fades instead of
// dropping at the moment of release.
constexpr float kMassReturnRate = 5.f;  // per second

// Both caches are shared by all pickers; FindQuietly searches again once the cached object is
// gone.
platform::Handle<PickerUIController> gHud;
platform::Handle<UIIngame> gIngame;

}  // namespace

// ---- ClawAnimator

void ClawAnimator::Play(const std::string& stateName) {
  float target;
  if (stateName == "Open")
    target = OpenAngle;
  else if (stateName == "Close")
    target = CloseAngle;
  else {
    platform::Debug::LogWarning("ClawAnimator: no state '" + stateName + "'");
    return;
  }
  state_ = stateName;
  // A state change in mid-turn must stop the running tween, or two tweens would write the same
  // angle. The new one starts from the current angle_, so the jaws reverse without a jump.
  tween_.Kill();
  // An inactive claw takes the angle at once. This happens during the win, where the claw is
  // switched off before the capturer's release asks for "Open".
  if (!gameObject()->activeInHierarchy() || Duration <= 0) {
    Apply(target);
    return;
  }
  platform::Handle<ClawAnimator> self(this);
  tween_ = platform::Tweens::To<float>([self] { return self ? self->angle_ : 0.f; },
                                       [self](float a) {
                                         if (ClawAnimator* c = self.Get()) c->Apply(a);
                                       },
                                       target, Duration)
               .SetEase(platform::Ease::OutBack)
               .SetTarget(this);
}

void ClawAnimator::Apply(float angle) {
  // The stored angle is the left jaw's and the start value of the next tween. With CloseAngle 8
  // the left jaw gets 8 and the right -8; with OpenAngle -28 they get -28 and 28.
  angle_ = angle;
  // Positive turns the tips of the downward jaws towards each other.
  if (platform::Transform* l = LeftJaw.Get()) l->setLocalEulerAngles({0, 0, angle});
  if (platform::Transform* r = RightJaw.Get()) r->setLocalEulerAngles({0, 0, -angle});
}

// ---- PickerController

void PickerController::Start() {
  ConfigureMechanicsPhysics();
  if (platform::Transform* final = FinalTransForm.Get()) {
    // The authored position of the final point is replaced here, x and z included. GetCompleteRate
    // measures against it, so this height also decides how far the picker must be pulled to win.
    bool offset = platform::Engine::Current().FindObjectOfType<CameraOffset>(true) != nullptr;
    final->setPosition({0, offset ? -10.f : -5.f, 0});
  }
  currentVibrationCount = 0;
  // The body must be cached before its mass is read below, and that mass read before FixedUpdate
  // starts changing it.
  rigidbody2D = GetComponent<Rigidbody2D>();
  if (game::RopeCapturerController* c = RopeCapturerController.Get())
    ropeToken_ =
        c->CaptureEvent.Subscribe(this, [this](bool captured) { OnCaptureEvent(captured); });
  if (game::KewSawCapturerController* c = KewSawCapturerController.Get())
    sawToken_ =
        c->CaptureEvent.Subscribe(this, [this](bool captured) { OnCaptureEvent(captured); });
  if (Rigidbody2D* rb = rigidbody2D.Get()) initialMass = rb->mass();
  if (mechanics::Config().RopeType != RopeType::Rope) {
    for (auto* jaw : {&RightMesh, &LeftMesh, &MiddleMesh})
      if (GameObject* go = jaw->Get()) go->SetActive(false);
    if (GameObject* hook = HookMesh.Get()) hook->SetActive(true);
  }
  if (ClawAnimator* claw = clawAnimator.Get()) claw->Play(isConnected ? "Close" : "Open");
}

void PickerController::OnDestroy() {
  // The subscribed lambdas hold a plain pointer to this picker, so a capturer that outlives it
  // must no longer call them.
  ropeToken_.Unsubscribe();
  sawToken_.Unsubscribe();
}

float PickerController::GetCompleteRate() const {
  platform::Transform* start = StartTransform.Get();
  platform::Transform* final = FinalTransForm.Get();
  if (!start || !final) return 0;
  // With the start at y 4 and the final point at -5 the way is 9, and a picker at -0.5 has done
  // 4.5 / 9 = 0.5. The result is not clamped: above the start it is negative, below the final
  // point greater than 1. Equal heights give 0 instead of a division by zero.
  float way = start->position().y - final->position().y;
  if (way == 0) return 0;
  return (start->position().y - transform()->position().y) / way;
}

bool PickerController::isPassedThreshold() const {
  LevelManager* levels = mechanics::Levels();
  // Without a level manager the threshold falls back to the constant of PlayerConfig.
  float threshold = levels ? levels->LevelPassedThreshold() : PlayerConfig::CompletePercent;
  return GetCompleteRate() > threshold;
}

bool PickerController::isUserControlling() const {
  LevelManager* levels = mechanics::Levels();
  return levels && levels->isUserControlling;
}

void PickerController::OnCaptureEvent(bool isCaptured) {
  // Both capturers end up here, so the flag and the claw follow whichever event came last.
  isConnected = isCaptured;
  if (ClawAnimator* claw = clawAnimator.Get()) claw->Play(isCaptured ? "Close" : "Open");
}

void PickerController::CheckForVibration() {
  // The way is cut into equal steps: with a count of 10, a rate of 0.35 gives step 3. The stored
  // step only grows, so a picker that springs back and comes down again does not vibrate twice for
  // the same step, and several steps crossed at once give one pulse.
  float n =
      std::floor(GetCompleteRate() * static_cast<float>(GameSettings::PickerDropVibrationCount()));
  if (n > currentVibrationCount) {
    currentVibrationCount = n;
    mechanics::VibrateLight(false);
  }
}

void PickerController::FixedUpdate() {
  // Haptics and HUD come before the isCompleted test, so both still follow the picker during its
  // final slide.
  CheckForVibration();
  if (PickerUIController* hud = mechanics::FindQuietly(gHud))
    hud->UpdatePosition(GetCompleteRate());
  if (isCompleted) return;
  Rigidbody2D* rb = rigidbody2D.Get();
  if (!rb) return;
  if (isUserControlling()) {
    // The mass is set before the pull because the force is scaled by it. The pull's acceleration
    // stays the same, but a heavier picker yields less to what hangs on it.
    rb->setMass(kHeldMass);
    MoveToStartPosition();
  } else {
    // With a fixed step of 0.02 the factor is 0.1: from 20 towards 1 the first step gives 18.1,
    // the next 16.39.
    rb->setMass(platform::Mathf::Lerp(rb->mass(), initialMass,
                                      platform::Time::fixedDeltaTime() * kMassReturnRate));
    MoveToStartPositionEasy();
  }
  if (isPassedThreshold()) OnGameWin();
}

void PickerController::PullTowardsStart(float gain) {
  Rigidbody2D* rb = rigidbody2D.Get();
  platform::Transform* start = StartTransform.Get();
  if (!rb || !start) return;
  // The position of the transform is the pulled point and the force acts on the centre of mass, so
  // the spring itself never turns the picker.
  Vector2 force = VelocityMatchingForce(transform()->position(), start->position(), rb->velocity(),
                                        rb->mass(), gain, mechanics::Config().MaxMovementSpeed,
                                        platform::Time::fixedDeltaTime());
  rb->AddForce(force);
}

void PickerController::MoveToStartPosition() {
  PullTowardsStart(mechanics::Config().PickerReturningSpeed);
}

void PickerController::MoveToStartPositionEasy() {
  PullTowardsStart(kEasyGain);
}

void PickerController::OnGameWin() {
  WinEffectsRequested.Invoke();
  if (UIIngame* hud = mechanics::FindQuietly(gIngame))
    if (platform::Image* restart = hud->RestartButton.Get()) restart->setEnabled(false);
  // The claw goes off before MoveToFinalPosition, whose release would otherwise play the opening
  // turn in view.
  if (ClawAnimator* claw = clawAnimator.Get()) claw->gameObject()->SetActive(false);
  // From here on FixedUpdate returns early, so the win runs once and nothing pulls the picker back
  // during the slide.
  isCompleted = true;
  MoveToFinalPosition();
  if (LevelManager* levels = mechanics::Levels()) levels->PickerPassedThreshold();
  LevelCompletedReported.Invoke(PlayerConfig::Progress());
}

void PickerController::MoveToFinalPosition() {
  if (game::RopeCapturerController* c = RopeCapturerController.Get()) {
    // Disabled before the release: Reliase arms a timer after which the capturer looks for heads
    // again, and Capture refuses them while this flag is clear.
    c->isEnabled = false;
    c->Reliase();
  }
  if (Rigidbody2D* rb = rigidbody2D.Get()) {
    rb->setVelocity({0, 0});
    rb->setIsKinematic(true);
    // The body has to be gone before the tween starts, or physics and tween would both move the
    // transform.
    platform::Object::DestroyImmediate(rb);
  }
  rigidbody2D.Reset();
  platform::Transform* final = FinalTransForm.Get();
  if (!final) return;
  Vector3 to = final->position();
  float distance = Vector3::Distance(transform()->position(), to);
  float speed = mechanics::Config().PickerClosingSpeed;
  // Time follows from the distance, so the speed is constant across levels: 3 units at speed 6
  // take 0.5 s. A speed of zero or less gives a zero duration.
  float duration = speed > 0 ? distance / speed : 0.f;
  finalMove_ = platform::Tweens::Move(transform(), to, duration)
                   .SetEase(platform::Ease::OutBack)
                   .OnComplete([] {
                     if (LevelManager* levels = mechanics::Levels())
                       levels->PickerSitFinalPosition();
                   });
}

// ---- PickerUIController

void PickerUIController::Awake() {
  if (platform::Text* hint = PullMeDownText.Get()) {
    // The authored hint is saved before SetLevelTexts can overwrite it; the flag lets
    // SetLevelTexts save it itself if it runs first.
    authoredHint_ = hint->text;
    hintCaptured_ = true;
  }
}

void PickerUIController::Start() {
  SetLevelTexts();
}

void PickerUIController::SetLevelTexts() {
  int progress = PlayerConfig::Progress();
  std::string number = std::to_string(progress);
  if (platform::Text* bot = LevelTextBot.Get()) bot->text = number;
  if (platform::Text* top = LevelTextTop.Get()) top->text = "LEVEL " + number;
  if (platform::Text* hint = PullMeDownText.Get()) {
    if (!hintCaptured_) {
      authoredHint_ = hint->text;
      hintCaptured_ = true;
    }
    // Progress 1 shows the authored hint, progress 2 shows "LEVEL 2". The saved copy brings the
    // hint back when progress falls below 2.
    hint->text = progress >= 2 ? "LEVEL " + number : authoredHint_;
  }
}

void PickerUIController::Restart() {
  if (platform::Text* hint = PullMeDownText.Get()) hint->gameObject()->SetActive(true);
  SetLevelTexts();
  if (platform::RectTransform* container = Container.Get()) {
    // Any earlier slide is stopped first, as it would write the same position as the new one.
    platform::Tweens::KillTarget(container);
    platform::Tweens::KillTarget(container->transform());
    // While this is set UpdatePosition leaves the container alone; otherwise each physics step
    // would overwrite the slide.
    isClosing = true;
    // Without a starting point the target is the current position: nothing moves, but the event
    // still comes after 0.6 s.
    platform::Vector2 to =
        StartingPoint ? StartingPoint->anchoredPosition() : container->anchoredPosition();
    platform::Handle<platform::RectTransform> rect(container);
    platform::Handle<PickerUIController> self(this);
    platform::Tweens::To<Vector2>([rect] { return rect ? rect->anchoredPosition() : Vector2{}; },
                                  [rect](Vector2 p) {
                                    if (platform::RectTransform* r = rect.Get())
                                      r->setAnchoredPosition(p);
                                  },
                                  to, 0.6f)
        .SetEase(platform::Ease::InQuad)
        .SetTarget(container)
        .OnComplete([self] {
          if (PickerUIController* hud = self.Get()) hud->isClosing = false;
          SlideBackEnded.Invoke();
        });
  }
  bool test = PlayerConfig::IsTest();
  bool debug = PlayerConfig::IsDebug();
  if (GameObject* testUi = TestUIContainer.Get()) testUi->SetActive(test || debug);
  if ((test || debug) && TestUILevelIdText)
    TestUILevelIdText->text = std::to_string(PlayerConfig::LevelId());
  if (GameObject* debugUi = DebugUIContainer.Get()) debugUi->SetActive(debug);
}

void PickerUIController::UpdatePosition(float Percent) {
  // The image fades four times as fast as the picker travels: alpha 0.6 at 0.1, and 0 from 0.25
  // on.
  if (platform::Image* bottom = EndScreenBottomImage.Get())
    bottom->setColor({1, 1, 1, platform::Mathf::Clamp01(1.f - 4.f * Percent)});
  if (isClosing) return;
  // In this mode the indicator stops at 70 percent of its track, however far the picker goes. The
  // fade above uses the uncapped rate.
  if (mechanics::Config().NextButtonEnabled == 2) Percent = std::min(0.7f, Percent);
  platform::RectTransform* container = Container.Get();
  if (!container || !StartingPoint || !EndingPoint) return;
  Vector2 a = StartingPoint->anchoredPosition();
  Vector2 b = EndingPoint->anchoredPosition();
  container->setAnchoredPosition(a + (b - a) * Percent);
}

void PickerUIController::ActivateNextLevel() {
  // The new id is stored before the level manager is asked to switch.
  PlayerConfig::TestLevelID(PlayerConfig::TestLevelID() + 1);
  if (LevelManager* levels = mechanics::Levels()) levels->ActivateNextLevel();
}

void PickerUIController::ActivatePrevLevel() {
  PlayerConfig::TestLevelID(PlayerConfig::TestLevelID() - 1);
  if (LevelManager* levels = mechanics::Levels()) levels->ActivatePrevLevel();
}

void PickerUIController::OnRestartButton() {
  if (LevelManager* levels = mechanics::Levels()) levels->OnRestartButtonDown();
}

// ---- registration

void RegisterPickerTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterComponent<ClawAnimator>("ClawAnimator", [](auto& f) {
    f.Field("LeftJaw", &ClawAnimator::LeftJaw);
    f.Field("RightJaw", &ClawAnimator::RightJaw);
    f.Field("OpenAngle", &ClawAnimator::OpenAngle);
    f.Field("CloseAngle", &ClawAnimator::CloseAngle);
    f.Field("Duration", &ClawAnimator::Duration);
  });
  // Only authored values are registered; the body, the initial mass and the completion state are
  // filled at run time.
  TypeRegistry::RegisterComponent<PickerController>("PickerController", [](auto& f) {
    f.Field("RightMesh", &PickerController::RightMesh);
    f.Field("LeftMesh", &PickerController::LeftMesh);
    f.Field("MiddleMesh", &PickerController::MiddleMesh);
    f.Field("HookMesh", &PickerController::HookMesh);
    f.Field("RopeCapturerController", &PickerController::RopeCapturerController);
    f.Field("KewSawCapturerController", &PickerController::KewSawCapturerController);
    f.Field("clawAnimator", &PickerController::clawAnimator);
    f.Field("StartTransform", &PickerController::StartTransform);
    f.Field("FinalTransForm", &PickerController::FinalTransForm);
    f.Field("isConnected", &PickerController::isConnected);
  });
  TypeRegistry::RegisterComponent<PickerUIController>("PickerUIController", [](auto& f) {
    f.Field("PullMeDownText", &PickerUIController::PullMeDownText);
    f.Field("EndScreenBottomImage", &PickerUIController::EndScreenBottomImage);
    f.Field("LevelTextBot", &PickerUIController::LevelTextBot);
    f.Field("LevelTextTop", &PickerUIController::LevelTextTop);
    f.Field("StartingPoint", &PickerUIController::StartingPoint);
    f.Field("EndingPoint", &PickerUIController::EndingPoint);
    f.Field("Container", &PickerUIController::Container);
    f.Field("TestUIContainer", &PickerUIController::TestUIContainer);
    f.Field("TestUILevelIdText", &PickerUIController::TestUILevelIdText);
    f.Field("DebugUIContainer", &PickerUIController::DebugUIContainer);
  });
}

}  // namespace game
