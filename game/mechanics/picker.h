#pragma once
// The picker: the claw of every level. It hangs from a spring towards its start point and carries
// a rope capturer and a key-saw capturer; the claw closes on a capture and opens on a release.
// While the finger holds anything the picker is heavy and its spring strong, otherwise light and
// weak. The level is won when the picker has travelled more than LevelPassedThreshold of its way
// from the start point down to its final point; it then lets go of its rope, slides to the final
// point and reports the win. PickerUIController is its HUD: a progress indicator that follows the
// picker down, the level number texts and the test controls.
#include <string>

#include "game/flow/singletons.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/engine/tween.h"
#include "platform/physics/rigidbody2d.h"
#include "platform/render/shape_renderer.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"

namespace game {

class RopeCapturerController;
class KewSawCapturerController;

// The claw's animation player: the states "Open" and "Close" turn the jaws about their pivots.
class ClawAnimator : public platform::Component {
 public:
  platform::Handle<platform::Transform> LeftJaw;
  platform::Handle<platform::Transform> RightJaw;
  // Jaw turn (degrees about z, left jaw; the right one mirrors it) in each state.
  float OpenAngle = -28;
  float CloseAngle = 8;
  float Duration = 0.18f;

  // Plays "Open" or "Close"; other names are logged and ignored.
  void Play(const std::string& stateName);
  const std::string& state() const { return state_; }
  float currentAngle() const { return angle_; }

 private:
  void Apply(float angle);
  std::string state_;
  float angle_ = 0;
  platform::Tween tween_;
};

class PickerController : public platform::Component {
 public:
  // The claw's jaws (rope style Rope) and the hook shown for the other styles.
  platform::Handle<platform::GameObject> RightMesh;
  platform::Handle<platform::GameObject> LeftMesh;
  platform::Handle<platform::GameObject> MiddleMesh;
  platform::Handle<platform::GameObject> HookMesh;
  platform::Handle<game::RopeCapturerController> RopeCapturerController;
  platform::Handle<game::KewSawCapturerController> KewSawCapturerController;
  platform::Handle<ClawAnimator> clawAnimator;
  platform::Handle<platform::Transform> StartTransform;
  platform::Handle<platform::Transform> FinalTransForm;
  platform::Handle<platform::Rigidbody2D> rigidbody2D;
  bool isCompleted = false;
  // Something is captured (authored start value).
  bool isConnected = false;
  float initialMass = 1;
  float currentVibrationCount = 0;

  // Raised at the start of the win, where the HUD plays its confetti and disables the restart
  // button's image.
  static inline platform::Event<> WinEffectsRequested;
  // Raised last in the win with PlayerConfig::Progress(), where the level-end screens start
  // (ProgressBarController::LevelCompleted).
  static inline platform::Event<int> LevelCompletedReported;

  void Start() override;
  void FixedUpdate() override;
  void OnDestroy() override;

  // 0 at the start point, 1 at the final point (world heights).
  float GetCompleteRate() const;
  // Strictly past LevelManager::LevelPassedThreshold().
  bool isPassedThreshold() const;
  void OnCaptureEvent(bool isCaptured);
  void OnGameWin();
  void MoveToStartPosition();
  void MoveToStartPositionEasy();
  void MoveToFinalPosition();
  void CheckForVibration();
  bool isUserControlling() const;

 private:
  void PullTowardsStart(float gain);
  platform::EventToken ropeToken_, sawToken_;
  platform::Tween finalMove_;
};

class PickerUIController : public SceneSingleton<PickerUIController> {
 public:
  platform::Handle<platform::Text> PullMeDownText;
  platform::Handle<platform::Image> EndScreenBottomImage;
  platform::Handle<platform::Text> LevelTextBot;
  platform::Handle<platform::Text> LevelTextTop;
  platform::Handle<platform::RectTransform> StartingPoint;
  platform::Handle<platform::RectTransform> EndingPoint;
  platform::Handle<platform::RectTransform> Container;
  platform::Handle<platform::GameObject> TestUIContainer;
  platform::Handle<platform::Text> TestUILevelIdText;
  platform::Handle<platform::GameObject> DebugUIContainer;
  // The indicator is sliding back to its start.
  bool isClosing = false;

  // Raised when the indicator's slide back has ended, where the level-end display and the level
  // counter reset (ProgressBarController::OnLevelStart, MechanicCounter::OnLevelStart).
  static inline platform::Event<> SlideBackEnded;

  void Awake() override;
  void Start() override;
  // At every level start (LevelManager::GenerateLevel).
  void Restart();
  // The picker's completion rate, every physics step.
  void UpdatePosition(float Percent);
  // Test controls.
  void ActivateNextLevel();
  void ActivatePrevLevel();
  void OnRestartButton();

 private:
  void SetLevelTexts();
  std::string authoredHint_;
  bool hintCaptured_ = false;
};

// Registers the picker types for templates. Idempotent.
void RegisterPickerTypes();

}  // namespace game
