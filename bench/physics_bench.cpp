// Physics adapter against raw Box2D on the same scene: six ropes of fifteen hinged links with a
// heavier head, hanging from static anchors, and four motor-driven gears touching pairwise.
// Prints the time per fixed step of both, their ratio, and how far the rope joints drift apart;
// then the same ropes without the gears once every island has fallen asleep, where the engine's
// own per-frame work is all that is left beside the world's step (`--rest N` prints only that,
// N times).
#include <box2d/box2d.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/physics/physics2d.h"

using namespace platform;

namespace {

// Each rope gets kLinks links plus a head, so sixteen dynamic bodies per rope and 96 for the
// scene. Both scenes read these same constants, so a change here keeps the two sides comparable.
constexpr int kRopes = 6;
constexpr int kLinks = 15;
constexpr int kGears = 4;
constexpr float kDt = 0.02f;
constexpr float kSpacing = 0.1f;
constexpr float kLinkRadius = 0.03f;
constexpr float kLinkMass = 0.004f;
constexpr float kHeadRadius = 0.06f;
constexpr float kHeadMass = 0.02f;
constexpr float kGearRadius = 0.5f;
constexpr float kGearMass = 1.f;
constexpr float kGearSpeed = 90.f;  // degrees per second, alternating sign
constexpr float kGearTorque = 20.f;
constexpr float kAnchorY = 5.f;
// The extra one counts the head: it sits at kAnchorY - 0.1 * 16 = 3.4, which is 1.6 m under its
// anchor. Measure divides by this length, and the max-distance joints use it as their limit.
constexpr float kRopeLength = kSpacing * (kLinks + 1);

// Filled by position in main and RestTiming, so the order of the fields matters. A three-value
// list such as {true, 1, 0.f} leaves gears at its default of true.
struct Options {
  bool reinforced = true;  // a max-distance joint from each anchor to its head
  int substeps = 1;
  float pull = 0;     // newtons on each head, downwards along the rope
  bool gears = true;  // motors keep the gears' island awake
};

float RopeX(int r) {
  return -3.f + 1.2f * static_cast<float>(r);
}
// Centres are 0.99 m apart while the diameter is 1 m, so neighbours overlap by 1 cm and start out
// in contact. The four land at -1.5, -0.51, 0.48 and 1.47.
float GearX(int g) {
  return -1.5f * kGearRadius * 2.f + (2.f * kGearRadius - 0.01f) * static_cast<float>(g);
}

struct Figures {
  float jointError = 0;  // metres, largest anchor gap of a rope hinge
  float stretch = 0;     // largest head distance over the built length, minus one
};

// ---- through the adapter

class AdapterScene {
 public:
  // Builds the ropes top down, each body hinged to the one before it. The engine_ member is
  // already constructed when this body runs, since members are initialised first.
  explicit AdapterScene(Options o) : options_(o) {
    Physics2D::setSubsteps(o.substeps);
    for (int r = 0; r < kRopes; ++r) {
      GameObject* anchor = GameObject::Create("anchor");
      anchor->transform()->setPosition({RopeX(r), kAnchorY, 0});
      auto* arb = anchor->AddComponent<Rigidbody2D>();
      arb->setBodyType(RigidbodyType2D::Static);
      anchor->AddComponent<BoxCollider2D>()->setSize({0.1f, 0.1f});
      Rigidbody2D* prev = arb;
      // Runs to kLinks inclusive: the sixteenth pass makes the head, and afterwards prev is that
      // head, which is what heads_ and the distance joint take.
      for (int i = 0; i <= kLinks; ++i) {
        bool head = i == kLinks;
        GameObject* go = GameObject::Create(head ? "head" : "link");
        go->transform()->setPosition(
            {RopeX(r), kAnchorY - kSpacing * static_cast<float>(i + 1), 0});
        auto* rb = go->AddComponent<Rigidbody2D>();
        bodies_.push_back(go);
        rb->setMass(head ? kHeadMass : kLinkMass);
        go->AddComponent<CircleCollider2D>()->setRadius(head ? kHeadRadius : kLinkRadius);
        auto* hinge = go->AddComponent<HingeJoint2D>();
        // The hinge sits half a spacing above the body's centre, midway to the previous one. For
        // the first link, centred at 4.9, that is y = 4.95.
        hinge->setAnchor({0, kSpacing * 0.5f});
        hinge->setConnectedBody(prev);
        hinges_.push_back(hinge);
        prev = rb;
      }
      heads_.push_back(prev);
      anchors_.push_back(arb);
      // The limit equals the starting distance of 1.6 m, so the joint is at its end from the first
      // step and keeps the head from moving further out, yet lets the rope go slack.
      if (o.reinforced) {
        auto* d = anchor->AddComponent<DistanceJoint2D>();
        d->setConnectedBody(prev);
        d->setAutoConfigureConnectedAnchor(false);
        d->setConnectedAnchor({0, 0});
        d->setMaxDistanceOnly(true);
        d->setDistance(kRopeLength);
      }
    }
    for (int g = 0; g < (o.gears ? kGears : 0); ++g) {
      GameObject* go = GameObject::Create("gear");
      go->transform()->setPosition({GearX(g), 0, 0});
      auto* rb = go->AddComponent<Rigidbody2D>();
      rb->setMass(kGearMass);
      go->AddComponent<CircleCollider2D>()->setRadius(kGearRadius);
      auto* hinge = go->AddComponent<HingeJoint2D>();
      hinge->setUseMotor(true);
      // Neighbours turn in opposite directions, so where two rims touch they move the same way, as
      // meshed gears do, and the motors do not fight each other through friction.
      hinge->setMotor({g % 2 ? -kGearSpeed : kGearSpeed, kGearTorque});
    }
    PhysicsWorld::Current().Flush();
  }

