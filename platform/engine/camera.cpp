/*
 * Converts between screen pixels, world points and rays, and picks the main camera. The point and
 * ray mappings pass through camera-local space and through nx, ny, which run from -1 at the left
 * and bottom edges to 1 at the right and top. Orthographic views scale these by the half-height,
 * perspective views by depth times the tangent of half the field of view.
 */
#include "platform/engine/camera.h"

#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/screen.h"

namespace platform {

Camera* Camera::main() {
  Camera* first = nullptr;
  for (Camera* c : Engine::Current().FindObjectsOfType<Camera>()) {
    if (c->CompareTag("MainCamera")) return c;
    if (!first) first = c;
  }
  return first;
}

float Camera::pixelWidth() const {
  // At least 1, so a zero-sized screen cannot cause a division by zero here or in aspect().
  return static_cast<float>(std::max(1, Screen::width()));
}
float Camera::pixelHeight() const {
  return static_cast<float>(std::max(1, Screen::height()));
}

float Camera::PixelsPerUnitAt(float depth) const {
  // With orthographicSize 5 and a 1000 pixel high screen this gives 1000 / 10 = 100 pixels per
  // unit, whatever the depth.
  if (orthographic) return pixelHeight() / (2.f * orthographicSize);
  float halfH = std::tan(fieldOfView * 0.5f * kDeg2Rad) * std::max(depth, 1e-4f);
  return pixelHeight() / (2.f * halfH);
}

Ray Camera::ScreenPointToRay(Vector2 s) const {
  Transform* t = transform();
  Quaternion r = t->rotation();
  float nx = (s.x / pixelWidth()) * 2.f - 1.f;
  float ny = (s.y / pixelHeight()) * 2.f - 1.f;
  if (orthographic) {
    Vector3 local{nx * orthographicSize * aspect(), ny * orthographicSize, 0};
    return {t->position() + r * local, (r * Vector3{0, 0, 1}).normalized()};
  }
  float tanHalf = std::tan(fieldOfView * 0.5f * kDeg2Rad);
  Vector3 dirLocal{nx * tanHalf * aspect(), ny * tanHalf, 1};
  return {t->position(), (r * dirLocal).normalized()};
}

Vector3 Camera::WorldToScreenPoint(Vector3 w) const {
  Transform* t = transform();
  Vector3 local = t->rotation().inverse() * (w - t->position());
  float depth = local.z;
  float nx, ny;
  if (orthographic) {
    nx = local.x / (orthographicSize * aspect());
    ny = local.y / orthographicSize;
  } else {
    float tanHalf = std::tan(fieldOfView * 0.5f * kDeg2Rad);
    // Keeps the division finite for a point in the camera's own plane; the returned z is still the
    // real depth, negative behind the camera.
    float d = std::fabs(depth) < 1e-6f ? 1e-6f : depth;
    nx = local.x / (d * tanHalf * aspect());
    ny = local.y / (d * tanHalf);
  }
  return {(nx + 1.f) * 0.5f * pixelWidth(), (ny + 1.f) * 0.5f * pixelHeight(), depth};
}

Vector3 Camera::ScreenToWorldPoint(Vector3 s) const {
  Transform* t = transform();
  float nx = (s.x / pixelWidth()) * 2.f - 1.f;
  float ny = (s.y / pixelHeight()) * 2.f - 1.f;
  Vector3 local;
  if (orthographic) {
    local = {nx * orthographicSize * aspect(), ny * orthographicSize, s.z};
  } else {
    float tanHalf = std::tan(fieldOfView * 0.5f * kDeg2Rad);
    local = {nx * tanHalf * aspect() * s.z, ny * tanHalf * s.z, s.z};
  }
  return t->position() + t->rotation() * local;
}

}  // namespace platform
