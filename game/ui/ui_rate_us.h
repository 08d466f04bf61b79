#pragma once
// The five-star rating panel: a star press fills the stars up to it; five stars open this app's
// store page and close the panel at once, fewer close it 0.4 s later (real time) with the stars
// left showing meanwhile. Opened from the settings panel.
#include <memory>
#include <string>
#include <vector>

#include "game/ui/ui_element.h"
#include "platform/engine/tween.h"
#include "platform/ui/graphic.h"

namespace game {

class UIRateUs : public UIElement<UIRateUs> {
 public:
  static constexpr float kCloseDelay = 0.4f;

  // Left to right; a Button on a star's object presses it.
  std::vector<platform::Handle<platform::Image>> StarImages;
  std::shared_ptr<platform::Sprite> FullStarSprite;
  std::shared_ptr<platform::Sprite> EmptyStarSprite;
  platform::Handle<platform::Text> RateText;

  void Awake() override;
  void Activate() override;
  void Deactivate() override;
  // 0 to 4 for the first to the fifth star.
  void OnStarPressed(int index);
  // The store's app-details address of this app.
  static std::string StorePageUrl();

 private:
  platform::Tween close_;
};

}  // namespace game
