/*
 * Builds ropes out of hinged links, hooks their heads onto capturers, cuts them and draws them as
 * lines. GenerateRope either creates a chain or adopts a stored one, then adds a joint from end to
 * end that limits its length. A capturer's trigger passes a head through Consider and Capture to
 * Connect, whose routine moves the head over in three physics steps and then enables its attach
 * joint. Release runs the other way, from DeConnnect to Reliase, and the capturer stays closed for
 * a second afterwards. A cut disables the joints around one link and the length joint, and reports
 * the level as lost.
 */
#include "game/mechanics/rope.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "game/flow/game_config.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/mechanics/mechanics.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"
#include "platform/engine/resources.h"
#include "platform/physics/physics2d.h"
#include "platform/render/painter.h"

namespace game {

using platform::Debug;
using platform::GameObject;
using platform::HingeJoint2D;
using platform::LayerMask;
using platform::Rigidbody2D;
using platform::Transform;
using platform::Vector2;
using platform::Vector3;

namespace {

// Depths of the hook and donut looks: in front of the capturer while hooked, just in front of the
// rope while free.
constexpr float kHookedDepth = -0.395f;
constexpr float kFreeDepth = -0.145f;
// Added on top of kFreeDepth when a connected head is released.
constexpr float kUnhookStep = -0.25f;

void SetWorldDepth(GameObject* go, float z) {
  // The looks are optional parts of a head, so null is accepted.
  if (!go) return;
  Vector3 p = go->transform()->position();
  go->transform()->setPosition({p.x, p.y, z});
}

void ShiftWorldDepth(GameObject* go, float dz) {
  if (!go) return;
  Vector3 p = go->transform()->position();
  go->transform()->setPosition({p.x, p.y, p.z + dz});
}

template <class T>
T* Instantiated(const platform::TemplateRef& ref, const char* what) {
  // Either failure returns null, which callers test. An instance without the wanted component is
  // destroyed, so no stray object stays in the scene.
  GameObject* go = ref.Instantiate();
  if (!go) {
    Debug::LogError(std::string("Rope: the ") + what + " template does not instantiate");
    return nullptr;
  }
  T* c = go->GetComponent<T>();
  if (!c) {
    Debug::LogError(std::string("Rope: the ") + what + " template has no " + typeid(T).name());
    platform::Object::DestroyImmediate(go);
  }
  return c;
}

// Every rope part under `root` in hierarchy order, heads excluded.
std::vector<platform::Handle<RopePartController>> CollectLinks(GameObject* root) {
  // Heads derive from RopePartController and turn up in the same search, so the exact type is
  // compared; a plain cast would not tell them apart.
  std::vector<platform::Handle<RopePartController>> out;
  for (RopePartController* p : root->GetComponentsInChildren<RopePartController>(true))
    if (typeid(*p) != typeid(RopeHeadController)) out.emplace_back(p);
  return out;
}

// Calls `f` with the rope on `go`, of either kind; false when it has none.
template <class F>
bool WithRope(GameObject* go, F&& f) {
  // The two kinds of rope are separate types, so `f` is usually a generic lambda that is compiled
  // once for each.
  if (auto* rope = go->GetComponent<RopeController>()) {
    f(*rope);
    return true;
  }
  if (auto* rope = go->GetComponent<OneSidedRopeController>()) {
    f(*rope);
    return true;
  }
  return false;
}

void PlaceLocal(Transform* parent, Transform* child, Vector3 local) {
  child->SetParent(parent, false);
  child->setLocalPosition(local);
}

// Length of the path from `first` through the links to `last`; a missing end is left out.
float ChainPathLength(platform::Component* first,
                      const std::vector<platform::Handle<RopePartController>>& parts,
                      platform::Component* last) {
  // Only x and y count, so depth offsets do not lengthen the rope. Points at heights 0, 0.3, 0.5
  // and 0.8 give 0.3 + 0.2 + 0.3 = 0.8. A dead link is skipped and its neighbours are measured
  // straight across.
  std::vector<Vector3> points;
  if (first) points.push_back(first->transform()->position());
  for (auto& part : parts)
    if (RopePartController* p = part.Get()) points.push_back(p->transform()->position());
  if (last) points.push_back(last->transform()->position());
  float sum = 0;
  for (size_t i = 1; i < points.size(); ++i) sum += Vector2::Distance(points[i - 1], points[i]);
  return sum;
}

// Dresses each link (chain link or bead); every other one is turned so a chain interlocks.
void AlternateLinks(const std::vector<platform::Handle<RopePartController>>& parts) {
  for (size_t i = 0; i < parts.size(); ++i)
    if (RopePartController* part = parts[i].Get()) part->RotateChain(i % 2 == 0);
}

// Destroys the links and both ends of a chain at once, so it can be generated again.
void DestroyChain(std::vector<platform::Handle<RopePartController>>& parts,
                  platform::Component* first, platform::Component* last) {
  // Destruction is immediate because FixRope generates again in the same call, and CollectLinks
  // would otherwise still find the old links.
  for (auto& part : parts)
    if (RopePartController* p = part.Get()) platform::Object::DestroyImmediate(p->gameObject());
  parts.clear();
  if (first) platform::Object::DestroyImmediate(first->gameObject());
  if (last) platform::Object::DestroyImmediate(last->gameObject());
}

// Makes `count` links and lays the chain out upwards: `first` (a head or the fixed anchor), the
// links, then `end`, each hinged to the next. Fills `parts` in creation order.
template <class First>
void LayOutChain(Transform* root, First* first, RopeHeadController* end, int count, float headOfset,
                 float partOfset, std::vector<platform::Handle<RopePartController>>& parts) {
  GameConfig& config = mechanics::Config();
  parts.clear();
  std::vector<RopePartController*> links;
  for (int i = 0; i < count; ++i) {
    RopePartController* link = RopePartController::GenerateRopePartController();
    // A failing template ends the loop early; the chain is then closed with the links made so far.
    if (!link) break;
    links.push_back(link);
    parts.emplace_back(link);
  }
  const Vector3 up{0, 1, 0};
  Vector3 p;
  // Example with headOfset 0.3, partOfset 0.2 and 3 links: the first end is at 0, the links at
  // 0.3, 0.5 and 0.7, the last head at 1.0. The config offsets shift each piece but do not add up
  // along the chain.
  PlaceLocal(root, first->transform(), p + config.RopeHeadPosOfset);
  p += up * headOfset;
  for (size_t i = 0; i < links.size(); ++i) {
    if (i > 0) p += up * partOfset;
    // A link is placed before it is attached, because the hinge works out its connected anchor
    // from where the two bodies stand.
    PlaceLocal(root, links[i]->transform(), p + config.RopePartPosOfset);
    if (i == 0) {
      // AttachObject creates the link joint that SetLimits then locks, so the order matters.
      first->AttachObject(links[0]->MyRigidbody2D());
      first->SetLimits();
    } else {
      links[i - 1]->AttachObject(links[i]->MyRigidbody2D());
    }
  }
  p += up * headOfset;
  PlaceLocal(root, end->transform(), p + config.RopeHeadPosOfset);
  // With no links the two ends are hinged directly to each other, 2 * headOfset apart.
  if (!links.empty())
    links.back()->AttachObject(end->MyRigidbody2D());
  else
    first->AttachObject(end->MyRigidbody2D());
}

// The max-distance joint that carries the pull along a rope, from `from` (first end) to the last
// head, `length` long.
platform::DistanceJoint2D* MakeLengthJoint(GameObject* from, Rigidbody2D* to, float length) {
  // The joint needs a body on both sides; without one the rope has its hinges only.
  if (!from || !to || !from->GetComponent<Rigidbody2D>()) return nullptr;
  auto* d = from->AddComponent<platform::DistanceJoint2D>();
  // Automatic anchors are off so that both stay at the objects' origins, the same points
  // ChainPathLength measures between. Being a maximum only, the joint lets the rope hang slack but
  // not stretch.
  d->setAutoConfigureConnectedAnchor(false);
  d->setAnchor({0, 0});
  d->setConnectedAnchor({0, 0});
  d->setMaxDistanceOnly(true);
  d->setDistance(length);
  d->setConnectedBody(to);
  return d;
}

}  // namespace

// ---- RopePartController

RopePartController* RopePartController::GenerateRopePartController() {
  return Instantiated<RopePartController>(GameSettings::TemplateContainer()->RopePart, "RopePart");
}

Rigidbody2D* RopePartController::MyRigidbody2D() {
  if (!isRigidBodyGet || !_rigidbody2D.IsAlive()) {
    _rigidbody2D = GetComponent<Rigidbody2D>();
    isRigidBodyGet = true;
  }
  return _rigidbody2D.Get();
}

void RopePartController::AttachObject(Rigidbody2D* body) {
  // One hinge per link is kept and reused: a second call only changes the connected body. A hinge
  // stored in a template counts too, as registration sets the flag along with it.
  if (!isHingeCrated || !_hingeJoint2D.IsAlive()) {
    auto* joint = gameObject()->AddComponent<HingeJoint2D>();
    joint->setAnchor({0, 0});
    joint->setAutoConfigureConnectedAnchor(true);
    _hingeJoint2D = joint;
    isHingeCrated = true;
  }
  _hingeJoint2D->setConnectedBody(body);
}

void RopePartController::RotateChain(bool rotate) {
  // Chain mode shows the chain link, any other value the bead.
  bool chain = PlayerConfig::ChainModeEnabled() == 1;
  if (GameObject* m = Mesh.Get()) m->SetActive(chain);
  if (GameObject* s = SphereMesh.Get()) s->SetActive(!chain);
  // The angle is set, not added, so repeated calls leave the link as it is. With true the authored
  // rotation stays.
  if (!rotate) {
    if (GameObject* m = Mesh.Get()) {
      Vector3 e = m->transform()->localEulerAngles();
      m->transform()->setLocalEulerAngles({-120.f, e.y, e.z});
    }
  }
}

void RopePartController::OnCut(Vector3 pos) {
  // Only the first cut counts; later ones would fling the link and report the loss again.
  if (isCut) return;
  Rigidbody2D* rb = MyRigidbody2D();
  // The cut link leaves the rope at once: flung while still hinged to its neighbours, it would
  // whip the whole rope (and whatever hangs on it) across the level.
  GameObject* ropeObject = nullptr;
  // The search climbs to the nearest rope above the link. OnPartCut releases the length joint
  // there, which would otherwise still tie the two ends together across the gap.
  for (Transform* t = transform()->parent(); t && !ropeObject; t = t->parent())
    if (WithRope(t->gameObject(), [](auto& rope) { rope.OnPartCut(); }))
      ropeObject = t->gameObject();
  // A link is held from two sides: by its own hinge and by the neighbour's hinge whose connected
  // body is this one. Both have to be disabled to free it.
  if (HingeJoint2D* own = _hingeJoint2D.Get()) own->setEnabled(false);
  if (ropeObject && rb)
    for (HingeJoint2D* j : ropeObject->GetComponentsInChildren<HingeJoint2D>(true))
      if (j->connectedBody() == rb) j->setEnabled(false);
  gameObject()->setLayer(LayerMask::NameToLayer("NoCollision"));
  if (rb) {
    // The link flies away from the cutting point. At a fixed step of 0.02 the impulse is 30 * 0.02
    // = 0.6.
    Vector2 away = (Vector2(transform()->position()) - Vector2(pos)).normalized();
    rb->AddForce(away * 30.f * platform::Time::fixedDeltaTime(), platform::ForceMode2D::Impulse);
  }
  // Until the object is destroyed a moment later, this flag makes RopeLineRenderer break the line
  // here.
  isCut = true;
  GameObject* self = gameObject();
  platform::Tweens::DelayedCall(
      0.1f, [self] { platform::Object::Destroy(self); }, true)
      .SetTarget(self);
  if (LevelManager* levels = mechanics::Levels()) levels->OnGameLost();
}

// ---- RopeHeadController

RopeHeadController* RopeHeadController::GenerateRopeHeadController() {
  return Instantiated<RopeHeadController>(GameSettings::TemplateContainer()->RopeHead, "RopeHead");
}

void RopeHeadController::Start() {
  GameObject* hook = HookMesh.Get();
  GameObject* button = ButtonMesh.Get();
  GameObject* torus = TorusMesh.Get();
  auto show = [](GameObject* go, bool on) {
    if (go) go->SetActive(on);
  };
  AimHook();
  // Exactly one of the three looks is shown for each rope style.
  switch (mechanics::Config().RopeType) {
    case RopeType::Rope:
      show(hook, false), show(button, true), show(torus, false);
      break;
    case RopeType::Hook:
      show(hook, true), show(button, false), show(torus, false);
      break;
    case RopeType::Donut:
      show(hook, false), show(button, false), show(torus, true);
      break;
  }
}

void RopeHeadController::AimHook() {
  GameObject* hook = HookMesh.Get();
  // The hook's first child is the part that gets turned, so a hook without children has nothing to
  // aim.
  if (!hook || hook->transform()->childCount() == 0) return;
  // The part this head hangs on: the body of its own link joint (the first head), or the part
  // whose joint holds this head (the last one).
  Rigidbody2D* self = MyRigidbody2D();
  Vector3 neighbour;
  bool found = false;
  auto joints = GetComponentsInChildren<HingeJoint2D>(true);
  // In a rope stored built, joints[0] is the attach joint and joints[1] the link joint; a
  // generated head knows its link joint directly.
  HingeJoint2D* own =
      isHingeCrated ? _hingeJoint2D.Get() : (joints.size() >= 2 ? joints[1] : nullptr);
  if (own && own->connectedBody()) {
    neighbour = own->connectedBody()->transform()->position();
    found = true;
  } else if (Component* rope = OwnerRope()) {
    // The last head has no link joint of its own, so the rope is searched for the hinge that holds
    // it. The head's own hinges are left out.
    for (HingeJoint2D* j : rope->GetComponentsInChildren<HingeJoint2D>(true)) {
      if (self && j->connectedBody() == self && j->gameObject() != gameObject()) {
        neighbour = j->transform()->position();
        found = true;
        break;
      }
    }
  }
  if (!found) return;
  // Into the head's own axes, so the angle stays right however the head is turned.
  Vector3 local = transform()->rotation().inverse() * (neighbour - transform()->position());
  // At almost no distance there is no direction to aim along, and the authored pose stays.
  if (local.sqrMagnitude() < 1e-8f) return;
  // The hook's eye (its local up) towards the rope, the bend away from it.
  float angle = std::atan2(local.y, local.x) * platform::kRad2Deg - 90.f;
  hook->transform()->GetChild(0)->setLocalEulerAngles({0, -90, angle});
}

void RopeHeadController::SetLimits() {
  HingeJoint2D* joint = isHingeCrated ? _hingeJoint2D.Get() : nullptr;
  if (!joint) {
    // A rope stored built: the first hinge is the attach joint, the second the link joint.
    auto joints = GetComponentsInChildren<HingeJoint2D>(true);
    if (joints.size() >= 2) joint = joints[1];
  }
  if (joint) {
    // Both limits at zero lock the head to its first link, so they turn as one piece.
    joint->setUseLimits(true);
    joint->setLimits({0.f, 0.f});
  } else {
    Debug::LogWarning("RopeHeadController " + name() + ": no link joint to limit");
  }
  if (GameObject* hook = HookMesh.Get()) hook->transform()->setLocalEulerAngles({0, 90, 0});
}

void RopeHeadController::Connect(RopeCapturerController* rpc) {
  // The depth is set before the early return, so a head stored as connected gets it too.
  SetWorldDepth(HookMesh.Get(), kHookedDepth);
  SetWorldDepth(TorusMesh.Get(), kHookedDepth);
  if (IsConnected) return;
  if (LevelManager* levels = mechanics::Levels()) levels->OnButtonUp(transform()->position());
  gameObject()->setLayer(LayerMask::NameToLayer("Free"));
  ConnectedRopeCapturer = rpc;
  // The head's own motion is stopped so that it does not carry past the capturer.
  if (Rigidbody2D* rb = MyRigidbody2D()) {
    rb->setVelocity({0, 0});
    rb->setAngularVelocity(0);
  }
  moveRoutine_ = platform::Routines::Start(this, "MoveCor", MoveCor());
  IsConnected = true;
}

// Carries the head to the capturer across three physics steps. After each wait the body is fetched
// again and the routine ends if it is gone, since the head may have been destroyed in between.
platform::Routine RopeHeadController::MoveCor() {
  // Step 1: heavy enough to drag the rope along, still, and on its way to the capturer.
  Rigidbody2D* rb = MyRigidbody2D();
  if (!rb) co_return;
  // Remembered so that step 3 can undo the temporary mass of 1.
  const float mass = rb->mass();
  rb->setMass(1);
  rb->setVelocity({0, 0});
  rb->setAngularVelocity(0);
  if (RopeCapturerController* c = ConnectedRopeCapturer.Get()) Move(c->transform()->position());
  // MovePosition acts during the physics step, so the routine waits for it before it checks and
  // corrects again.
  co_await platform::WaitForFixedUpdate{};

  // Step 2.
  rb = MyRigidbody2D();
  if (!rb) co_return;
  rb->setVelocity({0, 0});
  rb->setAngularVelocity(0);
  if (RopeCapturerController* c = ConnectedRopeCapturer.Get()) Move(c->transform()->position());
  co_await platform::WaitForFixedUpdate{};

  // Step 3: hinge it on.
  rb = MyRigidbody2D();
  if (!rb) co_return;
  RopeCapturerController* capturer = ConnectedRopeCapturer.Get();
  if (capturer) {
    capturer->isReleasedProperly = false;
    for (int i = 0; i < 3; ++i) Move(capturer->transform()->position());
  }
  // The authored mass returns before the joint takes hold, so the extra weight never pulls on the
  // capturer's body.
  rb->setMass(mass);
  rb->setVelocity({0, 0});
  if (HingeJoint2D* attach = _hingeJoint2DAttach.Get()) {
    attach->setEnabled(true);
    // The head hangs on the body named by the capturer, so a pull on the rope reaches that body.
    attach->setConnectedBody(capturer ? capturer->MotherRigidBody.Get() : nullptr);
  }
  // The "Free" layer set by Connect lasts only for the move.
  gameObject()->setLayer(LayerMask::NameToLayer("Default"));
}

void RopeHeadController::DeConnnect() {
  // Like in Connect, the depth is written even when nothing is connected. A connected head then
  // takes the extra step: -0.145 - 0.25 = -0.395.
  SetWorldDepth(HookMesh.Get(), kFreeDepth);
  SetWorldDepth(TorusMesh.Get(), kFreeDepth);
  if (!IsConnected) return;
  ShiftWorldDepth(HookMesh.Get(), kUnhookStep);
  ShiftWorldDepth(TorusMesh.Get(), kUnhookStep);
  if (HingeJoint2D* attach = _hingeJoint2DAttach.Get()) attach->setEnabled(false);
  // Cleared before Reliase, so listeners of its CaptureEvent already see a free head.
  IsConnected = false;
  gameObject()->setLayer(LayerMask::NameToLayer("Default"));
  if (RopeCapturerController* c = ConnectedRopeCapturer.Get()) c->Reliase();
}

void RopeHeadController::OnClicked() {
  HingeJoint2D* attach = _hingeJoint2DAttach.Get();
  // The attach joint must be enabled too: while MoveCor is still bringing in a head whose joint is
  // off, a click gives only the haptic.
  if (IsConnected && attach && attach->enabled())
    DeConnnect();
  else
    mechanics::VibrateLight(true);
}

void RopeHeadController::OnDeleselected() {
  if (!IsConnected) mechanics::VibrateLight(true);
}

void RopeHeadController::Move(Vector3 pos) {
  if (Rigidbody2D* rb = MyRigidbody2D()) rb->MovePosition(Vector2(pos));
}

platform::Component* RopeHeadController::OwnerRope() const {
  platform::Component* owner = nullptr;
  // The nearest rope above wins; a head outside any rope gets null.
  for (Transform* t = transform()->parent(); t && !owner; t = t->parent())
    WithRope(t->gameObject(), [&](platform::Component& rope) { owner = &rope; });
  return owner;
}

// ---- RopeCapturerController

void RopeCapturerController::Start() {
  // A capturer stored as captured is not ready for another head until Reliase's timer has run.
  isReleasedProperly = !isCaptured;
}

void RopeCapturerController::FixedUpdate() {
  // One look per release: the flag is cleared even when the look was not allowed. It finds heads
  // that already rest inside the zone.
  if (lookInside_ && isReleasedProperly && !isCaptured) LookInside();
  lookInside_ = false;
}

void RopeCapturerController::LookInside() {
  auto* zone = GetComponent<platform::Collider2D>();
  if (!zone) return;
  Vector2 center;
  float radius;
  if (auto* circle = dynamic_cast<platform::CircleCollider2D*>(zone)) {
    // The query circle follows the larger axis scale: radius 0.5 at scale (2, 1) becomes 1.0.
    Vector3 s = transform()->lossyScale();
    center = Vector2(transform()->TransformPoint(Vector3(circle->offset())));
    radius = circle->radius() * std::max(std::fabs(s.x), std::fabs(s.y));
  } else {
    platform::Bounds b = zone->bounds();
    center = Vector2(b.center);
    // Other shapes are approximated by a circle around their bounds: half sizes 0.4 and 0.2 give
    // radius 0.4.
    radius = std::max(b.extents.x, b.extents.y);
  }
  for (platform::Collider2D* c : platform::Physics2D::OverlapCircleAll(center, radius)) {
    // The first head taken ends the search, so one capturer never holds two.
    if (isCaptured) break;
    if (c != zone && !c->isTrigger()) Consider(c);
  }
}

void RopeCapturerController::OnTriggerEnter2D(platform::Collider2D* other) {
  if (HeardByOwnTrigger()) Consider(other);
}
void RopeCapturerController::OnTriggerStay2D(platform::Collider2D* other) {
  // Stay events matter because an enter event during the second after a release is refused; the
  // head is taken once the capturer is ready.
  if (HeardByOwnTrigger()) Consider(other);
}

bool RopeCapturerController::HeardByOwnTrigger() const {
  // Messages can also come from other colliders of the same body; only this object's own trigger
  // counts as the capturing zone.
  platform::Collider2D* self = platform::Physics2D::ReceivingCollider();
  return self && self->gameObject() == gameObject() && self->isTrigger();
}

void RopeCapturerController::Consider(platform::Collider2D* other) {
  // Every route to a capture passes here, so both flags are tested in one place: free, and past
  // the pause after the last release.
  if (!other || isCaptured || !isReleasedProperly) return;
  if (!other->CompareTag("RopeHead")) return;
  Capture(other);
}

void RopeCapturerController::Capture(platform::Collider2D* collider) {
  if (!isEnabled || !collider) return;
  // The collider may sit on a child of the head, so a small component on it names the head it
  // belongs to.
  auto* ref = collider->GetComponent<RopeHeadColliderController>();
  RopeHeadController* head = ref ? ref->RopeHeadController.Get() : nullptr;
  CaptueredRopeHeadController = head;
  if (!head) {
    Debug::LogWarning("RopeCapturerController " + name() + ": collider " + collider->name() +
                      " is tagged RopeHead but names no head");
    return;
  }
  // A head that already hangs on a capturer cannot be taken by another.
  if (head->IsConnected) return;
  // Listeners run before the head starts moving and while isCaptured is still false, so they
  // should rely on the event's value.
  CaptureEvent.Invoke(true);
  head->Connect(this);
  isReleasedProperly = false;
  isCaptured = true;
  mechanics::VibrateLight(true);
}

void RopeCapturerController::Reliase() {
  isCaptured = false;
  CaptueredRopeHeadController.Reset();
  // A second release restarts the pause instead of leaving two timers running.
  _releaseTimer.Kill();
  platform::Handle<RopeCapturerController> self(this);
  // For one second isReleasedProperly stays false after a capture, which gives the freed head time
  // to leave instead of being caught again at once. The handle makes the callback harmless if the
  // capturer is destroyed first.
  _releaseTimer = platform::Tweens::DelayedCall(
                      1.f,
                      [self] {
                        if (RopeCapturerController* c = self.Get()) {
                          c->isReleasedProperly = true;
                          c->lookInside_ = true;
                        }
                      },
                      true)
                      .SetTarget(this);
  CaptureEvent.Invoke(false);
  mechanics::VibrateLight(true);
}

// ---- RopeHeadCapturer

RopeHeadCapturer* RopeHeadCapturer::GenerateRopeHeadController() {
  return Instantiated<RopeHeadCapturer>(GameSettings::TemplateContainer()->RopeHeadCapturer,
                                        "RopeHeadCapturer");
}

void RopeHeadCapturer::AttachObject(Rigidbody2D* body) {
  // Same contract as a link's AttachObject, so LayOutChain can start from an anchor or a head
  // alike.
  if (!isHingeCrated || !_hingeJoint2D.IsAlive()) {
    auto* joint = gameObject()->AddComponent<HingeJoint2D>();
    joint->setAnchor({0, 0});
    joint->setAutoConfigureConnectedAnchor(true);
    _hingeJoint2D = joint;
    isHingeCrated = true;
  }
  _hingeJoint2D->setConnectedBody(body);
}

void RopeHeadCapturer::SetLimits() {
  HingeJoint2D* joint = isHingeCrated ? _hingeJoint2D.Get() : nullptr;
  // An anchor has no attach joint: its first hinge is the link joint.
  if (!joint) joint = GetComponentInChildren<HingeJoint2D>(true);
  if (!joint) return;
  joint->setUseLimits(true);
  joint->setLimits({0.f, 0.f});
}

// ---- Rope

template <class P>
void Rope<P>::Start() {
  // The solver settings come first, as the joints made below are tuned for them.
  ConfigureMechanicsPhysics();
  GenerateRope();
}

template <class P>
typename P::End* Rope<P>::FirstEnd() const {
  // The policy P picks the member that holds the first end: a head or a fixed anchor.
  return P::Of(*this).Get();
}

template <class P>
float Rope<P>::RopeHeadOfset() const {
  return mechanics::Config().RopeHeadOfset;
}
template <class P>
float Rope<P>::RopePartOfset() const {
  return mechanics::Config().RopePartOfset;
}

template <class P>
void Rope<P>::GenerateRope() {
  // Collects the links of a stored rope; for a new one LayOutChain clears the list and fills it
  // again.
  RopeParts = CollectLinks(gameObject());
  if (!isGenerated) {
    typename P::End* first = P::End::GenerateRopeHeadController();
    RopeHeadController* end = RopeHeadController::GenerateRopeHeadController();
    // A rope needs both ends. If one is missing the other is destroyed and isGenerated stays
    // false, so a later call can try again.
    if (!first || !end) {
      if (first) platform::Object::DestroyImmediate(first->gameObject());
      if (end) platform::Object::DestroyImmediate(end->gameObject());
      return;
    }
    P::Of(*this) = first;
    EndHead = end;
    LayOutChain(transform(), first, end, RopeLenght, RopeHeadOfset(), RopePartOfset(), RopeParts);
    isGenerated = true;
    AlternateLinks(RopeParts);
  } else {
    AlternateLinks(RopeParts);
    // A stored chain is not laid out again; only its looks and, where the policy asks for it, the
    // first end's limits are renewed.
    if (typename P::End* first = FirstEnd(); first && P::kLimitsWhenStored) first->SetLimits();
  }
  // Made last, because its length is measured from the positions the parts have now. A joint that
  // is still alive is kept.
  if (!_lengthJoint.IsAlive() && P::Of(*this) && EndHead)
    _lengthJoint =
        MakeLengthJoint(FirstEnd()->gameObject(), EndHead->MyRigidbody2D(), ChainLength());
}

template <class P>
float Rope<P>::ChainLength() const {
  return ChainPathLength(FirstEnd(), RopeParts, EndHead.Get());
}

template <class P>
void Rope<P>::FixRope() {
  isGenerated = false;
  // The length joint sits on the first end and goes with it. All handles are cleared before
  // GenerateRope, which then builds a new chain with the current RopeLenght.
  DestroyChain(RopeParts, FirstEnd(), EndHead.Get());
  P::Of(*this).Reset();
  EndHead.Reset();
  _lengthJoint.Reset();
  GenerateRope();
}

template <class P>
void Rope<P>::OnPartCut() {
  // Disabled rather than destroyed: the handle stays alive, so GenerateRope does not add a new
  // joint to a cut rope.
  if (platform::DistanceJoint2D* d = _lengthJoint.Get()) d->setEnabled(false);
}

// The member templates are defined in this file only, so both kinds must be instantiated here for
// other files to link against them.
template class Rope<HeadFirstEnd>;
template class Rope<AnchorFirstEnd>;

// ---- EmptyRopeCapturerEditor

void EmptyRopeCapturerEditor::Start() {
  bool ropeStyle = mechanics::Config().RopeType == RopeType::Rope;
  if (GameObject* e = EmptyMesh.Get()) e->SetActive(ropeStyle);
  if (GameObject* h = HoopMesh.Get()) h->SetActive(!ropeStyle);
}

// ---- RopeLineRenderer

void RopeLineRenderer::Draw(platform::Painter& painter, const platform::Camera& camera) {
  // A cut or dead part splits the line: with the second of three links cut, the runs are first end
  // and link 1, then link 3 and last head.
  std::vector<std::vector<Vector3>> runs(1);
  auto add = [&](Component* c, bool cut) {
    if (!c || cut) {
      // Several gaps in a row open only one new run.
      if (!runs.back().empty()) runs.emplace_back();
      return;
    }
    runs.back().push_back(c->transform()->position());
  };
  bool isRope = WithRope(gameObject(), [&](auto& rope) {
    add(rope.FirstEnd(), false);
    // The liveness test comes first, since a dead handle must not be dereferenced for isCut.
    for (auto& h : rope.RopeParts) add(h.Get(), h.IsAlive() && h->isCut);
    add(rope.EndHead.Get(), false);
  });
  if (!isRope) return;
  platform::Color c = sharedMaterial ? sharedMaterial->color : platform::Color{1, 1, 1, 1};
  c = {c.r * color.r, c.g * color.g, c.b * color.b, c.a * color.a};
  for (auto& run : runs) {
    // A single point between two gaps has no line to draw.
    if (run.size() < 2) continue;
    std::vector<Vector2> screen;
    float depth = 0;
    for (const Vector3& w : run) {
      Vector3 s = camera.WorldToScreenPoint(w);
      screen.push_back({s.x, s.y});
      depth += s.z;
    }
    // One width is used for the whole run, taken at its mean depth, and never less than a pixel so
    // that a distant rope stays visible.
    depth /= static_cast<float>(run.size());
    float px = width * camera.PixelsPerUnitAt(depth);
    painter.StrokePolyline(screen, false, std::max(1.f, px), c, true);
  }
}

// ---- registration

namespace {

// The fields both kinds of rope store after their first end, in the order templates name them.
template <class R>
void RopeFields(platform::FieldBuilder<R>& f) {
  f.Field("EndHead", &R::EndHead);
  f.Field("RopeParts", &R::RopeParts);
  f.Field("isGenerated", &R::isGenerated);
  f.Field("RopeLenght", &R::RopeLenght);
}

}  // namespace

void RegisterRopeTypes() {
  using platform::TypeRegistry;
  TypeRegistry::RegisterComponent<RopePartController>("RopePartController", [](auto& f) {
    f.Field("Mesh", &RopePartController::Mesh);
    f.Field("SphereMesh", &RopePartController::SphereMesh);
    f.Field("isCut", &RopePartController::isCut);
    f.template Property<platform::HingeJoint2D*>(
        "_hingeJoint2D", [](RopePartController& p, platform::HingeJoint2D* j) {
          // Setting the flag together with the joint keeps AttachObject from adding a second hinge
          // to a stored link.
          p._hingeJoint2D = j;
          p.isHingeCrated = j != nullptr;
        });
  });
  TypeRegistry::RegisterComponent<RopeHeadController>("RopeHeadController", [](auto& f) {
    // The base fields come along, so a head also stores its link joint and isCut.
    f.template Base<RopePartController>();
    f.Field("HookMesh", &RopeHeadController::HookMesh);
    f.Field("ButtonMesh", &RopeHeadController::ButtonMesh);
    f.Field("TorusMesh", &RopeHeadController::TorusMesh);
    f.Field("IsConnected", &RopeHeadController::IsConnected);
    f.Field("_hingeJoint2DAttach", &RopeHeadController::_hingeJoint2DAttach);
    f.Field("ConnectedRopeCapturer", &RopeHeadController::ConnectedRopeCapturer);
  });
  TypeRegistry::RegisterComponent<RopeHeadColliderController>(
      "RopeHeadColliderController", [](auto& f) {
        f.Field("RopeHeadController", &RopeHeadColliderController::RopeHeadController);
      });
  TypeRegistry::RegisterComponent<RopeCapturerController>("RopeCapturerController", [](auto& f) {
    f.Field("MotherRigidBody", &RopeCapturerController::MotherRigidBody);
    f.Field("isCaptured", &RopeCapturerController::isCaptured);
    f.Field("CaptueredRopeHeadController", &RopeCapturerController::CaptueredRopeHeadController);
    f.Field("isEnabled", &RopeCapturerController::isEnabled);
  });
  TypeRegistry::RegisterComponent<RopeHeadCapturer>("RopeHeadCapturer", [](auto& f) {
    f.template Property<platform::HingeJoint2D*>(
        "_hingeJoint2D", [](RopeHeadCapturer& a, platform::HingeJoint2D* j) {
          a._hingeJoint2D = j;
          a.isHingeCrated = j != nullptr;
        });
  });
  TypeRegistry::RegisterComponent<RopeController>("RopeController", [](auto& f) {
    // The first end has its own name in each kind of rope; the builder returned by Field then
    // takes the shared fields.
    RopeFields(f.Field("beginHead", &RopeController::beginHead));
  });
  TypeRegistry::RegisterComponent<OneSidedRopeController>("OneSidedRopeController", [](auto& f) {
    RopeFields(f.Field("RopeCapturer", &OneSidedRopeController::RopeCapturer));
  });
  TypeRegistry::RegisterComponent<EmptyRopeCapturerEditor>("EmptyRopeCapturerEditor", [](auto& f) {
    f.Field("EmptyMesh", &EmptyRopeCapturerEditor::EmptyMesh);
    f.Field("HoopMesh", &EmptyRopeCapturerEditor::HoopMesh);
  });
  TypeRegistry::RegisterComponent<RopeLineRenderer>("RopeLineRenderer", [](auto& f) {
    f.Field("sortingLayer", &RopeLineRenderer::sortingLayer);
    f.Field("sortingOrder", &RopeLineRenderer::sortingOrder);
    f.Field("sharedMaterial", &RopeLineRenderer::sharedMaterial);
    f.Field("color", &RopeLineRenderer::color);
    f.Field("width", &RopeLineRenderer::width);
  });
}

}  // namespace game
