// The world: its settings, the collision matrix, the step and the queries. Bodies, colliders and
// joints join it and leave it in their own files (rigidbody2d.cpp, collider2d.cpp, joint2d.cpp).
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/physics/physics2d.h"
#include "platform/physics/physics_internal.h"
#include "platform/physics/pick.h"

namespace platform {

// Angle of q about the z axis, in degrees. With x and y near zero the rotation is purely about z,
// so it comes straight from z and w: z = w = 0.7071 gives 2 * 45 = 90, and z = -0.7071 with the
// same w gives -90. A tilted rotation falls back to the Euler decomposition.
float ZAngleDegrees(const Quaternion& q) {
  if (std::fabs(q.x) < 1e-6f && std::fabs(q.y) < 1e-6f)
    return 2.f * std::atan2(q.z, q.w) * kRad2Deg;
  return q.eulerAngles().z;
}

struct PhysicsWorldFactory {
  static std::unique_ptr<PhysicsWorld> Make(Engine& e) {
    return std::unique_ptr<PhysicsWorld>(new PhysicsWorld(e));
  }
};

namespace {

// Owns the world inside the engine's object tree, so the world goes when the engine does.
class PhysicsWorldHost final : public Component {
 public:
  std::unique_ptr<PhysicsWorld> world;
  void OnDestroy() override { world.reset(); }
};

// Ties an engine to the component that holds its world. The handle does not own the host, so an
// entry can outlast it and has to be checked before use.
struct HostEntry {
  Engine* engine;
  Handle<PhysicsWorldHost> host;
};

std::vector<HostEntry>& Hosts() {
  static std::vector<HostEntry> hosts;
  return hosts;
}

}  // namespace

// ---- PhysicsWorld

PhysicsWorld* PhysicsWorld::CurrentIfExists() {
  // Looks up the current engine's world without creating one, so callers must accept null.
  // Teardown and read-only paths can use it without bringing a new world into being.
  Engine* e = Engine::CurrentOrNull();
  if (!e) return nullptr;
  auto& hosts = Hosts();
  // Entries of destroyed hosts go first, so every handle dereferenced below is alive. The world is
  // still tested on its own, because OnDestroy resets it while the host object may yet exist.
  std::erase_if(hosts, [](const HostEntry& h) { return !h.host.IsAlive(); });
  for (auto& h : hosts)
    if (h.engine == e && h.host->world) return h.host->world.get();
  return nullptr;
}

// Returns the current engine's world, building it on first use. The host object is kept across
// scene loads, since bodies, colliders and joints hold pointers into this world.
PhysicsWorld& PhysicsWorld::Current() {
  if (PhysicsWorld* w = CurrentIfExists()) return *w;
  Engine& e = Engine::Current();
  GameObject* go = GameObject::Create("PhysicsWorld");
  DontDestroyOnLoad(go);
  auto* host = go->AddComponent<PhysicsWorldHost>();
  host->world = PhysicsWorldFactory::Make(e);
  Hosts().push_back({&e, Handle<PhysicsWorldHost>(host)});
  return *host->world;
}

PhysicsWorld::PhysicsWorld(Engine& engine)
    : engine_(&engine), impl_(std::make_unique<PhysicsWorldImpl>(*this)) {
  // Both registrations must be undone in the destructor: this callback captures the raw world
  // pointer and would otherwise run on a dead object.
  systemId_ = engine.AddSystem(EnginePhase::Physics, [this] { Step(Time::fixedDeltaTime()); });
  pressSystemId_ = engine.AddSystem(
      EnginePhase::FrameStart, [] { PointerPress::Dispatch(); }, PointerPress::kOrder);
}

PhysicsWorld::~PhysicsWorld() {
  // The callbacks are removed before anything is torn down. DetachAll then clears the components'
  // pointers while the Box2D world still exists; the implementation's own destructor calls it
  // again on lists that are already empty.
  engine_->RemoveSystem(systemId_);
  engine_->RemoveSystem(pressSystemId_);
  impl_->DetachAll();
}

Vector2 PhysicsWorld::gravity() const {
  return FromB2(impl_->world.GetGravity());
}
void PhysicsWorld::setGravity(Vector2 g) {
  impl_->world.SetGravity(ToB2(g));
  // Box2D does not integrate sleeping bodies, so without waking them a resting body would ignore
  // the new gravity until something touched it.
  for (b2Body* b = impl_->world.GetBodyList(); b; b = b->GetNext()) b->SetAwake(true);
}
int PhysicsWorld::velocityIterations() const {
  return impl_->velocityIterations;
}
void PhysicsWorld::setVelocityIterations(int n) {
  impl_->velocityIterations = std::max(1, n);
}
int PhysicsWorld::positionIterations() const {
  return impl_->positionIterations;
}
void PhysicsWorld::setPositionIterations(int n) {
  impl_->positionIterations = std::max(1, n);
}
int PhysicsWorld::substeps() const {
  return impl_->substeps;
}
void PhysicsWorld::setSubsteps(int n) {
  // Each substep is a full Box2D solve, so the cost of a fixed step grows with this number; values
  // outside 1 to 16 are pulled to the nearer end.
  impl_->substeps = std::clamp(n, 1, 16);
}
bool PhysicsWorld::queriesHitTriggers() const {
  return impl_->queriesHitTriggers;
}
void PhysicsWorld::setQueriesHitTriggers(bool q) {
  impl_->queriesHitTriggers = q;
}
void PhysicsWorld::Step(float dt) {
  impl_->Step(dt);
}
void PhysicsWorld::Flush() {
  impl_->Flush();
}
int PhysicsWorld::stepCount() const {
  return impl_->stepCount;
}
int PhysicsWorld::bodyCount() const {
  // Counts every Box2D body, including the ground body made by the constructor, so a world without
  // any Rigidbody2D already reports 1.
  return impl_->world.GetBodyCount();
}
int PhysicsWorld::jointCount() const {
  return impl_->world.GetJointCount();
}
int PhysicsWorld::contactPairCount() const {
  return static_cast<int>(impl_->pairs.size());
}

void PhysicsWorld::IgnoreLayerCollision(int a, int b, bool ignore) {
  if (a < 0 || a >= LayerMask::kMaxLayers || b < 0 || b >= LayerMask::kMaxLayers) {
    Debug::LogError("IgnoreLayerCollision: layer out of range (" + std::to_string(a) + ", " +
                    std::to_string(b) + ")");
    return;
  }
  // The matrix is kept symmetric by writing both rows. Ignoring layers 3 and 5 clears bit 5 of row
  // 3 and bit 3 of row 5; with a == b the two writes touch the same bit.
  auto& m = impl_->collideMask;
  if (ignore) {
    m[a] &= ~(1u << b);
    m[b] &= ~(1u << a);
  } else {
    m[a] |= 1u << b;
    m[b] |= 1u << a;
  }
  // Contacts may already exist under the old matrix, so all registered colliders are filtered
  // again instead of waiting for new contacts.
  for (Collider2D* c : impl_->colliders) impl_->Refilter(c);
}

bool PhysicsWorld::GetIgnoreLayerCollision(int a, int b) const {
  if (a < 0 || a >= LayerMask::kMaxLayers || b < 0 || b >= LayerMask::kMaxLayers) return false;
  // Reading one row is enough because IgnoreLayerCollision writes both. An out-of-range layer
  // reports false, without the error that the setter logs.
  return (impl_->collideMask[a] & (1u << b)) == 0;
}

uint32_t PhysicsWorld::GetLayerCollisionMask(int layer) const {
  return impl_->collideMask[ClampLayer(layer)];
}

void PhysicsWorld::IgnoreCollision(const Collider2D* a, const Collider2D* b, bool ignore) {
  // A null, or a collider paired with itself, is silently dropped. Repeating a call changes
  // nothing in the set, though both colliders are filtered again.
  if (!a || !b || a == b) return;
  PairKey k = KeyOf(a, b);
  if (ignore)
    impl_->ignoredPairs.insert(k);
  else
    impl_->ignoredPairs.erase(k);
  impl_->Refilter(const_cast<Collider2D*>(a));
  impl_->Refilter(const_cast<Collider2D*>(b));
}

bool PhysicsWorld::GetIgnoreCollision(const Collider2D* a, const Collider2D* b) const {
  if (!a || !b) return false;
  return impl_->ignoredPairs.count(KeyOf(a, b)) > 0;
}

// ---- queries

namespace {

// Common filter of the overlap and ray queries; out is written only when the result is true. The
// layer is read from the game object and not from the collider's cached layer_, so a layer change
// counts in queries even before the next step refilters the fixtures.
bool QueryAccepts(const PhysicsWorldImpl& w, const b2Fixture* f, int layerMask, Collider2D*& out) {
  Collider2D* c = PhysicsWorldImpl::ColliderOf(f);
  if (!c || !c->gameObject()) return false;
  if (!w.queriesHitTriggers && f->IsSensor()) return false;
  if ((layerMask & (1 << ClampLayer(c->gameObject()->layer()))) == 0) return false;
  out = c;
  return true;
}

// Collects the colliders whose fixtures really touch the query, since Box2D's AABB query only
// reports candidates by bounding box. Returning true from ReportFixture asks for the next
// candidate and false ends the query.
struct OverlapQuery final : b2QueryCallback {
  const PhysicsWorldImpl& w;
  int mask;
  const b2Shape* shape = nullptr;  // null: point test
  b2Transform shapeXf;
  b2Vec2 point;
  bool firstOnly;
  std::vector<Collider2D*> found;
  OverlapQuery(const PhysicsWorldImpl& world, int m, bool first)
      : w(world), mask(m), firstOnly(first) {
    shapeXf.SetIdentity();
  }
  bool ReportFixture(b2Fixture* f) override {
    Collider2D* c = nullptr;
    if (!QueryAccepts(w, f, mask, c)) return true;
    // A collider can own several fixtures, and a chain fixture can be reported once per child, so
    // one already found is neither tested nor listed again.
    if (std::find(found.begin(), found.end(), c) != found.end()) return true;
    bool hit = false;
    if (!shape) {
      hit = f->TestPoint(point);
    } else {
      // A chain shape is made of child edges that have to be tested one by one; simple shapes have
      // a single child. The query shape is already in world coordinates, hence its identity
      // transform.
      for (int32 i = 0; i < f->GetShape()->GetChildCount() && !hit; ++i)
        hit = b2TestOverlap(shape, 0, f->GetShape(), i, shapeXf, f->GetBody()->GetTransform());
    }
    if (!hit) return true;
    found.push_back(c);
    return !firstOnly;
  }
};

struct RayQuery final : b2RayCastCallback {
  const PhysicsWorldImpl& w;
  int mask;
  bool all;
  float length;
  std::vector<RaycastHit2D> hits;
  RayQuery(const PhysicsWorldImpl& world, int m, bool a, float len)
      : w(world), mask(m), all(a), length(len) {}
  // The return value steers Box2D's cast: -1 skips this fixture, the hit fraction shortens the ray
  // to this point, and 1 carries on at full length.
  float ReportFixture(b2Fixture* f, const b2Vec2& p, const b2Vec2& n, float fraction) override {
    Collider2D* c = nullptr;
    if (!QueryAccepts(w, f, mask, c)) return -1.f;
    RaycastHit2D h;
    h.collider = c;
    h.rigidbody = c->attachedRigidbody();
    h.transform = c->transform();
    h.point = FromB2(p);
    h.normal = FromB2(n);
    h.fraction = fraction;
    // The fraction is relative to the whole cast: 0.25 on a ray of length 20 is a distance of 5.
    h.distance = fraction * length;
    if (!all) {
      // Fixtures arrive in no useful order. Since the ray is cut at each accepted hit, a later
      // report can only be nearer, so overwriting the single entry leaves the nearest hit.
      hits.assign(1, h);
      return fraction;
    }
    // In the all-hits mode each collider appears once, with the nearest of its fixtures' hits.
    auto it = std::find_if(hits.begin(), hits.end(), [&](auto& x) { return x.collider == c; });
    if (it == hits.end())
      hits.push_back(h);
    else if (fraction < it->fraction)
      *it = h;
    return 1.f;
  }
};

// Runs one overlap query; a null shape means a point test, and point is unused otherwise. Flush
// comes first so that colliders enabled since the last step are found, which means that even the
// const queries may build bodies and fixtures.
std::vector<Collider2D*> Overlap(PhysicsWorldImpl& w, const b2Shape* shape, b2Vec2 point, int mask,
                                 bool firstOnly) {
  w.Flush();
  OverlapQuery q(w, mask, firstOnly);
  b2AABB box;
  if (shape) {
    q.shape = shape;
    shape->ComputeAABB(&box, q.shapeXf, 0);
  } else {
    q.point = point;
    // The small box only serves to gather candidates from the broad phase; TestPoint then decides
    // with the exact point.
    box.lowerBound = point - b2Vec2(1e-4f, 1e-4f);
    box.upperBound = point + b2Vec2(1e-4f, 1e-4f);
  }
  w.world.QueryAABB(&q, box);
  return std::move(q.found);
}

// Casts a ray and returns its hits sorted from nearest to farthest, after flushing pending objects
// as Overlap does. With all false there is at most one hit.
std::vector<RaycastHit2D> CastRay(PhysicsWorldImpl& w, Vector2 origin, Vector2 direction,
                                  float distance, int mask, bool all) {
  w.Flush();
  Vector2 d = direction.normalized();
  // A zero direction has no ray to cast, and the negated comparison also turns away a NaN distance
  // along with zero and negative ones.
  if (d.sqrMagnitude() == 0 || !(distance > 0)) return {};
  // Box2D needs a finite end point, so an infinite distance becomes 100000 units, which is also
  // the length that hit distances are scaled by.
  float len = std::isfinite(distance) ? distance : 1e5f;
  RayQuery q(w, mask, all, len);
  w.world.RayCast(&q, ToB2(origin), ToB2(origin + d * len));
  std::sort(q.hits.begin(), q.hits.end(),
            [](const RaycastHit2D& a, const RaycastHit2D& b) { return a.fraction < b.fraction; });
  return std::move(q.hits);
}

}  // namespace

// Stops at the first match in broad-phase order, so with several colliders at the point the choice
// between them is not defined by distance or depth.
Collider2D* PhysicsWorld::OverlapPoint(Vector2 p, int layerMask) const {
  auto r = Overlap(*impl_, nullptr, ToB2(p), layerMask, true);
  return r.empty() ? nullptr : r.front();
}
std::vector<Collider2D*> PhysicsWorld::OverlapPointAll(Vector2 p, int layerMask) const {
  return Overlap(*impl_, nullptr, ToB2(p), layerMask, false);
}
Collider2D* PhysicsWorld::OverlapCircle(Vector2 c, float radius, int layerMask) const {
  b2CircleShape s;
  s.m_p = ToB2(c);
  // The radius has a floor of 0.0001, so a zero or negative one behaves almost like a point test.
  s.m_radius = std::max(radius, 1e-4f);
  auto r = Overlap(*impl_, &s, {}, layerMask, true);
  return r.empty() ? nullptr : r.front();
}
std::vector<Collider2D*> PhysicsWorld::OverlapCircleAll(Vector2 c, float radius,
                                                        int layerMask) const {
  b2CircleShape s;
  s.m_p = ToB2(c);
  s.m_radius = std::max(radius, 1e-4f);
  return Overlap(*impl_, &s, {}, layerMask, false);
}
RaycastHit2D PhysicsWorld::Raycast(Vector2 o, Vector2 d, float distance, int layerMask) const {
  auto r = CastRay(*impl_, o, d, distance, layerMask, false);
  // A miss is a default-constructed hit, so callers tell it apart by its collider and not by its
  // distance.
  return r.empty() ? RaycastHit2D{} : r.front();
}
std::vector<RaycastHit2D> PhysicsWorld::RaycastAll(Vector2 o, Vector2 d, float distance,
                                                   int layerMask) const {
  return CastRay(*impl_, o, d, distance, layerMask, true);
}

// ---- Physics2D

Vector2 Physics2D::gravity() {
  // These static calls forward to the current engine's world, and Current() creates it when
  // needed, so merely reading a setting can bring the world into being.
  return PhysicsWorld::Current().gravity();
}
void Physics2D::setGravity(Vector2 g) {
  PhysicsWorld::Current().setGravity(g);
}
int Physics2D::velocityIterations() {
  return PhysicsWorld::Current().velocityIterations();
}
void Physics2D::setVelocityIterations(int n) {
  PhysicsWorld::Current().setVelocityIterations(n);
}
int Physics2D::positionIterations() {
  return PhysicsWorld::Current().positionIterations();
}
void Physics2D::setPositionIterations(int n) {
  PhysicsWorld::Current().setPositionIterations(n);
}
int Physics2D::substeps() {
  return PhysicsWorld::Current().substeps();
}
void Physics2D::setSubsteps(int n) {
  PhysicsWorld::Current().setSubsteps(n);
}
bool Physics2D::queriesHitTriggers() {
  return PhysicsWorld::Current().queriesHitTriggers();
}
void Physics2D::setQueriesHitTriggers(bool q) {
  PhysicsWorld::Current().setQueriesHitTriggers(q);
}
void Physics2D::IgnoreLayerCollision(int a, int b, bool ignore) {
  PhysicsWorld::Current().IgnoreLayerCollision(a, b, ignore);
}
bool Physics2D::GetIgnoreLayerCollision(int a, int b) {
  return PhysicsWorld::Current().GetIgnoreLayerCollision(a, b);
}
uint32_t Physics2D::GetLayerCollisionMask(int layer) {
  return PhysicsWorld::Current().GetLayerCollisionMask(layer);
}
void Physics2D::IgnoreCollision(const Collider2D* a, const Collider2D* b, bool ignore) {
  PhysicsWorld::Current().IgnoreCollision(a, b, ignore);
}
bool Physics2D::GetIgnoreCollision(const Collider2D* a, const Collider2D* b) {
  return PhysicsWorld::Current().GetIgnoreCollision(a, b);
}
Collider2D* Physics2D::OverlapPoint(Vector2 p, int m) {
  return PhysicsWorld::Current().OverlapPoint(p, m);
}
std::vector<Collider2D*> Physics2D::OverlapPointAll(Vector2 p, int m) {
  return PhysicsWorld::Current().OverlapPointAll(p, m);
}
Collider2D* Physics2D::OverlapCircle(Vector2 c, float r, int m) {
  return PhysicsWorld::Current().OverlapCircle(c, r, m);
}
std::vector<Collider2D*> Physics2D::OverlapCircleAll(Vector2 c, float r, int m) {
  return PhysicsWorld::Current().OverlapCircleAll(c, r, m);
}
RaycastHit2D Physics2D::Raycast(Vector2 o, Vector2 d, float dist, int m) {
  return PhysicsWorld::Current().Raycast(o, d, dist, m);
}
std::vector<RaycastHit2D> Physics2D::RaycastAll(Vector2 o, Vector2 d, float dist, int m) {
  return PhysicsWorld::Current().RaycastAll(o, d, dist, m);
}
Collider2D* Physics2D::ReceivingCollider() {
  // Goes through CurrentIfExists, unlike the forwards above: asking for the receiving collider
  // does not create a world, and without one the answer is null.
  PhysicsWorldImpl* impl = PhysicsWorldImpl::Of(PhysicsWorld::CurrentIfExists());
  return impl ? impl->receiving : nullptr;
}

// ---- PhysicsWorldImpl: set-up and teardown

PhysicsWorldImpl::PhysicsWorldImpl(PhysicsWorld& o) : owner(o), world(b2Vec2(0.f, -9.81f)) {
  // Every layer starts out colliding with every layer, itself included; IgnoreLayerCollision then
  // clears single bits.
  for (auto& m : collideMask) m = 0xFFFFFFFFu;
  world.SetContactListener(this);
  world.SetContactFilter(this);
  world.SetDestructionListener(this);
  // Forces stay for every substep; they are cleared once the whole fixed step is done.
  world.SetAutoClearForces(false);
  // A default b2BodyDef describes a static body at the origin, so ground never moves.
  b2BodyDef d;
  ground = world.CreateBody(&d);
}

PhysicsWorldImpl::~PhysicsWorldImpl() {
  DetachAll();
}

// Cuts all ties between the components and this world, because they can outlive it and must not
// keep pointers into freed Box2D memory. Nothing is destroyed one by one: the b2World owns its
// bodies, fixtures and joints and releases them with itself. Calling it again on empty lists does
// no harm.
void PhysicsWorldImpl::DetachAll() {
  pairs.clear();
  pendingColliders.clear();
  pendingJoints.clear();
  refreshers.clear();
  breakables.clear();
  kinematicScanners.clear();
  movedBodies.clear();
  for (Rigidbody2D* rb : bodies) {
    rb->body_ = nullptr;
    rb->freezeJoint_ = nullptr;
    rb->attached_.clear();
    rb->pending_ = false;
    rb->step_->moveActive = false;
    rb->worldIndex_ = -1;
    rb->world_ = nullptr;
  }
  for (Collider2D* c : colliders) {
    c->fixtures_.clear();
    c->body_ = nullptr;
    c->ownStatic_ = nullptr;
    c->attachedRb_ = nullptr;
    c->built_ = false;
    c->pending_ = false;
    c->worldIndex_ = -1;
    c->world_ = nullptr;
  }
  for (Joint2D* j : joints) {
    j->joint_ = nullptr;
    j->pending_ = false;
    j->worldIndex_ = -1;
    j->world_ = nullptr;
  }
  for (ClickCollider* k : clicks) {
    k->worldIndex_ = -1;
    k->world_ = nullptr;
  }
  bodies.clear();
  bodyOrder.clear();
  colliders.clear();
  looseColliders.clear();
  // The list of loose colliders is derived from colliders, so it is marked for rebuilding together
  // with it.
  looseDirty = true;
  joints.clear();
  clicks.clear();
}

// ---- flush and step

void PhysicsWorldImpl::Flush() {
  for (int guard = 0; guard < 16; ++guard) {
    bool progress = false;
    if (bodiesPending) {
      // Cleared before the walk, so that a body queued while others are being created raises the
      // flag again and gets another round.
      bodiesPending = false;
      // Walked by index because creating a body may add to the vector, which would invalidate
      // iterators.
      for (size_t i = 0; i < bodies.size(); ++i) {
        Rigidbody2D* rb = bodies[i];
        if (!rb->pending_) continue;
        progress = true;
        // A body disabled or destroyed since it was queued only loses its pending mark and gets no
        // Box2D body.
        if (rb->isActiveAndEnabled() && !rb->IsPendingDestroy())
          CreateBody(rb);
        else
          rb->pending_ = false;
      }
    }
    while (!pendingColliders.empty()) {
      std::vector<Handle<Collider2D>> list;
      // The queue is swapped out first, since BuildCollider may append to it during the walk.
      // Handles whose collider has died, or is no longer pending, are skipped.
      list.swap(pendingColliders);
      for (auto& h : list)
        if (Collider2D* c = h.Get(); c && c->pending_) {
          BuildCollider(c);
          progress = true;
        }
    }
    if (!pendingJoints.empty()) {
      std::vector<Handle<Joint2D>> list;
      list.swap(pendingJoints);
      for (auto& h : list) {
        Joint2D* j = h.Get();
        if (!j || !j->pending_) continue;
        if (BuildJoint(j)) {
          j->pending_ = false;
          progress = true;
        } else {
          // A joint that cannot be built yet keeps its pending mark and goes back into the queue
          // for a later round or a later Flush.
          pendingJoints.push_back(h);
        }
      }
    }
    // Waiting joints alone do not prolong the loop: once no body or collider is queued, another
    // round would have nothing new to offer them.
    if (!progress || (!bodiesPending && pendingColliders.empty())) break;
  }
}

// Advances the world by one fixed step split into equal substeps. The order matters: PreStep
// brings transforms and move requests into Box2D, PostStep writes the results back, and only then
// does Dispatch run, with poses already final. A Step called from inside a step returns at once,
// as does one with a zero, negative or NaN dt.
void PhysicsWorldImpl::Step(float dt) {
  if (inStep || !(dt > 0)) return;
  inStep = true;
  lastDt = dt;
  PreStep(dt);
  int n = std::max(1, substeps);
  float h = dt / static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    // With dt = 0.02 and 4 substeps h is 0.005, and the moves are steered again with 0.015, 0.01
    // and 0.005 left. The first substep uses the velocities set by ApplyMove.
    if (i > 0) SteerMoves(dt - h * static_cast<float>(i));
    world.Step(h, velocityIterations, positionIterations);
  }
  world.ClearForces();
  ++stepCount;
  PostStep(dt);
  KinematicOverlaps();
  CheckBreaks(dt);
  Dispatch();
  inStep = false;
}

