/*
 * Prepares the SDK's objects for the app's first scene. InstallSdk registers the template types
 * and a hook; when the engine runs the hook, the templates are instantiated one by one, and one
 * that fails does not stop the rest.
 */
#include "sdk/facade/auto_initialize.h"

#include "platform/engine/engine.h"
#include "platform/engine/object.h"
#include "platform/engine/resources.h"
#include "sdk/core/log.h"
#include "sdk/facade/sdk_types.h"

namespace rix {

void AutoInitialize::OnLoadBeforeScene() {
  for (const char* path : {RixTemplate, GDPRCanvasTemplate, BannerBackgroundTemplate}) {
    if (!platform::Resources::Instantiate(path))
      Log::Error(std::string("Could not place ") + path, "OnLoadBeforeScene");
  }
  if (platform::GameObject* attribution = platform::Resources::Instantiate(AttributionTemplate))
    attribution->setName("Adjust");
  else
    Log::Error(std::string("Could not place ") + AttributionTemplate, "OnLoadBeforeScene");
}

void InstallSdk(platform::Engine& engine) {
  (void)engine;  // the hook list is the engine's, shared by every engine of the process
  RegisterSdkTypes();
  // A static initialiser runs once, so installing for a second engine adds no second hook, which
  // would place the templates twice.
  static const bool installed = [] {
    platform::Engine::RegisterBeforeSceneLoad([] { AutoInitialize::OnLoadBeforeScene(); });
    return true;
  }();
  (void)installed;
}

}  // namespace rix
