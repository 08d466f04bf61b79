#pragma once
// The options the game offers testers in the debug panel: ads, the consent settings, the rating
// prompt, level progress and the game's tunables. It keeps no state: every property reads and
// writes the stored value it stands for (PlayerConfig, GameSettings) and flushes the store, so a
// value set from the panel survives the app being killed; each action makes one SDK or level call.
//
// Properties are a getter and a setter of the same name, as in PlayerConfig.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/event.h"
#include "platform/ui/debug_panel.h"

namespace game {

class DebugOptions : public platform::INotifyPropertyChanged {
 public:
  // Placement name of the rewarded video TryShowRewarded asks for.
  static inline const std::string TestRewardedPlace = "debug_test";

  // The one instance, made on first use.
  static DebugOptions& Current();
  // At application start: adds Current to the debug panel, and hides the panel when the game
  // config says this is a release build.
  static void OnStartup();

  // (sender, property name); raised with PropertyChanged by OnPropertyChanged, never by a setter.
  platform::Event<DebugOptions*, const std::string&> OptionChanged;
  void OnPropertyChanged(const std::string& propertyName);

  // "Ads"
  void TryShowInter();
  void TryShowRewarded();
  void HideBanner();
  void DestroyBanner();
  void ShowBanner();
  // "GDPR"
  void ShowGDPRSettings();
  // "Rate Us"
  void ShowRateUs();
  void ForceShowRateUs();
  // "GamePlay"
  void Restart();
  int32_t Progress() const;
  void Progress(int32_t value);
  int32_t ChainMode() const;
  void ChainMode(int32_t value);
  bool IsTest() const;
  void IsTest(bool value);
  bool IsDebug() const;
  void IsDebug(bool value);
  int32_t TestLevelID() const;
  void TestLevelID(int32_t value);
  // "InGameSetings"
  float CompletePercentRef() const;
  void CompletePercentRef(float value);
  float KeySawCompletePercentRef() const;
  void KeySawCompletePercentRef(float value);
  float SpeedCoeff() const;
  void SpeedCoeff(float value);
  // "Vibration"
  int32_t PickerDropVibrationCount() const;
  void PickerDropVibrationCount(int32_t value);

  // What the panel lists, by category in the order above.
  std::shared_ptr<platform::DebugOptionContainer> Container();

 private:
  DebugOptions() = default;
  std::shared_ptr<platform::DebugOptionContainer> container_;
};

}  // namespace game
