/*
 * Keeps a Rigidbody2D component and its Box2D body in step, from creation to removal. Settings
 * such as drag, mass and constraints are stored in the component and passed on if a b2Body exists,
 * so a body built later starts from the same values. Calls that need a real body go through
 * EnsureBody, which builds it on demand once OnEnable has registered the component. The
 * PhysicsWorldImpl half builds and destroys bodies, derives mass data from the attached colliders,
 * holds frozen axes with a joint and copies poses between body and transform. syncedVersion_ and
 * the last pose in step_ record what both sides last agreed on.
 */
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

Rigidbody2D::Rigidbody2D() : step_(std::make_unique<BodyStep>()) {}

void Rigidbody2D::setIsKinematic(bool k) {
  setBodyType(k ? RigidbodyType2D::Kinematic : RigidbodyType2D::Dynamic);
}

bool Rigidbody2D::freezeRotation() const {
  return HasConstraint(constraints_, RigidbodyConstraints2D::FreezeRotation);
}

// The b2Body carries this object's address as user data and the attached colliders point back to
// it, so both ties must be cut before the memory goes.
Rigidbody2D::~Rigidbody2D() {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->RemoveBody(this, true);
}

void Rigidbody2D::OnEnable() {
  // A component that already has a world is not registered a second time.
  if (!world_) PhysicsWorldImpl::Of(&PhysicsWorld::Current())->AddBody(this);
}

void Rigidbody2D::OnDisable() {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->RemoveBody(this, true);
}

void Rigidbody2D::OnDestroy() {
  OnDisable();
}

// Const because getters such as worldCenterOfMass may have to build the body. The result is null
// outside a world or when the world refuses to build one, so callers must check it.
b2Body* Rigidbody2D::EnsureBody() const {
  auto* impl = PhysicsWorldImpl::Of(world_);
  return impl ? impl->EnsureBody(const_cast<Rigidbody2D*>(this)) : nullptr;
}

void Rigidbody2D::setBodyType(RigidbodyType2D type) {
  if (bodyType_ == type) return;
  bodyType_ = type;
  if (!body_) return;
  auto* impl = PhysicsWorldImpl::Of(world_);
  // SetType makes Box2D recompute the mass from the fixtures, so ApplyMass has to follow.
  // RebuildFreeze then drops the joint, or makes one if the body has become dynamic.
  body_->SetType(ToB2(type));
  impl->ApplyMass(this);
  impl->RebuildFreeze(this);
}

void Rigidbody2D::setMass(float mass) {
  // Keeps the stored mass finite and positive: setMass(-5) stores 0.0001, and NaN or infinity
  // stores 1.
  mass_ = std::isfinite(mass) ? std::max(mass, 1e-4f) : 1.f;
  if (body_) PhysicsWorldImpl::Of(world_)->ApplyMass(this);
}

float Rigidbody2D::inertia() const {
  // Flush comes first because unitInertia_ depends on the attached colliders. It is a value per
  // kilogram: with no solid collider, a mass of 2 gives 2 * 0.125 = 0.25.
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
    // A sleeping body is left out of the solver, so without this the new scale would have no
    // effect until something else woke it.
    body_->SetAwake(true);
  }
}

void Rigidbody2D::setDrag(float d) {
  // Negative damping would add speed, so it is cut to 0. NaN becomes 0 too, since std::max returns
  // its first argument when the comparison is false.
  drag_ = std::max(0.f, d);
  if (body_) body_->SetLinearDamping(drag_);
}

void Rigidbody2D::setAngularDrag(float d) {
  angularDrag_ = std::max(0.f, d);
  if (body_) body_->SetAngularDamping(angularDrag_);
}