  // The pull is applied anew before every step, as a force lasts for one step only. RawScene::Step
  // does the same.
  void Step() {
    Pull();
    engine_.Frame(kDt);
  }
  // The world's step alone, without the rest of the engine frame.
  void StepWorldOnly() {
    Pull();
    PhysicsWorld::Current().Step(kDt);
  }

  // bodies_ holds links and heads but no gears, so this answers for the ropes alone. The raw
  // version walks all dynamic bodies; the two agree in RestTiming because it builds no gears.
  bool Asleep() const {
    for (const GameObject* go : bodies_)
      if (go->GetComponent<Rigidbody2D>()->IsAwake()) return false;
    return true;
  }
  size_t components() const { return engine_.componentCount(); }

  // Reads the state at the moment of the call, not a peak over time. Both figures start at zero,
  // so a rope shorter than built reports 0 rather than a negative stretch; a head 1.616 m from its
  // anchor gives 1.616 / 1.6 - 1 = 0.01.
  Figures Measure() const {
    Figures f;
    for (const HingeJoint2D* h : hinges_)
      f.jointError =
          std::max(f.jointError, Vector2::Distance(h->WorldAnchor(), h->WorldConnectedAnchor()));
    for (int r = 0; r < kRopes; ++r)
      f.stretch = std::max(
          f.stretch,
          Vector2::Distance(heads_[r]->position(), anchors_[r]->position()) / kRopeLength - 1.f);
    return f;
  }

