/*
 * Fills the type registry with the component classes that templates create by name: the engine, UI
 * and media types first, then the SDK's own. It also gives the attribution host its single
 * behaviour.
 */
#include "sdk/facade/sdk_types.h"

#include "platform/engine/application.h"
#include "platform/engine/reflect.h"
#include "platform/media/video_player.h"
#include "platform/ui/ui_system.h"
#include "sdk/ads/banner_background.h"
#include "sdk/consent/gdpr_ui.h"
#include "sdk/crosspromo/cross_promotion_panel.h"
#include "sdk/facade/facebook_initializer.h"
#include "sdk/facade/rix.h"

namespace rix {

void AttributionHost::Awake() {
  // Marks the whole game object, so other components attached to it survive scene changes too.
  platform::DontDestroyOnLoad(gameObject());
}

void RegisterSdkTypes() {
  using platform::TypeRegistry;
  platform::RegisterEngineTypes();
  platform::RegisterUiTypes();
  platform::RegisterMediaTypes();
  TypeRegistry::RegisterComponent<Rix>("Rix");
  TypeRegistry::RegisterComponent<FacebookInitializer>("FacebookInitializer");
  RegisterConsentTypes();
  TypeRegistry::RegisterComponent<BannerBackground>("BannerBackground");
  TypeRegistry::RegisterComponent<CrossPromotionPanel>("CrossPromotionPanel");
  TypeRegistry::RegisterComponent<AttributionHost>("AttributionHost");
}

}  // namespace rix
