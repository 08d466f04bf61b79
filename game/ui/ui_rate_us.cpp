/*
 * Each star press repaints the row, cancels any pending close, then closes the panel at once or
 * through a delayed call. That timer is the only state kept between presses. Activate and
 * Deactivate cancel it too, so a close left from an earlier press cannot shut a panel that has
 * just been opened again.
 */
#include "game/ui/ui_rate_us.h"

#include "platform/engine/application.h"
#include "platform/engine/log.h"
#include "platform/services/url_opener.h"
#include "platform/ui/button.h"

namespace game {

using platform::Handle;

std::string UIRateUs::StorePageUrl() {
  return "market://details?id=" + platform::Application::identifier();
}

void UIRateUs::Awake() {
  Handle<UIRateUs> self(this);
  for (size_t i = 0; i < StarImages.size(); ++i) {
    platform::Image* star = StarImages[i].Get();
    auto* button = star ? star->GetComponent<platform::Button>() : nullptr;
    if (!button) continue;
    const int index = static_cast<int>(i);
    button->onClick.Subscribe(this, [self, index] {
      if (auto* s = self.Get()) s->OnStarPressed(index);
    });
  }
}

void UIRateUs::Activate() {
  close_.Kill();
  if (platform::Text* t = RateText.Get())
    t->text = "Enjoying " + platform::Application::productName() + "?";
  UIElement<UIRateUs>::Activate();
}

void UIRateUs::Deactivate() {
  close_.Kill();
  UIElement<UIRateUs>::Deactivate();
}

void UIRateUs::OnStarPressed(int index) {
  // With index 2, stars 0, 1 and 2 get the full sprite and stars 3 and 4 the empty one, so a lower
  // second press also takes stars back.
  for (size_t i = 0; i < StarImages.size(); ++i)
    if (platform::Image* star = StarImages[i].Get())
      star->sprite = static_cast<int>(i) <= index ? FullStarSprite : EmptyStarSprite;
  close_.Kill();
  if (index == 4) {
    if (!platform::UrlOpener::OpenURL(StorePageUrl()))
      platform::Debug::LogError("UIRateUs: the store page link was refused");
    Deactivate();
    return;
  }
  Handle<UIRateUs> self(this);
  close_ = platform::Tweens::DelayedCall(
      kCloseDelay,
      [self] {
        if (auto* s = self.Get()) s->Deactivate();
      },
      true);
}

}  // namespace game
