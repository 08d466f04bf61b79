#pragma once
// Which scenes the executable builds, by build index.
#include <string>

namespace platform {
class Engine;
}

namespace app {

// Registers every reflected type the templates of the executable use.
void RegisterTypes();

// Registers the scenes and loads the first; `scene` picks one by name ("sandbox"), empty = the
// default. Returns false with a message when the scene cannot be built.
bool SetUpScenes(platform::Engine& engine, const std::string& scene, std::string& error);

}  // namespace app
