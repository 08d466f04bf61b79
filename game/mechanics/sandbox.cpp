/*
 * Pins points on rigid bodies to each other with hinges, and lets a stick with two such points
 * make one body turn along with another. Attach records the partner and raises _onBeforeAttached
 * at once; the hinge is built in a callback after a fixed update, which then raises
 * _onAfterAttached. Stick listens to both on its two heads, first to line the parts up, then to
 * start a loop that copies angular velocity. Detach undoes the link and, through _onDetach, ends
 * that loop. Separately, Rotater drives a body towards a set angular speed, and Test works
 * attachments from the keyboard.
 */
#include "game/mechanics/sandbox.h"

#include <algorithm>
#include <cmath>

#include "game/flow/coroutine_manager.h"
#include "game/flow/game_config.h"
#include "game/mechanics/mechanics.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/reflect.h"
#include "platform/input/input.h"

namespace game::Sandbox {

using platform::Handle;
using platform::HingeJoint2D;
using platform::Rigidbody2D;
using platform::Vector2;
using platform::Vector3;

namespace {

constexpr float kDeg2Rad = 0.0174532925f;
constexpr float kRad2Deg = 57.2957795f;

// The point's position in its parent body's own axes: the joint anchor space.
Vector2 LocalOnBody(const Attachable* point) {
  Rigidbody2D* body = point->_parentBody.Get();
  Vector3 world = point->transform()->position();
  // With no body the world point itself is returned, so a hinge without a connected body gets a
  // world-space connected anchor.
  if (!body) return {world.x, world.y};
  Vector3 local = body->transform()->InverseTransformPoint(world);
  return {local.x, local.y};
}

Vector3 Flat(Vector3 v) {
  return {v.x, v.y, 0};
}

}  // namespace

// ---- Attachable

void Attachable::Awake() {
  // An authored body wins; otherwise the nearest Rigidbody2D is taken, searching from this object
  // upwards.
  if (!_parentBody) {
    for (platform::Transform* t = transform(); t && !_parentBody; t = t->parent())
      _parentBody = t->gameObject()->GetComponent<Rigidbody2D>();
  }
  SetLocalRotation(_relativeAngle);
}

void Attachable::OnDestroy() {
  platform::StopCoroutine(pending_);
}

void Attachable::Attach(Attachable* other) {
  if (!other || other == this) return;
  // A second hinge on top of the first would pin the bodies twice.
  if (Attached || IsAttached) Detach();
  // Set before the event because Stick::ReArrange reads the partner from it. IsAttached stays
  // false until the hinge exists, so the two fields together tell a requested link from a finished
  // one.
  Attached = other;
  _onBeforeAttached.Invoke(this, other);
  // Handles rather than raw pointers: either point may be destroyed before the callback runs.
  Handle<Attachable> self(this), partner(other);
  pending_ = CoroutineManager::DoAfterFixedUpdate([self, partner] {
    Attachable* a = self.Get();
    Attachable* b = partner.Get();
    // Detached, or attached elsewhere, before the step came.
    if (!a || !b || a->Attached.Get() != b) return;
    Rigidbody2D* body = a->_parentBody.Get();
    if (!body) {
      platform::Debug::LogWarning("Sandbox.Attachable " + a->name() + ": no parent body");
      return;
    }
    auto* joint = body->gameObject()->AddComponent<HingeJoint2D>();
    // Turned off first so that the connected anchor set below is kept. Both anchors are measured
    // here, not in Attach, and so include any move made by _onBeforeAttached listeners.
    joint->setAutoConfigureConnectedAnchor(false);
    joint->setConnectedBody(b->_parentBody.Get());
    joint->setAnchor(LocalOnBody(a));
    joint->setConnectedAnchor(LocalOnBody(b));
    a->_joint = joint;
    // Both ends are marked, but only this one holds the partner and the joint.
    a->IsAttached = true;
    b->IsAttached = true;
    a->_onAfterAttached.Invoke(a, b);
  });
}

void Attachable::Detach() {
  Attachable* other = Attached.Get();
  IsAttached = false;
  if (other) other->IsAttached = false;
  // Raised while Attached and the joint are still in place, though IsAttached is already false on
  // both ends.
  _onDetach.Invoke(this, other);
  Attached.Reset();
  platform::StopCoroutine(pending_);
  // Destroyed immediately, so that an Attach that called Detach never has the old hinge beside the
  // new one.
  if (HingeJoint2D* joint = _joint.Get()) platform::Object::DestroyImmediate(joint);
  _joint.Reset();
}

// Places the point on its circle in the parent's axes, counter-clockwise from +x: 90 degrees gives
// (0, _radius).
void Attachable::SetLocalRotation(float angle) {
  const float a = angle * kDeg2Rad;
  const float z = transform()->localPosition().z;
  transform()->setLocalPosition({_radius * std::cos(a), _radius * std::sin(a), z});
}

// Unlike SetLocalRotation, this works around the body's world position and runs clockwise from up:
// 0 is above the body, 90 to its right. GetGlobalAngle reads the same convention.
void Attachable::SetGlobalRotation(float angle) {
  Rigidbody2D* body = _parentBody.Get();
  if (!body) return;
  const float a = angle * kDeg2Rad;
  const Vector2 c = body->position();
  // Writing the world position with z 0 can change the local depth, so the old local z is put back
  // afterwards.
  const float z = transform()->localPosition().z;
  transform()->setPosition({c.x + _radius * std::sin(a), c.y + _radius * std::cos(a), 0});
  Vector3 local = transform()->localPosition();
  transform()->setLocalPosition({local.x, local.y, z});
}

float Attachable::GetGlobalAngle() const {
  Rigidbody2D* body = _parentBody.Get();
  if (!body) return 0;
  const Vector3 p = transform()->position();
  const Vector2 c = body->position();
  const Vector2 v{c.x - p.x, c.y - p.y};
  // Signed angle from up to v, counter-clockwise positive.
  const float signedAngle = std::atan2(-v.x, v.y) * kRad2Deg;
  // Inverse of SetGlobalRotation, in [0, 360). For a point right of the body, v is (-1, 0),
  // signedAngle is 90 and the result 90; for one straight above, 180 + 180 = 360 wraps to 0.
  return std::fmod(180.f - signedAngle, 360.f);
}

// ---- Stick

void Stick::Start() {
  // Taken here, not in Awake: the heads place themselves on their radius in their own Awake.
  Attachable* left = _leftHead.Get();
  Attachable* right = _rightHead.Get();
  if (left && right)
    _initialDistance =
        (Flat(right->transform()->localPosition()) - Flat(left->transform()->localPosition()))
            .magnitude();
  if (platform::Transform* body = _body.Get()) _initialBodyScaleX = body->localScale().x;
  for (Attachable* head : {_leftHead.Get(), _rightHead.Get()}) {
    if (!head) continue;
    // The callbacks capture this stick, so the tokens are kept for OnDestroy to unsubscribe.
    tokens_.push_back(head->_onBeforeAttached.Subscribe(
        this, [this](Attachable* a, Attachable* c) { OnBeforeAttached(a, c); }));
    tokens_.push_back(head->_onAfterAttached.Subscribe(
        this, [this](Attachable* a, Attachable* c) { OnAfterAttached(a, c); }));
    tokens_.push_back(
        head->_onDetach.Subscribe(this, [this](Attachable* a, Attachable* c) { OnDetach(a, c); }));
  }
}

void Stick::OnDestroy() {
  for (auto& t : tokens_) t.Unsubscribe();
  tokens_.clear();
}

void Stick::OnBeforeAttached(Attachable* attached, Attachable* /*connected*/) {
  if (IsBothSidesConnected) return;
  Attachable* left = _leftHead.Get();
  Attachable* right = _rightHead.Get();
  if (!left || !right) return;
  // The head being attached now is passed first: its partner is the one that gets turned, while
  // the partner of the head already attached stays put.
  if (attached == left && right->IsAttached)
    ReArrange(left, right);
  else if (attached == right && left->IsAttached)
    ReArrange(right, left);
}

void Stick::ReArrange(Attachable* a, Attachable* b) {
  Attachable* partnerA = a->Attached.Get();
  Attachable* partnerB = b->Attached.Get();
  if (!partnerA || !partnerB) return;
  IsBothSidesConnected = true;
  // Both partners now sit at the same angle around their bodies, so with equal angular velocities
  // and radii the distance between them stays constant as the bodies turn.
  partnerA->SetGlobalRotation(partnerB->GetGlobalAngle());
  auto snap = [&] {
    a->transform()->setPosition(partnerA->transform()->position());
    b->transform()->setPosition(partnerB->transform()->position());
  };
  snap();
  Attachable* left = _leftHead.Get();
  Attachable* right = _rightHead.Get();
  if (platform::Transform* body = _body.Get(); body && left && right) {
    const Vector3 l = left->transform()->position();
    const Vector3 r = right->transform()->position();
    body->setPosition((l + r) * 0.5f);
    const Vector3 dir = Flat(r - l);
    if (dir.magnitude() > 1e-6f) body->setEulerAngles({0, 0, std::atan2(dir.y, dir.x) * kRad2Deg});
  }
  // Moving and turning _body carries along any head parented under it, so the heads are put back
  // on their partners.
  snap();
}

void Stick::OnAfterAttached(Attachable* attached, Attachable* /*connected*/) {
  if (coupling_.IsRunning()) return;
  Attachable* left = _leftHead.Get();
  Attachable* right = _rightHead.Get();
  Attachable* other = attached == left ? right : attached == right ? left : nullptr;
  if (!other || !other->IsAttached || !attached->Attached || !other->Attached) return;
  // The body attached last follows the one attached first, since Couple copies the second body's
  // velocity to the first.
  coupling_ = platform::Routines::Start(
      this, Couple(attached->Attached->_parentBody, other->Attached->_parentBody));
}

platform::Routine Stick::Couple(Handle<Rigidbody2D> bodyA, Handle<Rigidbody2D> bodyB) {
  // ReArrange may have moved a partner after the earlier hinge was built, so both joints' anchors
  // are measured again.
  for (Attachable* head : {_leftHead.Get(), _rightHead.Get()}) {
    HingeJoint2D* joint = head ? head->_joint.Get() : nullptr;
    if (!joint || !head->Attached) continue;
    joint->setAnchor(LocalOnBody(head));
    joint->setConnectedAnchor(LocalOnBody(head->Attached.Get()));
  }
  Attachable* left = _leftHead.Get();
  Attachable* right = _rightHead.Get();
  if (platform::Transform* body = _body.Get(); body && left && right && _initialDistance > 0) {
    const float distance =
        Flat(right->transform()->position() - left->transform()->position()).magnitude();
    Vector3 s = body->localScale();
    // Stretches the bar to the heads' present distance: built 2 apart at scale 1 and now 3 apart,
    // it gets 3 * 1 / 2 = 1.5.
    body->setLocalScale({distance * _initialBodyScaleX / _initialDistance, s.y, s.z});
  }
  for (;;) {
    Rigidbody2D* a = bodyA.Get();
    Rigidbody2D* b = bodyB.Get();
    if (!a || !b) co_return;
    a->setAngularVelocity(b->angularVelocity());
    co_await platform::NextFrame{};
  }
}

void Stick::OnDetach(Attachable* /*attached*/, Attachable* /*connected*/) {
  // Attaching an attached head again detaches it first, which clears the flag here and lets
  // OnBeforeAttached rearrange for the new partner.
  if (!IsBothSidesConnected) return;
  platform::Routines::Stop(coupling_);
  IsBothSidesConnected = false;
}

// ---- Rotater

void Rotater::FixedUpdate() {
  if (!_rigidbody2D) _rigidbody2D = GetComponent<Rigidbody2D>();
  Rigidbody2D* body = _rigidbody2D.Get();
  if (!body) return;
  const float dt = platform::Time::fixedDeltaTime();
  const float limit = mechanics::Config().GearRotationSpeedMaxTorque;
  // The speed error is scaled by the step and then clamped: target 100, speed 40 and a 0.02 s step
  // give 1.2, which a limit of 1 cuts to 1. Multiplying by inertia below makes light and heavy
  // bodies speed up alike.
  float e = (_angularSpeed - body->angularVelocity()) * dt;
  if (std::fabs(e) > limit) e = e > 0 ? limit : -limit;
  body->AddTorque(e * mechanics::Config().GearForceRatio * body->inertia());
}

// ---- Test

void Test::Update() {
  using platform::Input;
  using platform::KeyCode;
  // A short list or an empty slot yields null; a null first point is skipped here, a null partner
  // is ignored by Attach.
  auto at = [this](size_t i) -> Attachable* {
    return i < _attachables.size() ? _attachables[i].Get() : nullptr;
  };
  auto attach = [&](size_t i, size_t j) {
    if (Attachable* a = at(i)) a->Attach(at(j));
  };
  auto detach = [&](size_t i) {
    if (Attachable* a = at(i)) a->Detach();
  };
  if (Input::GetKeyDown(KeyCode::A)) attach(0, 1);
  if (Input::GetKeyDown(KeyCode::S)) detach(0);
  if (Input::GetKeyDown(KeyCode::D)) attach(2, 3);
  if (Input::GetKeyDown(KeyCode::F)) detach(2);
}

// ---- registration

void RegisterSandboxTypes() {
  using platform::TypeRegistry;
  // The strings are the keys templates use, so they must keep matching stored data; run-time state
  // such as Attached and _joint is not registered.
  TypeRegistry::RegisterComponent<Attachable>("Sandbox.Attachable", [](auto& f) {
    f.Field("_parentBody", &Attachable::_parentBody);
    f.Field("_relativeAngle", &Attachable::_relativeAngle);
    f.Field("_radius", &Attachable::_radius);
  });
  TypeRegistry::RegisterComponent<Stick>("Sandbox.Stick", [](auto& f) {
    f.Field("_leftHead", &Stick::_leftHead);
    f.Field("_rightHead", &Stick::_rightHead);
    f.Field("_body", &Stick::_body);
  });
  TypeRegistry::RegisterComponent<Rotater>(
      "Sandbox.Rotater", [](auto& f) { f.Field("_angularSpeed", &Rotater::_angularSpeed); });
  TypeRegistry::RegisterComponent<Test>(
      "Sandbox.Test", [](auto& f) { f.Field("_attachables", &Test::_attachables); });
  TypeRegistry::RegisterComponent<Draggable>("Sandbox.Draggable");
  TypeRegistry::RegisterComponent<MouseDownBehaviour>("Sandbox.MouseDownBehaviour");
}

}  // namespace game::Sandbox
