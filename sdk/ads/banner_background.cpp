/*
 * Keeps a coloured strip behind the banner in step with the banner's visibility and with the
 * screen. Awake finds the image and the parent rectangle, Start subscribes to the events and hides
 * the strip, and each loaded banner triggers a new measurement.
 */
#include "sdk/ads/banner_background.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/application.h"
#include "platform/engine/screen.h"
#include "platform/services/ad_mediation.h"
#include "platform/ui/graphic.h"
#include "platform/ui/rect_transform.h"
#include "sdk/ads/ad_units.h"
#include "sdk/core/settings.h"

namespace rix {

void BannerBackground::Awake() {
  AutoComponentSingleton<BannerBackground>::Awake();
  platform::Transform* own = gameObject()->transform();
  platform::Transform* parent = own->parent();
  platform::Transform* root = parent && parent->parent() ? parent->parent() : nullptr;
  // Keeps the whole template across scene loads; with fewer than two ancestors this step is
  // skipped.
  if (root) platform::DontDestroyOnLoad(root->gameObject());
  _image = gameObject()->GetComponent<platform::Image>();
  _rect = parent ? parent->gameObject()->GetComponent<platform::RectTransform>() : nullptr;
  // Must follow the image lookup, because SetColor does nothing while _image is null.
  SetColor(Settings::Instance().BannerBackgroundColor);
}

void BannerBackground::Start() {
  showToken_ = BannerAd::OnBannerShowing().Subscribe(this, [this] { Show(); });
  hideToken_ = BannerAd::OnBannerHiding().Subscribe(this, [this] { Hide(); });
  loadedToken_ = platform::AdMediation::Instance().OnAdLoadedEvent.Subscribe(
      this, [this](std::string, float height) { OnBannerLoaded(height); });
  // Deactivates this very object. The subscriptions stay in place while it is inactive, which is
  // how a later showing event can bring it back.
  Hide();
  _calculatedBannerHeight = CalculateBannerHeight();
}

void BannerBackground::OnDestroy() {
  // The handlers capture this, so they must be gone before the component is.
  showToken_.Unsubscribe();
  hideToken_.Unsubscribe();
  loadedToken_.Unsubscribe();
}

void BannerBackground::SetColor(platform::Color colour) {
  if (_image) _image->setColor(colour);
}

void BannerBackground::Show() {
  gameObject()->SetActive(true);
}
void BannerBackground::Hide() {
  gameObject()->SetActive(false);
}

void BannerBackground::OnBannerLoaded(float height) {
  // The reported height only serves as a gate; the strip's size comes from the screen metrics.
  if (height <= 0) return;
  _calculatedBannerHeight = CalculateBannerHeight();
  const float h = _calculatedBannerHeight;
  if (_rect) {
    _rect->setSizeDelta(platform::Vector2{0, h});
    // Half the height lifts a centre-pivoted rectangle onto the bottom edge: a height of 108 gives
    // an offset of 54.
    _rect->setAnchoredPosition(platform::Vector2{0, h * 0.5f});
  }
}

float BannerBackground::CalculateBannerHeight() {
  const float scale = platform::Screen::dpi() / 160.f;
  float base;
  if (IsTablet())
    base = 60;
  else
    base = scale * 400 < static_cast<float>(platform::Screen::height()) ? 54 : 32;
  return scale * base + platform::Screen::safeArea().y;
}

bool BannerBackground::IsTablet() {
  const float w = static_cast<float>(platform::Screen::width());
  const float h = static_cast<float>(platform::Screen::height());
  if (std::max(w, h) < 800) return false;
  const auto p = platform::Application::platform();
  if (p != platform::RuntimePlatform::Android && p != platform::RuntimePlatform::IPhonePlayer)
    return false;
  const float dpi = platform::Screen::dpi();
  // Guards the divisions below.
  if (dpi <= 0) return false;
  // Diagonal in inches: 1600 x 2560 at 320 dpi is 5 by 8, about 9.4, a tablet; 1080 x 1920 at 480
  // dpi is about 4.6, not one.
  const float diagonal = std::sqrt((w / dpi) * (w / dpi) + (h / dpi) * (h / dpi));
  return diagonal >= 6.5f;
}

}  // namespace rix
