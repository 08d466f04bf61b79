#pragma once
// Places the SDK into the app before the first scene loads.
namespace platform {
class Engine;
}

namespace rix {

struct AutoInitialize {
  // Resource paths of the templates placed before the first scene, in placement order.
  static constexpr const char* RixTemplate = "Prefabs/RIX";
  static constexpr const char* GDPRCanvasTemplate = "Prefabs/GDPRCanvas";
  static constexpr const char* BannerBackgroundTemplate = "Prefabs/BannerBackground";
  static constexpr const char* AttributionTemplate = "Adjust";

  // Instantiates the facade, the consent screens, the banner backdrop and the attribution
  // service's object (named "Adjust"), in that order. A template that does not load is logged
  // and skipped.
  static void OnLoadBeforeScene();
};

// Registers the SDK's template types and, once per process, the before-scene hook. Call it before
// the engine loads its first scene.
void InstallSdk(platform::Engine& engine);

}  // namespace rix
