#pragma once
// The screen the game draws on: size in pixels, density and the safe area.
#include "platform/engine/math.h"

namespace platform {

class Screen {
 public:
  static int width();
  static int height();
  static float dpi();
  static Rect safeArea();
  // Set by the window or the headless renderer when the drawable size is known.
  static void SetSize(int width, int height);
  static void SetDpi(float dpi);
  static void SetSafeArea(Rect area);
};

}  // namespace platform