 private:
  void Pull() {
    if (options_.pull != 0)
      for (Rigidbody2D* h : heads_) h->AddForce({0, -options_.pull});
  }
  Options options_;
  Engine engine_;
  // Plain pointers for measuring and pulling; this class never deletes what they point to.
  std::vector<GameObject*> bodies_;
  std::vector<HingeJoint2D*> hinges_;
  std::vector<Rigidbody2D*> heads_;
  std::vector<Rigidbody2D*> anchors_;
};

// ---- raw Box2D, the same bodies

class RawScene {
 public:
  explicit RawScene(Options o) : options_(o), world_(b2Vec2(0, -9.81f)) {
    // Without this, b2World::Step would clear the forces after the first substep, and with two
    // substeps the pull would act for only half of the fixed step. Step clears them itself once
    // all substeps are done.
    world_.SetAutoClearForces(false);
    b2BodyDef groundDef;
    b2Body* ground = world_.CreateBody(&groundDef);
    for (int r = 0; r < kRopes; ++r) {
      // A b2BodyDef is static unless told otherwise, so the ground and the anchors need no type.
      b2BodyDef ad;
      ad.position.Set(RopeX(r), kAnchorY);
      b2Body* anchor = world_.CreateBody(&ad);
      b2PolygonShape box;
      // SetAsBox takes half extents, so this is the 0.1 by 0.1 box of the adapter scene.
      box.SetAsBox(0.05f, 0.05f);
      anchor->CreateFixture(&box, 1.f);
      b2Body* prev = anchor;
      for (int i = 0; i <= kLinks; ++i) {
        bool head = i == kLinks;
        b2BodyDef d;
        d.type = b2_dynamicBody;
        d.position.Set(RopeX(r), kAnchorY - kSpacing * static_cast<float>(i + 1));
        d.angularDamping = 0.05f;
        b2Body* b = world_.CreateBody(&d);
        b2CircleShape c;
        c.m_radius = head ? kHeadRadius : kLinkRadius;
        b2FixtureDef fd;
        fd.shape = &c;
        fd.density = 1.f;
        fd.friction = 0.4f;
        b->CreateFixture(&fd);
        // Has to follow CreateFixture: adding a fixture with a density recomputes the body's mass
        // from its area and would overwrite the values set here.
        SetMass(b, head ? kHeadMass : kLinkMass, c.m_radius);
        b2RevoluteJointDef j;
        // Initialize derives both local anchors from the current poses and one world point, so the
        // bodies must already be in place and the gap starts at zero.
        j.Initialize(prev, b, b->GetWorldPoint(b2Vec2(0, kSpacing * 0.5f)));
        hinges_.push_back(world_.CreateJoint(&j));
        prev = b;
      }
      heads_.push_back(prev);
      anchors_.push_back(anchor);
      if (o.reinforced) {
        b2DistanceJointDef d;
        d.bodyA = prev;
        d.bodyB = anchor;
        d.localAnchorA.SetZero();
        d.localAnchorB.SetZero();
        d.length = kRopeLength;
        // With unequal lengths and the default stiffness of zero, the joint acts as a pair of
        // limits and not as a rod or spring. A minimum of zero leaves only the upper limit to
        // matter, like setMaxDistanceOnly in the adapter scene.
        d.minLength = 0;
        d.maxLength = kRopeLength;
        world_.CreateJoint(&d);
      }
    }
    for (int g = 0; g < (o.gears ? kGears : 0); ++g) {
      b2BodyDef d;
      d.type = b2_dynamicBody;
      d.position.Set(GearX(g), 0);
      d.angularDamping = 0.05f;
      b2Body* b = world_.CreateBody(&d);
      b2CircleShape c;
      c.m_radius = kGearRadius;
      b2FixtureDef fd;
      fd.shape = &c;
      fd.density = 1.f;
      fd.friction = 0.4f;
      b->CreateFixture(&fd);
      SetMass(b, kGearMass, kGearRadius);
      b2RevoluteJointDef j;
      // Pinned to the static ground at its own centre, so the gear spins in place.
      j.Initialize(ground, b, b->GetPosition());
      j.enableMotor = true;
      // Box2D wants radians: 90 degrees per second becomes about 1.571.
      j.motorSpeed = (g % 2 ? -kGearSpeed : kGearSpeed) * kDeg2Rad;
      j.maxMotorTorque = kGearTorque;
      world_.CreateJoint(&j);
    }
  }

  void Step() {
    // The wake flag rouses a sleeping head even for a zero force, so the call is skipped entirely
    // without a pull; otherwise the ropes could never stay asleep in RestTiming.
    if (options_.pull != 0)
      for (b2Body* h : heads_) h->ApplyForceToCenter(b2Vec2(0, -options_.pull), true);
    // Splits the fixed step evenly, so two substeps are 0.01 s each with 8 velocity and 3 position
    // iterations apiece. At least one step is taken even if substeps is zero.
    int n = std::max(1, options_.substeps);
    for (int i = 0; i < n; ++i) world_.Step(kDt / static_cast<float>(n), 8, 3);
    world_.ClearForces();
  }

