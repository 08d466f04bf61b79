/*
 * Hangs a chain of hinged bodies from a fixed point, lets the pointer pull its links by force and
 * recolours shapes while they are in a trigger zone. The chain gives each link a marker component
 * and a child pick shape; the dragger's ray hits that shape, climbs to the marked link and keeps
 * its body. Update only takes hold and lets go, while FixedUpdate applies the force, with held_
 * and grabOffset_ passing between them. The zone works alone, on a map of the colours it replaced.
 */
#include "apps/game/sandbox.h"

#include <algorithm>

#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/reflect.h"
#include "platform/input/input.h"
#include "platform/physics/collider2d.h"
#include "platform/physics/joint2d.h"
#include "platform/physics/pick.h"
#include "platform/physics/rigidbody2d.h"

namespace app {

using namespace platform;

// Reads the public fields once, so changing them later does not reshape the chain. A LinkCount of
// 0 leaves just the pin.
void SandboxChain::Awake() {
  Rigidbody2D* previous = nullptr;
  Vector3 top = transform()->position();
  // A body already on the object keeps its own type; only one added here is made static.
  auto* anchorBody = gameObject()->GetComponent<Rigidbody2D>();
  if (!anchorBody) {
    anchorBody = gameObject()->AddComponent<Rigidbody2D>();
    anchorBody->setBodyType(RigidbodyType2D::Static);
  }
  if (!gameObject()->GetComponent<ShapeRenderer>()) {
    auto* pin = gameObject()->AddComponent<ShapeRenderer>(ShapeKind::Circle);
    pin->radius = LinkWidth * 0.9f;
    pin->sharedMaterial = AnchorMaterial;
    pin->sortingOrder = 2;
  }
  previous = anchorBody;
  for (int i = 0; i < LinkCount; ++i) {
    GameObject* link = GameObject::Create("Link" + std::to_string(i));
    link->transform()->SetParent(transform()->parent(), false);
    // Centres lie half a link below the link's top end: with a length of 0.35, link 0 is 0.175
    // below the anchor and link 1 is 0.525, so the ends meet.
    link->transform()->setPosition(top - Vector3{0, LinkLength * (i + 0.5f), 0});
    auto* body = link->AddComponent<Rigidbody2D>();
    body->setMass(LinkMass);
    body->setAngularDrag(0.2f);
    auto* box = link->AddComponent<BoxCollider2D>();
    box->setSize({LinkWidth, LinkLength});
    auto* hinge = link->AddComponent<HingeJoint2D>();
    // The hinge sits at the link's top end: for link 1 that is 0.525 - 0.175 = 0.35 below the
    // anchor, just where link 0 ends.
    hinge->setAnchor({0, LinkLength * 0.5f});
    hinge->setConnectedBody(previous);
    auto* shape = link->AddComponent<ShapeRenderer>(ShapeKind::RoundedBox);
    // Drawn 5% longer than the collider, so neighbours overlap a little and the chain looks
    // unbroken at its rounded ends.
    shape->size = {LinkWidth, LinkLength * 1.05f};
    shape->cornerRadius = LinkWidth * 0.5f;
    shape->sharedMaterial = LinkMaterial;
    link->AddComponent<SandboxDraggable>();
    // Pick shapes live on the click layer, apart from the body's own layer.
    GameObject* click = GameObject::Create("Click");
    click->setLayer(LayerMask::NameToLayer("ClickLayer"));
    click->transform()->SetParent(link->transform(), false);
    auto* pick = click->AddComponent<ClickCollider>();
    // Two and a half times the link's width (0.35 against 0.14), which makes a thin link easier to
    // hit.
    pick->size = {LinkWidth * 2.5f, LinkLength, 0.4f};
    previous = body;
  }
}

namespace {
// The ray hits the "Click" child, which has no body of its own, so the search climbs to the first
// marked ancestor. Null when there is none.
Rigidbody2D* BodyOf(GameObject* go) {
  for (Transform* t = go->transform(); t; t = t->parent())
    if (t->gameObject()->GetComponent<SandboxDraggable>())
      return t->gameObject()->GetComponent<Rigidbody2D>();
  return nullptr;
}

// Tests the background layer alone, so links under the pointer do not get in the way. `out` is
// untouched on failure.
bool BoardPoint(Vector2& out) {
  Camera* cam = Camera::main();
  if (!cam) return false;
  RaycastHit hit;
  Ray ray = cam->ScreenPointToRay(Input::mousePosition());
  if (!Physics::Raycast(ray, Physics::Infinity, LayerMask::GetMask({"BackGroundLayer"}), hit))
    return false;
  out = hit.point;
  return true;
}
}  // namespace

void SandboxDragger::Update() {
  if (Input::GetMouseButtonDown(0) && !EventSystem::IsPointerOverGameObject()) {
    Camera* cam = Camera::main();
    RaycastHit hit;
    if (cam && Physics::Raycast(cam->ScreenPointToRay(Input::mousePosition()), Physics::Infinity,
                                LayerMask::GetMask({"ClickLayer"}), hit)) {
      if (Rigidbody2D* body = BodyOf(hit.gameObject())) {
        held_ = body;
        // Remembers where the body was gripped. Without it the body's centre would be pulled to
        // the pointer as soon as it was pressed.
        grabOffset_ = Vector2(hit.point) - body->position();
      }
    }
  }
  // Comes after the press, so a press and release seen in the same frame leave nothing held.
  if (Input::GetMouseButtonUp(0)) held_.Reset();
}

void SandboxDragger::FixedUpdate() {
  Rigidbody2D* body = held_.Get();
  Vector2 target;
  // With the pointer off the background no force is added, but the body stays held and the pull
  // resumes when the pointer returns.
  if (!body || !BoardPoint(target)) return;
  Vector2 toTarget = target - (body->position() + grabOffset_);
  // A damped spring: 0.5 units from the target at rest gives 60 * 0.5 = 30; moving towards it at 2
  // gives 30 - 24 = 6. At rest the clamp of 400 takes effect beyond about 6.7 units.
  Vector2 accel = toTarget * Stiffness - body->velocity() * Damping;
  accel = Vector2::ClampMagnitude(accel, MaxAcceleration);
  // Multiplying by the mass makes the three settings accelerations, so light and heavy bodies
  // answer alike.
  body->AddForce(accel * body->mass());
}

void SandboxRecolorZone::OnTriggerEnter2D(Collider2D* other) {
  if (!other) return;
  auto* shape = other->gameObject()->GetComponent<ShapeRenderer>();
  // A shape already saved is skipped: a second enter would store the zone's colour as the shape's
  // own, and leaving could no longer restore it.
  if (!shape || saved_.count(shape->GetInstanceID())) return;
  saved_[shape->GetInstanceID()] = shape->color;
  shape->color = ZoneColor;
}

void SandboxRecolorZone::OnTriggerExit2D(Collider2D* other) {
  if (!other) return;
  auto* shape = other->gameObject()->GetComponent<ShapeRenderer>();
  if (!shape) return;
  auto it = saved_.find(shape->GetInstanceID());
  // No entry means the zone did not recolour this shape, so its colour is left alone.
  if (it == saved_.end()) return;
  shape->color = it->second;
  saved_.erase(it);
}

// Only the tuning fields are registered; the held body, the grip offset and the saved colours are
// run-time state and stay out.
void RegisterSandboxTypes() {
  TypeRegistry::RegisterComponent<SandboxChain>("SandboxChain", [](auto& f) {
    f.Field("LinkCount", &SandboxChain::LinkCount);
    f.Field("LinkLength", &SandboxChain::LinkLength);
    f.Field("LinkWidth", &SandboxChain::LinkWidth);
    f.Field("LinkMass", &SandboxChain::LinkMass);
    f.Field("LinkMaterial", &SandboxChain::LinkMaterial);
    f.Field("AnchorMaterial", &SandboxChain::AnchorMaterial);
  });
  TypeRegistry::RegisterComponent<SandboxDragger>("SandboxDragger", [](auto& f) {
    f.Field("Stiffness", &SandboxDragger::Stiffness);
    f.Field("Damping", &SandboxDragger::Damping);
    f.Field("MaxAcceleration", &SandboxDragger::MaxAcceleration);
  });
  TypeRegistry::RegisterComponent<SandboxDraggable>("SandboxDraggable", [](auto&) {});
  TypeRegistry::RegisterComponent<SandboxRecolorZone>(
      "SandboxRecolorZone", [](auto& f) { f.Field("ZoneColor", &SandboxRecolorZone::ZoneColor); });
}

}  // namespace app
