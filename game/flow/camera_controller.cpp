/*
 * Places the game camera for a level, measured from the position it had when the level's
 * CameraOffset woke. Without a CameraController the offset calls do nothing.
 */
#include "game/flow/camera_controller.h"

namespace game {

platform::Camera* CameraController::Camera() {
  // A destroyed camera triggers a new lookup, and a failed one is retried on the next call.
  if (!isCameraSet || !_camera.IsAlive()) {
    _camera = GetComponent<platform::Camera>();
    isCameraSet = _camera.IsAlive();
  }
  return _camera.Get();
}

namespace {
platform::Transform* CameraTransform() {
  CameraController* cc = CameraController::Instance();
  return cc ? cc->transform() : nullptr;
}
}  // namespace

void CameraOffset::Awake() {
  if (platform::Transform* t = CameraTransform()) InitialCameraPos = t->position();
  appliedOffset_ = Offset;
  appliedDistance_ = distance;
}

void CameraOffset::Update() {
  if (!isDebug) return;
  if (Offset == appliedOffset_ && distance == appliedDistance_) return;
  SetCamera();
}

void CameraOffset::SetCamera() {
  platform::Transform* t = CameraTransform();
  if (!t) return;
  appliedOffset_ = Offset;
  appliedDistance_ = distance;
  // Starting from the saved position keeps repeated calls from adding up.
  t->setPosition(InitialCameraPos + t->forward() * distance + Offset);
}

void CameraOffset::ResetCam() {
  if (platform::Transform* t = CameraTransform()) t->setPosition(InitialCameraPos);
}

}  // namespace game