  bool Asleep() const {
    for (const b2Body* b = world_.GetBodyList(); b; b = b->GetNext())
      if (b->GetType() == b2_dynamicBody && b->IsAwake()) return false;
    return true;
  }

  Figures Measure() const {
    Figures f;
    // Both anchors are returned in world coordinates and would coincide if the solver held the
    // hinge perfectly.
    for (b2Joint* j : hinges_)
      f.jointError = std::max(f.jointError, (j->GetAnchorA() - j->GetAnchorB()).Length());
    for (int r = 0; r < kRopes; ++r)
      f.stretch = std::max(
          f.stretch,
          (heads_[r]->GetPosition() - anchors_[r]->GetPosition()).Length() / kRopeLength - 1.f);
    return f;
  }

 private:
  static void SetMass(b2Body* b, float mass, float radius) {
    b2MassData md;
    md.mass = mass;
    md.center.SetZero();
    // Inertia of a solid disk about its centre: a gear of 1 kg and 0.5 m gets 0.125. As the centre
    // of mass is the body's origin, no offset term is needed.
    md.I = 0.5f * mass * radius * radius;
    b->SetMassData(&md);
  }
  Options options_;
  b2World world_;
  std::vector<b2Joint*> hinges_;
  std::vector<b2Body*> heads_;
  std::vector<b2Body*> anchors_;
};

// Returns the mean over the calls, so steps must be above zero. The callable is taken by reference
// and the scene behind it carries on from where the last call left it; warm-up calls just drop the
// result.
template <class F>
double MicrosPerStep(F&& step, int steps) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < steps; ++i) step();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / steps;
}

// Takes a copy, so the caller's order survives the sort. The vector must not be empty; nine rounds
// give index 4, the true middle, while an even count would give the upper of the two middle
// values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each way of stepping has a scene of its own, built from the same options, so all three advance
// by the same number of steps: 200 to warm up and 9 * 500 timed.
void Timing(Options o, const char* label) {
  AdapterScene adapter(o);
  AdapterScene worldOnly(o);
  RawScene raw(o);
  constexpr int kWarm = 200, kRounds = 9, kSteps = 500;
  auto frame = [&] { adapter.Step(); };
  auto world = [&] { worldOnly.StepWorldOnly(); };
  auto box2d = [&] { raw.Step(); };
  MicrosPerStep(frame, kWarm);
  MicrosPerStep(world, kWarm);
  MicrosPerStep(box2d, kWarm);
  std::vector<double> a, w, r;
  for (int i = 0; i < kRounds; ++i) {  // interleaved, so all see the same machine state
    a.push_back(MicrosPerStep(frame, kSteps));
    w.push_back(MicrosPerStep(world, kSteps));
    r.push_back(MicrosPerStep(box2d, kSteps));
  }
  double ma = Median(a), mw = Median(w), mr = Median(r);
  // Both ratios are against raw; the distance between them is what the engine frame costs beyond
  // the world's step.
  std::printf("%-40s frame %6.1f us  world step %6.1f us  raw %6.1f us  ratio %.2f (world %.2f)\n",
              label, ma, mw, mr, ma / mr, mw / mr);
}