void PhysicsWorldImpl::PreStep(float dt) {
  // New fixtures and joints teleport their bodies to the current transforms before they are built.
  Flush();
  // Colliders read their layer when built; a built one can only be on another layer since then
  // if some object's layer changed.
  if (GameObject::LayerChanges() != seenLayerChanges) {
    seenLayerChanges = GameObject::LayerChanges();
    for (Collider2D* c : colliders) {
      if (!c->built_) continue;
      int layer = ClampLayer(c->gameObject()->layer());
      if (layer != c->layer_) {
        c->layer_ = layer;
        Refilter(c);
      }
    }
  }
  // Loose colliders have no body, or one on another object. Their own transform can change without
  // the body's transform version telling, so their pose is checked every step.
  if (looseDirty) {
    looseColliders.clear();
    for (Collider2D* c : colliders)
      if (c->built_ && (!c->attachedRb_ || c->attachedRb_->gameObject() != c->gameObject()))
        looseColliders.push_back(c);
    looseDirty = false;
  }
  for (Collider2D* c : looseColliders) CheckColliderPose(c);
  // The pose checks may have queued rebuilds; these are built now so that they take part in this
  // step.
  if (!pendingColliders.empty() || bodiesPending) Flush();

  kinematicScanners.clear();
  movedBodies.clear();
  for (Rigidbody2D* rb : bodies) {
    b2Body* b = rb->body_;
    if (!b) continue;
    // A version other than the last synced one means that something besides the simulation moved
    // the transform, so the body follows it. This precedes ApplyMove, which must start from the
    // new pose.
    if (rb->tf_->version() != rb->syncedVersion_) TeleportFromTransform(rb);
    if (rb->fullKinematicContacts_ && rb->bodyType_ == RigidbodyType2D::Kinematic)
      kinematicScanners.push_back(rb);
    if (rb->step_->hasMovePosition || rb->step_->hasMoveRotation) ApplyMove(rb, dt);
  }
  if (!pendingColliders.empty()) Flush();
  // Drops joints that have died or left this world. A joint that is listed but not built stays,
  // and is refreshed once it exists.
  std::erase_if(refreshers, [&](const Handle<Joint2D>& h) {
    Joint2D* j = h.Get();
    if (!j || j->world_ != &owner) return true;
    if (j->joint_) j->Refresh();
    return false;
  });
}

