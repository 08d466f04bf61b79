/*
 * Connects the debug panel to the game's stored settings and to its ad, consent, rating and level
 * calls. At startup the single instance builds one container of named options, each holding
 * closures that call back into that instance. A panel read therefore goes through a getter to the
 * stored value, and a panel edit goes through the matching setter. The container is built once and
 * then reused, and change events are raised separately from the setters.
 */
#include "game/mechanics/debug_options.h"

#include "game/flow/game_config.h"
#include "game/flow/game_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/flow/sdk_calls.h"
#include "platform/engine/log.h"
#include "platform/storage/obscured_store.h"

namespace game {

namespace {
// A value set from the panel is on disk at once, whether or not its setter flushes.
void Persist() {
  // A failed save is only logged: the setter has already passed its value on, and nothing is
  // rolled back.
  if (!platform::ObscuredPrefs::Save())
    platform::Debug::LogError("DebugOptions: the changed value could not be saved");
}
}  // namespace

DebugOptions& DebugOptions::Current() {
  // Lives until the program exits, which lets the option closures keep a plain pointer to it.
  static DebugOptions current;
  return current;
}

void DebugOptions::OnStartup() {
  DebugOptions& options = Current();
  // The options are registered in release builds too; there the panel is merely hidden.
  platform::DebugPanel::AddOptionContainer(options.Container());
  platform::DebugPanel::SetHidden(GameSettings::GameConfig()->ReleaseBuild);
}

// Listeners of OptionChanged run before those of PropertyChanged. Code that changes a value and
// wants listeners told has to call this itself, with the property's name.
void DebugOptions::OnPropertyChanged(const std::string& propertyName) {
  OptionChanged.Invoke(this, propertyName);
  PropertyChanged.Invoke(this, platform::PropertyChangedEventArgs{propertyName});
}

void DebugOptions::TryShowInter() {
  sdk::RixAdsShowInterstitial(nullptr, false);
}
void DebugOptions::TryShowRewarded() {
  sdk::RixAdsShowRewardedVideo(nullptr, TestRewardedPlace);
}
void DebugOptions::HideBanner() {
  sdk::RixAdsHideBanner();
}
void DebugOptions::DestroyBanner() {
  sdk::RixAdsDestroyBanner();
}
void DebugOptions::ShowBanner() {
  sdk::RixAdsShowBanner(nullptr);
}
void DebugOptions::ShowGDPRSettings() {
  sdk::GDPRUIActivateSettingsPanel();
}
void DebugOptions::ShowRateUs() {
  // The flag is all that separates this from ForceShowRateUs, which passes true.
  sdk::RixShowRateUs(false);
}
void DebugOptions::ForceShowRateUs() {
  sdk::RixShowRateUs(true);
}

void DebugOptions::Restart() {
  GameController* gc = GameController::Instance();
  // The controller is tested before its level manager is read, so the panel can be used where
  // neither exists; the press then only logs a warning.
  if (!gc || !gc->LevelManager) {
    platform::Debug::LogWarning("DebugOptions: no level to restart outside the game scene");
    return;
  }
  gc->LevelManager->RestartLevel();
}

int32_t DebugOptions::Progress() const {
  return PlayerConfig::Progress();
}
void DebugOptions::Progress(int32_t value) {
  // Set first, then save: the flush has to come after the new value reaches the store.
  PlayerConfig::Progress(value);
  Persist();
}
int32_t DebugOptions::ChainMode() const {
  return PlayerConfig::ChainModeEnabled();
}
void DebugOptions::ChainMode(int32_t value) {
  PlayerConfig::ChainModeEnabled(value);
}
bool DebugOptions::IsTest() const {
  return PlayerConfig::IsTest();
}
void DebugOptions::IsTest(bool value) {
  PlayerConfig::IsTest(value);
  Persist();
}
bool DebugOptions::IsDebug() const {
  return PlayerConfig::IsDebug();
}
void DebugOptions::IsDebug(bool value) {
  PlayerConfig::IsDebug(value);
  Persist();
}
int32_t DebugOptions::TestLevelID() const {
  return PlayerConfig::TestLevelID();
}
void DebugOptions::TestLevelID(int32_t value) {
  PlayerConfig::TestLevelID(value);
  Persist();
}
float DebugOptions::CompletePercentRef() const {
  return PlayerConfig::CompletePercentRef();
}
void DebugOptions::CompletePercentRef(float value) {
  PlayerConfig::CompletePercentRef(value);
  Persist();
}
float DebugOptions::KeySawCompletePercentRef() const {
  return PlayerConfig::KeySawCompletePercentRef();
}
void DebugOptions::KeySawCompletePercentRef(float value) {
  PlayerConfig::KeySawCompletePercentRef(value);
  Persist();
}
float DebugOptions::SpeedCoeff() const {
  return PlayerConfig::SpeedCoeffRef();
}
void DebugOptions::SpeedCoeff(float value) {
  PlayerConfig::SpeedCoeffRef(value);
  Persist();
}
int32_t DebugOptions::PickerDropVibrationCount() const {
  return GameSettings::PickerDropVibrationCount();
}
// Unlike the other tunables, this one is kept by GameSettings rather than PlayerConfig, but it is
// flushed the same way.
void DebugOptions::PickerDropVibrationCount(int32_t value) {
  GameSettings::PickerDropVibrationCount(value);
  Persist();
}

std::shared_ptr<platform::DebugOptionContainer> DebugOptions::Container() {
  // Later calls return the same container, so the options are not built or listed twice.
  if (container_) return container_;
  auto c = std::make_shared<platform::DebugOptionContainer>("DebugOptions");
  DebugOptions* self = this;
  // These helpers capture by reference because they run only during this call. The closures they
  // hand to the container outlive it, so those copy self and the member pointers instead.
  auto action = [&](const char* category, const char* name, void (DebugOptions::*fn)()) {
    c->Action(category, name, [self, fn] { (self->*fn)(); });
  };
  auto integer = [&](const char* category, const char* name, int32_t (DebugOptions::*get)() const,
                     void (DebugOptions::*set)(int32_t)) {
    // The getter runs whenever the container asks, so a value changed elsewhere in the game is
    // read fresh, not from a copy taken here.
    c->Int(
        category, name, [self, get] { return (self->*get)(); },
        [self, set](int32_t v) { (self->*set)(v); });
  };
  auto boolean = [&](const char* category, const char* name, bool (DebugOptions::*get)() const,
                     void (DebugOptions::*set)(bool)) {
    c->Bool(
        category, name, [self, get] { return (self->*get)(); },
        [self, set](bool v) { (self->*set)(v); });
  };
  auto real = [&](const char* category, const char* name, float (DebugOptions::*get)() const,
                  void (DebugOptions::*set)(float)) {
    c->Float(
        category, name, [self, get] { return (self->*get)(); },
        [self, set](float v) { (self->*set)(v); });
  };
  using D = DebugOptions;
  action("Ads", "TryShowInter", &D::TryShowInter);
  action("Ads", "TryShowRewarded", &D::TryShowRewarded);
  action("Ads", "HideBanner", &D::HideBanner);
  action("Ads", "DestroyBanner", &D::DestroyBanner);
  action("Ads", "ShowBanner", &D::ShowBanner);
  action("GDPR", "ShowGDPRSettings", &D::ShowGDPRSettings);
  action("Rate Us", "ShowRateUs", &D::ShowRateUs);
  action("Rate Us", "ForceShowRateUs", &D::ForceShowRateUs);
  action("GamePlay", "Restart", &D::Restart);
  // Getter and setter share a name, so &D::Progress appears twice; the helper's parameter types
  // pick the const getter for the first and the void setter for the second. A new property needs
  // signatures that match its helper exactly.
  integer("GamePlay", "Progress", &D::Progress, &D::Progress);
  integer("GamePlay", "ChainMode", &D::ChainMode, &D::ChainMode);
  boolean("GamePlay", "IsTest", &D::IsTest, &D::IsTest);
  boolean("GamePlay", "IsDebug", &D::IsDebug, &D::IsDebug);
  integer("GamePlay", "TestLevelID", &D::TestLevelID, &D::TestLevelID);
  // The category text is spelled as the header lists it; options with identical text share a
  // category, so a change has to be made on all three lines.
  real("InGameSetings", "CompletePercentRef", &D::CompletePercentRef, &D::CompletePercentRef);
  real("InGameSetings", "KeySawCompletePercentRef", &D::KeySawCompletePercentRef,
       &D::KeySawCompletePercentRef);
  real("InGameSetings", "SpeedCoeff", &D::SpeedCoeff, &D::SpeedCoeff);
  integer("Vibration", "PickerDropVibrationCount", &D::PickerDropVibrationCount,
          &D::PickerDropVibrationCount);
  c->NotifyFrom(this);
  // Stored only once fully filled. The container refers back through a plain pointer, so the two
  // form no ownership cycle.
  container_ = c;
  return c;
}

}  // namespace game