// Every body asleep: the world's step has little left to do, so the frame's own overhead shows.
void RestTiming() {
  // No gears and no pull, since a running motor or a repeated force would keep islands awake.
  Options o{true, 1, 0.f, false};
  AdapterScene adapter(o);
  RawScene raw(o);
  int settle = 0;
  // Steps both scenes together for at most 3000 steps, a simulated minute, and stops as soon as
  // both sleep at once.
  for (; settle < 3000 && !(adapter.Asleep() && raw.Asleep()); ++settle) {
    adapter.Step();
    raw.Step();
  }
  // Asks the scenes again instead of testing settle, because they may have fallen asleep in the
  // very last step allowed.
  if (!adapter.Asleep() || !raw.Asleep()) {
    std::printf("at rest: the ropes did not fall asleep within %d steps\n", settle);
    return;
  }
  // A resting step is very short, so each round takes more of them than in Timing to keep the
  // clock's own cost small in the mean.
  constexpr int kWarm = 200, kRounds = 9, kSteps = 2000;
  auto frame = [&] { adapter.Step(); };
  auto box2d = [&] { raw.Step(); };
  MicrosPerStep(frame, kWarm);
  MicrosPerStep(box2d, kWarm);
  std::vector<double> a, r;
  for (int i = 0; i < kRounds; ++i) {
    a.push_back(MicrosPerStep(frame, kSteps));
    r.push_back(MicrosPerStep(box2d, kSteps));
  }
  double ma = Median(a), mr = Median(r);
  std::printf(
      "%-40s frame %6.2f us  raw %6.2f us  ratio %.2f (%zu components, asleep after %d steps)\n",
      "ropes at rest, every island asleep", ma, mr, ma / mr, adapter.components(), settle);
}

// Measures once at the end, so the figures show where the ropes have got to after two seconds and
// not the worst moment on the way. The gears run here too, as the callers leave that option at its
// default.
void Accuracy(Options o, const char* label) {
  AdapterScene adapter(o);
  RawScene raw(o);
  for (int i = 0; i < 100; ++i) {  // two seconds
    adapter.Step();
    raw.Step();
  }
  Figures fa = adapter.Measure(), fr = raw.Measure();
  std::printf("%-40s joint error %6.2f mm (raw %6.2f)   stretch %+6.2f %% (raw %+6.2f %%)\n", label,
              fa.jointError * 1000.f, fr.jointError * 1000.f, fa.stretch * 100.f,
              fr.stretch * 100.f);
}

}  // namespace

int main(int argc, char** argv) {
  // --rest N: only the at-rest figure, N times over (for runs side by side and profiles).
  if (argc == 3 && std::strcmp(argv[1], "--rest") == 0) {
    // atoi gives 0 for text that is not a number, which the lower bound turns into a single run.
    for (int i = std::max(1, std::atoi(argv[2])); i > 0; --i) RestTiming();
    return 0;
  }
  std::printf(
      "physics_bench: %d ropes x %d links (%.0f g) + head (%.0f g), %d motor gears; dt %.2f s, "
      "8/3 iterations\n",
      kRopes, kLinks, kLinkMass * 1000, kHeadMass * 1000, kGears, kDt);
  std::printf(
      "time per fixed step, median of 9 interleaved rounds of 500 steps (goal ratio <= 1.3):\n"
      "  frame = engine frame with one fixed step (all hooks + adapter), world step = the "
      "adapter's\n"
      "  step alone, raw = b2World::Step on the same bodies\n");
  Timing({true, 1, 0.f}, "reinforced ropes, 1 substep");
  // One newton is about five times the head's own weight of 0.02 * 9.81 = 0.196 N, so this loads
  // the hinges far more than hanging does.
  Timing({true, 1, 1.f}, "reinforced ropes, 1 substep, 1 N pull");
  Timing({true, 2, 1.f}, "reinforced ropes, 2 substeps, 1 N pull");
  Timing({false, 1, 0.f}, "bare hinges, 1 substep");
  RestTiming();
  std::printf(
      "rope joints after 2 s (largest hinge anchor gap; head distance over built length)\n");
  Accuracy({false, 1, 0.f}, "bare hinges, at rest");
  Accuracy({false, 1, 1.f}, "bare hinges, 1 N pull");
  Accuracy({true, 1, 1.f}, "max-distance joint, 1 N pull");
  Accuracy({true, 2, 1.f}, "max-distance joint + 2 substeps, 1 N pull");
  Accuracy({true, 2, 0.f}, "max-distance joint + 2 substeps, at rest");
  return 0;
}
