#pragma once
// CrossPromotionPanel: the scene's window onto the promoted game. Show() plays the stored video
// (looping) with the game's headline and button text; the player's start tracks the impression
// (the game's impression URL and the "cross_promo_impression" event), the button tracks the click
// the same way and opens the game's store page. A player error hides the panel; nothing is
// reported to the player. The scene calls Show, Hide and OnPlayClick; no SDK code does.
//
// When the fields are not wired by a template, the panel builds its own look on an overlay canvas
// of its object: a dimmed screen, a card with the headline, the video, the button and a close
// button. The video player sits on the panel's own object.
#include <string>

#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "platform/media/video_player.h"
#include "platform/ui/graphic.h"
#include "sdk/core/singleton.h"

namespace rix {

class CrossPromotionPanel : public AutoComponentSingleton<CrossPromotionPanel> {
 public:
  platform::Handle<platform::VideoPlayer> Player;
  platform::Handle<platform::Text> HeadlineText;
  platform::Handle<platform::Text> ButtonText;
  platform::Handle<platform::RawImage> Image;
  platform::Handle<platform::GameObject> CrossPromoGO;
  std::string _storeUrl;  // not used

  void Awake() override;

  // Only when "RIX.CrossPromo" is stored; silent otherwise.
  void Show();
  void Hide();
  void OnPlayClick();
  // Whether the visible panel is up.
  bool IsShowing() const;

 private:
  void BuildPanel();
  void OnPlayerStarted();
  void OnPlayerError(const std::string& message);
  static platform::Routine PlayRoutine(CrossPromotionPanel* panel);
};

}  // namespace rix
