#include "platform/physics/rigidbody2d.h"

#include <algorithm>
#include <cmath>

#include "platform/physics/physics_internal.h"

namespace platform {

b2BodyType ToB2(RigidbodyType2D t) {
  switch (t) {
    case RigidbodyType2D::Kinematic:
      return b2_kinematicBody;
    case RigidbodyType2D::Static:
      return b2_staticBody;
    default:
      return b2_dynamicBody;
  }
}

Rigidbody2D::~Rigidbody2D() {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->RemoveBody(this, true);
}

void Rigidbody2D::OnEnable() {
  if (!world_) PhysicsWorldImpl::Of(&PhysicsWorld::Current())->AddBody(this);
}

void Rigidbody2D::OnDisable() {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->RemoveBody(this, true);
}

void Rigidbody2D::OnDestroy() {
  OnDisable();
}

b2Body* Rigidbody2D::EnsureBody() const {
  auto* impl = PhysicsWorldImpl::Of(world_);
  return impl ? impl->EnsureBody(const_cast<Rigidbody2D*>(this)) : nullptr;
}

void Rigidbody2D::setBodyType(RigidbodyType2D type) {
  if (bodyType_ == type) return;
  bodyType_ = type;
  if (!body_) return;
  auto* impl = PhysicsWorldImpl::Of(world_);
  body_->SetType(ToB2(type));
  impl->ApplyMass(this);
  impl->RebuildFreeze(this);
}

void Rigidbody2D::setMass(float mass) {
  mass_ = std::isfinite(mass) ? std::max(mass, 1e-4f) : 1.f;
  if (body_) PhysicsWorldImpl::Of(world_)->ApplyMass(this);
}

float Rigidbody2D::inertia() const {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->Flush();
  if (freezeRotation()) return 0;
  return mass_ * unitInertia_;
}

Vector2 Rigidbody2D::centerOfMass() const {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->Flush();
  return unitCenter_;
}

Vector2 Rigidbody2D::worldCenterOfMass() const {
  if (b2Body* b = EnsureBody()) {
    PhysicsWorldImpl::Of(world_)->Flush();
    return FromB2(b->GetWorldCenter());
  }
  return GetRelativePoint(unitCenter_);
}

void Rigidbody2D::setGravityScale(float s) {
  gravityScale_ = s;
  if (body_) {
    body_->SetGravityScale(s);
    body_->SetAwake(true);
  }
}

void Rigidbody2D::setDrag(float d) {
  drag_ = std::max(0.f, d);
  if (body_) body_->SetLinearDamping(drag_);
}

void Rigidbody2D::setAngularDrag(float d) {
  angularDrag_ = std::max(0.f, d);
  if (body_) body_->SetAngularDamping(angularDrag_);
}

Vector2 Rigidbody2D::velocity() const {
  return body_ ? FromB2(body_->GetLinearVelocity()) : velocity_;
}

void Rigidbody2D::setVelocity(Vector2 v) {
  if (b2Body* b = EnsureBody())
    b->SetLinearVelocity(ToB2(v));
  else
    velocity_ = v;
}

float Rigidbody2D::angularVelocity() const {
  return body_ ? body_->GetAngularVelocity() * kRad2Deg : angularVelocity_;
}

void Rigidbody2D::setAngularVelocity(float degreesPerSecond) {
  if (b2Body* b = EnsureBody())
    b->SetAngularVelocity(degreesPerSecond * kDeg2Rad);
  else
    angularVelocity_ = degreesPerSecond;
}

Vector2 Rigidbody2D::position() const {
  if (body_) return FromB2(body_->GetPosition());
  Vector3 p = transform()->position();
  return {p.x, p.y};
}

void Rigidbody2D::setPosition(Vector2 p) {
  b2Body* b = EnsureBody();
  if (!b) {
    Vector3 cur = transform()->position();
    transform()->setPosition({p.x, p.y, cur.z});
    return;
  }
  auto* impl = PhysicsWorldImpl::Of(world_);
  b->SetTransform(ToB2(p), b->GetAngle());
  b->SetAwake(true);
  impl->WritePose(this);
  syncedVersion_ = transform()->version();
  if (freezeJoint_) impl->RebuildFreeze(this);
}

float Rigidbody2D::rotation() const {
  if (body_) return body_->GetAngle() * kRad2Deg;
  return ZAngleDegrees(transform()->rotation());
}

void Rigidbody2D::setRotation(float degrees) {
  b2Body* b = EnsureBody();
  if (!b) {
    Vector3 e = transform()->eulerAngles();
    e.z = degrees;
    transform()->setEulerAngles(e);
    return;
  }
  b->SetTransform(b->GetPosition(), degrees * kDeg2Rad);
  b->SetAwake(true);
  PhysicsWorldImpl::Of(world_)->WritePose(this);
  syncedVersion_ = transform()->version();
}

void Rigidbody2D::setConstraints(RigidbodyConstraints2D c) {
  RigidbodyConstraints2D old = constraints_;
  constraints_ = c & RigidbodyConstraints2D::FreezeAll;
  if (!body_ || old == constraints_) return;
  auto* impl = PhysicsWorldImpl::Of(world_);
  bool rotation = freezeRotation();
  if (rotation != HasConstraint(old, RigidbodyConstraints2D::FreezeRotation)) {
    body_->SetFixedRotation(rotation);  // resets Box2D's mass data
    impl->ApplyMass(this);
    body_->SetAwake(true);
  }
  if ((old & RigidbodyConstraints2D::FreezePosition) !=
      (constraints_ & RigidbodyConstraints2D::FreezePosition))
    impl->RebuildFreeze(this);
}

void Rigidbody2D::setFreezeRotation(bool f) {
  setConstraints(f ? constraints_ | RigidbodyConstraints2D::FreezeRotation
                   : static_cast<RigidbodyConstraints2D>(static_cast<int>(constraints_) & ~4));
}

void Rigidbody2D::setSimulated(bool s) {
  if (simulated_ == s) return;
  simulated_ = s;
  if (body_) PhysicsWorldImpl::Of(world_)->SetSimulated(this, s);
}

void Rigidbody2D::AddForce(Vector2 force, ForceMode2D mode) {
  b2Body* b = EnsureBody();
  if (!b) return;
  if (mode == ForceMode2D::Impulse)
    b->ApplyLinearImpulseToCenter(ToB2(force), true);
  else
    b->ApplyForceToCenter(ToB2(force), true);
}

void Rigidbody2D::AddRelativeForce(Vector2 relativeForce, ForceMode2D mode) {
  AddForce(GetRelativeVector(relativeForce), mode);
}

void Rigidbody2D::AddForceAtPosition(Vector2 force, Vector2 position, ForceMode2D mode) {
  b2Body* b = EnsureBody();
  if (!b) return;
  PhysicsWorldImpl::Of(world_)->Flush();  // the lever arm needs the centre of mass
  if (mode == ForceMode2D::Impulse)
    b->ApplyLinearImpulse(ToB2(force), ToB2(position), true);
  else
    b->ApplyForce(ToB2(force), ToB2(position), true);
}

void Rigidbody2D::AddTorque(float torque, ForceMode2D mode) {
  b2Body* b = EnsureBody();
  if (!b) return;
  if (mode == ForceMode2D::Impulse)
    b->ApplyAngularImpulse(torque, true);
  else
    b->ApplyTorque(torque, true);
}

void Rigidbody2D::MovePosition(Vector2 p) {
  hasMovePosition_ = true;
  movePosition_ = p;
}

void Rigidbody2D::MoveRotation(float degrees) {
  hasMoveRotation_ = true;
  moveRotation_ = degrees;
}

bool Rigidbody2D::IsSleeping() const {
  return body_ ? !body_->IsAwake() : false;
}

void Rigidbody2D::WakeUp() {
  if (b2Body* b = EnsureBody()) b->SetAwake(true);
}

void Rigidbody2D::Sleep() {
  if (b2Body* b = EnsureBody()) b->SetAwake(false);
}

Vector2 Rigidbody2D::GetPointVelocity(Vector2 worldPoint) const {
  if (!body_) return velocity_;
  return FromB2(body_->GetLinearVelocityFromWorldPoint(ToB2(worldPoint)));
}

Vector2 Rigidbody2D::GetRelativePointVelocity(Vector2 localPoint) const {
  if (!body_) return velocity_;
  return FromB2(body_->GetLinearVelocityFromLocalPoint(ToB2(localPoint)));
}

namespace {
b2Transform PoseOf(const Rigidbody2D* rb, b2Body* body) {
  if (body) return body->GetTransform();
  Vector2 p = rb->position();
  return b2Transform(ToB2(p), b2Rot(rb->rotation() * kDeg2Rad));
}
}  // namespace

Vector2 Rigidbody2D::GetPoint(Vector2 worldPoint) const {
  return FromB2(b2MulT(PoseOf(this, body_), ToB2(worldPoint)));
}
Vector2 Rigidbody2D::GetRelativePoint(Vector2 localPoint) const {
  return FromB2(b2Mul(PoseOf(this, body_), ToB2(localPoint)));
}
Vector2 Rigidbody2D::GetVector(Vector2 worldVector) const {
  return FromB2(b2MulT(PoseOf(this, body_).q, ToB2(worldVector)));
}
Vector2 Rigidbody2D::GetRelativeVector(Vector2 localVector) const {
  return FromB2(b2Mul(PoseOf(this, body_).q, ToB2(localVector)));
}

int Rigidbody2D::attachedColliderCount() const {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->Flush();
  return static_cast<int>(attached_.size());
}

std::vector<Collider2D*> Rigidbody2D::GetAttachedColliders() const {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->Flush();
  return attached_;
}

}  // namespace platform
