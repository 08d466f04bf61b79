#pragma once
// The game camera's access point, and the optional per-level camera move.
#include "game/flow/singletons.h"
#include "platform/engine/camera.h"
#include "platform/engine/math.h"

namespace game {

// On the game camera's object.
class CameraController : public SceneSingleton<CameraController> {
 public:
  platform::Handle<platform::Camera> _camera;
  bool isCameraSet = false;

  // The camera component on this object, looked up on first use.
  platform::Camera* Camera();
};

// On a level template's root: moves the game camera while the level is on screen.
class CameraOffset : public platform::Component {
 public:
  platform::Vector3 InitialCameraPos;
  platform::Vector3 Offset{0, -2.7f, 0};
  float distance = -10;
  // Re-applies the offset when the values are edited while running.
  bool isDebug = false;

  void Awake() override;
  void Update() override;
  // Camera at InitialCameraPos + forward * distance + Offset.
  void SetCamera();
  void ResetCam();

 private:
  platform::Vector3 appliedOffset_;
  float appliedDistance_ = 0;
};

}  // namespace game
