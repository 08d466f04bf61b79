#pragma once
// Saws. The enemy saw is a hazard: a spinning blade on a spline path that turns back when it
// bumps into something and cuts any rope link it touches (a cut loses the level). Its collider
// reports contacts without pushing, so it cuts a rope instead of shoving it apart. The key saw is
// a goal: a draggable toothed blade that the player carries into the key-saw capturer on the
// picker, where it is hinged to the picker's body.
#include <vector>

#include "game/flow/input_controller.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/engine/spline.h"
#include "platform/engine/tween.h"
#include "platform/physics/collider2d.h"
#include "platform/physics/joint2d.h"
#include "platform/physics/rigidbody2d.h"
#include "platform/render/shape_renderer.h"

namespace game {

class KewSawCapturerController;

// Authoring kind of an enemy saw; only decides whether the switch is shown.
enum class SawType : int32_t { Auto = 0, Toggle = 1, MultiToggle = 2 };

class EnemySawController : public platform::Component, public IToggleable {
 public:
  game::SawType SawType = game::SawType::Auto;
  // Start point as a fraction of the path's length.
  float StartPos = 0;
  float Speed = 1;
  float ToggleSpeed = 2;
  platform::Handle<platform::GameObject> SwitchObject;
  // The spinning blade visuals.
  platform::Handle<platform::Transform> MeshContainer;
  // Moves the saw along its path.
  platform::Handle<platform::SplineFollower> SplineFollower;
  bool _isToggled = false;

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnCollisionEnter2D(const platform::Collision2D& collision) override;
  // Every press of a switch flips the saw between Speed and ToggleSpeed; the argument is ignored.
  void OnToggle(bool isActivated) override;
  // Applies the authored values: switch visibility and the start point on the path.
  void OnValidate();
};

// The key saw.
class SawController : public platform::Component {
 public:
  // The teeth.
  std::vector<platform::Handle<platform::GameObject>> Disliler;
  int32_t DisliCount = 15;
  platform::Handle<platform::Transform> DisliContainer;
  bool isConnected = false;
  // Authored disabled; fastens the key saw to the capturer's body.
  platform::Handle<platform::HingeJoint2D> _hingeJoint2DAttach;
  platform::Handle<KewSawCapturerController> connectedKewSawCapturerController;

  // GameConfig values.
  platform::Vector3 DisliStartingPoint() const;
  platform::Vector3 DisliSpacing() const;

  void Start() override;
  void Connect(KewSawCapturerController* rpc);
  void DeConnnect();
  void OnClicked();
  // Authoring: builds the teeth, or re-places the existing ones.
  void GenerateDisli();
  void FixDisli();

 private:
  platform::Tween releaseTimer_;
};

// The capture zone for key saws (on the picker).
class KewSawCapturerController : public platform::Component {
 public:
  platform::Handle<platform::Rigidbody2D> MotherRigidBody;
  bool isCaptured = false;
  platform::Handle<SawController> CaptueredSawController;
  platform::Event<bool> CaptureEvent;
  bool isEnabled = true;

  void OnTriggerEnter2D(platform::Collider2D* other) override;
  void Capture(platform::Collider2D* collider);
  void Reliase();
};

// Draws an enemy saw's path so the danger shows before the player acts: a dashed track along
// the spline with round stops at the ends.
class SawPathRenderer : public platform::Drawable {
 public:
  platform::Handle<platform::SplinePath> Path;
  std::shared_ptr<platform::Material> sharedMaterial;
  platform::Color color{1, 1, 1, 0.55f};
  float width = 0.07f;
  float dash = 0.22f;
  float gap = 0.14f;

  void Draw(platform::Painter& painter, const platform::Camera& camera) override;
};

// Registers the saw types for templates. Idempotent.
void RegisterSawTypes();

}  // namespace game