// velocity_ counts only while there is no body: CreateBody copies it in and RemoveBody stores it
// back, so the speed survives disabling and enabling.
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
  // Without a body the transform is the only pose there is, and CreateBody will read it from
  // there.
  if (!b) {
    Vector3 cur = transform()->position();
    transform()->setPosition({p.x, p.y, cur.z});
    return;
  }
  auto* impl = PhysicsWorldImpl::Of(world_);
  b->SetTransform(ToB2(p), b->GetAngle());
  b->SetAwake(true);
  impl->WritePose(this);
  // Records the version that WritePose has just produced, so the transform counts as matching the
  // body and this write does not look like a move made by other code.
  syncedVersion_ = transform()->version();
  // The freeze joint is anchored to the ground at the old position and would drag the body back
  // there.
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
  // The body turns about its origin, which is the point the freeze joint holds, so unlike
  // setPosition this needs no new joint.
  b->SetTransform(b->GetPosition(), degrees * kDeg2Rad);
  b->SetAwake(true);
  PhysicsWorldImpl::Of(world_)->WritePose(this);
  syncedVersion_ = transform()->version();
}

void Rigidbody2D::setConstraints(RigidbodyConstraints2D c) {
  RigidbodyConstraints2D old = constraints_;
  // Bits outside FreezeAll are dropped. Without a body, storing the value is enough, as CreateBody
  // reads constraints_.
  constraints_ = c & RigidbodyConstraints2D::FreezeAll;
  if (!body_ || old == constraints_) return;
  auto* impl = PhysicsWorldImpl::Of(world_);
  bool rotation = freezeRotation();
  // Only the part that changed is redone. Going from FreezeRotation (4) to FreezeAll (7) leaves
  // the rotation bit alone, so just the joint is rebuilt.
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
  // Clearing bit 4 keeps the position bits: 7 becomes 3.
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
  // If no body can be built, for example because the component is disabled, the force is dropped
  // and not kept for later.
  if (!b) return;
  if (mode == ForceMode2D::Impulse)
    b->ApplyLinearImpulseToCenter(ToB2(force), true);
  else
    b->ApplyForceToCenter(ToB2(force), true);
}

