#pragma once
// Recorded pointer input: one event a line, "TIME down|move|up X Y", time in seconds since the
// start of the run, X and Y in reference-canvas pixels (1080 x 1920, origin bottom left). '#'
// starts a comment; blank lines are allowed. Bad lines are reported with their line number and
// skipped, so a partly broken recording still replays what it can.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/math.h"
#include "platform/input/input.h"

namespace platform {

class InputScript {
 public:
  static constexpr float kReferenceWidth = 1080.f;
  static constexpr float kReferenceHeight = 1920.f;

  struct Entry {
    double time = 0;
    PointerAction action = PointerAction::Move;
    Vector2 position;  // reference-canvas pixels
    int line = 0;
  };

  // Never fails: problems end up in errors().
  static InputScript Parse(std::string_view text);
  // Nullopt (with `error` set) when the file cannot be read.
  static std::optional<InputScript> Load(const std::string& path, std::string* error = nullptr);

  const std::vector<Entry>& entries() const { return entries_; }
  // "line N: reason", in line order.
  const std::vector<std::string>& errors() const { return errors_; }

  // Reference-canvas pixels to screen pixels for a screen of the given size (corners map to
  // corners).
  static Vector2 ToScreen(Vector2 reference, int screenWidth, int screenHeight);

 private:
  std::vector<Entry> entries_;
  std::vector<std::string> errors_;
};

}  // namespace platform
