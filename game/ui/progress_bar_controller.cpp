/*
 * Carries a won level through to the next one. LevelCompleted takes the win report and starts
 * LevelEndRoutine; modes 0 and 1 continue through MoveToBar and the per-frame Update to
 * CheckRewarded, while mode 2 goes straight to its buttons. Follow-up steps are stored in
 * pending_, so that Deactivate, which cleans up and asks the level manager to advance, can cancel
 * whichever is still waiting. Timers and the video callback hold a checked handle to the
 * controller, since they may fire after it is destroyed. Start must have laid out the positions
 * and markers before a scroll can run.
 */
#include "game/ui/progress_bar_controller.h"

#include <cmath>
#include <string>

#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/flow/sdk_calls.h"
#include "game/mechanics/picker.h"
#include "game/ui/chest_screen.h"
#include "game/ui/face_expression.h"
#include "game/ui/general_ui_controller.h"
#include "game/ui/mechanic_counter.h"
#include "game/ui/ui_graphics.h"
#include "game/ui/ui_rewards.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"

namespace game {

using platform::Ease;
using platform::GameObject;
using platform::Handle;
using platform::RectTransform;
using platform::Tweens;
using platform::Vector2;
using platform::Vector3;

namespace {
// Start subtracts this from the y of the three buttons in mode 2. The shift is relative, so it
// relies on laidOut_ to be applied once.
constexpr float kButtonDrop = 788;

// The sensors compare world x because the steps and icons sit under the scrolling strips and the
// markers under a fixed parent, so their anchored positions do not share an origin. Null gives 0.
float WorldX(platform::Transform* t) {
  return t ? t->position().x : 0.f;
}
float WorldX(const Handle<RectTransform>& r) {
  return r ? r->transform()->position().x : 0.f;
}
// Getter and setter go through a handle: if the rect is destroyed during the tween, reads give
// zero and writes are dropped.
void AnchoredTween(RectTransform* rt, Vector3 to, float d, Ease ease) {
  Handle<RectTransform> h(rt);
  Tweens::To<Vector3>([h] { return h ? h->anchoredPosition3D() : Vector3{}; },
                      [h](Vector3 p) {
                        if (auto* r = h.Get()) r->setAnchoredPosition3D(p);
                      },
                      to, d)
      .SetEase(ease)
      .SetTarget(rt);
}
}  // namespace

// In rewards::, name lookup before the :: skips variables, so these calls reach the namespace
// although the class also has a vector called rewards.
bool ProgressBarController::ShouldOfferRewarded() const {
  return rewards::ShouldOfferRewarded();
}
bool ProgressBarController::IsRewardStep(int level) const {
  return rewards::IsRewardStep(level);
}
int ProgressBarController::GetRandomChestItem() const {
  return rewards::GetRandomChestItem();
}

// These two events frame the sequence: the picker's win report starts it, and the end of the
// picker's slide back resets the display for the new level.
void ProgressBarController::Awake() {
  PickerController::LevelCompletedReported.Subscribe(this,
                                                     [this](int level) { LevelCompleted(level); });
  PickerUIController::SlideBackEnded.Subscribe(this, [this] { OnLevelStart(); });
}

// Called from both Start and LevelCompleted, so the buttons work whichever runs first. bound_
// keeps a click from being handled twice; it is set even when a button handle is null, so the
// scene references must be filled in before the first call.
void ProgressBarController::BindButtons() {
  if (bound_) return;
  bound_ = true;
  if (RewardedButton)
    ui::OnClick(this, RewardedButton->gameObject(), [this] { OnWatchRewardedButton(); });
  if (NoThanksButton)
    ui::OnClick(this, NoThanksButton->gameObject(), [this] { OnNoThanksButton(); });
  if (NextLevelButton)
    ui::OnClick(this, NextLevelButton->gameObject(), [this] {
      // The next level is generated at once but the display resets only after the picker's
      // slide back; the screen must not stay over the new level until then.
      if (NextLevelButton) NextLevelButton->gameObject()->SetActive(false);
      if (GeneralUIController* g = GeneralUIController::Instance()) g->OnNextButtonDown();
    });
}

// Parents the marker beside content, not inside it, so it stays put while the strip scrolls past.
// An invisible marker has just its image disabled and still serves as a position sensor. If the
// template gives nothing, a plain object with an Image takes its place.
GameObject* ProgressBarController::MakeMarker(float x, bool visible) {
  platform::Transform* parent = content ? content->parent() : transform();
  GameObject* go = progressBarMainImageTemplate.empty()
                       ? nullptr
                       : progressBarMainImageTemplate.Instantiate(nullptr, parent);
  if (!go) {
    go = GameObject::Create("Marker");
    go->transform()->SetParent(parent, false);
    go->AddComponent<platform::Image>();
  }
  RectTransform::Of(go)->setAnchoredPosition({x, 0});
  if (auto* img = go->GetComponent<platform::Image>()) img->setEnabled(visible);
  return go;
}

// Lays out the bar once. With the default fields and a width of 1080 a step is 1080 / 15 = 72
// wide, and UpdatePositions(1) yields 30 positions.
void ProgressBarController::Start() {
  BindButtons();
  if (laidOut_) return;
  laidOut_ = true;
  rewards.clear();
  positions.clear();
  stepImages.clear();
  _tickPassed = false;
  float width = backGround ? backGround->rect().width : 1080.f;
  oneStepSize = {width / static_cast<float>(std::max(1, elementInOneProgress)), 0};
  UpdatePositions(1);
  const float sx = oneStepSize.x;
  // positions[2], the third step, is where the completed level comes to rest. With 72-wide steps
  // it is at 216, which puts the visible tick at 216 - 50.4 = 165.6 and the hidden sensor that
  // starts the counter at 216 - 39.6 = 176.4.
  tickTransform = RectTransform::Of(MakeMarker(positions[2].x - 0.7f * sx, true));
  tick2Transform = RectTransform::Of(MakeMarker(positions[2].x - 0.55f * sx, false));
  // The reward sensor stands half a step before the fifteenth position, or before the last one if
  // there are fewer: 1080 - 36 = 1044 with the defaults, near the right edge, so icons open soon
  // after they scroll in.
  size_t opener = std::min<size_t>(14, positions.size() - 1);
  rewardOpenerRectTransform = RectTransform::Of(MakeMarker(positions[opener].x - 0.5f * sx, false));
  // Mode 2 never scrolls the bar, so its fader is set to 0 here and the buttons stay off until
  // LevelEndRoutine turns on the ones it needs.
  if (rewards::LevelEndMode() == 2) {
    for (platform::Graphic* g : {static_cast<platform::Graphic*>(RewardedButton.Get()),
                                 static_cast<platform::Graphic*>(NextLevelButton.Get()),
                                 static_cast<platform::Graphic*>(NoThanksButton.Get())}) {
      if (!g) continue;
      RectTransform* rt = RectTransform::Of(g->gameObject());
      Vector2 p = rt->anchoredPosition();
      rt->setAnchoredPosition({p.x, p.y - kButtonDrop});
    }
    ui::SetButton(RewardedButton.Get(), false);
    ui::SetButton(NoThanksButton.Get(), false);
    if (NextLevelButton) NextLevelButton->gameObject()->SetActive(false);
    if (CanvasFader) CanvasFader->setAlpha(0);
  }
}

// Adds positions in batches while the level has reached the threshold share of those that exist.
// With the defaults a batch is 30: level 21 meets 0.7 * 30 and extends the bar to 60, level 42 to
// 90. A batch is at least 1, so each pass grows the list; threshold must be above zero for the
// loop to end.
void ProgressBarController::UpdatePositions(int level) {
  const size_t batch =
      static_cast<size_t>(std::max(1.f, size * static_cast<float>(elementInOneProgress)));
  while (static_cast<float>(level) >= threshold * static_cast<float>(positions.size())) {
    size_t from = positions.size();
    // Index i belongs to level i + 1, at x = step * (i + 1). MoveToBar, AddStepImages and
    // UpdateSprites all rely on that offset.
    for (size_t i = from; i < from + batch; ++i)
      positions.push_back({oneStepSize.x * static_cast<float>(i + 1), 0});
    AddStepImages(from);
  }
}

// Adds exactly one stepImages entry per new position, so the two lists keep the same indices.
// rewards is shorter: it gains an entry just where a reward icon is created. Once all themes are
// claimed, reward levels get an ordinary step and no icon.
void ProgressBarController::AddStepImages(size_t from) {
  const bool allClaimed = rewards::AllThemesClaimed();
  for (size_t i = from; i < positions.size(); ++i) {
    int level = static_cast<int>(i) + 1;
    float x = positions[i].x;
    if (!IsRewardStep(level) || allClaimed) {
      GameObject* go = progressBarStepImageTemplate.empty()
                           ? nullptr
                           : progressBarStepImageTemplate.Instantiate(nullptr, content.Get());
      if (!go) {
        // An empty handle holds the place of the missing image; skipping it would shift the later
        // steps against their levels.
        stepImages.emplace_back();
        continue;
      }
      RectTransform::Of(go)->setAnchoredPosition({x, -16});
      stepImages.emplace_back(go->GetComponent<platform::Image>());
    } else {
      GameObject* go = progressBarRewardStepTemplate.empty()
                           ? nullptr
                           : progressBarRewardStepTemplate.Instantiate(nullptr, content.Get());
      if (go) RectTransform::Of(go)->setAnchoredPosition({x, 0});
      stepImages.emplace_back(go ? go->GetComponent<platform::Image>() : nullptr);
      GameObject* icon = progressBarRewardTemplate.empty()
                             ? nullptr
                             : progressBarRewardTemplate.Instantiate(nullptr, rewardContent.Get());
      if (!icon) continue;
      RectTransform::Of(icon)->setAnchoredPosition({x - 35, 0});
      rewards.emplace_back(icon);
      // The icon stays active but undrawn. Update reads a disabled image as "not yet opened" and
      // enables it when the icon passes the sensor.
      if (auto* img = icon->GetComponent<platform::Image>()) img->setEnabled(false);
      if (auto* inner = ui::FirstChildImage(icon)) inner->setEnabled(false);
    }
  }
}

// Marks the steps before currentLevel as completed, leaving the level just won as it is: for level
// 7, steps 1 to 6 change. Reward steps keep their own picture unless all themes are claimed.
void ProgressBarController::UpdateSprites(int currentLevel) {
  const bool allClaimed = rewards::AllThemesClaimed();
  for (size_t i = 0; i < stepImages.size(); ++i) {
    int level = static_cast<int>(i) + 1;
    if (level >= currentLevel) break;
    if (IsRewardStep(level) && !allClaimed) continue;
    if (auto* img = stepImages[i].Get(); img && _completedStepSprite)
      img->sprite = _completedStepSprite;
  }
  int f = rewards::Frequency();
  // The first k icons are behind the player. With f = 5, level 10 gives k = 1 and level 11 gives k
  // = 2, so an icon is retired on the level after the multiple of f. A frequency of zero or less
  // retires none and avoids the division.
  size_t k = f > 0 ? static_cast<size_t>(std::max(0, (currentLevel - 1) / f)) : 0;
  for (size_t i = 0; i < rewards.size(); ++i) {
    GameObject* icon = rewards[i].Get();
    if (!icon) continue;
    if (i < k) {
      icon->SetActive(false);
      continue;
    }
    // OnLevelStart switched the icons off, so the remaining ones are turned on again here, with
    // their images disabled so that they can pop up anew. StartRewardedAnim takes the first active
    // icon, which is why the retired ones must be inactive.
    icon->SetActive(true);
    if (auto* img = icon->GetComponent<platform::Image>()) img->setEnabled(false);
    if (auto* inner = ui::FirstChildImage(icon)) inner->setEnabled(false);
  }
}

// Static and given a handle because the controller can be destroyed during a wait; self is tested
// again after each co_await before it is used. UpdatePositions comes before UpdateSprites so that
// newly added steps get their sprites too.
platform::Routine ProgressBarController::LevelEndRoutine(Handle<ProgressBarController> self,
                                                         int level) {
  if (!self) co_return;
  self->UpdatePositions(level);
  self->UpdateSprites(level);
  if (FaceExpression* face = self->_faceExpression.Get()) face->SetRandomExpression();
  co_await platform::WaitForSeconds(0.2f);
  if (!self) co_return;
  if (rewards::LevelEndMode() != 2) {
    self->MoveToBar(level);
    co_return;
  }
  // Mode 2 reaches its buttons 0.6 s after the win: the rewarded button if there is an offer,
  // otherwise the next button. The no-thanks button follows an offer 2 s later.
  co_await platform::WaitForSeconds(0.4f);
  if (!self) co_return;
  bool offer = self->ShouldOfferRewarded();
  if (!offer && self->NextLevelButton) self->NextLevelButton->gameObject()->SetActive(true);
  if (offer) ui::SetButton(self->RewardedButton.Get(), true);
  self->_noThanksTween.Kill();
  ui::SetButton(self->NoThanksButton.Get(), false);
  if (offer) self->ShowNoThanksLater();
}

// A level below 1 is treated as 1. The next button appears at once only in mode 1 without an
// offer; in mode 2 the routine shows it later.
void ProgressBarController::LevelCompleted(int level) {
  BindButtons();
  _tickPassed = false;
  _currentLevel = std::max(1, level);
  bool showNext = rewards::LevelEndMode() == 1 && !ShouldOfferRewarded();
  if (NextLevelButton) NextLevelButton->gameObject()->SetActive(showNext);
  // A repeated report stops the running routine, so two sequences do not drive the same bar.
  routine_.Stop();
  routine_ = platform::Routines::Start(
      this, LevelEndRoutine(Handle<ProgressBarController>(this), _currentLevel));
}

void ProgressBarController::SetTickSize(float w, float h) {
  if (auto* t = tickTransform.Get()) t->setSizeDelta({w, h});
}

// Starts the scroll with the content one bar width to the right. The level < 1 test also keeps
// level - 1 from wrapping around when it becomes a size_t.
void ProgressBarController::MoveToBar(int level) {
  if (positions.size() < 3 || level < 1) return;
  float width = backGround ? backGround->rect().width : 1080.f;
  if (auto* c = content.Get()) RectTransform::Of(c->gameObject())->setAnchoredPosition({width, 0});
  startPosition = {width, 0};
  size_t idx = std::min(static_cast<size_t>(level - 1), positions.size() - 1);
  // The offset that brings the completed step to the third position. With 72-wide steps level 10
  // is at 720, so the content ends at 216 - 720 = -504; level 1 ends at 216 - 72 = 144.
  endPosition = {positions[2].x - positions[idx].x, 0};
  startTime = platform::Time::time();
  animationStarted = true;
  SetTickSize(55, 230);
}

// Drives the scroll from engine time. At the default speed of 0.3 it lasts 1 / 0.3, about 3.3 s.
void ProgressBarController::Update() {
  if (!animationStarted) return;
  float t = (platform::Time::time() - startTime) * animationSpeed;
  RectTransform* c = content ? RectTransform::Of(content->gameObject()) : nullptr;
  RectTransform* rc = rewardContent ? RectTransform::Of(rewardContent->gameObject()) : nullptr;
  // Snaps to the exact end, since a frame rarely lands on t = 1. The flag is cleared first, so
  // CheckRewarded runs once per scroll.
  if (t > 1) {
    animationStarted = false;
    if (c) c->setAnchoredPosition(endPosition);
    if (rc) rc->setAnchoredPosition({endPosition.x, rc->anchoredPosition().y});
    CheckRewarded();
    return;
  }
  Vector2 p = startPosition + (endPosition - startPosition) * _animationCurve.Evaluate(t);
  const float sx = oneStepSize.x;
  if (sx > 0 && p.x < positions[2].x - stepOffset * sx) {
    // Makes the tick swell between steps. f is the fraction of a step travelled, folded at one
    // half so it rises from 0 to 0.5 and falls back. A quarter step gives f = 0.25 and a size of
    // 57.75 by 258.75; half a step gives the peak, 60.5 by 287.5. The sx > 0 test above guards the
    // fmod.
    float f = std::fabs(std::fmod(p.x - positions[2].x + sx * stepOffset, sx) / sx);
    if (f >= 0.5f) f = 1 - f;
    SetTickSize(55 * (1 + 0.2f * f), 230 * (1 + 0.5f * f));
  }
  // The strips must move before the sensor checks below, which read world positions and would
  // otherwise lag a frame behind.
  if (c) c->setAnchoredPosition(p);
  if (rc) rc->setAnchoredPosition({p.x, rc->anchoredPosition().y});
  // The counter starts when the first step passes the hidden tick marker, once per scroll thanks
  // to _tickPassed. Its end time equals the moment t reaches 1, and it gets the same curve, so
  // digits and bar stop together.
  if (!_tickPassed && !stepImages.empty() && stepImages[0] &&
      WorldX(stepImages[0]->transform()) < WorldX(tick2Transform)) {
    _tickPassed = true;
    if (MechanicCounter* counter = MechanicCounter::Instance())
      counter->LevelCompleted(_currentLevel, startTime + 1 / animationSpeed, _animationCurve);
  }
  const float opener = WorldX(rewardOpenerRectTransform);
  for (auto& h : rewards) {
    GameObject* icon = h.Get();
    if (!icon || !icon->activeInHierarchy()) continue;
    auto* img = icon->GetComponent<platform::Image>();
    // An enabled image means the icon has already popped, so its tweens are not started again on
    // later frames.
    if (!img || img->enabled() || WorldX(icon->transform()) >= opener) continue;
    img->setEnabled(true);
    if (auto* inner = ui::FirstChildImage(icon)) inner->setEnabled(true);
    RectTransform* rt = RectTransform::Of(icon);
    // Position and scale are saved before being changed, because they are the targets the tweens
    // return to: the icon rises 75 units and grows from a tenth of its size within 1 s.
    Vector3 home = rt->anchoredPosition3D();
    rt->setAnchoredPosition3D({home.x, home.y - 75, home.z});
    AnchoredTween(rt, home, 1.f, Ease::OutQuad);
    Vector3 full = icon->transform()->localScale();
    icon->transform()->setLocalScale(full * 0.1f);
    Tweens::Scale(icon->transform(), full, 1.f);
  }
}

// Picks what follows the scroll: an offer brings in the chest after 0.5 s, mode 0 without an offer
// advances after 1 s, and mode 1 without an offer schedules nothing and waits for the next button.
void ProgressBarController::CheckRewarded() {
  pending_.Kill();
  Handle<ProgressBarController> self(this);
  if (ShouldOfferRewarded()) {
    pending_ = Tweens::DelayedCall(
        0.5f,
        [self] {
          if (auto* s = self.Get()) s->StartRewardedAnim();
        },
        true);
  } else if (rewards::LevelEndMode() == 0) {
    pending_ = Tweens::DelayedCall(
        1.f,
        [self] {
          if (auto* s = self.Get()) s->Deactivate();
        },
        true);
  }
}

// Delays the way to decline by 2 s. RewardAnim and Deactivate kill this timer so the button does
// not turn up after the choice is made.
void ProgressBarController::ShowNoThanksLater() {
  _noThanksTween.Kill();
  Handle<platform::Text> button = NoThanksButton;
  _noThanksTween = Tweens::DelayedCall(
      2.f, [button] { ui::SetButton(button.Get(), true); }, true);
}

// Turns the current reward icon into the flying chest. With no active icon, or no chest from the
// template, it schedules Deactivate after 1 s instead, so the level still ends.
void ProgressBarController::StartRewardedAnim() {
  _noThanksTween.Kill();
  Tweens::Kill("RewardedButton");
  ui::SetButton(RewardedButton.Get(), false);
  GameObject* icon = nullptr;
  for (auto& h : rewards)
    if (h && h->activeInHierarchy()) {
      icon = h.Get();
      break;
    }
  Handle<ProgressBarController> self(this);
  if (!icon) {
    pending_ = Tweens::DelayedCall(
        1.f,
        [self] {
          if (auto* s = self.Get()) s->Deactivate();
        },
        true);
    return;
  }
  // The chest starts where the icon's first child is, or at the icon itself if it has none, and
  // that child is hidden so the chest seems to replace it.
  platform::Transform* child =
      icon->transform()->childCount() > 0 ? icon->transform()->GetChild(0) : icon->transform();
  if (child != icon->transform()) child->gameObject()->SetActive(false);
  // Attaches the chest two levels up, outside this object, falling back to the parent and then to
  // this object.
  platform::Transform* host = transform()->parent() ? transform()->parent()->parent() : nullptr;
  if (!host) host = transform()->parent() ? transform()->parent() : transform();
  Vector3 at = child->position();
  GameObject* chest = chestTemplate.empty() ? nullptr : chestTemplate.Instantiate(&at, host);
  if (!chest) {
    platform::Debug::LogError("ProgressBarController: the chest template does not load");
    pending_ = Tweens::DelayedCall(
        1.f,
        [self] {
          if (auto* s = self.Get()) s->Deactivate();
        },
        true);
    return;
  }
  auto* canvas = chest->GetComponent<platform::Canvas>();
  if (!canvas) canvas = chest->AddComponent<platform::Canvas>();
  canvas->overrideSorting = true;
  canvas->sortingOrder = 15;
  RectTransform* chestRect = RectTransform::Of(chest);
  // Kept because RewardAnim plays the opening on this chest and Deactivate destroys it.
  activeChest = chestRect;
  chest->transform()->setLocalScale({0.3f, 0.3f, 0.3f});
  if (CanvasFader) {
    Handle<platform::CanvasGroup> fader = CanvasFader;
    Tweens::To<float>([fader] { return fader ? fader->alpha() : 0.f; },
                      [fader](float a) {
                        if (auto* f = fader.Get()) f->setAlpha(a);
                      },
                      0.f, 0.3f)
        .SetTarget(fader.Get());
  }
  Tweens::Scale(icon->transform(), 0.f, 0.3f);
  AnchoredTween(chestRect, {0, -190, 0}, 0.8f, Ease::OutBack);
  // The offer waits until the chest has landed at 0.8 s; the no-thanks delay starts then, so that
  // button comes about 2.8 s after the flight begins.
  Tweens::Scale(chest->transform(), 1.f, 0.8f).OnComplete([self] {
    ProgressBarController* s = self.Get();
    if (!s) return;
    if (RectTransform* c = s->activeChest.Get())
      if (auto* anim = c->GetComponent<UIAnimator>()) {
        anim->setEnabled(true);
        anim->Play("RewardChestAnim");
      }
    ui::SetButton(s->RewardedButton.Get(), true);
    s->ShowNoThanksLater();
    // The pulse loops without end and can be stopped by its id alone. Killing an earlier one and
    // resetting the scale keeps two loops from competing and starts this one from full size.
    Tweens::Kill("RewardedButton");
    if (UIParticles* sun = s->SunParticle.Get()) sun->Play();
    if (platform::Image* b = s->RewardedButton.Get()) {
      platform::Transform* bt = b->transform();
      bt->setLocalScale({1, 1, 1});
      Tweens::NewSequence()
          .Append(Tweens::Scale(bt, 1.2f, 0.4f).SetEase(Ease::OutCubic))
          .Append(Tweens::Scale(bt, 1.f, 0.4f).SetEase(Ease::InCubic))
          .SetLoops(-1)
          .SetId("RewardedButton");
    }
  });
}

void ProgressBarController::OnWatchRewardedButton() {
  Handle<ProgressBarController> self(this);
  sdk::RixAdsShowRewardedVideo(
      [self](bool earned) {
        if (auto* s = self.Get()) s->OnRewardedVideoFinished(earned);
      },
      "game_end_skin");
}

// An unearned video changes nothing, so the player can try again or decline. In mode 2 the
// level-end display is cleared before the chest screen opens, and that branch neither unlocks a
// theme nor advances here.
void ProgressBarController::OnRewardedVideoFinished(bool earned) {
  if (!earned) return;
  if (rewards::LevelEndMode() == 2) {
    OnLevelStart();
    if (UIChest* chest = UIChest::Instance()) {
      chest->Activate();
      return;
    }
    // Every button is hidden by now: without the chest screen the reward is revealed here, so
    // the level still ends and the reward is not lost.
    platform::Debug::LogError(
        "ProgressBarController: no chest screen in the scene; revealing the reward here");
    RewardAnim();
  } else {
    RewardAnim();
  }
}

// Unlocks the theme before any animation, so the reward does not depend on the reveal playing to
// its end. Without the image or its holder it just waits 2 s and finishes.
void ProgressBarController::RewardAnim() {
  _noThanksTween.Kill();
  ui::SetButton(NoThanksButton.Get(), false);
  ui::SetButton(RewardedButton.Get(), false);
  int id = GetRandomChestItem();
  std::shared_ptr<platform::Sprite> icon = rewards::ThemeIcon(id);
  rewards::UnlockTheme(id);
  platform::Image* image = RewardImage.Get();
  platform::Image* holder = RewardImageParent.Get();
  if (auto* c = activeChest.Get())
    if (auto* anim = c->GetComponent<UIAnimator>()) anim->Play("RewardChestOpen");
  Handle<ProgressBarController> self(this);
  auto finish = [self] {
    if (auto* s = self.Get()) s->Deactivate();
  };
  if (!image || !holder) {
    pending_ = Tweens::DelayedCall(2.f, finish);
    return;
  }
  if (icon) image->sprite = icon;
  platform::Transform* ht = holder->transform();
  ht->setLocalScale({0, 0, 0});
  image->setEnabled(true);
  image->setColor({1, 1, 1, 0});
  RectTransform* hr = RectTransform::Of(holder->gameObject());
  hr->setAnchoredPosition3D({0, 0, 0});
  ht->setLocalScale({1, 1, 1});
  holder->setEnabled(true);
  if (auto* hc = holder->GetComponent<platform::Canvas>()) hc->setEnabled(true);
  Handle<platform::Image> img(image);
  Handle<RectTransform> hrh(hr);
  auto move = [hrh](Vector3 to) {
    return Tweens::To<Vector3>([hrh] { return hrh ? hrh->anchoredPosition3D() : Vector3{}; },
                               [hrh](Vector3 p) {
                                 if (auto* r = hrh.Get()) r->setAnchoredPosition3D(p);
                               },
                               to, 0.5f)
        .SetTarget(hrh.Get());
  };
  // Joined tweens run alongside the one appended before them: 0.5 s of fading in while rising to
  // 150, 0.5 s of growing to 1.5 while dropping to -150, then a 2 s hold, so Deactivate comes
  // after 3 s. Storing the sequence in pending_ lets Deactivate cancel it.
  pending_ = Tweens::NewSequence()
                 .Append(Tweens::To<float>([img] { return img ? img->alpha() : 0.f; },
                                           [img](float a) {
                                             if (auto* i = img.Get()) i->setAlpha(a);
                                           },
                                           1.f, 0.5f)
                             .SetTarget(image))
                 .Join(move({0, 150, 0}))
                 .Append(Tweens::Scale(ht, 1.5f, 0.5f).SetEase(Ease::OutBack))
                 .Join(move({0, -150, 0}))
                 .AppendInterval(2.f)
                 .AppendCallback(finish);
}

void ProgressBarController::OnNoThanksButton() {
  Deactivate();
}

// Common end of the decline, timer and reveal paths. Pending steps are killed first so a waiting
// timer cannot call this again, and the display is cleaned up even when there is no level manager
// or the advance is refused.
void ProgressBarController::Deactivate() {
  pending_.Kill();
  if (RectTransform* c = activeChest.Get()) platform::Object::Destroy(c->gameObject());
  activeChest.Reset();
  _noThanksTween.Kill();
  ui::SetButton(NoThanksButton.Get(), false);
  if (UIParticles* sun = SunParticle.Get()) sun->Clear();
  Tweens::Kill("RewardedButton");
  ui::SetButton(RewardedButton.Get(), false);
  LevelManager* levels = rewards::Levels();
  if (!levels) return;
  // A second press of a button still on screen must not skip a level.
  if (!levels->isLevelCompleted) {
    platform::Debug::LogWarning("ProgressBarController: the level is not won; not advancing");
    return;
  }
  levels->ActivateNextLevel();
}

// Puts the display back to its state before a win. Stopping animationStarted matters as much as
// moving the strips, since Update would otherwise move them again on the next frame.
void ProgressBarController::OnLevelStart() {
  // All icons go off here; UpdateSprites turns the ones still ahead back on at the next win.
  for (auto& h : rewards)
    if (GameObject* g = h.Get()) g->SetActive(false);
  _tickPassed = false;
  animationStarted = false;
  float width = backGround ? backGround->rect().width : 1080.f;
  if (content) RectTransform::Of(content->gameObject())->setAnchoredPosition({width, 0});
  if (rewardContent) {
    RectTransform* rc = RectTransform::Of(rewardContent->gameObject());
    rc->setAnchoredPosition({width, rc->anchoredPosition().y});
  }
  if (FaceExpression* face = _faceExpression.Get()) face->HideImage();
  ui::SetButton(RewardedButton.Get(), false);
  ui::SetButton(NoThanksButton.Get(), false);
  if (NextLevelButton) NextLevelButton->gameObject()->SetActive(false);
  const bool mode2 = rewards::LevelEndMode() == 2;
  if (mode2) {
    int progress = PlayerConfig::Progress();
    if (platform::Text* t = OldLevelText.Get()) {
      t->text = "LEVEL " + std::to_string(progress);
      t->gameObject()->SetActive(true);
    }
    // The chest and level pictures exclude each other, so the label area shows which kind of
    // ending is due.
    bool chest = ShouldOfferRewarded();
    if (OldChestEndImage) OldChestEndImage->gameObject()->SetActive(chest);
    if (OldLevelEndImage) OldLevelEndImage->gameObject()->SetActive(!chest);
  } else {
    // StartRewardedAnim fades the bar to 0 for the chest, so the alpha has to be restored or the
    // next scroll would be invisible.
    if (CanvasFader) CanvasFader->setAlpha(1);
    if (RewardImageParent) Tweens::Scale(RewardImageParent->transform(), 0.f, 0.5f);
    if (OldLevelText) OldLevelText->gameObject()->SetActive(false);
    if (OldChestEndImage) OldChestEndImage->gameObject()->SetActive(false);
    if (OldLevelEndImage) OldLevelEndImage->gameObject()->SetActive(false);
  }
}

// Registers the scene references, templates, curve and layout numbers by name. Run-time state such
// as positions and the markers is left out because Start builds it; a new scene-set field needs a
// line here as well as its member.
void RegisterProgressBarTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterComponent<ProgressBarController>("ProgressBarController", [](auto& f) {
    using C = ProgressBarController;
    f.Field("CanvasFader", &C::CanvasFader);
    f.Field("RewardedButton", &C::RewardedButton);
    f.Field("NextLevelButton", &C::NextLevelButton);
    f.Field("NoThanksButton", &C::NoThanksButton);
    f.Field("SunParticle", &C::SunParticle);
    f.Field("RewardImage", &C::RewardImage);
    f.Field("RewardImageParent", &C::RewardImageParent);
    f.Field("OldLevelEndImage", &C::OldLevelEndImage);
    f.Field("OldChestEndImage", &C::OldChestEndImage);
    f.Field("OldLevelText", &C::OldLevelText);
    f.Field("content", &C::content);
    f.Field("rewardContent", &C::rewardContent);
    f.Field("progressBarStepImageTemplate", &C::progressBarStepImageTemplate);
    f.Field("progressBarRewardStepTemplate", &C::progressBarRewardStepTemplate);
    f.Field("progressBarRewardTemplate", &C::progressBarRewardTemplate);
    f.Field("progressBarMainImageTemplate", &C::progressBarMainImageTemplate);
    f.Field("chestTemplate", &C::chestTemplate);
    f.Field("backGround", &C::backGround);
    f.Field("_faceExpression", &C::_faceExpression);
    f.Field("_completedStepSprite", &C::_completedStepSprite);
    f.Field("_animationCurve", &C::_animationCurve);
    f.Field("elementInOneProgress", &C::elementInOneProgress);
    f.Field("threshold", &C::threshold);
    f.Field("size", &C::size);
    f.Field("animationSpeed", &C::animationSpeed);
    f.Field("stepOffset", &C::stepOffset);
  });
}

}  // namespace game
