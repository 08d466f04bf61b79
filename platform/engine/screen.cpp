/*
 * Holds one process-wide record of the screen's pixel size, density and safe area; the static
 * setters overwrite it and the getters read it back, so a change shows at the next call.
 */
#include "platform/engine/screen.h"

namespace platform {
namespace {
// Portrait phone defaults until a window or the headless renderer reports its size.
struct ScreenState {
  int width = 1080;
  int height = 1920;
  float dpi = 420.f;
  Rect safe{0, 0, 1080, 1920};
  bool safeSet = false;
};
ScreenState& S() {
  static ScreenState s;
  return s;
}
}  // namespace

int Screen::width() {
  return S().width;
}
int Screen::height() {
  return S().height;
}
float Screen::dpi() {
  return S().dpi;
}
Rect Screen::safeArea() {
  // Until SetSafeArea is called the whole current screen counts, so the result follows later
  // SetSize calls.
  return S().safeSet ? S().safe
                     : Rect{0, 0, static_cast<float>(S().width), static_cast<float>(S().height)};
}
void Screen::SetSize(int w, int h) {
  if (w > 0 && h > 0) {
    S().width = w;
    S().height = h;
  }
}
void Screen::SetDpi(float d) {
  if (d > 0) S().dpi = d;
}
void Screen::SetSafeArea(Rect a) {
  S().safe = a;
  S().safeSet = true;
}

}  // namespace platform