// Turns a requested move into velocities that carry the body to its target within dt, so that it
// pushes what it meets on the way instead of jumping through. The old velocities are saved and
// PostStep puts them back.
void PhysicsWorldImpl::ApplyMove(Rigidbody2D* rb, float dt) {
  b2Body* b = rb->body_;
  b2Vec2 pos = b->GetPosition();
  float angle = b->GetAngle();
  bool movePos = rb->step_->hasMovePosition, moveRot = rb->step_->hasMoveRotation;
  b2Vec2 target = movePos ? ToB2(rb->step_->movePosition) : pos;
  float targetAngle =
      moveRot ? angle + Mathf::DeltaAngle(angle * kRad2Deg, rb->step_->moveRotation) * kDeg2Rad
              : angle;
  // A request counts for a single step, so the flags are cleared before any return.
  rb->step_->hasMovePosition = rb->step_->hasMoveRotation = false;
  // A static body ignores velocity and is placed directly. Syncing the version afterwards keeps
  // the next PreStep from taking this write for an outside change.
  if (b->GetType() == b2_staticBody) {
    b->SetTransform(target, targetAngle);
    WritePose(rb);
    rb->syncedVersion_ = rb->tf_->version();
    return;
  }
  rb->step_->moveActive = true;
  rb->step_->moveHadPosition = movePos;
  rb->step_->moveHadRotation = moveRot;
  rb->step_->moveTarget = FromB2(target);
  rb->step_->moveTargetAngle = targetAngle;
  rb->step_->savedVelocity = FromB2(b->GetLinearVelocity());
  rb->step_->savedAngularVelocity = b->GetAngularVelocity();
  movedBodies.push_back(rb);
  // The body's velocity is its centre of mass's; the move is of its origin.
  b2Vec2 arm = b->GetWorldCenter() - pos;
  float w = moveRot ? (targetAngle - angle) / dt : b->GetAngularVelocity();
  // A move of 0.1 units in 0.02 s needs 5 units per second. Without a position move the origin
  // keeps its present velocity, found by removing the spin's share from that of the centre.
  b2Vec2 originVelocity = movePos ? (1.f / dt) * (target - pos)
                                  : b->GetLinearVelocity() - b2Cross(b->GetAngularVelocity(), arm);
  // Adds the new spin's share back for the centre of mass: with arm (1, 0) and w = 2 it is (0, 2),
  // which leaves the origin itself at originVelocity.
  b->SetLinearVelocity(originVelocity + b2Cross(w, arm));
  b->SetAngularVelocity(w);
  b->SetAwake(true);
}

