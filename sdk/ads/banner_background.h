#pragma once
// BannerBackground: the coloured strip behind the banner. It shows and hides with the banner
// objects' shared events and sizes its parent rectangle from the screen's metrics whenever the
// mediation SDK reports a loaded banner.
//
// Template layout: a root object, under it the parent rectangle anchored along the bottom edge,
// under that the object carrying this component and its image.
#include "platform/engine/event.h"
#include "platform/engine/math.h"
#include "sdk/core/singleton.h"

namespace platform {
class Image;
class RectTransform;
}  // namespace platform

namespace rix {

class BannerBackground : public AutoComponentSingleton<BannerBackground> {
 public:
  void Awake() override;
  void Start() override;
  void OnDestroy() override;

  void SetColor(platform::Color colour);
  float GetBannerHeight() const { return _calculatedBannerHeight; }
  void SetBannerHeight(float height) { _calculatedBannerHeight = height; }
  void Show();
  void Hide();

  // Pixels: the banner's height in density-independent units scaled by dpi / 160, plus the
  // safe area's bottom inset.
  static float CalculateBannerHeight();
  static bool IsTablet();

  // The mediation SDK reported a loaded banner of `height`.
  void OnBannerLoaded(float height);

 private:
  platform::Image* _image = nullptr;
  platform::RectTransform* _rect = nullptr;
  float _calculatedBannerHeight = 0;
  platform::EventToken showToken_;
  platform::EventToken hideToken_;
  platform::EventToken loadedToken_;
};

}  // namespace rix