void Rigidbody2D::AddRelativeForce(Vector2 relativeForce, ForceMode2D mode) {
  // Only the body's angle is applied, not its position: at 90 degrees a relative force of (1, 0)
  // pushes along world (0, 1).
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

// Just notes the target for the step to use; another call before then replaces it.
void Rigidbody2D::MovePosition(Vector2 p) {
  step_->hasMovePosition = true;
  step_->movePosition = p;
}

void Rigidbody2D::MoveRotation(float degrees) {
  step_->hasMoveRotation = true;
  step_->moveRotation = degrees;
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
// Without a body the pose comes from the transform, so the conversions below work before the body
// is built.
b2Transform PoseOf(const Rigidbody2D* rb, b2Body* body) {
  if (body) return body->GetTransform();
  Vector2 p = rb->position();
  return b2Transform(ToB2(p), b2Rot(rb->rotation() * kDeg2Rad));
}
}  // namespace

Vector2 Rigidbody2D::GetPoint(Vector2 worldPoint) const {
  // b2MulT applies the inverse pose. For a body at (2, 0) turned by 90 degrees, world (2, 1)
  // becomes local (1, 0), and GetRelativePoint takes it back.
  return FromB2(b2MulT(PoseOf(this, body_), ToB2(worldPoint)));
}
Vector2 Rigidbody2D::GetRelativePoint(Vector2 localPoint) const {
  return FromB2(b2Mul(PoseOf(this, body_), ToB2(localPoint)));
}
Vector2 Rigidbody2D::GetVector(Vector2 worldVector) const {
  // Uses the rotation alone, because a direction must not shift with the body's position.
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
  // Pending collider changes are settled first, and the caller gets a copy that later changes to
  // attached_ do not touch.
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->Flush();
  return attached_;
}

// ---- the world's side of a body: creation, mass, freeze joint, pose

void PhysicsWorldImpl::AddBody(Rigidbody2D* rb) {
  Register(bodies, rb);
  // No b2Body yet: CreateBody makes it later from the pose and settings that hold by then.
  rb->pending_ = true;
  bodiesPending = true;
  bodyOrderDirty = true;
}

void PhysicsWorldImpl::CreateBody(Rigidbody2D* rb) {
  rb->pending_ = false;
  if (rb->body_) return;
  Transform* t = rb->transform();
  Vector3 p = t->position();
  b2BodyDef d;
  d.type = ToB2(rb->bodyType_);
  d.position.Set(p.x, p.y);
  d.angle = ZAngleDegrees(t->rotation()) * kDeg2Rad;
  d.linearVelocity = ToB2(rb->velocity_);
  d.angularVelocity = rb->angularVelocity_ * kDeg2Rad;
  d.linearDamping = rb->drag_;
  d.angularDamping = rb->angularDrag_;
  d.gravityScale = rb->gravityScale_;
  d.fixedRotation = rb->freezeRotation();
  d.enabled = rb->simulated_;
  // Leads from a Box2D body back to its component.
  d.userData.pointer = reinterpret_cast<uintptr_t>(rb);
  rb->body_ = world.CreateBody(&d);
  rb->tf_ = t;
  rb->step_->lastX = p.x;
  rb->step_->lastY = p.y;
  rb->step_->lastAngle = d.angle;
  rb->syncedVersion_ = t->version();
  // depth counts parent transforms, with or without bodies: 0 for a root object, 2 for a
  // grandchild. Each body met on the way up learns that it now has one below it.
  int depth = 0;
  for (Transform* a = t->parent(); a; a = a->parent()) {
    ++depth;
    for (Rigidbody2D* above : a->gameObject()->GetComponents<Rigidbody2D>())
      above->step_->hasBodyBelow = true;
  }
  rb->step_->depth = depth;
  // The search finds rb itself as well, so only a count above one means another body.
  rb->step_->hasBodyBelow = rb->gameObject()->GetComponentsInChildren<Rigidbody2D>().size() > 1;
  bodyOrderDirty = true;
  // Forces ApplyMass to recompute the distribution. The colliders are only marked further down, so
  // for now it yields the default centre and inertia.
  rb->shapeMassDirty_ = true;
  ApplyMass(rb);
  RebuildFreeze(rb);
  // Colliders here and below now belong to this body (unless a nearer body claims them).
  for (Collider2D* c : rb->gameObject()->GetComponentsInChildren<Collider2D>())
    if (c->world_ == &owner) MarkCollider(c, false);
}

b2Body* PhysicsWorldImpl::EnsureBody(Rigidbody2D* rb) {
  // Only an active, enabled component registered in this world and not about to be destroyed gets
  // a body; otherwise the result stays null.
  if (!rb->body_ && rb->world_ == &owner && rb->isActiveAndEnabled() && !rb->IsPendingDestroy())
    CreateBody(rb);
  return rb->body_;
}

void PhysicsWorldImpl::RemoveBody(Rigidbody2D* rb, bool unregister) {
  std::vector<ContactEvent> events;
  if (b2Body* b = rb->body_) {
    // Exit events are collected while the contacts still exist, since destroying the body removes
    // them.
    for (Collider2D* c : rb->attached_) TakeExits(c, events);
    std::vector<Collider2D*> attached;
    // The list is emptied before the loop, so rb no longer claims these colliders while they are
    // detached and marked.
    attached.swap(rb->attached_);
    for (Collider2D* c : attached) {
      c->fixtures_.clear();  // they go with the body
      c->body_ = nullptr;
      c->attachedRb_ = nullptr;
      c->built_ = false;
      looseDirty = true;
      if (c->world_ == &owner) MarkCollider(c, true);
    }
    // Read before DestroyBody, so that a body created later resumes at this speed.
    rb->velocity_ = FromB2(b->GetLinearVelocity());
    rb->angularVelocity_ = b->GetAngularVelocity() * kRad2Deg;
    // DestroyBody would free this joint along with the body and leave freezeJoint_ dangling.
    if (rb->freezeJoint_) {
      world.DestroyJoint(rb->freezeJoint_);
      rb->freezeJoint_ = nullptr;
    }
    rb->body_ = nullptr;
    rb->tf_ = nullptr;
    world.DestroyBody(b);  // joints on it say goodbye and wait for a body again
  }
  rb->pending_ = false;
  rb->step_->moveActive = false;
  if (unregister) {
    Unregister(bodies, rb);
    bodyOrderDirty = true;
  }
  // Handlers may run game code, so they are called last, when the body is gone and the lists are
  // consistent.
  Invoke(events);
}

// Splits mass data in two: the colliders give a centre and an inertia per unit of mass, recomputed
// only when shapeMassDirty_ is set, and mass_ scales them. A change of mass alone therefore needs
// no walk over the fixtures.
void PhysicsWorldImpl::ApplyMass(Rigidbody2D* rb) {
  b2Body* b = rb->body_;
  if (!b) return;
  if (rb->shapeMassDirty_) {
    rb->shapeMassDirty_ = false;
    float m = 0, inertia = 0;
    b2Vec2 center(0, 0);
    for (Collider2D* col : rb->attached_) {
      // Triggers add no mass, and below a density of zero or less counts as 1.
      if (col->isTrigger_) continue;
      float density = col->density_ > 0 ? col->density_ : 1.f;
      for (b2Fixture* f : col->fixtures_) {
        b2MassData md;
        f->GetShape()->ComputeMass(&md, density);
        m += md.mass;
        center += md.mass * md.center;
        inertia += md.I;
      }
    }
    if (m > 1e-12f) {
      center *= 1.f / m;
      rb->unitCenter_ = FromB2(center);
      // ComputeMass gives inertia about the body origin, so m * |center|^2 is subtracted to move
      // it to the centre of mass. Two unit boxes at x = 0 and x = 2 have m = 2, centre 1 and a sum
      // of 4.333, which gives (4.333 - 2) / 2 = 1.167. The floor keeps the result positive.
      rb->unitInertia_ = std::max((inertia - m * b2Dot(center, center)) / m, 1e-9f);
    } else {
      rb->unitCenter_ = {};
      // r^2 / 2 for a disk of radius 0.5.
      rb->unitInertia_ = 0.125f;
    }
  }
  // Other body types have no mass in Box2D, but the unit values above are still updated for
  // inertia() and centerOfMass().
  if (b->GetType() != b2_dynamicBody) return;
  b2MassData md;
  md.mass = rb->mass_;
  md.center = ToB2(rb->unitCenter_);
  // SetMassData expects inertia about the body origin, so the offset is added back. With the two
  // boxes above and a mass of 3 this is 3 * (1.167 + 1) = 6.5.
  md.I = rb->mass_ * (rb->unitInertia_ + b2Dot(md.center, md.center));
  b->SetMassData(&md);
}

void PhysicsWorldImpl::RebuildFreeze(Rigidbody2D* rb) {
  if (rb->freezeJoint_) {
    world.DestroyJoint(rb->freezeJoint_);
    rb->freezeJoint_ = nullptr;
  }
  b2Body* b = rb->body_;
  if (!b || b->GetType() != b2_dynamicBody) return;
  bool fx = HasConstraint(rb->constraints_, RigidbodyConstraints2D::FreezePositionX);
  bool fy = HasConstraint(rb->constraints_, RigidbodyConstraints2D::FreezePositionY);
  if (!fx && !fy) return;
  // Alignment leaves the lowest bit of the address free; setting it tells this joint's tag from a
  // plain component pointer.
  uintptr_t tag = reinterpret_cast<uintptr_t>(rb) | 1u;
  b2Vec2 p = b->GetPosition();
  if (fx && fy) {
    b2RevoluteJointDef d;
    d.bodyA = ground;
    d.bodyB = b;
    // A world point used as the ground's local anchor, which relies on the ground body lying
    // unturned at the origin.
    d.localAnchorA = p;
    d.localAnchorB.SetZero();
    d.userData.pointer = tag;
    rb->freezeJoint_ = world.CreateJoint(&d);
  } else {
    b2WheelJointDef d;
    d.bodyA = ground;
    d.bodyB = b;
    d.localAnchorA = p;
    d.localAnchorB.SetZero();
    // A wheel joint blocks motion across its axis, so the axis is the free one: freezing X gives
    // (0, 1) and the body still slides in y.
    d.localAxisA = fx ? b2Vec2(0, 1) : b2Vec2(1, 0);
    d.enableLimit = false;
    d.enableMotor = false;
    // A spring would pull the body back to the anchor along the free axis.
    d.stiffness = 0;
    d.damping = 0;
    d.userData.pointer = tag;
    rb->freezeJoint_ = world.CreateJoint(&d);
  }
}

// Copies the body's pose to the transform; body_ and tf_ must be set. Callers here record the new
// transform version themselves.
void PhysicsWorldImpl::WritePose(Rigidbody2D* rb) {
  b2Body* b = rb->body_;
  const b2Transform& xf = b->GetTransform();
  const b2Vec2& p = xf.p;
  float a = b->GetAngle();
  rb->step_->lastX = p.x;
  rb->step_->lastY = p.y;
  rb->step_->lastAngle = a;
  Transform* t = rb->tf_;
  t->setPosition({p.x, p.y, t->position().z});
  Quaternion q = t->rotation();
  // Without tilt about x or y the rotation can be written directly. A tilted object takes the
  // Euler path, which replaces only z.
  if (std::fabs(q.x) < 1e-6f && std::fabs(q.y) < 1e-6f) {
    // Half-angle quaternion from Box2D's cosine and sine, without another sincos.
    float c = xf.q.c, sn = xf.q.s, w, z;
    if (c >= 0) {
      // At 90 degrees c = 0 and sn = 1, so w = 0.707 and z = 1 / 1.414 = 0.707.
      w = std::sqrt(0.5f * (1.f + c));
      z = sn / (2.f * w);
    } else {  // near half a turn the other half-angle formula keeps its precision
      // At 180 degrees this gives z = 1 and w = 0, where the first formula would divide zero by
      // zero.
      z = std::copysign(std::sqrt(0.5f * (1.f - c)), sn);
      w = sn / (2.f * z);
    }
    t->setRotation({0, 0, z, w});
  } else {
    Vector3 e = q.eulerAngles();
    e.z = a * kRad2Deg;
    t->setRotation(Quaternion::Euler(e));
  }
}

void PhysicsWorldImpl::TeleportFromTransform(Rigidbody2D* rb) {
  b2Body* b = rb->body_;
  Transform* t = rb->tf_;
  // Stored before the early return below, so a change that leaves the pose alone also counts as
  // handled.
  rb->syncedVersion_ = t->version();
  Vector3 scale = t->lossyScale();
  // Fixtures are built for one scale, so colliders on this same object are marked when it differs.
  // Those on child objects are not checked here.
  for (Collider2D* c : rb->attached_)
    if (c->gameObject() == rb->gameObject() && !(c->builtScale_ == scale)) MarkCollider(c, true);
  Vector3 p = t->position();
  // With the body at 370 degrees and the transform at 15, the shortest difference is 5 and the
  // body goes to 375, not back to 15.
  float current = b->GetAngle() * kRad2Deg;
  // Keep the body's angle continuous: a wrapped transform angle must not look like a full turn.
  float angle = (current + Mathf::DeltaAngle(current, ZAngleDegrees(t->rotation()))) * kDeg2Rad;
  const b2Vec2& bp = b->GetPosition();
  // A change of z or scale alone must not wake a sleeping body.
  if (bp.x == p.x && bp.y == p.y && std::fabs(angle - b->GetAngle()) < 1e-6f) return;
  b->SetTransform({p.x, p.y}, angle);
  b->SetAwake(true);
  rb->step_->lastX = p.x;
  rb->step_->lastY = p.y;
  rb->step_->lastAngle = angle;
  if (rb->freezeJoint_) RebuildFreeze(rb);
}

void PhysicsWorldImpl::SetSimulated(Rigidbody2D* rb, bool simulated) {
  b2Body* b = rb->body_;
  if (!b || b->IsEnabled() == simulated) return;
  std::vector<ContactEvent> events;
  if (!simulated)
    for (Collider2D* c : rb->attached_) TakeExits(c, events);
  b->SetEnabled(simulated);
  Invoke(events);
}

}  // namespace platform
