#pragma once
// A perspective (or orthographic) camera looking along its transform's forward axis. Screen
// coordinates are pixels with the origin at the bottom left.
#include "platform/engine/object.h"

namespace platform {

struct Ray {
  Vector3 origin;
  Vector3 direction;  // unit length
  Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};

class Camera : public Component {
 public:
  float fieldOfView = 60.f;  // vertical, degrees
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000.f;
  bool orthographic = false;
  float orthographicSize = 5.f;  // half the view height in world units
  Color backgroundColor{0.19f, 0.3f, 0.47f, 1};

  // The first enabled camera tagged "MainCamera", else the first enabled camera.
  static Camera* main();

  float pixelWidth() const;
  float pixelHeight() const;
  float aspect() const { return pixelWidth() / pixelHeight(); }

  Ray ScreenPointToRay(Vector2 screen) const;
  // x, y in pixels; z = distance in front of the camera along its forward axis.
  Vector3 WorldToScreenPoint(Vector3 world) const;
  Vector3 ScreenToWorldPoint(Vector3 screen) const;
  // Pixels per world unit at the given depth in front of the camera.
  float PixelsPerUnitAt(float depth) const;
};

}  // namespace platform
