#pragma once
// The level-end sequence. When a level is won a bar of level steps scrolls so the completed level
// lands under the tick, the level counter turns to the new number, reward icons pop up as they
// pass the reward sensor, and every RewardLevelFrequency levels a chest flies in and offers a new
// colour theme for a rewarded video. GameConfig.NextButtonEnabled picks the variant: 0 advances by
// itself, 1 waits for the next button, 2 hides the bar and shows the older level-end buttons
// (the rewarded path then opens the chest screen). Every path ends in exactly one
// LevelManager::ActivateNextLevel().
#include <memory>
#include <vector>

#include "game/flow/singletons.h"
#include "game/ui/ui_effects.h"
#include "platform/engine/reflect.h"
#include "platform/engine/routine.h"
#include "platform/engine/tween.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"

namespace game {

class FaceExpression;

class ProgressBarController : public SceneSingleton<ProgressBarController> {
 public:
  // Scene references.
  platform::Handle<platform::CanvasGroup> CanvasFader;
  platform::Handle<platform::Image> RewardedButton;
  platform::Handle<platform::Image> NextLevelButton;
  platform::Handle<platform::Text> NoThanksButton;
  platform::Handle<UIParticles> SunParticle;
  platform::Handle<platform::Image> RewardImage;
  platform::Handle<platform::Image> RewardImageParent;
  platform::Handle<platform::Image> OldLevelEndImage;
  platform::Handle<platform::Image> OldChestEndImage;
  platform::Handle<platform::Text> OldLevelText;
  platform::Handle<platform::Transform> content;
  platform::Handle<platform::Transform> rewardContent;
  platform::TemplateRef progressBarStepImageTemplate;
  platform::TemplateRef progressBarRewardStepTemplate;
  platform::TemplateRef progressBarRewardTemplate;
  platform::TemplateRef progressBarMainImageTemplate;
  platform::TemplateRef chestTemplate;
  platform::Handle<platform::RectTransform> backGround;
  platform::Handle<FaceExpression> _faceExpression;
  std::shared_ptr<platform::Sprite> _completedStepSprite;
  AnimationCurve _animationCurve;

  // Layout.
  int elementInOneProgress = 15;
  float threshold = 0.7f;
  float size = 2;
  float animationSpeed = 0.3f;
  float stepOffset = 0.35f;

  // Run-time state.
  std::vector<platform::Vector2> positions;
  platform::Vector2 oneStepSize;
  std::vector<platform::Handle<platform::Image>> stepImages;
  std::vector<platform::Handle<platform::GameObject>> rewards;
  platform::Handle<platform::RectTransform> tickTransform;
  platform::Handle<platform::RectTransform> tick2Transform;
  platform::Handle<platform::RectTransform> rewardOpenerRectTransform;
  bool animationStarted = false;
  platform::Vector2 startPosition, endPosition;
  float startTime = 0;
  bool _tickPassed = false;
  int _currentLevel = 0;
  platform::Handle<platform::RectTransform> activeChest;
  platform::Tween _noThanksTween;

  void Awake() override;
  void Start() override;
  void Update() override;

  // From the picker's win, with the number of the level just completed.
  void LevelCompleted(int level);
  void OnWatchRewardedButton();
  // What the "game_end_skin" video reports; false leaves the offer on screen.
  void OnRewardedVideoFinished(bool earned);
  void OnNoThanksButton();
  // At every level start, once the picker display has slid back; also after an earned video in
  // mode 2.
  void OnLevelStart();
  // Ends the sequence and advances.
  void Deactivate();

  bool ShouldOfferRewarded() const;
  bool IsRewardStep(int level) const;
  int GetRandomChestItem() const;

  void UpdatePositions(int level);
  void UpdateSprites(int currentLevel);
  void MoveToBar(int level);
  void CheckRewarded();
  void StartRewardedAnim();
  void RewardAnim();

  float stepX() const { return oneStepSize.x; }

 private:
  static platform::Routine LevelEndRoutine(platform::Handle<ProgressBarController> self, int level);
  void AddStepImages(size_t from);
  void SetTickSize(float w, float h);
  void ShowNoThanksLater();
  platform::GameObject* MakeMarker(float x, bool visible);
  void BindButtons();
  platform::Tween pending_;
  platform::RoutineHandle routine_;
  bool laidOut_ = false;
  bool bound_ = false;
};

// Registers the progress bar with the type registry. Idempotent.
void RegisterProgressBarTypes();

}  // namespace game