// Between substeps the joints and contacts have slowed a turned body; its turn is steered again so
// that it reaches its angle by the end of the step. Steered once only, it was put there by a jump
// at the end, which opened every joint hung on it (a rope wound by a crank gear) by that lag. Moves
// of the position keep their single steer and the final placing.
void PhysicsWorldImpl::SteerMoves(float remaining) {
  if (!(remaining > 0)) return;
  for (Rigidbody2D* rb : movedBodies) {
    b2Body* b = rb->body_;
    // Only dynamic bodies are steered again, because contacts and joints do not alter the velocity
    // of a kinematic one.
    if (!b || !rb->step_->moveActive || !rb->step_->moveHadRotation ||
        b->GetType() != b2_dynamicBody)
      continue;
    b2Vec2 arm = b->GetWorldCenter() - b->GetPosition();
    // The angle still to go over the time left: 0.03 rad in 0.01 s gives 3 rad/s. The origin's
    // velocity is kept as the solver left it.
    float w = (rb->step_->moveTargetAngle - b->GetAngle()) / remaining;
    b2Vec2 originVelocity = b->GetLinearVelocity() - b2Cross(b->GetAngularVelocity(), arm);
    b->SetLinearVelocity(originVelocity + b2Cross(w, arm));
    b->SetAngularVelocity(w);
  }
}

