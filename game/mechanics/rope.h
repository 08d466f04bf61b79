#pragma once
// Ropes: chains of small rigid links on hinge joints, with a draggable head at one or both ends.
// A head pulled into a rope capturer (on the picker, a door hinge or a capture disk) snaps onto
// it over three physics steps and is hinged to the capturer's body; tapping it unhooks it. An
// enemy saw cuts links, which loses the level.
//
// Besides the hinges, every rope carries a max-distance joint from its first end to its last head
// with the rope's built length: a chain of light links alone tears apart under the finger's pull,
// the distance joint holds that pull along the rope and leaves the links only their swing. A cut
// link takes that joint out at once.
#include <vector>

#include "game/flow/input_controller.h"
#include "platform/engine/event.h"
#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "platform/engine/tween.h"
#include "platform/physics/collider2d.h"
#include "platform/physics/joint2d.h"
#include "platform/physics/rigidbody2d.h"
#include "platform/render/shape_renderer.h"

namespace game {

class RopeCapturerController;
class RopeController;
class OneSidedRopeController;

// One link; also the base of the head.
class RopePartController : public platform::Component {
 public:
  // Chain-link look and bead look.
  platform::Handle<platform::GameObject> Mesh;
  platform::Handle<platform::GameObject> SphereMesh;
  platform::Handle<platform::Rigidbody2D> _rigidbody2D;
  bool isRigidBodyGet = false;
  bool isCut = false;
  // The joint to the next link, added by the first AttachObject.
  platform::Handle<platform::HingeJoint2D> _hingeJoint2D;
  bool isHingeCrated = false;

  // Instantiates the RopePart template; null (logged) when it does not load.
  static RopePartController* GenerateRopePartController();

  platform::Rigidbody2D* MyRigidbody2D();
  // Joins this part to the next body: the first call adds the hinge (own anchor at the origin,
  // connected anchor configured automatically), later calls only change the connected body.
  void AttachObject(platform::Rigidbody2D* body);
  // Shows the chain-link or the bead look; odd links (`rotate` clear) turn to -120 degrees about x.
  void RotateChain(bool rotate);
  // Cut by a cutter at world position `pos`: flung away, removed 0.1 s later, the level is lost.
  void OnCut(platform::Vector3 pos);
};

class RopeHeadController : public RopePartController, public ISelectable {
 public:
  // The three head styles.
  platform::Handle<platform::GameObject> HookMesh;
  platform::Handle<platform::GameObject> ButtonMesh;
  platform::Handle<platform::GameObject> TorusMesh;
  bool IsConnected = false;
  // Authored disabled; fastens the head to a capturer's body.
  platform::Handle<platform::HingeJoint2D> _hingeJoint2DAttach;
  // Kept after unhooking.
  platform::Handle<RopeCapturerController> ConnectedRopeCapturer;

  // Instantiates the RopeHead template; null (logged) when it does not load.
  static RopeHeadController* GenerateRopeHeadController();

  void Start() override;

  // Locks the joint to the first link at 0 degrees and turns the hook mesh to face the view.
  void SetLimits();
  // Hooks onto `rpc`: drops the finger's hold and starts the three-step snap.
  void Connect(RopeCapturerController* rpc);
  // The snap: three physics steps of kinematic moves onto the capturer, then the hinge.
  platform::Routine MoveCor();
  void DeConnnect();
  // The router took hold of this head: a hooked head is unhooked (and stays in the finger).
  void OnClicked();
  void OnSelected() override { OnClicked(); }
  // The hold ended.
  void OnDeleselected();
  // The body reaches world point `pos` (x, y) in the next physics step.
  void Move(platform::Vector3 pos);

  // The rope this head belongs to (a parent with a rope controller), or null.
  platform::Component* OwnerRope() const;

 private:
  // Turns the hook look so its eye faces the rope.
  void AimHook();
  platform::RoutineHandle moveRoutine_;
};

// Sits on the object of a head's collider that capturers test; names the head.
class RopeHeadColliderController : public platform::Component {
 public:
  platform::Handle<game::RopeHeadController> RopeHeadController;
};

// A trigger zone that hooks rope heads onto `MotherRigidBody`.
class RopeCapturerController : public platform::Component {
 public:
  platform::Handle<platform::Rigidbody2D> MotherRigidBody;
  bool isCaptured = false;
  // The head of the last collider examined by Capture; cleared on release.
  platform::Handle<RopeHeadController> CaptueredRopeHeadController;
  // True when a head is taken, false when it is released.
  platform::Event<bool> CaptureEvent;
  bool isEnabled = true;
  // Armed: clear from a capture until 1 s (unscaled) after the following release.
  bool isReleasedProperly = false;
  platform::Tween _releaseTimer;

