/*
 * Turns failed component checks into engine error lines and then returns normally, so code after a
 * failed null check must still cope with the null. The editor variants forward to the plain ones
 * unless NDEBUG is defined.
 */
#include "sdk/core/rix_component.h"

#include <string>

#include "platform/engine/log.h"

namespace rix {

namespace {
void Report(const RixComponent& self, std::string_view what) {
  std::string line = "Assertion failed on ";
  line += self.gameObject() ? self.gameObject()->name() : std::string("(detached)");
  line += ": ";
  line += what;
  platform::Debug::LogError(line);
}
}  // namespace

void RixComponent::AssertNotNull(const void* value, std::string_view fieldName) const {
  if (!value) Report(*this, std::string(fieldName) + " is null");
}

void RixComponent::Assert(bool condition, std::string_view message) const {
  if (!condition) Report(*this, message);
}

void RixComponent::EditorAssertNotNull([[maybe_unused]] const void* value,
                                       [[maybe_unused]] std::string_view fieldName) const {
#ifndef NDEBUG
  AssertNotNull(value, fieldName);
#endif
}

void RixComponent::EditorAssert([[maybe_unused]] bool condition,
                                [[maybe_unused]] std::string_view message) const {
#ifndef NDEBUG
  Assert(condition, message);
#endif
}

}  // namespace rix
