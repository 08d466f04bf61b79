/*
 * Moves a cutting blade along a spline, hinges a key saw to the capturer it enters, and strokes
 * the blade's path as dashes. The spline follower owns the blade's motion; toggles, collisions and
 * level completion change its speed, direction or follow flag. Capture runs from the trigger
 * through Capture to SawController::Connect, and release runs back from a click through DeConnnect
 * to Reliase. Each side keeps its own flag, isConnected on the saw and isCaptured on the capturer:
 * they are set together, but the saw's is cleared two seconds later.
 */
#include "game/mechanics/saw.h"

#include <algorithm>
#include <cmath>

#include "game/flow/game_config.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/mechanics/mechanics.h"
#include "game/mechanics/rope.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"
#include "platform/engine/tween.h"
#include "platform/render/painter.h"

namespace game {

using platform::GameObject;
using platform::Rigidbody2D;
using platform::SplineDirection;
using platform::Vector2;
using platform::Vector3;

// ---- EnemySawController

void EnemySawController::Awake() {
  ConfigureMechanicsPhysics();
  if (platform::SplineFollower* follower = SplineFollower.Get()) {
    // The follower drives the saw's kinematic body, so contacts see the motion.
    follower->setUpdateInFixed(true);
    // A follower on another object moves that object, so this body must not be driven for it. The
    // lambda holds a handle, so a step after the body is gone does nothing.
    if (follower->gameObject() == gameObject()) {
      if (auto* rb = GetComponent<Rigidbody2D>()) {
        platform::Handle<Rigidbody2D> body(rb);
        follower->setMover([body](Vector3 p) {
          if (Rigidbody2D* b = body.Get()) b->MovePosition(Vector2(p));
        });
      }
    }
  }
  OnValidate();
}

// Awake calls this, so the start point is in place before Start sets the speed. StartPos 0.25 puts
// the blade a quarter of the way along the path.
void EnemySawController::OnValidate() {
  if (GameObject* sw = SwitchObject.Get()) sw->SetActive(SawType == game::SawType::Toggle);
  platform::SplineFollower* follower = SplineFollower.Get();
  if (!follower) return;
  follower->setStartPosition(StartPos);
  if (platform::SplinePath* path = follower->path().Get()) {
    // Put the blade there at once; the body follows in the next step.
    follower->gameObject()->transform()->setPosition(path->GetPoint(StartPos));
  }
  follower->SetPercent(StartPos);
}

void EnemySawController::Start() {
  if (platform::SplineFollower* follower = SplineFollower.Get()) {
    LevelManager* levels = mechanics::Levels();
    // Speed 0 in the editor keeps the saw parked at its start point.
    follower->setSpeed(levels && levels->IsEditorMode ? 0.f : Speed);
  }
}

void EnemySawController::Update() {
  // Half a turn per second at any frame rate: a 0.02 s frame adds 3.6 degrees. The spin goes on
  // after the level is completed; the travel stops.
  if (platform::Transform* blade = MeshContainer.Get())
    blade->Rotate({0, 0, 180.f * platform::Time::deltaTime()});
  LevelManager* levels = mechanics::Levels();
  if (levels && levels->isLevelCompleted)
    if (platform::SplineFollower* follower = SplineFollower.Get()) follower->setFollow(false);
}

// A rope contact returns before the reversal at the end, so the saw cuts and keeps its course,
// while other contacts turn it back. Once the level is completed ropes are ignored, so a late cut
// cannot follow a win.
void EnemySawController::OnCollisionEnter2D(const platform::Collision2D& collision) {
  GameObject* other = collision.gameObject;
  if (!other) return;
  if (other->CompareTag("Rope")) {
    LevelManager* levels = mechanics::Levels();
    if (levels && levels->isLevelCompleted) return;
    // The link may sit on a child of the body that reported the contact.
    RopePartController* part = other->GetComponent<RopePartController>();
    if (!part && collision.collider) part = collision.collider->GetComponent<RopePartController>();
    if (part) part->OnCut(transform()->position());
    mechanics::VibrateLight(false);
    return;
  }
  if (platform::SplineFollower* follower = SplineFollower.Get())
    follower->setDirection(follower->direction() == SplineDirection::Backward
                               ? SplineDirection::Forward
                               : SplineDirection::Backward);
}

void EnemySawController::OnToggle(bool /*isActivated*/) {
  // The flip uses the stored state: with the default speeds the first press gives 2 and the second
  // 1. Direction and place on the path are kept.
  _isToggled = !_isToggled;
  if (platform::SplineFollower* follower = SplineFollower.Get())
    follower->setSpeed(_isToggled ? ToggleSpeed : Speed);
}

// ---- SawController

Vector3 SawController::DisliStartingPoint() const {
  return mechanics::Config().DisliStartingPoint;
}
Vector3 SawController::DisliSpacing() const {
  return mechanics::Config().DisliSpacing;
}

void SawController::Start() {
  if (LevelManager* levels = mechanics::Levels()) levels->KeysawGenerated();
}

// Snaps the saw onto the capturer, at z = 0, before enabling the hinge, so the joint has no gap to
// pull shut. Refused while isConnected is set, which includes the two seconds after a release.
void SawController::Connect(KewSawCapturerController* rpc) {
  if (isConnected || !rpc) return;
  connectedKewSawCapturerController = rpc;
  Vector3 at = rpc->transform()->position();
  transform()->setPosition({at.x, at.y, 0});
  if (platform::HingeJoint2D* attach = _hingeJoint2DAttach.Get()) {
    attach->setEnabled(true);
    attach->setConnectedBody(rpc->MotherRigidBody.Get());
  }
  isConnected = true;
}

// Hinge and capturer are freed at once, but isConnected stays true for two seconds. Capture
// rejects a connected saw, so the blade can leave the zone without being hinged again on the spot.
// A click during the wait comes back here and restarts it: clicks at 0 s and 1.5 s clear the flag
// at 3.5 s.
void SawController::DeConnnect() {
  if (!isConnected) return;
  if (platform::HingeJoint2D* attach = _hingeJoint2DAttach.Get()) attach->setEnabled(false);
  platform::Handle<SawController> self(this);
  releaseTimer_.Kill();
  releaseTimer_ = platform::Tweens::DelayedCall(
                      2.f,
                      [self] {
                        if (SawController* s = self.Get()) s->isConnected = false;
                      },
                      true)
                      .SetTarget(this);
  if (KewSawCapturerController* c = connectedKewSawCapturerController.Get()) c->Reliase();
}

void SawController::OnClicked() {
  if (isConnected) DeConnnect();
}

// Tooth i sits i spacings from the starting point in the container's space, so the last of 15 is
// 14 spacings away. A failed instantiation leaves the teeth made so far in the list.
void SawController::GenerateDisli() {
  Disliler.clear();
  platform::Transform* container = DisliContainer.Get();
  if (!container) container = transform();
  const platform::TemplateRef& tooth = GameSettings::TemplateContainer()->SawDisli;
  for (int i = 0; i < DisliCount; ++i) {
    GameObject* go = tooth.Instantiate();
    if (!go) {
      platform::Debug::LogError("SawController: the SawDisli template does not instantiate");
      return;
    }
    go->transform()->SetParent(container, false);
    go->transform()->setLocalPosition(DisliStartingPoint() +
                                      DisliSpacing() * static_cast<float>(i));
    Disliler.emplace_back(go);
  }
}

// A dead handle is skipped but still uses up its index, so later teeth keep their places.
void SawController::FixDisli() {
  for (size_t i = 0; i < Disliler.size(); ++i)
    if (GameObject* go = Disliler[i].Get())
      go->transform()->setLocalPosition(DisliStartingPoint() +
                                        DisliSpacing() * static_cast<float>(i));
}

// ---- KewSawCapturerController

void KewSawCapturerController::OnTriggerEnter2D(platform::Collider2D* other) {
  if (!other || isCaptured || !other->CompareTag("KeySaw")) return;
  Capture(other);
}

void KewSawCapturerController::Capture(platform::Collider2D* collider) {
  if (!isEnabled || !collider) return;
  // The saw is found through the container's Ref, so the collider may sit on a different object
  // than the SawController.
  auto* clickable = collider->GetComponent<ClickableContainer>();
  if (!clickable) return;
  GameObject* ref = clickable->Ref.Get();
  SawController* saw = ref ? ref->GetComponent<SawController>() : nullptr;
  if (!saw) return;
  CaptueredSawController = saw;
  if (saw->isConnected) return;
  // Listeners run before Connect: the saw is not yet moved or hinged, and isCaptured still reads
  // false.
  CaptureEvent.Invoke(true);
  saw->Connect(this);
  isCaptured = true;
}

// State is cleared before the event, so listeners see the capturer as free. The hinge belongs to
// the saw, and DeConnnect has switched it off by now.
void KewSawCapturerController::Reliase() {
  isCaptured = false;
  CaptueredSawController.Reset();
  CaptureEvent.Invoke(false);
}

// ---- SawPathRenderer

void SawPathRenderer::Draw(platform::Painter& painter, const platform::Camera& camera) {
  platform::SplinePath* path = Path.Get();
  if (!path) return;
  float length = path->length();
  // toScreen divides by the length, so a path of almost no length must stop here.
  if (length <= 1e-4f) return;
  platform::Color c = sharedMaterial ? sharedMaterial->color : platform::Color{1, 1, 1, 1};
  c = {c.r * color.r, c.g * color.g, c.b * color.b, c.a * color.a};
  auto toScreen = [&](float distance, float& depth) {
    Vector3 s = camera.WorldToScreenPoint(path->GetPoint(distance / length));
    depth = s.z;
    return Vector2{s.x, s.y};
  };
  float depth = 0;
  // Sampling at half the shorter of dash and gap, but at least 0.02, lets a dash bend with the
  // curve. The defaults give 0.07: the first dash is sampled at 0, 0.07, 0.14, 0.21 and its end
  // 0.22, and the next begins at 0.36. The loop needs dash + gap above zero to advance.
  const float step = std::max(0.02f, std::min(dash, gap) * 0.5f);
  for (float d = 0; d < length; d += dash + gap) {
    std::vector<Vector2> pts;
    float end = std::min(length, d + dash);
    for (float x = d; x < end; x += step) pts.push_back(toScreen(x, depth));
    // Projected last, so depth now belongs to the dash's end and sets the width of the whole
    // stroke.
    pts.push_back(toScreen(end, depth));
    if (pts.size() < 2) continue;
    painter.StrokePolyline(pts, false, std::max(1.f, width * camera.PixelsPerUnitAt(depth)), c,
                           true);
  }
  if (!path->closed()) {
    for (float at : {0.f, length}) {
      Vector2 p = toScreen(at, depth);
      painter.FillCircle(p, std::max(1.5f, width * 1.4f * camera.PixelsPerUnitAt(depth)), c);
    }
  }
}

// ---- registration

void RegisterSawTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterEnum<SawType>("SawType", {{"Auto", SawType::Auto},
                                                  {"Toggle", SawType::Toggle},
                                                  {"MultiToggle", SawType::MultiToggle}});
  // _isToggled is not registered: it is runtime state that starts false.
  TypeRegistry::RegisterComponent<EnemySawController>("EnemySawController", [](auto& f) {
    f.Field("SawType", &EnemySawController::SawType);
    f.Field("StartPos", &EnemySawController::StartPos);
    f.Field("Speed", &EnemySawController::Speed);
    f.Field("ToggleSpeed", &EnemySawController::ToggleSpeed);
    f.Field("SwitchObject", &EnemySawController::SwitchObject);
    f.Field("MeshContainer", &EnemySawController::MeshContainer);
    f.Field("SplineFollower", &EnemySawController::SplineFollower);
  });
  TypeRegistry::RegisterComponent<SawController>("SawController", [](auto& f) {
    f.Field("Disliler", &SawController::Disliler);
    f.Field("DisliCount", &SawController::DisliCount);
    f.Field("DisliContainer", &SawController::DisliContainer);
    f.Field("isConnected", &SawController::isConnected);
    f.Field("_hingeJoint2DAttach", &SawController::_hingeJoint2DAttach);
    f.Field("connectedKewSawCapturerController", &SawController::connectedKewSawCapturerController);
  });
  TypeRegistry::RegisterComponent<KewSawCapturerController>(
      "KewSawCapturerController", [](auto& f) {
        f.Field("MotherRigidBody", &KewSawCapturerController::MotherRigidBody);
        f.Field("isCaptured", &KewSawCapturerController::isCaptured);
        f.Field("isEnabled", &KewSawCapturerController::isEnabled);
      });
  TypeRegistry::RegisterComponent<SawPathRenderer>("SawPathRenderer", [](auto& f) {
    f.Field("sortingLayer", &SawPathRenderer::sortingLayer);
    f.Field("sortingOrder", &SawPathRenderer::sortingOrder);
    f.Field("Path", &SawPathRenderer::Path);
    f.Field("sharedMaterial", &SawPathRenderer::sharedMaterial);
    f.Field("color", &SawPathRenderer::color);
    f.Field("width", &SawPathRenderer::width);
    f.Field("dash", &SawPathRenderer::dash);
    f.Field("gap", &SawPathRenderer::gap);
  });
}

}  // namespace game
