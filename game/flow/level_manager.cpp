/*
 * Runs a level from template to outcome and turns pointer events into calls on the pressed actors.
 * Switching levels goes through ClearLevel and then GenerateLevel, because generation does not
 * remove the old level itself. A press picks an object by ray cast, selects it and remembers its
 * actors; drags move the held object; the release, or a forced one from game code, deselects
 * everything. The two halves share the completed flag, which blocks new presses after a win. All
 * handlers run through subscriptions that last as long as the manager.
 */
#include "game/flow/level_manager.h"

#include "game/flow/camera_controller.h"
#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/input_controller.h"
#include "game/flow/player_config.h"
#include "game/flow/player_data.h"
#include "game/flow/sdk_calls.h"
#include "game/mechanics/movable_object.h"
#include "game/mechanics/picker.h"
#include "game/ui/general_ui_controller.h"
#include "game/ui/ui_ingame.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/engine/tween.h"
#include "platform/input/input.h"
#include "platform/physics/pick.h"

namespace game {

// ---- LevelContainer

platform::GameObject* LevelContainer::GenerateObject(const platform::TemplateRef& objectTemplate) {
  // Returns null for an empty template, which each Create helper passes on, so their callers have
  // to expect null.
  if (objectTemplate.empty()) {
    platform::Debug::LogError("LevelContainer: the template container has no such template");
    return nullptr;
  }
  return objectTemplate.Instantiate();
}

platform::GameObject* LevelContainer::CreateBigGear() {
  return GenerateObject(GameSettings::TemplateContainer()->BigGear);
}
platform::GameObject* LevelContainer::CreateSmallGear() {
  return GenerateObject(GameSettings::TemplateContainer()->SmallGear);
}
platform::GameObject* LevelContainer::CreateRope() {
  return GenerateObject(GameSettings::TemplateContainer()->RopeObject);
}
platform::GameObject* LevelContainer::CreateKeySaw() {
  return GenerateObject(GameSettings::TemplateContainer()->Saw);
}
platform::GameObject* LevelContainer::CreateDumbell() {
  return GenerateObject(GameSettings::TemplateContainer()->Dumbell);
}
platform::GameObject* LevelContainer::CreateRopeCapturerDisk() {
  return GenerateObject(GameSettings::TemplateContainer()->RopeCapturerDisk);
}
platform::GameObject* LevelContainer::CreateEmptyDisk() {
  return GenerateObject(GameSettings::TemplateContainer()->EmptyDisk);
}
platform::GameObject* LevelContainer::CreateBigEmptyDisk() {
  return GenerateObject(GameSettings::TemplateContainer()->BigEmptyDisk);
}
platform::GameObject* LevelContainer::CreateStick() {
  return GenerateObject(GameSettings::TemplateContainer()->Stick);
}

// ---- AnalyticsManager (game-side hooks; nothing to record yet)

void AnalyticsManager::LevelStarted(const game::LevelAnalytics&, int, int) {}
void AnalyticsManager::LevelRestarted(const game::LevelAnalytics&, int, int) {}
void AnalyticsManager::LevelCompleted(const game::LevelAnalytics&, int, int) {}

// ---- LevelManager

namespace {
// Every third level the break between levels promotes another game instead of an interstitial,
// when a promotion video is ready; both at once would cover each other.
constexpr int kCrossPromoEveryLevels = 3;

std::string LevelPath(int id) {
  return "Levels/Level_" + std::to_string(id);
}

// Hands out a reference, so the fallback is a static that outlives the call. A reference into a
// live container is good only until that level is destroyed, which is why callers use it at once.
const game::LevelAnalytics& AnalyticsOf(const platform::Handle<LevelContainer>& c) {
  static const game::LevelAnalytics kNone;
  return c.IsAlive() ? c->LevelAnalytics : kNone;
}

// The first entry of the order, the safe fallback for an id without a template.
int FirstLevelOfOrder() {
  // Calling front() on an empty list is undefined. UpdateLevelOrder leaves at least one id, since
  // the built-in order falls back to level 1.
  if (!PlayerConfig::LevelOrderData || PlayerConfig::LevelOrderData->LevelOrderList.empty())
    PlayerConfig::UpdateLevelOrder();
  return PlayerConfig::LevelOrderData->LevelOrderList.front();
}

platform::Camera* GameCamera() {
  CameraController* cc = CameraController::Instance();
  return cc ? cc->Camera() : nullptr;
}

// False means no game camera or no hit on the layer; the contents of hit count only when this
// returns true.
bool RaycastPointer(const char* layer, platform::RaycastHit& hit) {
  platform::Camera* camera = GameCamera();
  if (!camera) return false;
  platform::Vector3 pointer = platform::Input::mousePosition();
  platform::Ray ray = camera->ScreenPointToRay({pointer.x, pointer.y});
  return platform::Physics::Raycast(ray, platform::Physics::Infinity,
                                    platform::LayerMask::GetMask({layer}), hit);
}
}  // namespace

LevelManager::LevelManager() : LevelManager(true) {}

// The handlers capture this, so the manager has to stay at one address, which the deleted copy
// operations in the header ensure.
LevelManager::LevelManager(bool generateLevel) {
  dragToken_ =
      InputController::UserDragged.Subscribe([this](platform::Vector3 p) { OnUserDragged(p); });
  downToken_ =
      InputController::UserButtonDown.Subscribe([this](platform::Vector3 p) { OnButtonDown(p); });
  upToken_ =
      InputController::UserButtonUp.Subscribe([this](platform::Vector3 p) { OnButtonUp(p); });
  if (generateLevel) GenerateLevel(PlayerConfig::LevelId(), false);
}

LevelManager::~LevelManager() {
  // The events are static and outlive the manager; a handler left subscribed would call into freed
  // memory.
  dragToken_.Unsubscribe();
  downToken_.Unsubscribe();
  upToken_.Unsubscribe();
  // A pending loss notice refers to this manager.
  if (platform::Engine::CurrentOrNull()) platform::Tweens::Kill("Restart");
}

// Meaningful once the level has been generated: until a key saw reports itself, the plain
// threshold applies.
float LevelManager::LevelPassedThreshold() const {
  return isKeySawLevel ? PlayerConfig::KeySawCompletePercent : PlayerConfig::CompletePercent;
}

// Callers run ClearLevel first when a level is present. The flags are reset before the template is
// instantiated, so that a key saw reporting itself while it wakes is not overwritten by the reset.
void LevelManager::GenerateLevel(int LevelId, bool isRestart) {
  GameController* gc = GameController::Instance();
  if (gc && gc->PlayerData) gc->PlayerData->SetColors();

  isKeySawLevel = false;
  _isGameLost = false;
  LevelStartTime = platform::Time::time();

  if (PickerUIController* picker = PickerUIController::Instance()) picker->Restart();
  if (GeneralUIController* general = GeneralUIController::Instance()) general->OnLevelStart();
  if (UIIngame* hud = UIIngame::Instance()) hud->OnLevelStart(isRestart);

  isLevelCompleted = false;

  int id = LevelId;
  // There are two separate fallbacks: here the template does not exist, further down it exists but
  // yields no root. With the order 5, 2, 8 and a requested id of 9, level 5 is played.
  if (!platform::Resources::Exists(LevelPath(id))) {
    int fallback = FirstLevelOfOrder();
    platform::Debug::LogError("LevelManager: level " + std::to_string(id) +
                              " has no template; playing level " + std::to_string(fallback));
    id = fallback;
  }
  platform::GameObject* root = platform::Resources::Instantiate(LevelPath(id));
  // The id comparison avoids a second attempt at the very level that has just failed to load.
  if (!root && id != FirstLevelOfOrder()) {
    int fallback = FirstLevelOfOrder();
    platform::Debug::LogError("LevelManager: level " + std::to_string(id) +
                              " does not load; playing level " + std::to_string(fallback));
    root = platform::Resources::Instantiate(LevelPath(fallback));
  }
  // Set only after Instantiate returns, so actors that wake during it cannot find their own level
  // through this handle.
  CurLevelContainer = nullptr;
  if (root) {
    LevelContainer* container = root->GetComponent<LevelContainer>();
    if (!container) {
      platform::Debug::LogError("LevelManager: " + LevelPath(id) + " has no LevelContainer");
      // ClearLevel finds the root through its container. Adding one here keeps a level that lacks
      // it removable.
      container = root->AddComponent<LevelContainer>();
    }
    CurLevelContainer = container;
    if (CameraOffset* offset = root->GetComponent<CameraOffset>()) offset->SetCamera();
  } else {
    platform::Debug::LogError("LevelManager: no level could be loaded");
  }

  // Reported even when nothing could be loaded; AnalyticsOf then supplies its empty record.
  sdk::RixAnalyticsLogLevelEvent(PlayerConfig::Progress(), PlayerConfig::LevelId(),
                                 LevelStatus::Start, 0.0);
  AnalyticsManager::LevelStarted(AnalyticsOf(CurLevelContainer), PlayerConfig::Progress(),
                                 PlayerConfig::LevelId());
}

void LevelManager::ActivateNextLevel() {
  // Both reports come before the progress changes, so they name the level just finished, and
  // before GenerateLevel restarts the clock that the duration is measured from.
  sdk::RixAnalyticsLogLevelEvent(PlayerConfig::Progress(), PlayerConfig::LevelId(),
                                 LevelStatus::Success,
                                 static_cast<double>(platform::Time::time() - LevelStartTime));
  AnalyticsManager::LevelCompleted(AnalyticsOf(CurLevelContainer), PlayerConfig::Progress(),
                                   PlayerConfig::LevelId());
  PlayerConfig::Progress(PlayerConfig::Progress() + 1);
  ClearLevel();
  GenerateLevel(PlayerConfig::LevelId(), false);
  if (PlayerConfig::IsDebug() || PlayerConfig::IsTest()) return;
  // Progress is already that of the new level. At 2, after the first level, the rating prompt
  // shows; at 3 the cross promotion is tried and an interstitial follows only if it returns false;
  // at 4 the remainder is 1, so the promotion is not even asked and the interstitial shows.
  if (PlayerConfig::Progress() == 2)
    sdk::RixShowRateUs(false);
  else if (PlayerConfig::Progress() % kCrossPromoEveryLevels != 0 ||
           !sdk::CrossPromotionPanelShow())
    sdk::RixAdsShowInterstitial([] {}, false);
}

void LevelManager::RestartLevel() {
  // Logged before the rebuild because GenerateLevel resets LevelStartTime. Progress is untouched,
  // so LevelId gives the same level again.
  sdk::RixAnalyticsLogLevelEvent(PlayerConfig::Progress(), PlayerConfig::LevelId(),
                                 LevelStatus::Fail,
                                 static_cast<double>(platform::Time::time() - LevelStartTime));
  AnalyticsManager::LevelRestarted(AnalyticsOf(CurLevelContainer), PlayerConfig::Progress(),
                                   PlayerConfig::LevelId());
  ClearLevel();
  GenerateLevel(PlayerConfig::LevelId(), true);
  if (PlayerConfig::IsDebug() || PlayerConfig::IsTest()) return;
  sdk::RixAdsShowInterstitial([] {}, false);
}

void LevelManager::ActivatePrevLevel() {
  // From progress 1 this stores 0, for which LevelId answers with the first level of the order
  // outside test mode. No analytics result is sent for the level being left.
  PlayerConfig::Progress(PlayerConfig::Progress() - 1);
  ClearLevel();
  GenerateLevel(PlayerConfig::LevelId(), false);
}

void LevelManager::ClearLevel() {
  // Drops a loss notice that has not fired yet.
  platform::Tweens::Kill("Restart");
  LevelContainer* container = CurLevelContainer.Get();
  // Does nothing when no level is alive or its destruction is already under way, so a repeated
  // call is harmless.
  if (!container || container->IsPendingDestroy()) return;
  platform::GameObject* root = container->gameObject();
  // The camera goes back first, because CameraOffset sits on the root and is destroyed with it.
  if (CameraOffset* offset = root->GetComponent<CameraOffset>()) offset->ResetCam();
  // At once, so the next level's actors never meet the old ones.
  platform::Object::DestroyImmediate(root);
}

void LevelManager::OnRestartButtonDown() {
  // After a win the button is ignored, so a won level is not logged as failed.
  if (!isLevelCompleted) RestartLevel();
}

void LevelManager::OnGameLost() {
  // Later fatal events in the same level stop here, so only one notice is pending. GenerateLevel
  // rearms the flag.
  if (_isGameLost) return;
  _isGameLost = true;
  platform::Tweens::DelayedCall(
      1.5f,
      [this] {
        // The level may still be won during the 1.5 seconds of delay; the win then takes
        // precedence and no notice appears. ClearLevel and the destructor cancel the call by its
        // id, which also keeps the captured this from being used too late.
        if (isLevelCompleted) return;
        if (UIIngame* hud = UIIngame::Instance()) hud->OnGameLost();
      },
      true)
      .SetId("Restart");
}

void LevelManager::KeysawGenerated() {
  isKeySawLevel = true;
}

void LevelManager::PickerPassedThreshold() {
  // Ends the hold while the finger may still be down; the position is ignored. The real release
  // later finds nothing selected and no pressed actors, so it has no further effect.
  OnButtonUp(platform::Vector3::zero());
  // The one line that tells a replay's outcome from the outside.
  if (!isLevelCompleted)
    platform::Debug::Log("Level " + std::to_string(PlayerConfig::LevelId()) + " won");
  // From here on OnButtonDown ignores presses, and a loss notice already scheduled stays silent.
  // The check above limits the log line to the first call per level.
  isLevelCompleted = true;
}

void LevelManager::PickerSitFinalPosition() {}

// ---- Pointer routing

platform::GameObject* LevelManager::GetObjectUnderClick() {
  platform::RaycastHit hit;
  if (!RaycastPointer("ClickLayer", hit)) return nullptr;
  // Written only on a hit; a miss keeps the point of the previous press.
  initialClickPoint = hit.point;
  return hit.gameObject();
}

platform::Vector3 LevelManager::CameraPos2BoardPos() {
  platform::RaycastHit hit;
  // Only the board's layer is tested, so colliders on ClickLayer under the finger do not stop the
  // ray while a piece is dragged.
  if (!RaycastPointer("BackGroundLayer", hit)) return platform::Vector3::zero();
  return hit.point;
}

void LevelManager::OnButtonDown(platform::Vector3 /*pos*/) {
  // A second press is refused while an object is held. Actors without a MovableObject do not set
  // isObjectSelected, so a press after theirs gets through and releases them below.
  if (isLevelCompleted || isObjectSelected) return;
  platform::GameObject* hitObject = GetObjectUnderClick();
  if (!hitObject) return;
  ClickableContainer* clickable = hitObject->GetComponent<ClickableContainer>();
  platform::GameObject* ref = clickable ? clickable->Ref.Get() : nullptr;
  if (!ref) {
    platform::Debug::LogWarning("LevelManager: '" + hitObject->name() +
                                "' is on ClickLayer without a ClickableContainer naming an object");
    return;
  }
  // A press whose release was never heard (its level was replaced under it) ends here.
  ReleasePressedActors();
  // Both the named object and the touched collider's own object may carry actors. When they are
  // the same object the second search is skipped, or each actor would be selected twice.
  std::vector<ISelectable*> actors = ref->GetComponents<ISelectable>();
  if (hitObject != ref)
    for (ISelectable* a : hitObject->GetComponents<ISelectable>()) actors.push_back(a);
  for (ISelectable* a : actors)
    if (auto* c = dynamic_cast<platform::Component*>(a)) pressedActors_.emplace_back(c);

  MovableObject* movable = ref->GetComponent<MovableObject>();
  SelectedObject = movable;
  if (movable) {
    movable->OnSelected(initialClickPoint);
    // The finger drives by default; one actor that answers true to DrivesHeldObject is enough to
    // take control away. They are asked before their OnSelected runs, while the object is already
    // held.
    isUserControlling = true;
    for (ISelectable* a : actors)
      if (a->DrivesHeldObject()) isUserControlling = false;
    isObjectSelected = true;
  }
  // Through handles: an actor's OnSelected may destroy another (a head that unhooks its stick).
  const std::vector<platform::Handle<platform::Component>> pressed = pressedActors_;
  // Loops over a copy, because an OnSelected that ends the hold empties pressedActors_ while this
  // loop is running. Handles of destroyed actors give null and are skipped.
  for (const auto& h : pressed)
    if (auto* a = dynamic_cast<ISelectable*>(h.Get())) a->OnSelected();
}

void LevelManager::OnUserDragged(platform::Vector3 /*pos*/) {
  if (!isObjectSelected) return;
  // The held object can be destroyed during the hold. The handle then gives null and the drag does
  // nothing until the release clears the selection.
  if (MovableObject* movable = SelectedObject.Get()) movable->Move(CameraPos2BoardPos());
}

void LevelManager::OnButtonUp(platform::Vector3 /*pos*/) {
  if (isObjectSelected) {
    // Cleared before OnDeselected, so a nested call from that handler does not deselect the object
    // a second time.
    isObjectSelected = false;
    if (MovableObject* movable = SelectedObject.Get()) movable->OnDeselected();
    SelectedObject = nullptr;
    isUserControlling = false;
  }
  // Runs even without a held object, since levers and other actors that select themselves are
  // tracked only in the pressed list.
  ReleasePressedActors();
}

void LevelManager::ReleasePressedActors() {
  // Taken first: a release handler may end the hold again (a forced release).
  std::vector<platform::Handle<platform::Component>> pressed;
  // The swap leaves the member empty, so a nested call finds nothing to do and each actor hears of
  // its release once per press.
  pressed.swap(pressedActors_);
  for (const auto& h : pressed)
    if (auto* a = dynamic_cast<ISelectable*>(h.Get())) a->OnReleased();
}

}  // namespace game
