// Contacts: what Box2D reports during a step is collected per collider pair and dispatched to the
// components after it; pairs of kinematic bodies with static ones are found by overlap tests.
#include <algorithm>
#include <string>

#include "platform/engine/guarded.h"
#include "platform/engine/log.h"
#include "platform/physics/physics_internal.h"

namespace platform {

// A fixture carries its collider in its Box2D user data. One without a collider gives null, which
// the contact callbacks below test for before they touch a pair.
Collider2D* PhysicsWorldImpl::ColliderOf(const b2Fixture* f) {
  return reinterpret_cast<Collider2D*>(const_cast<b2Fixture*>(f)->GetUserData().pointer);
}

// Bit n of a layer's mask stands for layer n: for layers 3 and 5 this tests bit 5 (value 32) of
// collideMask[3]. Only a's row is read, so the matrix must be symmetric for the answer not to
// depend on argument order. Layers must lie in 0 to 31 for the shift.
bool PhysicsWorldImpl::LayersCollide(const Collider2D* a, const Collider2D* b) const {
  return (collideMask[a->layer_] & (1u << b->layer_)) != 0;
}

// Fixtures without a collider are let through, as they have no layer to test. KinematicQuery asks
// the same question, so overlap pairs obey the same matrix and ignore list as real contacts.
bool PhysicsWorldImpl::ShouldCollide(b2Fixture* fa, b2Fixture* fb) {
  Collider2D* a = ColliderOf(fa);
  Collider2D* b = ColliderOf(fb);
  if (!a || !b) return true;
  if (!LayersCollide(a, b)) return false;
  if (!ignoredPairs.empty() && ignoredPairs.count(KeyOf(a, b))) return false;
  return true;
}

// Side a is the collider with the lower instance ID, whatever order the caller passes: IDs 7 and 4
// give a = 4, b = 7. The trigger argument only fills a new record, so callers set p.trigger again
// to update an existing one.
ContactPair& PhysicsWorldImpl::PairFor(Collider2D* a, Collider2D* b, bool trigger) {
  PairKey k = KeyOf(a, b);
  auto [it, inserted] = pairs.try_emplace(k);
  if (inserted) {
    bool aFirst = a->GetInstanceID() < b->GetInstanceID();
    it->second.a = aFirst ? a : b;
    it->second.b = aFirst ? b : a;
    it->second.trigger = trigger;
  }
  return it->second;
}

// Counts contacts per collider pair, not per fixture. A collider of two pieces resting on a floor
// can raise touching to 2, and the pair then ends only after both contacts have ended. No hook
// runs here, because Box2D is in the middle of its step; Dispatch does that later.
void PhysicsWorldImpl::BeginContact(b2Contact* k) {
  b2Fixture* fa = k->GetFixtureA();
  b2Fixture* fb = k->GetFixtureB();
  Collider2D* ca = ColliderOf(fa);
  Collider2D* cb = ColliderOf(fb);
  if (!ca || !cb || ca == cb) return;
  bool trigger = fa->IsSensor() || fb->IsSensor();
  ContactPair& p = PairFor(ca, cb, trigger);
  p.trigger = trigger;
  // Only the first contact of a pair not yet reported sets the velocity; further pieces that touch
  // later leave it alone.
  if (p.touching == 0 && !p.reported) {
    // Velocities before the solver resolves the impact.
    b2WorldManifold wm;
    k->GetWorldManifold(&wm);
    // Sensor contacts have no manifold points, so wm holds no usable position and the velocity of
    // the body's centre is taken instead.
    bool hasPoint = k->GetManifold()->pointCount > 0;
    auto vel = [&](b2Fixture* f) {
      b2Body* body = f->GetBody();
      return hasPoint ? body->GetLinearVelocityFromWorldPoint(wm.points[0])
                      : body->GetLinearVelocity();
    };
    // Box2D's fixture order is unrelated to the pair's ID order, so the two are matched up here.
    // With side a moving at +3 along x and b at rest, the stored value is -3; MakeEvents negates
    // it for b.
    bool aIsFixtureA = p.a.Get() == ca;
    b2Vec2 va = vel(aIsFixtureA ? fa : fb), vb = vel(aIsFixtureA ? fb : fa);
    p.enterVelocityA = FromB2(vb - va);
  }
  ++p.touching;
  p.contacts.push_back(k);
  p.touchedThisStep = true;
}

// Undoes one BeginContact. A contact that is not on the list is ignored, which keeps touching
// equal to the list's length; this happens, for example, after TakeExits has already dropped the
// pair.
void PhysicsWorldImpl::EndContact(b2Contact* k) {
  Collider2D* ca = ColliderOf(k->GetFixtureA());
  Collider2D* cb = ColliderOf(k->GetFixtureB());
  if (!ca || !cb || ca == cb) return;
  auto it = pairs.find(KeyOf(ca, cb));
  if (it == pairs.end()) return;
  auto& v = it->second.contacts;
  auto ci = std::find(v.begin(), v.end(), k);
  if (ci == v.end()) return;
  v.erase(ci);
  --it->second.touching;
}

// Box2D enables a contact again at each update, so the switch must be repeated here every step. A
// disabled contact still counts as touching, so its events go on.
void PhysicsWorldImpl::PreSolve(b2Contact* k, const b2Manifold*) {
  Collider2D* ca = ColliderOf(k->GetFixtureA());
  Collider2D* cb = ColliderOf(k->GetFixtureB());
  if ((ca && !ca->contactResponse_) || (cb && !cb->contactResponse_)) k->SetEnabled(false);
}

// Box2D calls this for joints it destroys along with a body, so the owners must drop their
// pointers here.
void PhysicsWorldImpl::SayGoodbye(b2Joint* joint) {
  uintptr_t ptr = joint->GetUserData().pointer;
  if (!ptr) return;
  // Bit 0 of the user data tells the two owners apart: set for a Rigidbody2D's freeze joint, clear
  // for a Joint2D. It must be masked off before the pointer is used.
  if (ptr & 1u) {
    auto* rb = reinterpret_cast<Rigidbody2D*>(ptr & ~uintptr_t{1});
    if (rb->freezeJoint_ == joint) rb->freezeJoint_ = nullptr;
    return;
  }
  auto* j = reinterpret_cast<Joint2D*>(ptr);
  if (j->joint_ != joint) return;
  j->joint_ = nullptr;
  // A joint that still belongs to this world is queued, so that it can be built again once its
  // bodies exist.
  if (j->world_ == &owner) MarkJoint(j);
}

void PhysicsWorldImpl::SayGoodbye(b2Fixture* f) {
  if (Collider2D* c = ColliderOf(f)) std::erase(c->fixtures_, f);
}

// Ends every pair of one collider at once. The events are only collected in out, and the pairs are
// erased first, so the caller can run the hooks without this loop being disturbed.
void PhysicsWorldImpl::TakeExits(Collider2D* c, std::vector<ContactEvent>& out) {
  int id = c->GetInstanceID();
  for (auto it = pairs.begin(); it != pairs.end();) {
    if (it->first.first != id && it->first.second != id) {
      ++it;
      continue;
    }
    ContactPair& p = it->second;
    if (p.reported && p.a.IsAlive() && p.b.IsAlive())
      MakeEvents(p, ContactEvent::Exit, p.reportedTrigger, out);
    it = pairs.erase(it);
  }
}

// Collects the points of all the pair's contacts as seen from one side; sideA makes a the
// receiver.
void PhysicsWorldImpl::FillCollision(ContactPair& p, bool sideA, Collision2D& c) {
  Collider2D* self = sideA ? p.a.Get() : p.b.Get();
  Collider2D* other = sideA ? p.b.Get() : p.a.Get();
  c.contacts.clear();
  for (b2Contact* k : p.contacts) {
    b2WorldManifold wm;
    k->GetWorldManifold(&wm);
    const b2Manifold* m = k->GetManifold();
    // Box2D's normal points from fixture A to B; ours from the other side towards the receiver.
    b2Vec2 n = ColliderOf(k->GetFixtureA()) == self ? -wm.normal : wm.normal;
    for (int32 i = 0; i < m->pointCount; ++i) {
      ContactPoint2D cp;
      cp.point = FromB2(wm.points[i]);
      cp.normal = FromB2(n);
      cp.separation = wm.separations[i];
      cp.normalImpulse = m->points[i].normalImpulse;
      cp.tangentImpulse = m->points[i].tangentImpulse;
      c.contacts.push_back(cp);
    }
  }
  // Overlap pairs have no b2Contact, so one point is estimated: midway between the closest points
  // of each side's first fixture. The normal runs between the bodies' centres of mass, so a
  // receiver at (0, 2) above another at (0, 0) gets (0, 1). Separation and impulses stay 0.
  if (c.contacts.empty() && p.manual && !self->fixtures_.empty() && !other->fixtures_.empty()) {
    b2DistanceInput in;
    in.proxyA.Set(self->fixtures_.front()->GetShape(), 0);
    in.proxyB.Set(other->fixtures_.front()->GetShape(), 0);
    in.transformA = self->body_->GetTransform();
    in.transformB = other->body_->GetTransform();
    in.useRadii = true;
    b2SimplexCache cache;
    cache.count = 0;
    b2DistanceOutput outd;
    b2Distance(&outd, &cache, &in);
    ContactPoint2D cp;
    cp.point = FromB2(0.5f * (outd.pointA + outd.pointB));
    Vector2 n = FromB2(self->body_->GetWorldCenter() - other->body_->GetWorldCenter());
    cp.normal = n.normalized();
    c.contacts.push_back(cp);
  }
  c.enabled = self->contactResponse_ && other->contactResponse_;
}

// Appends two events, side a's first. Both colliders must be alive. A collision Exit carries no
// contacts and a zero velocity. Enter uses the velocity stored by BeginContact, since the solver
// has changed the bodies by now, while Stay measures it afresh.
void PhysicsWorldImpl::MakeEvents(ContactPair& p, ContactEvent::Kind kind, bool trigger,
                                  std::vector<ContactEvent>& out) {
  Collider2D* a = p.a.Get();
  Collider2D* b = p.b.Get();
  ContactEvent ea;
  ea.kind = kind;
  ea.trigger = trigger;
  ea.self = p.a;
  ea.other = p.b;
  ea.selfRb = a->attachedRb_;
  ea.otherRb = b->attachedRb_;
  if (!trigger) {
    if (kind != ContactEvent::Exit) FillCollision(p, true, ea.collision);
    if (kind == ContactEvent::Enter) {
      ea.collision.relativeVelocity = p.enterVelocityA;
    } else if (kind == ContactEvent::Stay && a->body_ && b->body_) {
      b2Vec2 at = ea.collision.contacts.empty() ? a->body_->GetWorldCenter()
                                                : ToB2(ea.collision.contacts.front().point);
      ea.collision.relativeVelocity = FromB2(b->body_->GetLinearVelocityFromWorldPoint(at) -
                                             a->body_->GetLinearVelocityFromWorldPoint(at));
    }
  }
  // The other side sees the same contact with the normal and the velocity turned round.
  ContactEvent eb;
  eb.kind = kind;
  eb.trigger = trigger;
  eb.self = p.b;
  eb.other = p.a;
  eb.selfRb = ea.otherRb;
  eb.otherRb = ea.selfRb;
  if (!trigger) {
    eb.collision = ea.collision;
    eb.collision.relativeVelocity = -ea.collision.relativeVelocity;
    for (ContactPoint2D& cp : eb.collision.contacts) cp.normal = -cp.normal;
  }
  out.push_back(std::move(ea));
  out.push_back(std::move(eb));
}

// Turns the state of the pairs into events first and runs the hooks only afterwards, so a hook
// that adds or removes pairs cannot upset the iteration.
void PhysicsWorldImpl::Dispatch() {
  std::vector<ContactEvent> events;
  events.swap(dispatchEvents);  // reuse the capacity of earlier steps
  events.clear();
  for (auto it = pairs.begin(); it != pairs.end();) {
    ContactPair& p = it->second;
    if (!p.a.IsAlive() || !p.b.IsAlive()) {
      it = pairs.erase(it);
      continue;
    }
    if (p.touching > 0 || p.manual) {
      // A collider switched to or from trigger while touching gets an Exit of the old kind, then
      // an Enter of the new one, so each Enter is matched by an Exit of the same kind.
      if (p.reported && p.reportedTrigger != p.trigger) {
        MakeEvents(p, ContactEvent::Exit, p.reportedTrigger, events);
        p.reported = false;
      }
      MakeEvents(p, p.reported ? ContactEvent::Stay : ContactEvent::Enter, p.trigger, events);
      p.reported = true;
      p.reportedTrigger = p.trigger;
      p.touchedThisStep = false;
      // The flag counts for one dispatch. Unless KinematicOverlaps sets it again, a pair without
      // contacts falls through to Exit next time.
      p.manual = false;
      ++it;
      continue;
    }
    if (p.reported) {
      MakeEvents(p, ContactEvent::Exit, p.reportedTrigger, events);
    } else if (p.touchedThisStep) {  // met and parted within one step
      MakeEvents(p, ContactEvent::Enter, p.trigger, events);
      MakeEvents(p, ContactEvent::Exit, p.trigger, events);
    }
    it = pairs.erase(it);
  }
  Invoke(events);
  events.clear();
  if (dispatchEvents.empty()) dispatchEvents.swap(events);
}

void PhysicsWorldImpl::Invoke(std::vector<ContactEvent>& events) {
  for (auto& e : events) InvokeOne(e);
}

// Hooks run on the collider's own object and then on its rigidbody's, if that is another object. A
// collider on a child thus also reaches the scripts on the parent that holds the body.
void PhysicsWorldImpl::InvokeOne(ContactEvent& e) {
  Collider2D* self = e.self.Get();
  if (!self || !e.other.IsAlive()) return;
  GameObject* go = self->gameObject();
  Rigidbody2D* selfRb = e.selfRb.Get();
  GameObject* rbGo = selfRb ? selfRb->gameObject() : nullptr;
  // Hooks may add or destroy components, so walk a snapshot; one scratch list per nesting depth.
  if (static_cast<int>(targetPool.size()) <= invokeDepth) targetPool.resize(invokeDepth + 1);
  std::vector<Handle<Component>> targets;
  targets.swap(targetPool[invokeDepth]);
  targets.clear();
  for (auto& c : go->components()) targets.emplace_back(c.get());
  if (rbGo && rbGo != go)
    for (auto& c : rbGo->components()) targets.emplace_back(c.get());
  ++invokeDepth;
  CallHooks(e, self, targets);
  --invokeDepth;
  targets.clear();
  // Indexed anew rather than through a saved reference, since a nested call may have resized
  // targetPool.
  targetPool[invokeDepth].swap(targets);
}

void PhysicsWorldImpl::CallHooks(ContactEvent& e, Collider2D* self,
                                 std::vector<Handle<Component>>& targets) {
  // A hook may end other contacts, whose hooks then run nested in it: restore the outer receiver.
  Collider2D* outer = receiving;
  receiving = self;
  CallHooksOf(e, self, targets);
  receiving = outer;
}

void PhysicsWorldImpl::CallHooksOf(ContactEvent& e, Collider2D* self,
                                   std::vector<Handle<Component>>& targets) {
  for (auto& h : targets) {
    // A hook may destroy either side; stop as soon as one of them is gone.
    Collider2D* other = e.other.Get();
    if (!other || !e.self.IsAlive()) return;
    Component* comp = h.Get();
    if (!comp || comp->IsPendingDestroy() || !comp->isActiveAndEnabled()) continue;
    if (e.trigger) {
      switch (e.kind) {
        case ContactEvent::Enter:
          Guarded(comp, "OnTriggerEnter2D", [&] { comp->OnTriggerEnter2D(other); });
          break;
        case ContactEvent::Stay:
          Guarded(comp, "OnTriggerStay2D", [&] { comp->OnTriggerStay2D(other); });
          break;
        case ContactEvent::Exit:
          Guarded(comp, "OnTriggerExit2D", [&] { comp->OnTriggerExit2D(other); });
          break;
      }
      continue;
    }
    Collision2D& c = e.collision;
    // Filled in again before each hook, because an earlier hook may have destroyed a rigidbody.
    // Its handle then gives null, and gameObject falls back to the other collider's.
    c.collider = other;
    c.otherCollider = self;
    c.rigidbody = e.otherRb.Get();
    c.otherRigidbody = e.selfRb.Get();
    c.gameObject = c.rigidbody ? c.rigidbody->gameObject() : other->gameObject();
    c.transform = c.gameObject->transform();
    switch (e.kind) {
      case ContactEvent::Enter:
        Guarded(comp, "OnCollisionEnter2D", [&] { comp->OnCollisionEnter2D(c); });
        break;
      case ContactEvent::Stay:
        Guarded(comp, "OnCollisionStay2D", [&] { comp->OnCollisionStay2D(c); });
        break;
      case ContactEvent::Exit:
        Guarded(comp, "OnCollisionExit2D", [&] { comp->OnCollisionExit2D(c); });
        break;
    }
  }
}

namespace {

// Box2D creates no contacts between two bodies that are both non-dynamic. This query finds such
// overlaps for one child shape of a kinematic fixture.
struct KinematicQuery final : b2QueryCallback {
  PhysicsWorldImpl& w;
  b2Fixture* self;
  int32 child;
  KinematicQuery(PhysicsWorldImpl& world, b2Fixture* f, int32 c) : w(world), self(f), child(c) {}
  bool ReportFixture(b2Fixture* f) override {
    b2Body* other = f->GetBody();
    // Dynamic bodies are left out, as Box2D already reports their contacts with a kinematic body.
    if (other == self->GetBody() || other->GetType() == b2_dynamicBody || !other->IsEnabled())
      return true;
    if (!w.ShouldCollide(self, f)) return true;
    const b2Shape* sa = self->GetShape();
    const b2Shape* sb = f->GetShape();
    for (int32 i = 0; i < sb->GetChildCount(); ++i) {
      if (!b2TestOverlap(sa, child, sb, i, self->GetBody()->GetTransform(), other->GetTransform()))
        continue;
      Collider2D* ca = PhysicsWorldImpl::ColliderOf(self);
      Collider2D* cb = PhysicsWorldImpl::ColliderOf(f);
      ContactPair& p = w.PairFor(ca, cb, self->IsSensor() || f->IsSensor());
      p.trigger = self->IsSensor() || f->IsSensor();
      p.manual = true;
      p.touchedThisStep = true;
      // One overlapping child is enough to mark the pair. Returning true afterwards keeps the
      // query going to further fixtures.
      break;
    }
    return true;
  }
};
}  // namespace

// The box query is only a coarse filter; KinematicQuery then tests the exact shapes. When two
// scanners find each other, PairFor hands both the same record, so the pair is still reported
// once.
void PhysicsWorldImpl::KinematicOverlaps() {
  for (Rigidbody2D* rb : kinematicScanners) {
    b2Body* b = rb->body_;
    if (!b || b->GetType() != b2_kinematicBody || !b->IsEnabled()) continue;
    for (Collider2D* c : rb->attached_)
      for (b2Fixture* f : c->fixtures_)
        for (int32 i = 0; i < f->GetShape()->GetChildCount(); ++i) {
          b2AABB box;
          f->GetShape()->ComputeAABB(&box, b->GetTransform(), i);
          KinematicQuery q(*this, f, i);
          world.QueryAABB(&q, box);
        }
  }
}

}  // namespace platform
