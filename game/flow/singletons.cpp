/*
 * Turns a type's runtime information into readable names and writes the log lines that the
 * singleton templates share.
 */
#include "game/flow/singletons.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "platform/engine/log.h"

namespace game::detail {

std::string FullTypeName(const std::type_info& type) {
  int status = 0;
  // The demangler hands back a malloc'ed buffer, so it has to be released with free, not delete.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  // If demangling fails, the raw mangled name is returned, so callers get some name either way.
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string SimpleTypeName(const std::type_info& type) {
  std::string full = FullTypeName(type);
  // Template arguments may hold "::" too; the simple name ends before them.
  size_t end = full.find('<');
  size_t colon = full.rfind("::", end == std::string::npos ? std::string::npos : end);
  // For "game::Pool<game::Item>" the search starts at index 10 and finds the "::" at 4, leaving
  // "Pool<game::Item>".
  return colon == std::string::npos ? full : full.substr(colon + 2);
}

void LogSingletonDuplicate() {
  platform::Debug::LogError(
      "[Singleton] Something went really wrong  - there should never be more than 1 singleton! "
      "Reopening the scene might fix it.");
}

void LogSingletonMissing(const std::type_info& type) {
  platform::Debug::Log("[Singleton] An instance of " + FullTypeName(type) +
                       " is needed in the scene, but there is none; none was created.");
}

}  // namespace game::detail
