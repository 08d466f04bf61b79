#include "apps/game/scenes.h"

#include <cstdlib>
#include <string>

#include "apps/game/sandbox.h"
#include "game/flow/flow_types.h"
#include "game/flow/game_controller.h"
#include "game/flow/player_data.h"
#include "game/mechanics/debug_options.h"
#include "game/mechanics/mechanics.h"
#include "game/mechanics/sandbox.h"
#include "game/ui/color_theme.h"
#include "game/ui/ui_screen_types.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/input/input.h"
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
  game::Sandbox::RegisterSandboxTypes();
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

// GAME_THEME=ID plays in that colour theme, as if equipped, for this run only (a look at the
// themes without earning them). The game's own state still wins once the player equips one.
void ApplyThemeFromEnvironment() {
  const char* text = std::getenv("GAME_THEME");
  if (!text || !*text) return;
  char* end = nullptr;
  long id = std::strtol(text, &end, 10);
  const std::string path = "ColorThemes/ColorTheme" + std::to_string(id);
  if (*end != '\0' || id < 0 || !platform::Resources::Exists(path)) {
    platform::Debug::LogWarning(std::string("GAME_THEME: no colour theme '") + text +
                                "'; playing in the equipped one");
    return;
  }
  game::GameController* gc = game::GameController::Instance();
  if (!gc || !gc->PlayerData) return;
  gc->PlayerData->Model.SelectedMaterialId = static_cast<int32_t>(id);
  platform::Debug::Log("GAME_THEME: playing in colour theme " + std::to_string(id));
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
  // After the game scene's objects woke (the saved cosmetic state is loaded) and before its first
  // level is generated.
  engine.sceneLoaded().Subscribe([](int index) {
    if (index != 1) return;
    ApplyThemeFromEnvironment();
    // How long the loader waited for the network must not shift a recorded replay.
    platform::Input::RestartScriptClock();
  });
  // Nothing of a recorded replay may fire on the loader, however long it waits for the network.
  platform::Input::HoldScriptClock();
  game::DebugOptions::OnStartup();
  engine.LoadScene(0);
  return true;
}

}  // namespace app
