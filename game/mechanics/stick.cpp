/*
 * Hooks the two heads of a stick onto capturers and, once both hold, turns the stick into a rod
 * that couples the capturers' hosts. A head's trigger picks the capturer and calls
 * StickController::Attach, which marks it captured, places the stick and sets the hinges; a click
 * runs DeConnect, which frees the capturer and then calls Reliase. The first end leaves the stick
 * draggable, while the second fixes its length and angle and notifies the gears. A capturer's host
 * is its gear, else its connected object, else the world, and joint anchors and rod geometry are
 * worked out from it.
 */
#include "game/mechanics/stick.h"

#include <cmath>
#include <string>

#include "game/flow/game_config.h"
#include "game/flow/player_config.h"
#include "game/mechanics/gear.h"
#include "game/mechanics/mechanics.h"
#include "game/mechanics/movable_object.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"

namespace game {

using platform::Debug;
using platform::GameObject;
using platform::HingeJoint2D;
using platform::Rigidbody2D;
using platform::Vector2;
using platform::Vector3;

namespace {

constexpr float kRad2Deg = 57.2957795f;
// How long a released head keeps turning capturers away, so it is not hooked again while it still
// overlaps the one it left.
constexpr float kRearmSeconds = 0.2f;

// `world` in the host body's own (scaled) axes, the space of a joint's connected anchor; world
// axes when the end is pinned to the world.
Vector2 HostLocal(Rigidbody2D* host, Vector3 world) {
  if (!host) return {world.x, world.y};
  // Scale matters here: for an unrotated host at (3, 0) with scale 2, world (5, 0) becomes (1, 0).
  Vector3 local = host->transform()->InverseTransformPoint(world);
  return {local.x, local.y};
}

// Where a capturer's host sits; a capturer pinned to the world is its own host.
Vector3 HostPosition(const StickCapturer* capturer) {
  Rigidbody2D* host = capturer->Host();
  Vector3 p = host ? host->transform()->position() : capturer->transform()->position();
  // Dropping z keeps the distance between two hosts planar, so depth layering does not lengthen
  // the rod.
  return {p.x, p.y, 0};
}

}  // namespace

// ---- StickController

void StickController::Awake() {
  UpdateLenght();
}

void StickController::Start() {
  MyRigidbody2D();
  Movable();
}

// Looked up on first use and cached, so a call that comes before Start works too.
Rigidbody2D* StickController::MyRigidbody2D() {
  if (!_rigidbody2D) _rigidbody2D = GetComponent<Rigidbody2D>();
  return _rigidbody2D.Get();
}

MovableObject* StickController::Movable() {
  if (!_movableObject) _movableObject = GetComponent<MovableObject>();
  return _movableObject.Get();
}

HingeJoint2D* StickController::JointOf(const StickHeadController* head) const {
  if (!head) return nullptr;
  return head->IsRight ? rightHingeJoint2D.Get() : leftHingeJoint2D.Get();
}

StickHeadController* StickController::OtherHead(const StickHeadController* head) const {
  StickHeadController* right = rightStickHead.Get();
  StickHeadController* left = leftStickHead.Get();
  if (head == right) return left;
  if (head == left) return right;
  return nullptr;
}

// Heads sit at plus and minus half the length and keep their z; the body is shortened by Ofset.
// Lenght 4 with Ofset 0.5 gives heads at -2 and 2 and a body scale of 3.5.
void StickController::UpdateLenght() {
  if (StickHeadController* left = leftStickHead.Get()) {
    float z = left->transform()->localPosition().z;
    left->transform()->setLocalPosition({-Lenght / 2, 0, z});
  }
  if (StickHeadController* right = rightStickHead.Get()) {
    float z = right->transform()->localPosition().z;
    right->transform()->setLocalPosition({Lenght / 2, 0, z});
  }
  if (GameObject* body = Body.Get()) body->transform()->setLocalScale({Lenght - Ofset, 1, 1});
}

// Reads the head's local position as the stick-side anchor, so UpdateLenght must have run after a
// length change, and the capturer must already be in its final place. Automatic anchoring is
// switched off so the connected anchor set here stands, and the joint is enabled last, when both
// anchors agree. A null host pins the end to the world.
void StickController::HingeAt(StickHeadController* head, StickCapturer* capturer) {
  HingeJoint2D* joint = JointOf(head);
  if (!joint || !capturer) {
    Debug::LogWarning("StickController " + name() + ": no joint for the " +
                      (head && head->IsRight ? "right" : "left") + " end");
    return;
  }
  Rigidbody2D* host = capturer->Host();
  Vector3 local = head->transform()->localPosition();
  joint->setAnchor({local.x, local.y});
  joint->setAutoConfigureConnectedAnchor(false);
  joint->setConnectedBody(host);
  joint->setConnectedAnchor(HostLocal(host, capturer->transform()->position()));
  joint->setEnabled(true);
}

void StickController::Attach(StickCapturer* capturer, StickHeadController* head) {
  if (!capturer || !head) return;
  Rigidbody2D* rb = MyRigidbody2D();
  StickHeadController* other = OtherHead(head);
  // An end that is unhooked but still re-arming is not hinged, so it counts as free and the next
  // catch is treated as a first end.
  StickCapturer* otherCapturer = other && other->IsHinged() ? other->CapturedStick.Get() : nullptr;

  if (!otherCapturer) {
    // First end: the head jumps onto the capturer and the stick hangs there, still draggable.
    Vector3 delta = capturer->transform()->position() - head->transform()->position();
    // The whole stick shifts without turning: a head at (1, 0) caught by a capturer at (3, 2)
    // moves it by (2, 2).
    if (rb)
      rb->setPosition(rb->position() + Vector2{delta.x, delta.y});
    else
      transform()->Translate({delta.x, delta.y, 0});
    capturer->Attach(this, head);
    HingeAt(head, capturer);
    return;
  }

  // Second end: the coupling rod of a parallelogram between the two hosts.
  capturer->Attach(this, head);
  // Adding the host-to-host vector d to this capturer gives the other one the same offset from its
  // own host, which makes the parallelogram. With this host at (0, 0), the other at (5, 0) and
  // this capturer at (1, 2), d is (5, 0) and the other capturer moves to (6, 2), again (1, 2) from
  // its host. The rod is then 5 long with its middle at (3.5, 2).
  const Vector3 d = HostPosition(otherCapturer) - HostPosition(capturer);
  // Points from the left head to the right one. When the right head is the one being attached, d
  // runs the other way and has to be negated, or the stick would lie turned by 180 degrees.
  const Vector3 along = head->IsRight ? d * -1.f : d;
  const Vector3 a = capturer->transform()->position();
  Vector3 b = a + d;
  b.z = otherCapturer->transform()->position().z;
  otherCapturer->transform()->setPosition(b);
  const Vector2 mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
  const float degrees = std::atan2(along.y, along.x) * kRad2Deg;
  if (rb) {
    rb->setPosition(mid);
    rb->setRotation(degrees);
    // The teleport ends whatever swing the stick had.
    rb->setVelocity({0, 0});
    rb->setAngularVelocity(0);
  } else {
    transform()->setPosition({mid.x, mid.y, transform()->position().z});
    transform()->setEulerAngles({0, 0, degrees});
  }
  Lenght = d.magnitude();
  // Must come before the hinges, which take their anchors from the head positions written here.
  UpdateLenght();
  StickHeadController* left = head->IsRight ? other : head;
  StickHeadController* right = head->IsRight ? head : other;
  // The end that was hooked first is hinged again as well, since its capturer has moved and its
  // head sits at a new distance.
  HingeAt(left, left == head ? capturer : otherCapturer);
  HingeAt(right, right == head ? capturer : otherCapturer);
  // A coupled rod is moved by its hosts, so dragging is turned off. Its sides stay parallel as the
  // hosts turn, so its angle can be frozen.
  if (MovableObject* movable = Movable()) movable->isEnabled = false;
  if (rb) rb->setConstraints(platform::RigidbodyConstraints2D::FreezeRotation);
  StickCapturer* rightCapturer = right == head ? capturer : otherCapturer;
  StickCapturer* leftCapturer = left == head ? capturer : otherCapturer;
  // Gears hear of the stick only here, once both ends hold; a first end does not notify its gear.
  // Capturers without a gear are skipped.
  if (GearController* gear = rightCapturer->ConnectedGear.Get()) gear->OnStickAttached(true);
  if (GearController* gear = leftCapturer->ConnectedGear.Get()) gear->OnStickAttached(true);
}

// Frees one end and makes the stick draggable and able to turn again; the other end's hinge is
// left alone. The gear is found through CapturedStick, which DeConnect does not clear. Lenght
// keeps the value set by the coupling.
void StickController::Reliase(StickHeadController* head) {
  if (!head) return;
  if (HingeJoint2D* joint = JointOf(head)) joint->setEnabled(false);
  if (StickCapturer* capturer = head->CapturedStick.Get())
    if (GearController* gear = capturer->ConnectedGear.Get()) gear->OnStickDettached();
  if (MovableObject* movable = Movable()) movable->isEnabled = true;
  if (Rigidbody2D* rb = MyRigidbody2D()) rb->setConstraints(platform::RigidbodyConstraints2D::None);
}

// ---- StickHeadController

void StickHeadController::Start() {
  // Takes over the connection state of the head named as its predecessor; it sets no hinge.
  if (StickHeadController* prev = PrevStickHeadController.Get()) {
    isConnected = prev->isConnected;
    CapturedStick = prev->CapturedStick;
  }
}

void StickHeadController::OnDestroy() {
  rearm_.Kill();
}

void StickHeadController::OnTriggerEnter2D(platform::Collider2D* other) {
  if (isConnected || !other || !other->gameObject()->CompareTag("StickCapturer")) return;
  StickCapturer* capturer = other->gameObject()->GetComponent<StickCapturer>();
  if (!capturer) {
    Debug::LogWarning("StickHeadController: '" + other->gameObject()->name() +
                      "' is tagged StickCapturer but has no StickCapturer");
    return;
  }
  if (capturer->isCaptured) return;
  StickController* stick = MotherStick.Get();
  if (!stick) {
    Debug::LogWarning("StickHeadController " + name() + ": no MotherStick");
    return;
  }
  // Both ends on one body would make a rod of no length that couples nothing.
  if (StickHeadController* o = stick->OtherHead(this); o && o->IsHinged()) {
    // Both hosts must exist for this test, so two capturers pinned to the world can still hold one
    // stick.
    StickCapturer* held = o->CapturedStick.Get();
    if (held && held->Host() && held->Host() == capturer->Host()) return;
  }
  CapturedStick = capturer;
  stick->Attach(capturer, this);
  isConnected = true;
}

void StickHeadController::OnClicked() {
  if (isConnected) DeConnect();
}

void StickHeadController::DeConnect() {
  // An end already unhooked (still re-arming) has nothing left to free: its capturer may have
  // been taken by another head since, and its gear locked by another rod.
  if (!IsHinged()) return;
  // Set before anything is freed: the head stops counting as hinged at once, while isConnected
  // stays true for 0.2 s and makes OnTriggerEnter2D ignore capturers. The capturer itself is free
  // immediately, so another head may take it during that time.
  rearming_ = true;
  rearm_.Kill();
  platform::Handle<StickHeadController> self(this);
  rearm_ = platform::Tweens::DelayedCall(
      kRearmSeconds,
      [self] {
        if (StickHeadController* h = self.Get()) {
          h->isConnected = false;
          h->rearming_ = false;
        }
      },
      true);
  if (StickCapturer* capturer = CapturedStick.Get()) capturer->DeAttach();
  if (StickController* stick = MotherStick.Get()) stick->Reliase(this);
}

// ---- StickHeadReference

void StickHeadReference::OnSelected() {
  if (game::StickHeadController* head = StickHeadController.Get()) head->OnClicked();
}

// ---- StickCapturer

StickCapturer* StickCapturer::GenerateStickCapturer() {
  // Each failure is logged and returns null, so callers must check the result. An instance without
  // the component is destroyed first, so it does not stay in the scene.
  const platform::TemplateRef& ref = GameSettings::TemplateContainer()->StickCapturer;
  if (ref.empty()) {
    Debug::LogError("StickCapturer: the template container names no StickCapturer template");
    return nullptr;
  }
  GameObject* go = ref.Instantiate();
  if (!go) {
    Debug::LogError("StickCapturer: the StickCapturer template does not instantiate");
    return nullptr;
  }
  auto* capturer = go->GetComponent<StickCapturer>();
  if (!capturer) {
    Debug::LogError("StickCapturer: the StickCapturer template has no StickCapturer");
    platform::Object::DestroyImmediate(go);
  }
  return capturer;
}

void StickCapturer::Awake() {
  // A capturer authored beside its gear is seated on it, so it turns with it.
  if (GearController* gear = ConnectedGear.Get();
      gear && transform()->parent() != gear->transform())
    Initialize(gear);
  UpdateAngle();
}

// Marks the capturer as taken so other heads pass it by; placing and hinging are done by the
// stick.
void StickCapturer::Attach(StickController* /*stick*/, StickHeadController* /*head*/) {
  isCaptured = true;
  mechanics::VibrateLight(true);
}

void StickCapturer::DeAttach() {
  isCaptured = false;
  mechanics::VibrateLight(true);
}

// A null gear clears the link but leaves the current parent in place.
void StickCapturer::Initialize(GearController* gear) {
  ConnectedGear = gear;
  if (gear) transform()->SetParent(gear->transform(), true);
}

void StickCapturer::SetAngle(float newAngle) {
  angle = newAngle;
  UpdateAngle();
}

// The angle is in radians, clockwise from the gear's up axis: 0 gives (0, distance) and pi / 2
// gives (distance, 0). Without a gear the capturer stays where it was authored.
void StickCapturer::UpdateAngle() {
  GearController* gear = ConnectedGear.Get();
  if (!gear) return;
  const float distance = isTest ? TestDistance : mechanics::Config().StickCapturerDistance;
  const Vector3 offset{std::sin(angle) * distance, std::cos(angle) * distance, 0};
  platform::Transform* t = transform();
  // Both branches aim at the same point on the gear, as a local position for its child and through
  // the gear's transform otherwise; each keeps the capturer's z.
  if (t->parent() == gear->transform()) {
    t->setLocalPosition({offset.x, offset.y, t->localPosition().z});
  } else {
    Vector3 world = gear->transform()->TransformPoint(offset);
    t->setPosition({world.x, world.y, t->position().z});
  }
}

// A gear wins over ConnectedObject when both are set. Null means the capturer is pinned to the
// world.
Rigidbody2D* StickCapturer::Host() const {
  if (GearController* gear = ConnectedGear.Get()) return gear->Rigidbody();
  return ConnectedObject.Get();
}

// ---- registration

void RegisterStickTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterComponent<StickController>("StickController", [](auto& f) {
    f.Field("rightStickHead", &StickController::rightStickHead);
    f.Field("leftStickHead", &StickController::leftStickHead);
    f.Field("Body", &StickController::Body);
    f.Field("Lenght", &StickController::Lenght);
    f.Field("Ofset", &StickController::Ofset);
    f.Field("rightHingeJoint2D", &StickController::rightHingeJoint2D);
    f.Field("leftHingeJoint2D", &StickController::leftHingeJoint2D);
  });
  // isConnected and CapturedStick are registered, so a head can start out connected; the re-arm
  // state is runtime only.
  TypeRegistry::RegisterComponent<StickHeadController>("StickHeadController", [](auto& f) {
    f.Field("MotherStick", &StickHeadController::MotherStick);
    f.Field("isConnected", &StickHeadController::isConnected);
    f.Field("CapturedStick", &StickHeadController::CapturedStick);
    f.Field("IsRight", &StickHeadController::IsRight);
    f.Field("PrevStickHeadController", &StickHeadController::PrevStickHeadController);
  });
  TypeRegistry::RegisterComponent<StickHeadReference>("StickHeadReference", [](auto& f) {
    f.Field("StickHeadController", &StickHeadReference::StickHeadController);
  });
  TypeRegistry::RegisterComponent<StickCapturer>("StickCapturer", [](auto& f) {
    f.Field("angle", &StickCapturer::angle);
    f.Field("ConnectedGear", &StickCapturer::ConnectedGear);
    f.Field("ConnectedObject", &StickCapturer::ConnectedObject);
    f.Field("TestDistance", &StickCapturer::TestDistance);
    f.Field("isTest", &StickCapturer::isTest);
    f.Field("isCaptured", &StickCapturer::isCaptured);
  });
}

}  // namespace game
