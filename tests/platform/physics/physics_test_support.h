/*
 * Builds the scenes that physics tests run on and records what the bodies report back. A test
 * makes an object with Body or Wall, gives a body its shape with Box or Circle, and advances time
 * with Steps. A HookLog added to an object notes its contact hooks as they arrive, stamped with
 * the world's step count, so a test can check both their order and their timing.
 */
#pragma once
// Small builders for physics tests: bodies with one shape, a hook recorder, fixed steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/physics/physics2d.h"

namespace physics_test {

using namespace platform;

// In seconds; 50 steps make one second of simulated time.
constexpr float kStep = 0.02f;

// One engine frame of exactly one fixed step.
inline void Steps(Engine& e, int n = 1) {
  e.RunFrames(n, kStep);
}

// The body has no shape yet; the caller adds one. The position is set before the rigidbody is
// added.
inline GameObject* Body(const std::string& name, Vector2 pos,
                        RigidbodyType2D type = RigidbodyType2D::Dynamic, float mass = 1.f) {
  GameObject* go = GameObject::Create(name);
  go->transform()->setPosition({pos.x, pos.y, 0});
  auto* rb = go->AddComponent<Rigidbody2D>();
  rb->setBodyType(type);
  rb->setMass(mass);
  return go;
}

inline BoxCollider2D* Box(GameObject* go, Vector2 size, bool trigger = false) {
  auto* c = go->AddComponent<BoxCollider2D>();
  c->setSize(size);
  c->setIsTrigger(trigger);
  return c;
}

inline CircleCollider2D* Circle(GameObject* go, float radius, bool trigger = false) {
  auto* c = go->AddComponent<CircleCollider2D>();
  c->setRadius(radius);
  c->setIsTrigger(trigger);
  return c;
}

// A static box collider without a rigidbody.
inline GameObject* Wall(const std::string& name, Vector2 pos, Vector2 size) {
  GameObject* go = GameObject::Create(name);
  go->transform()->setPosition({pos.x, pos.y, 0});
  Box(go, size);
  return go;
}

// Records contact hooks as "Kind:otherObject" with the physics step they arrived in.
struct HookLog : Component {
  struct Entry {
    std::string what;
    int step;
  };
  std::vector<Entry> entries;
  // Filled by CollisionEnter alone, so its indices do not match those of entries.
  std::vector<Collision2D> collisions;

  static int StepNow() {
    // Asks without assuming a world; step 0 stands for none.
    PhysicsWorld* w = PhysicsWorld::CurrentIfExists();
    return w ? w->stepCount() : 0;
  }
  void Add(const std::string& kind, Collider2D* other) {
    // Builds a string such as "TriggerEnter:ball", which stays valid after the other object is
    // destroyed.
    entries.push_back({kind + ":" + other->gameObject()->name(), StepNow()});
  }
  void OnTriggerEnter2D(Collider2D* o) override { Add("TriggerEnter", o); }
  void OnTriggerStay2D(Collider2D* o) override { Add("TriggerStay", o); }
  void OnTriggerExit2D(Collider2D* o) override { Add("TriggerExit", o); }
  void OnCollisionEnter2D(const Collision2D& c) override {
    Add("CollisionEnter", c.collider);
    collisions.push_back(c);
  }
  void OnCollisionStay2D(const Collision2D& c) override { Add("CollisionStay", c.collider); }
  void OnCollisionExit2D(const Collision2D& c) override { Add("CollisionExit", c.collider); }

  // Matches the whole "Kind:name" string, not the kind alone.
  int Count(const std::string& what) const {
    int n = 0;
    for (auto& e : entries) n += e.what == what;
    return n;
  }
  // Gives the full strings in order of arrival, duplicates included.
  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.what);
    return out;
  }
};

}  // namespace physics_test
