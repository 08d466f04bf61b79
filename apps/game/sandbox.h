#pragma once
// The sandbox scene's own components: a chain builder, a pointer drag by force and a trigger zone
// that recolours what enters it. They exist to see and try the engine before the game scenes.
#include <map>
#include <string>

#include "platform/engine/object.h"
#include "platform/render/shape_renderer.h"

namespace platform {
class Rigidbody2D;
}

namespace app {

// Builds a chain of hinged links hanging from this object's position (a fixed point).
class SandboxChain : public platform::Component {
 public:
  int LinkCount = 12;
  float LinkLength = 0.35f;
  float LinkWidth = 0.14f;
  float LinkMass = 0.05f;
  std::shared_ptr<platform::Material> LinkMaterial;
  std::shared_ptr<platform::Material> AnchorMaterial;

  void Awake() override;
};

// Drags a body under the pointer towards the finger with a damped spring force.
class SandboxDragger : public platform::Component {
 public:
  float Stiffness = 60.f;  // per unit of mass
  float Damping = 12.f;
  float MaxAcceleration = 400.f;

  void Update() override;
  void FixedUpdate() override;
  platform::Rigidbody2D* held() const { return held_.Get(); }

 private:
  platform::Handle<platform::Rigidbody2D> held_;
  platform::Vector2 grabOffset_;
};

// Marks the body the sandbox's pointer may take hold of.
class SandboxDraggable : public platform::Component {};

// A trigger zone: shapes of bodies inside it take its colour; they get theirs back on leaving.
class SandboxRecolorZone : public platform::Component {
 public:
  platform::Color ZoneColor{0.98f, 0.75f, 0.18f, 1};

  void OnTriggerEnter2D(platform::Collider2D* other) override;
  void OnTriggerExit2D(platform::Collider2D* other) override;
  int inside() const { return static_cast<int>(saved_.size()); }

 private:
  std::map<int, platform::Color> saved_;  // by renderer instance id
};

void RegisterSandboxTypes();

}  // namespace app