  void Start() override;
  void FixedUpdate() override;
  void OnTriggerEnter2D(platform::Collider2D* other) override;
  void OnTriggerStay2D(platform::Collider2D* other) override;
  void Capture(platform::Collider2D* collider);
  void Reliase();

 private:
  // The trigger hook came from this capturer's own trigger zone, not from another collider on its
  // body (a door's lock, say).
  bool HeardByOwnTrigger() const;
  void Consider(platform::Collider2D* other);
  // Looks for heads inside the trigger directly: a head that rested in it while it was hooked has
  // no contact with it any more (a joint keeps its two bodies apart), and a still body makes none.
  void LookInside();
  bool lookInside_ = false;
};

// The fixed first end of a one-sided rope.
class RopeHeadCapturer : public platform::Component {
 public:
  platform::Handle<platform::HingeJoint2D> _hingeJoint2D;
  bool isHingeCrated = false;

  // Instantiates the RopeHeadCapturer template; returns the anchor, or null (logged).
  static RopeHeadCapturer* GenerateRopeHeadController();

  void AttachObject(platform::Rigidbody2D* body);
  void SetLimits();
};

// What a rope's first end is: its type (made from its template by GenerateRopeHeadController),
// the field that templates store it under, and whether a rope stored built locks it again
// against the first link (SetLimits).

// A draggable head: a two-headed rope. The head's lock is not stored with a built rope.
struct HeadFirstEnd {
  using End = RopeHeadController;
  static constexpr bool kLimitsWhenStored = true;
  static auto& Of(auto& rope) { return rope.beginHead; }
  platform::Handle<End> beginHead;
};

// A fixed anchor: a one-sided rope, whose stored joint keeps its limits as authored.
struct AnchorFirstEnd {
  using End = RopeHeadCapturer;
  static constexpr bool kLimitsWhenStored = false;
  static auto& Of(auto& rope) { return rope.RopeCapturer; }
  platform::Handle<End> RopeCapturer;
};

// A chain of `RopeLenght` links from the first end the policy gives to a draggable last head.
template <class FirstEndPolicy>
class Rope : public platform::Component, public FirstEndPolicy {
 public:
  platform::Handle<RopeHeadController> EndHead;
  std::vector<platform::Handle<RopePartController>> RopeParts;
  // Built (normally when the level is authored, stored built in the template).
  bool isGenerated = false;
  int32_t RopeLenght = 15;
  // The max-distance joint between the two ends (made by GenerateRope).
  platform::Handle<platform::DistanceJoint2D> _lengthJoint;

  void Start() override;
  // Builds the rope, or only dresses it when it is stored built.
  void GenerateRope();
  // Rebuilds from scratch (authoring).
  void FixRope();
  // The GameConfig spacings of the head and of the links.
  float RopeHeadOfset() const;
  float RopePartOfset() const;
  // Called by a link when it is cut: the ends no longer hold each other.
  void OnPartCut();
  // Length of the chain from the first end through the links to the last head, as it lies.
  float ChainLength() const;
  // The first end (`beginHead` or `RopeCapturer`), or null once it is gone.
  typename FirstEndPolicy::End* FirstEnd() const;
};

extern template class Rope<HeadFirstEnd>;
extern template class Rope<AnchorFirstEnd>;

// A rope with a head at each end.
class RopeController : public Rope<HeadFirstEnd> {};

// A rope whose first end is a fixed anchor.
class OneSidedRopeController : public Rope<AnchorFirstEnd> {};

// Decoration of an empty capture disk: a plain disk for the rope style, a hoop otherwise.
class EmptyRopeCapturerEditor : public platform::Component {
 public:
  platform::Handle<platform::GameObject> EmptyMesh;
  platform::Handle<platform::GameObject> HoopMesh;

  void Start() override;
};

// Draws the cord of a rope under its beads or links: a line through the first end, every link
// still in the rope and the last head, broken where a link has been cut.
class RopeLineRenderer : public platform::Drawable {
 public:
  std::shared_ptr<platform::Material> sharedMaterial;
  platform::Color color{1, 1, 1, 1};
  float width = 0.035f;

  void Draw(platform::Painter& painter, const platform::Camera& camera) override;
};

// Registers the rope types for templates. Idempotent.
void RegisterRopeTypes();

}  // namespace game
