#include "apps/game/scenes.h"

#include "apps/game/sandbox.h"
#include "game/flow/flow_types.h"
#include "game/mechanics/mechanics.h"
#include "game/ui/color_theme.h"
#include "game/ui/ui_screen_types.h"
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
  game::RegisterFlowTypes();
  game::RegisterThemeTypes();
  game::RegisterMechanicsTypes();
  game::RegisterUiScreenTypes();
}

namespace {

bool SetUpSandbox(platform::Engine& engine, std::string& error) {
  if (!platform::Resources::LoadTemplate("Scenes/Sandbox")) {
    error = "the sandbox scene template Scenes/Sandbox does not load (see the log above)";
    return false;
  }
  engine.RegisterScene(0, "Sandbox", [] { platform::Resources::Instantiate("Scenes/Sandbox"); });
  engine.LoadScene(0);
  return true;
}

}  // namespace

bool SetUpScenes(platform::Engine& engine, const std::string& scene, std::string& error) {
  if (scene == "sandbox") return SetUpSandbox(engine, error);
  if (!scene.empty()) {
    error = "unknown scene '" + scene + "' (known: sandbox)";
    return false;
  }
  for (const char* path : {"Scenes/Loader", "Scenes/Game"})
    if (!platform::Resources::LoadTemplate(path)) {
      error = std::string("the scene template ") + path + " does not load (see the log above)";
      return false;
    }
  // Ropes need the game's substeps and layer matrix before the first level is built.
  game::ConfigureMechanicsPhysics();
  engine.RegisterScene(0, "Loader", [] { platform::Resources::Instantiate("Scenes/Loader"); });
  engine.RegisterScene(1, "Game", [] {
    game::ConfigureMechanicsPhysics();
    platform::Resources::Instantiate("Scenes/Game");
  });
  engine.LoadScene(0);
  return true;
}

}  // namespace app