void PhysicsWorldImpl::PostStep(float) {
  if (bodyOrderDirty) {
    bodyOrder = bodies;
    // Shallow bodies come first, so a parent's transform is written before those below it; equal
    // depths keep their order from bodies.
    std::stable_sort(bodyOrder.begin(), bodyOrder.end(),
                     [](const Rigidbody2D* a, const Rigidbody2D* b) {
                       return a->step_->depth < b->step_->depth;
                     });
    bodyOrderDirty = false;
  }
  bool carriedBodies = false;
  for (Rigidbody2D* rb : bodyOrder) {
    b2Body* b = rb->body_;
    // Sleeping and static bodies did not move; their transforms are as they were.
    if (!b || !b->IsAwake() || b->GetType() == b2_staticBody) continue;
    if (rb->step_->moveActive) {
      rb->step_->moveActive = false;
      // Puts the body exactly on its target, making up for what contacts and joints held back, and
      // restores the earlier velocity of the moved part only. A body at rest that was moved at 5
      // units per second is therefore at rest again.
      b2Vec2 p = rb->step_->moveHadPosition ? ToB2(rb->step_->moveTarget) : b->GetPosition();
      float a = rb->step_->moveHadRotation ? rb->step_->moveTargetAngle : b->GetAngle();
      b->SetTransform(p, a);
      if (rb->step_->moveHadPosition) b->SetLinearVelocity(ToB2(rb->step_->savedVelocity));
      if (rb->step_->moveHadRotation) b->SetAngularVelocity(rb->step_->savedAngularVelocity);
    }
    // The solver holds a frozen axis only approximately, so the drift is removed here. With X
    // frozen, an anchor at (2, 0) and a body at (2.001, 5), the result is (2, 5). The origin's
    // velocity on that axis is zeroed too, while the spin stays.
    if (rb->freezeJoint_) {
      bool fx = HasConstraint(rb->constraints_, RigidbodyConstraints2D::FreezePositionX);
      bool fy = HasConstraint(rb->constraints_, RigidbodyConstraints2D::FreezePositionY);
      b2Vec2 anchor = rb->freezeJoint_->GetAnchorA();
      b2Vec2 p = b->GetPosition();
      b2Vec2 fixed(fx ? anchor.x : p.x, fy ? anchor.y : p.y);
      if (fixed.x != p.x || fixed.y != p.y) b->SetTransform(fixed, b->GetAngle());
      b2Vec2 arm = b->GetWorldCenter() - fixed;
      float w = b->GetAngularVelocity();
      b2Vec2 origin = b->GetLinearVelocity() - b2Cross(w, arm);
      if ((fx && origin.x != 0) || (fy && origin.y != 0)) {
        if (fx) origin.x = 0;
        if (fy) origin.y = 0;
        b->SetLinearVelocity(origin + b2Cross(w, arm));
      }
    }
    const b2Vec2& p = b->GetPosition();
    // An unchanged pose is not written, which leaves the transform's version alone and spares the
    // children a needless update.
    if (p.x != rb->step_->lastX || p.y != rb->step_->lastY ||
        b->GetAngle() != rb->step_->lastAngle) {
      WritePose(rb);
      carriedBodies |= rb->step_->hasBodyBelow;
    }
    // Parents are written before children, so this version is final for the step.
    rb->syncedVersion_ = rb->tf_->version();
  }
  if (!carriedBodies) return;
  // A written body carried bodies on its child objects along: put those back where their own
  // simulation has them.
  for (Rigidbody2D* rb : bodyOrder) {
    // After the first pass a differing version means that a parent's write dragged this transform
    // along. The walk is again parents first, so each correction is made against a settled parent.
    b2Body* b = rb->body_;
    if (!b || rb->tf_->version() == rb->syncedVersion_) continue;
    if (b->GetType() != b2_staticBody) WritePose(rb);
    rb->syncedVersion_ = rb->tf_->version();
  }
}

void PhysicsWorldImpl::CheckBreaks(float dt) {
  if (breakables.empty()) return;
  // Broken joints are gathered first and destroyed after the walk, since destroying one may change
  // breakables while erase_if is still going through it.
  std::vector<Handle<Joint2D>> broken;
  float inv = 1.f / dt;
  std::erase_if(breakables, [&](const Handle<Joint2D>& h) {
    Joint2D* j = h.Get();
    if (!j || j->world_ != &owner) return true;
    // With both limits infinite the joint cannot break and leaves the list; a joint not yet built
    // stays in it.
    if (std::isinf(j->breakForce_) && std::isinf(j->breakTorque_)) return true;
    if (!j->joint_) return false;
    float f = j->joint_->GetReactionForce(inv).Length();
    float t = std::fabs(j->joint_->GetReactionTorque(inv));
    // Passing either limit is enough, and the comparison is strict: a load equal to the limit
    // still holds.
    if (f > j->breakForce_ || t > j->breakTorque_) broken.push_back(h);
    return false;
  });
  for (auto& h : broken)
    if (Joint2D* j = h.Get()) {
      DestroyJoint(j);
      Object::Destroy(j);
    }
}

}  // namespace platform
