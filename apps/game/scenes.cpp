#include "apps/game/scenes.h"

#include "apps/game/sandbox.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/resources.h"
#include "platform/physics/physics2d.h"
#include "platform/ui/ui_system.h"

namespace app {

void RegisterTypes() {
  platform::RegisterEngineTypes();
  platform::RegisterPhysicsTypes();
  platform::RegisterUiTypes();
  RegisterSandboxTypes();
}

bool SetUpScenes(platform::Engine& engine, const std::string& scene, std::string& error) {
  if (!scene.empty() && scene != "sandbox") {
    error = "unknown scene '" + scene + "' (known: sandbox)";
    return false;
  }
  if (!platform::Resources::LoadTemplate("Scenes/Sandbox")) {
    error = "the sandbox scene template Scenes/Sandbox does not load (see the log above)";
    return false;
  }
  engine.RegisterScene(0, "Sandbox", [] { platform::Resources::Instantiate("Scenes/Sandbox"); });
  engine.LoadScene(0);
  return true;
}

}  // namespace app
