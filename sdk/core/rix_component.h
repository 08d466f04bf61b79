#pragma once
// Base of every SDK component. It holds no state; the assertions report a failed check as an error
// line naming the component, and never stop the game.
#include <string_view>

#include "platform/engine/object.h"

namespace rix {

class RixComponent : public platform::Component {
 public:
  void AssertNotNull(const void* value, std::string_view fieldName) const;
  void Assert(bool condition, std::string_view message) const;
  // Checks meant for development builds only; compiled out of NDEBUG builds.
  void EditorAssertNotNull(const void* value, std::string_view fieldName) const;
  void EditorAssert(bool condition, std::string_view message) const;
};

}  // namespace rix
