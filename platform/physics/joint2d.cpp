/*
 * Keeps the settings of each joint component and turns them into a Box2D joint once the bodies it
 * needs exist. Enabling a joint registers and queues it; BuildJoint later finds the bodies, calls
 * the type's Build and then Refresh. Setters store their value first and then either adjust the
 * live joint or call Rebuild, which destroys it and queues it again. In the Box2D joint, body A is
 * the connected body or the ground and body B is the joint's own. Queries go through live(), which
 * flushes a pending build first.
 */
#include "platform/physics/joint2d.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/log.h"
#include "platform/physics/physics_internal.h"

namespace platform {

namespace {
// A zero scale cannot be divided out, so the value comes back unchanged: SafeDiv(3, 2) is 1.5,
// SafeDiv(3, 0) is 3.
float SafeDiv(float a, float b) {
  return std::fabs(b) > 1e-9f ? a / b : a;
}
// The solver skips sleeping bodies, so a new setting on a pair at rest would have no effect until
// something else woke them.
void WakeBodies(b2Joint* j) {
  j->GetBodyA()->SetAwake(true);
  j->GetBodyB()->SetAwake(true);
}
constexpr float kMinLength = 0.005f;  // Box2D's linear slop
}  // namespace

// ---- Joint2D

Joint2D::~Joint2D() {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->RemoveJoint(this);
}

// The test keeps a joint that already has a world from being added twice.
void Joint2D::OnEnable() {
  if (!world_) PhysicsWorldImpl::Of(&PhysicsWorld::Current())->AddJoint(this);
}

void Joint2D::OnDisable() {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->RemoveJoint(this);
}

void Joint2D::OnDestroy() {
  OnDisable();
}

Rigidbody2D* Joint2D::attachedRigidbody() const {
  return GetComponent<Rigidbody2D>();
}

void Joint2D::setConnectedBody(Rigidbody2D* body) {
  connected_ = body;
  // Remembers that a body was asked for. Once that body is destroyed the handle gives null, and
  // without this flag BuildJoint would tie the joint to the ground instead.
  connectedSet_ = body != nullptr;
  warned_ = false;
  Rebuild();
}

void Joint2D::setBreakForce(float f) {
  breakForce_ = f;
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->TrackBreakable(this);
}

void Joint2D::setBreakTorque(float t) {
  breakTorque_ = t;
  if (auto* impl = PhysicsWorldImpl::Of(world_)) impl->TrackBreakable(this);
}

void Joint2D::setEnableCollision(bool e) {
  if (enableCollision_ == e) return;
  enableCollision_ = e;
  Rebuild();
}

// For settings that Box2D fixes when a joint is created, such as anchors. Nothing is built here,
// so several changes in a row cost one build; a joint without a world just keeps its new values.
void Joint2D::Rebuild() {
  if (auto* impl = PhysicsWorldImpl::Of(world_)) {
    impl->DestroyJoint(this);
    impl->MarkJoint(this);
  }
}

// May build all pending joints, not just this one. The result is still null when this joint could
// not be built.
b2Joint* Joint2D::live() const {
  if (auto* impl = PhysicsWorldImpl::Of(world_); impl && pending_) impl->Flush();
  return joint_;
}

// Box2D keeps the impulse of the last step; multiplying by the inverse step time makes it a force.
// An impulse of 0.1 over a step of 0.02 is a force of 5.
Vector2 Joint2D::reactionForce() const {
  b2Joint* j = live();
  if (!j) return {};
  return FromB2(j->GetReactionForce(1.f / PhysicsWorldImpl::Of(world_)->lastDt));
}

float Joint2D::reactionTorque() const {
  b2Joint* j = live();
  if (!j) return 0;
  return j->GetReactionTorque(1.f / PhysicsWorldImpl::Of(world_)->lastDt);
}

bool Joint2D::isSimulating() const {
  return live() != nullptr;
}

// ---- AnchoredJoint2D

void AnchoredJoint2D::setAnchor(Vector2 a) {
  anchor_ = a;
  Rebuild();
}

Vector2 AnchoredJoint2D::connectedAnchor() const {
  if (autoConfigure_) live();
  return connectedAnchor_;
}

void AnchoredJoint2D::setConnectedAnchor(Vector2 a) {
  connectedAnchor_ = a;
  Rebuild();
}

void AnchoredJoint2D::setAutoConfigureConnectedAnchor(bool a) {
  autoConfigure_ = a;
}

// The own body is B, so its anchor is GetAnchorB. Without a live joint the point is worked out
// from the scaled anchor, or returned as stored when there is no Rigidbody2D.
Vector2 AnchoredJoint2D::WorldAnchor() const {
  if (b2Joint* j = live()) return FromB2(j->GetAnchorB());
  Rigidbody2D* rb = attachedRigidbody();
  if (!rb) return anchor_;
  Vector3 s = rb->transform()->lossyScale();
  return rb->GetRelativePoint({anchor_.x * s.x, anchor_.y * s.y});
}

Vector2 AnchoredJoint2D::WorldConnectedAnchor() const {
  if (b2Joint* j = live()) return FromB2(j->GetAnchorA());
  Rigidbody2D* rb = connectedBody();
  if (!rb) return connectedAnchor_;
  Vector3 s = rb->transform()->lossyScale();
  return rb->GetRelativePoint({connectedAnchor_.x * s.x, connectedAnchor_.y * s.y});
}

// Anchors are stored before scale, while Box2D bodies have none, so scale is multiplied in: anchor
// (1, 0) at scale 2 becomes (2, 0). With auto-configuration the connected anchor is put where the
// own anchor now lies, and connectedAnchor_ is overwritten with the scale divided out again.
void AnchoredJoint2D::ResolveAnchors(JointBuildContext& ctx, b2Vec2& localA, b2Vec2& localB) {
  Vector3 s = ctx.ownRb->transform()->lossyScale();
  localB.Set(anchor_.x * s.x, anchor_.y * s.y);
  b2Vec2 worldB = ctx.own->GetWorldPoint(localB);
  if (ctx.connectedRb) {
    Vector3 cs = ctx.connectedRb->transform()->lossyScale();
    if (autoConfigure_) {
      localA = ctx.other->GetLocalPoint(worldB);
      connectedAnchor_ = {SafeDiv(localA.x, cs.x), SafeDiv(localA.y, cs.y)};
    } else {
      localA.Set(connectedAnchor_.x * cs.x, connectedAnchor_.y * cs.y);
    }
  } else {
    // The ground body sits at the origin, so its local points are world points.
    if (autoConfigure_) connectedAnchor_ = FromB2(worldB);
    localA = ToB2(connectedAnchor_);
  }
}

// ---- HingeJoint2D

namespace {
b2RevoluteJoint* Revolute(b2Joint* j) {
  return static_cast<b2RevoluteJoint*>(j);
}
// Accepts the limits in either order, since Box2D needs lower <= upper: min 30 and max -10 give
// about -0.175 and 0.524 radians.
void LimitsInRadians(JointAngleLimits2D l, float& lower, float& upper) {
  lower = std::min(l.min, l.max) * kDeg2Rad;
  upper = std::max(l.min, l.max) * kDeg2Rad;
}
}  // namespace

b2Joint* HingeJoint2D::Build(JointBuildContext& ctx) {
  b2RevoluteJointDef d;
  d.bodyA = ctx.other;
  d.bodyB = ctx.own;
  ResolveAnchors(ctx, d.localAnchorA, d.localAnchorB);
  // The relative angle at build time becomes zero, so jointAngle and the limits count from the
  // pose in which the joint was built, and a rebuild starts again from 0.
  d.referenceAngle = ctx.own->GetAngle() - ctx.other->GetAngle();
  d.enableLimit = useLimits_;
  LimitsInRadians(limits_, d.lowerAngle, d.upperAngle);
  d.enableMotor = useMotor_;
  d.motorSpeed = motor_.motorSpeed * kDeg2Rad;
  d.maxMotorTorque = std::max(0.f, motor_.maxMotorTorque);
  d.collideConnected = enableCollision();
  return ctx.impl.world.CreateJoint(&d);
}

void HingeJoint2D::setUseLimits(bool u) {
  useLimits_ = u;
  if (joint_) Revolute(joint_)->EnableLimit(u);
}

void HingeJoint2D::setLimits(JointAngleLimits2D l) {
  limits_ = l;
  if (!joint_) return;
  float lower, upper;
  LimitsInRadians(l, lower, upper);
  Revolute(joint_)->SetLimits(lower, upper);
  WakeBodies(joint_);
}

void HingeJoint2D::setUseMotor(bool u) {
  useMotor_ = u;
  if (joint_) Revolute(joint_)->EnableMotor(u);
}

void HingeJoint2D::setMotor(JointMotor2D m) {
  motor_ = m;
  // Without a live joint the stored motor is enough, as Build reads it. The torque is kept from
  // going negative here as it is there.
  if (!joint_) return;
  Revolute(joint_)->SetMotorSpeed(m.motorSpeed * kDeg2Rad);
  Revolute(joint_)->SetMaxMotorTorque(std::max(0.f, m.maxMotorTorque));
  WakeBodies(joint_);
}

float HingeJoint2D::jointAngle() const {
  b2Joint* j = live();
  return j ? Revolute(j)->GetJointAngle() * kRad2Deg : 0.f;
}

float HingeJoint2D::jointSpeed() const {
  b2Joint* j = live();
  return j ? Revolute(j)->GetJointSpeed() * kRad2Deg : 0.f;
}

float HingeJoint2D::referenceAngle() const {
  b2Joint* j = live();
  return j ? Revolute(j)->GetReferenceAngle() * kRad2Deg : 0.f;
}

// ---- DistanceJoint2D

namespace {
b2DistanceJoint* Distance(b2Joint* j) {
  return static_cast<b2DistanceJoint*>(j);
}

float CurrentDistance(JointBuildContext& ctx, const b2Vec2& localA, const b2Vec2& localB) {
  return (ctx.other->GetWorldPoint(localA) - ctx.own->GetWorldPoint(localB)).Length();
}

// Moves a live distance joint to length L; the order keeps Box2D's min <= max clamping happy.
void SetLengths(b2DistanceJoint* j, float length, bool maxOnly) {
  // Going from 2 to 3, a minimum of 3 set first would be clamped to the old maximum of 2. Going
  // from 3 to 2, a maximum of 2 set first would be held up by the old minimum of 3.
  if (length >= j->GetMaxLength()) {
    j->SetMaxLength(length);
    if (!maxOnly) j->SetMinLength(length);
  } else {
    if (!maxOnly) j->SetMinLength(length);
    j->SetMaxLength(length);
  }
  j->SetLength(length);
}
}  // namespace

b2Joint* DistanceJoint2D::Build(JointBuildContext& ctx) {
  b2DistanceJointDef d;
  d.bodyA = ctx.other;
  d.bodyB = ctx.own;
  ResolveAnchors(ctx, d.localAnchorA, d.localAnchorB);
  // Measured after ResolveAnchors, which sets both local anchors. An auto-configured distance is
  // taken anew at each build.
  if (autoConfigureDistance_) distance_ = CurrentDistance(ctx, d.localAnchorA, d.localAnchorB);
  float length = std::max(distance_, kMinLength);
  d.length = length;
  d.maxLength = length;
  // Equal minimum and maximum make a rigid rod; a minimum of 0 makes a rope that only stops the
  // bodies from moving further apart.
  d.minLength = maxDistanceOnly_ ? 0.f : length;
  d.stiffness = 0;
  d.damping = 0;
  d.collideConnected = enableCollision();
  return ctx.impl.world.CreateJoint(&d);
}

void DistanceJoint2D::setDistance(float d) {
  distance_ = std::max(d, kMinLength);
  // An explicit distance turns measuring off, or the next build would overwrite it.
  autoConfigureDistance_ = false;
  if (!joint_) return;
  SetLengths(Distance(joint_), distance_, maxDistanceOnly_);
  WakeBodies(joint_);
}

void DistanceJoint2D::setAutoConfigureDistance(bool a) {
  autoConfigureDistance_ = a;
}

void DistanceJoint2D::setMaxDistanceOnly(bool m) {
  maxDistanceOnly_ = m;
  if (!joint_) return;
  // Only the minimum changes, as the maximum already stands at the distance in both modes.
  Distance(joint_)->SetMinLength(m ? 0.f : distance_);
  WakeBodies(joint_);
}

// ---- SpringJoint2D

b2Joint* SpringJoint2D::Build(JointBuildContext& ctx) {
  b2DistanceJointDef d;
  d.bodyA = ctx.other;
  d.bodyB = ctx.own;
  ResolveAnchors(ctx, d.localAnchorA, d.localAnchorB);
  if (autoConfigureDistance_) distance_ = CurrentDistance(ctx, d.localAnchorA, d.localAnchorB);
  float length = std::max(distance_, kMinLength);
  d.length = length;
  // A frequency of 0 means a rigid rod. Otherwise the length limits are opened wide so that the
  // spring alone acts; its stiffness is set by Refresh once the joint exists.
  bool rigid = frequency_ <= 0;
  d.minLength = rigid ? length : 0.f;
  d.maxLength = rigid ? length : 1e5f;
  d.collideConnected = enableCollision();
  return ctx.impl.world.CreateJoint(&d);
}

// Stiffness and damping depend on the bodies' masses, so they must be worked out again when a mass
// changes. For a mass of 1 against the ground at 1 Hz with damping ratio 1, k is about 39.5 and c
// about 12.6.
void SpringJoint2D::Refresh() {
  if (!joint_ || frequency_ <= 0) return;
  float k = 0, c = 0;
  b2LinearStiffness(k, c, frequency_, std::max(0.f, dampingRatio_), joint_->GetBodyA(),
                    joint_->GetBodyB());
  Distance(joint_)->SetStiffness(k);
  Distance(joint_)->SetDamping(c);
}

void SpringJoint2D::setDistance(float d) {
  distance_ = std::max(d, kMinLength);
  autoConfigureDistance_ = false;
  if (!joint_) return;
  Distance(joint_)->SetLength(distance_);
  // A rigid joint is held by its limits, so these must move along with the length; a spring's stay
  // open.
  if (frequency_ <= 0) SetLengths(Distance(joint_), distance_, false);
  WakeBodies(joint_);
}

void SpringJoint2D::setAutoConfigureDistance(bool a) {
  autoConfigureDistance_ = a;
}

void SpringJoint2D::setFrequency(float hz) {
  bool wasRigid = frequency_ <= 0;
  frequency_ = std::max(0.f, hz);
  // Crossing zero switches between rod and spring, whose length limits are chosen in Build. A
  // change from 2 to 3 Hz only needs Refresh.
  if (wasRigid != (frequency_ <= 0)) {
    Rebuild();
    return;
  }
  Refresh();
}

void SpringJoint2D::setDampingRatio(float r) {
  dampingRatio_ = std::max(0.f, r);
  Refresh();
}

// ---- TargetJoint2D

namespace {
b2MouseJoint* Mouse(b2Joint* j) {
  return static_cast<b2MouseJoint*>(j);
}
}  // namespace

b2Joint* TargetJoint2D::Build(JointBuildContext& ctx) {
  Vector3 s = ctx.ownRb->transform()->lossyScale();
  b2Vec2 anchorWorld = ctx.own->GetWorldPoint(b2Vec2(anchor_.x * s.x, anchor_.y * s.y));
  // A target given through setTarget survives a rebuild; otherwise the anchor's present position
  // is used, so the body is not pulled away at the start.
  if (autoConfigureTarget_ && !targetSet_) target_ = FromB2(anchorWorld);
  b2MouseJointDef d;
  d.bodyA = ctx.impl.ground;
  d.bodyB = ctx.own;
  d.target = anchorWorld;  // fixes the anchor on the body; the target is set below
  d.maxForce = std::max(0.f, maxForce_);
  d.collideConnected = enableCollision();
  b2Joint* j = ctx.impl.world.CreateJoint(&d);
  Mouse(j)->SetTarget(ToB2(target_));
  return j;
}

void TargetJoint2D::Refresh() {
  if (!joint_) return;
  float k = 0, c = 0;
  // A frequency of 0 is raised to 0.001 Hz, which leaves a very weak pull instead of zero
  // stiffness.
  b2LinearStiffness(k, c, std::max(frequency_, 1e-3f), std::max(0.f, dampingRatio_),
                    joint_->GetBodyA(), joint_->GetBodyB());
  Mouse(joint_)->SetStiffness(k);
  Mouse(joint_)->SetDamping(c);
}

void TargetJoint2D::setAnchor(Vector2 a) {
  anchor_ = a;
  Rebuild();
}

void TargetJoint2D::setTarget(Vector2 t) {
  target_ = t;
  targetSet_ = true;
  // Box2D wakes the body itself when the target changes, so WakeBodies is not needed.
  if (joint_) Mouse(joint_)->SetTarget(ToB2(t));
}

void TargetJoint2D::setMaxForce(float f) {
  maxForce_ = std::max(0.f, f);
  if (joint_) Mouse(joint_)->SetMaxForce(maxForce_);
}

void TargetJoint2D::setFrequency(float hz) {
  frequency_ = std::max(0.f, hz);
  Refresh();
}

void TargetJoint2D::setDampingRatio(float r) {
  dampingRatio_ = std::max(0.f, r);
  Refresh();
}

// ---- the world's side of a joint: built once both bodies exist

void PhysicsWorldImpl::AddJoint(Joint2D* j) {
  Register(joints, j);
  MarkJoint(j);
  if (j->refreshes_) refreshers.emplace_back(j);
  TrackBreakable(j);
}

// Joints with both limits infinite can never break and are kept off the list. The search prevents
// a second entry when a limit is set again.
void PhysicsWorldImpl::TrackBreakable(Joint2D* j) {
  if (std::isinf(j->breakForce_) && std::isinf(j->breakTorque_)) return;
  for (auto& h : breakables)
    if (h.Get() == j) return;
  breakables.emplace_back(j);
}

// The flag keeps a joint from being queued twice before it is built.
void PhysicsWorldImpl::MarkJoint(Joint2D* j) {
  if (!j->pending_) {
    j->pending_ = true;
    pendingJoints.emplace_back(j);
  }
}

void PhysicsWorldImpl::DestroyJoint(Joint2D* j) {
  if (j->joint_) {
    world.DestroyJoint(j->joint_);
    // Box2D does not call SayGoodbye for a joint destroyed explicitly, so the pointer must be
    // cleared here.
    j->joint_ = nullptr;
  }
}

// A handle may stay behind in pendingJoints; BuildJoint's first checks deal with such an entry.
void PhysicsWorldImpl::RemoveJoint(Joint2D* j) {
  DestroyJoint(j);
  j->pending_ = false;
  Unregister(joints, j);
}

// Returns true when the joint is built or there is nothing to build, and false when its
// Rigidbody2D or a Box2D body is still lacking. warned_ limits the warnings to one until
// setConnectedBody resets it.
bool PhysicsWorldImpl::BuildJoint(Joint2D* j) {
  if (j->world_ != &owner || j->IsPendingDestroy() || !j->isActiveAndEnabled()) return true;
  if (j->joint_) return true;
  Rigidbody2D* own = j->GetComponent<Rigidbody2D>();
  if (!own) {
    if (!j->warned_)
      Debug::LogWarning("Joint2D on " + j->gameObject()->name() +
                        " needs a Rigidbody2D on its object");
    j->warned_ = true;
    return false;
  }
  b2Body* ownBody = EnsureBody(own);
  if (!ownBody) return false;
  Rigidbody2D* connected = nullptr;
  b2Body* other = ground;
  if (j->connectedSet_) {
    connected = j->connected_.Get();
    if (!connected) return true;  // the connected body was destroyed: the joint stays out
    if (connected == own) {
      if (!j->warned_)
        Debug::LogWarning("Joint2D on " + j->gameObject()->name() +
                          " is connected to its own body");
      j->warned_ = true;
      return true;
    }
    other = EnsureBody(connected);
    if (!other) return false;
    // A transform changed since the last sync is copied to its body first; otherwise anchors,
    // distance and reference angle would be measured from the old pose.
    if (connected->transform()->version() != connected->syncedVersion_)
      TeleportFromTransform(connected);
  }
  if (own->transform()->version() != own->syncedVersion_) TeleportFromTransform(own);
  JointBuildContext ctx{*this, ownBody, other, own, connected};
  j->joint_ = j->Build(ctx);
  if (j->joint_) {
    // Lets SayGoodbye find this component from the Box2D joint. Refresh must come after joint_ is
    // set, because it works on that pointer.
    j->joint_->GetUserData().pointer = reinterpret_cast<uintptr_t>(j);
    j->Refresh();
  }
  return true;
}

}  // namespace platform
