// Contacts: trigger and collision hooks, the layer matrix, and world changes made from hooks.
#include <algorithm>
#include <functional>

#include "tests/platform/physics/physics_test_support.h"

using namespace platform;
using namespace physics_test;

namespace {

// Gravity is not set here, so each test sets it first, directly or through TriggerScene, and does
// not depend on what an earlier test left behind.
class ContactTest : public ::testing::Test {
 protected:
  Engine engine;
};

// A ball flying through a trigger zone without gravity.
struct TriggerScene {
  GameObject* zone;
  GameObject* ball;
  HookLog* zoneLog;
  HookLog* ballLog;
  // The zone is a trigger without a Rigidbody2D, spanning -0.5 to 0.5 on both axes; the ball is
  // the moving side. Both carry a HookLog, so a test can compare what the two sides heard. The
  // struct does not destroy its objects: a test that builds several scenes in one engine has to
  // remove them itself.
  TriggerScene(Vector2 ballPos, Vector2 ballVelocity) {
    Physics2D::setGravity({0, 0});
    zone = GameObject::Create("zone");
    Box(zone, {1, 1}, true);
    zoneLog = zone->AddComponent<HookLog>();
    ball = Body("ball", ballPos);
    Circle(ball, 0.1f);
    ballLog = ball->AddComponent<HookLog>();
    ball->GetComponent<Rigidbody2D>()->setVelocity(ballVelocity);
  }
};

// The ball overlaps the zone while its centre is between about -0.6 and 0.6, which takes roughly
// 12 steps. Forty steps carry it to x = 3, so Exit is certain to have come by then.
TEST_F(ContactTest, TriggerStayFiresEveryStepWhileOverlappingThenExit) {
  TriggerScene s({-1, 0}, {5, 0});  // 0.1 m per step through a zone 1.2 m wide with the ball
  Steps(engine, 40);
  for (HookLog* log : {s.zoneLog, s.ballLog}) {
    // Each log names the opposite object, so the expected text depends on whose log is being read.
    const std::string other = log == s.zoneLog ? "ball" : "zone";
    ASSERT_FALSE(log->entries.empty());
    EXPECT_EQ(log->entries.front().what, "TriggerEnter:" + other);
    EXPECT_EQ(log->Count("TriggerEnter:" + other), 1);
    EXPECT_EQ(log->Count("TriggerExit:" + other), 1);
    EXPECT_EQ(log->entries.back().what, "TriggerExit:" + other);
    // One Stay in every step between Enter and Exit, none missing.
    int enterStep = log->entries.front().step;
    int exitStep = log->entries.back().step;
    // The steps of Enter and Exit carry no Stay of their own. Entering at step 5 and leaving at
    // step 17 would give 17 - 5 - 1 = 11 Stays, at steps 6 to 16.
    EXPECT_EQ(log->Count("TriggerStay:" + other), exitStep - enterStep - 1);
    // The count alone would accept two Stays in one step and none in the next. Tying entry i to
    // step enterStep + i rules that out. Writing the bound as i + 1 < size leaves out the Exit
    // entry without subtracting from an unsigned size.
    for (size_t i = 1; i + 1 < log->entries.size(); ++i)
      EXPECT_EQ(log->entries[i].step, enterStep + static_cast<int>(i));
    EXPECT_GE(exitStep - enterStep, 10);
  }
}

// Runs the same resting overlap through six ways of ending it. Five of them must raise Exit during
// the call itself; the deferred Destroy raises it later. In no case may there be a second Exit.
TEST_F(ContactTest, TriggerStayGoesOnForABodyAtRestAndExitsWhenItIsRemoved) {
  enum class Removal {
    Destroy,
    DestroyImmediate,
    DestroyCollider,
    DisableCollider,
    DeactivateObject,
    Unsimulate
  };
  for (Removal how : {Removal::Destroy, Removal::DestroyImmediate, Removal::DestroyCollider,
                      Removal::DisableCollider, Removal::DeactivateObject, Removal::Unsimulate}) {
    SCOPED_TRACE(static_cast<int>(how));
    TriggerScene s({0, 0}, {0, 0});
    // Some removals destroy the ball, after which s.ball must not be used. The handle can still be
    // tested for that in the cleanup.
    Handle<GameObject> ball(s.ball);
    Steps(engine, 60);  // long enough for the ball to fall asleep
    EXPECT_TRUE(s.ball->GetComponent<Rigidbody2D>()->IsSleeping());
    // The first of the 60 steps gives Enter and the other 59 give Stay, including those after the
    // ball fell asleep.
    EXPECT_EQ(s.zoneLog->Count("TriggerStay:ball"), 59);
    switch (how) {
      case Removal::Destroy:
        // Destroy takes effect at the end of the frame, so the ball takes part in one more step.
        // That accounts for the Exit count of 0 just below and for the 60th Stay further down.
        Object::Destroy(s.ball);
        break;
      case Removal::DestroyImmediate:
        Object::DestroyImmediate(s.ball);
        break;
      case Removal::DestroyCollider:
        // Takes away just the collider; the ball object and its body live on, as they do in the
        // three cases that follow.
        Object::DestroyImmediate(s.ball->GetComponent<CircleCollider2D>());
        break;
      case Removal::DisableCollider:
        s.ball->GetComponent<CircleCollider2D>()->setEnabled(false);
        break;
      case Removal::DeactivateObject:
        s.ball->SetActive(false);
        break;
      case Removal::Unsimulate:
        s.ball->GetComponent<Rigidbody2D>()->setSimulated(false);
        break;
    }
    // At once, while the leaving collider still exists (a deferred Destroy at the frame's end).
    EXPECT_EQ(s.zoneLog->Count("TriggerExit:ball"), how == Removal::Destroy ? 0 : 1);
    // Extra steps show that a removed contact stays quiet: no further Stay and no repeated Exit.
    Steps(engine, 3);
    EXPECT_EQ(s.zoneLog->Count("TriggerExit:ball"), 1);
    EXPECT_EQ(s.zoneLog->entries.back().what, "TriggerExit:ball");
    EXPECT_EQ(s.zoneLog->Count("TriggerStay:ball"), 59 + (how == Removal::Destroy ? 1 : 0));
    // The next round builds its scene at the same place in the same engine, so a zone or ball left
    // over would add contacts to its counts.
    Object::DestroyImmediate(s.zone);
    if (ball) Object::DestroyImmediate(ball.Get());
  }
}

TEST_F(ContactTest, CollisionHooksCarryContactsForBothSides) {
  // The box's lower edge starts at 0.75 and the ground's top is at -0.5. That 1.25 m fall takes
  // about 0.5 s, or 25 steps, which leaves more than 30 steps of resting contact for the Stay
  // count.
  Physics2D::setGravity({0, -9.81f});
  GameObject* ground = Wall("ground", {0, -1}, {10, 1});
  auto* groundLog = ground->AddComponent<HookLog>();
  GameObject* box = Body("box", {0, 1});
  Box(box, {0.5f, 0.5f});
  auto* boxLog = box->AddComponent<HookLog>();
  Steps(engine, 60);
  // One entry despite the many Stays checked below: the log is expected to keep a collision for
  // Enter and not for each Stay.
  ASSERT_EQ(boxLog->collisions.size(), 1u);
  ASSERT_EQ(groundLog->collisions.size(), 1u);
  const Collision2D& c = boxLog->collisions[0];
  // In a hook's Collision2D, collider, rigidbody and gameObject describe the other party, while
  // the fields starting with "other" describe the receiver. The ground has no body, so rigidbody
  // is null here.
  EXPECT_EQ(c.collider->gameObject(), ground);
  EXPECT_EQ(c.otherCollider->gameObject(), box);
  EXPECT_EQ(c.rigidbody, nullptr);
  EXPECT_EQ(c.otherRigidbody, box->GetComponent<Rigidbody2D>());
  EXPECT_EQ(c.gameObject, ground);
  ASSERT_GE(c.contactCount(), 1);
  EXPECT_NEAR(c.GetContact(0).normal.y, 1.f, 1e-4f);  // from the ground towards the box
  EXPECT_NEAR(c.GetContact(0).point.y, -0.5f, 0.02f);
  // The box lands at about 5 m/s downwards and the ground is still, so the difference is about +5.
  // The ground's own record below has both this and the normal with the opposite sign.
  EXPECT_GT(c.relativeVelocity.y, 1.f);  // the ground's velocity minus the falling box's
  const Collision2D& g = groundLog->collisions[0];
  EXPECT_EQ(g.gameObject, box);
  EXPECT_EQ(g.rigidbody, box->GetComponent<Rigidbody2D>());
  EXPECT_NEAR(g.GetContact(0).normal.y, -1.f, 1e-4f);
  EXPECT_LT(g.relativeVelocity.y, -1.f);
  EXPECT_GT(boxLog->Count("CollisionStay:ground"), 10);
  EXPECT_TRUE(
      box->GetComponent<BoxCollider2D>()->IsTouching(ground->GetComponent<BoxCollider2D>()));
  EXPECT_TRUE(box->GetComponent<BoxCollider2D>()->IsTouchingLayers(1 << 0));
  // Lifted off: Exit on both sides.
  box->GetComponent<Rigidbody2D>()->setPosition({0, 5});
  Steps(engine);
  EXPECT_EQ(boxLog->Count("CollisionExit:ground"), 1);
  EXPECT_EQ(groundLog->Count("CollisionExit:box"), 1);
}

// The collider sits on a child without a Rigidbody2D, so it belongs to the parent's body. One
// landing must reach the components of both objects, once each.
TEST_F(ContactTest, HooksReachTheRigidbodyObjectOfAChildCollider) {
  Physics2D::setGravity({0, -9.81f});
  Wall("ground", {0, -1}, {10, 1});
  GameObject* body = Body("body", {0, 1});
  auto* bodyLog = body->AddComponent<HookLog>();
  GameObject* foot = GameObject::Create("foot");
  foot->transform()->SetParent(body->transform());
  Box(foot, {0.5f, 0.5f});
  auto* footLog = foot->AddComponent<HookLog>();
  Steps(engine, 60);
  EXPECT_EQ(footLog->Count("CollisionEnter:ground"), 1);
  EXPECT_EQ(bodyLog->Count("CollisionEnter:ground"), 1);
}

TEST_F(ContactTest, TheReceivingColliderTellsWhichColliderOfABodyHeardTheHook) {
  // A body with a trigger zone of its own and one on a child (a door's hinge and its lock): its
  // components hear both, and only the receiving collider says which.
  Physics2D::setGravity({0, 0});
  struct Listener : Component {
    std::vector<std::string> heard;
    std::function<void(Collider2D*)> onEnter;
    // Writes kind:receiver:other, such as "Enter:lock:inLock". The receiver is asked for at the
    // time of the call, so a later Note in the same hook shows whether it has changed.
    void Note(const std::string& kind, Collider2D* other) {
      Collider2D* self = Physics2D::ReceivingCollider();
      heard.push_back(kind + ":" + (self ? self->gameObject()->name() : "none") + ":" +
                      other->gameObject()->name());
    }
    void OnTriggerEnter2D(Collider2D* other) override {
      Note("Enter", other);
      if (onEnter) onEnter(other);
    }
    void OnTriggerExit2D(Collider2D* other) override { Note("Exit", other); }
  };
  // The two zones are 3 apart, so no ball of radius 0.1 reaches both. inHinge and alsoInHinge
  // share the first zone, but their centres are 0.3 apart, more than the two radii together, so
  // they do not collide with each other.
  GameObject* hinge = Body("hinge", {0, 0}, RigidbodyType2D::Kinematic);
  Circle(hinge, 0.5f, true);
  GameObject* lock = GameObject::Create("lock");
  lock->transform()->SetParent(hinge->transform());
  lock->transform()->setPosition({3, 0, 0});
  Circle(lock, 0.5f, true);
  auto* listener = hinge->AddComponent<Listener>();
  Circle(Body("inHinge", {0, 0}), 0.1f);
  Circle(Body("inLock", {3, 0}), 0.1f);
  Circle(Body("alsoInHinge", {0, 0.3f}), 0.1f);
  // Ending a contact from inside a hook runs that contact's hooks nested; the outer hook's
  // receiver is back afterwards.
  listener->onEnter = [listener](Collider2D* other) {
    if (other->gameObject()->name() != "inLock") return;
    // Runs inside the Enter of lock. Destroying this ball ends its contact with hinge at once, so
    // an Exit with hinge as receiver is heard before the "After" note, which must name lock again.
    if (GameObject* also = GameObject::Find("alsoInHinge")) Object::DestroyImmediate(also);
    listener->Note("After", other);
  };
  EXPECT_EQ(Physics2D::ReceivingCollider(), nullptr);
  Steps(engine, 2);
  EXPECT_EQ(Physics2D::ReceivingCollider(), nullptr) << "outside a hook";

  std::string all;
  // Joined for the failure message. The check below asks for one of each line and leaves their
  // order open.
  for (const std::string& line : listener->heard) all += line + " ";
  for (const char* line :
       {"Enter:hinge:inHinge", "Enter:lock:inLock", "Exit:hinge:alsoInHinge", "After:lock:inLock"})
    EXPECT_EQ(std::count(listener->heard.begin(), listener->heard.end(), line), 1)
        << line << " in " << all;
}

TEST_F(ContactTest, LayerMatrixSuppressesContactsAndFollowsLayerChanges) {
  Physics2D::setGravity({0, -9.81f});
  const int free = LayerMask::NameToLayer("Free");
  const int userMovement = LayerMask::NameToLayer("UserMovement");
  // Set as (free, 0) and read back as (0, free): the order of the two layers must not matter. Bit
  // 0 of the mask for Free is cleared by the same call.
  Physics2D::IgnoreLayerCollision(free, 0);
  EXPECT_TRUE(Physics2D::GetIgnoreLayerCollision(0, free));
  EXPECT_FALSE(Physics2D::GetIgnoreLayerCollision(0, userMovement));
  EXPECT_EQ(Physics2D::GetLayerCollisionMask(free) & 1u, 0u);

  GameObject* ground = Wall("ground", {0, -1}, {10, 1});
  auto* groundLog = ground->AddComponent<HookLog>();
  GameObject* ghost = Body("ghost", {-2, 0.5f});
  ghost->setLayer(free);
  Box(ghost, {0.5f, 0.5f});
  GameObject* solid = Body("solid", {2, 0.5f});
  Box(solid, {0.5f, 0.5f});
  Steps(engine, 60);
  // 60 steps are 1.2 s, a free fall of about 7 m. The solid box instead rests with its centre half
  // its height above the ground's top: -0.5 + 0.25 = -0.25.
  EXPECT_LT(ghost->transform()->position().y, -2.f);  // fell through
  EXPECT_NEAR(solid->transform()->position().y, -0.25f, 0.05f);
  EXPECT_EQ(groundLog->Count("CollisionEnter:ghost"), 0);
  EXPECT_EQ(groundLog->Count("CollisionEnter:solid"), 1);

  // A layer switched at run time takes effect at the next step.
  solid->setLayer(free);
  // The contact with the ground has to end with an Exit, and 0.6 s of free fall then takes the box
  // about 1.8 m down.
  Steps(engine, 30);
  EXPECT_LT(solid->transform()->position().y, -1.f);
  EXPECT_EQ(groundLog->Count("CollisionExit:solid"), 1);

  // A pair of colliders can be kept apart on its own as well.
  GameObject* a = Body("a", {6, 0.5f});
  auto* ca = Box(a, {0.5f, 0.5f});
  Physics2D::IgnoreCollision(ca, ground->GetComponent<BoxCollider2D>());
  Steps(engine, 30);
  EXPECT_LT(a->transform()->position().y, -1.f);
}

TEST_F(ContactTest, HooksMayDestroyBodiesAndCreateJoints) {
  Physics2D::setGravity({0, -9.81f});
  struct Reaction : Component {
    std::function<void(const Collision2D&)> onEnter;
    std::function<void(Collider2D*)> onTrigger;
    void OnCollisionEnter2D(const Collision2D& c) override {
      if (onEnter) onEnter(c);
    }
    // Stay calls the same function as Enter, so a reaction can run again in later steps of one
    // contact and has to cope with that.
    void OnCollisionStay2D(const Collision2D& c) override {
      if (onEnter) onEnter(c);
    }
    void OnTriggerEnter2D(Collider2D* o) override {
      if (onTrigger) onTrigger(o);
    }
  };
  Wall("ground", {0, -1}, {20, 1});

  // 1. A falling body destroys the one it lands on, at once, from inside its hook.
  GameObject* bottom = Body("bottom", {0, 0});
  Box(bottom, {0.5f, 0.5f});
  GameObject* top = Body("top", {0, 1});
  Box(top, {0.5f, 0.5f});
  top->AddComponent<Reaction>()->onEnter = [](const Collision2D& c) {
    // The name check keeps top from destroying the ground when it lands there afterwards.
    if (c.gameObject->name() == "bottom") Object::DestroyImmediate(c.gameObject);
  };

  // 2. A body destroys itself on touching the ground.
  GameObject* kamikaze = Body("kamikaze", {3, 0.5f});
  Box(kamikaze, {0.5f, 0.5f});
  kamikaze->AddComponent<Reaction>()->onEnter = [kamikaze](const Collision2D&) {
    // Nothing follows this call in the hook, because the component that is running it goes with
    // the object.
    Object::DestroyImmediate(kamikaze);
  };

  // 3. A body hooks itself to what it hits with a new hinge.
  GameObject* hooker = Body("hooker", {6, 3});
  Box(hooker, {0.5f, 0.5f});
  GameObject* stand = Body("stand", {6, 1}, RigidbodyType2D::Kinematic);
  Box(stand, {0.5f, 0.5f});
  HingeJoint2D* made = nullptr;
  hooker->AddComponent<Reaction>()->onEnter = [&made, hooker](const Collision2D& c) {
    // Stops Stay from adding another hinge in each step, and passes over things without a body,
    // which could not be connected.
    if (made || !c.rigidbody) return;
    made = hooker->AddComponent<HingeJoint2D>();
    made->setConnectedBody(c.rigidbody);
  };

  // 4. A trigger that destroys what enters it, and itself.
  GameObject* trap = GameObject::Create("trap");
  trap->transform()->setPosition({9, -0.2f, 0});
  Box(trap, {1, 1}, true);
  GameObject* victim = Body("victim", {9, 2});
  Circle(victim, 0.2f);
  trap->AddComponent<Reaction>()->onTrigger = [trap](Collider2D* other) {
    Object::DestroyImmediate(other->gameObject());
    // The victim goes at once, but the trap, whose hook is still running, is left until the end of
    // the frame.
    Object::Destroy(trap);
  };

  // Taken before the first step, since the hooks destroy four of these five objects and the raw
  // pointers could not be asked afterwards.
  Handle<GameObject> hBottom(bottom), hKamikaze(kamikaze), hVictim(victim), hTrap(trap), hTop(top);
  Steps(engine, 120);
  EXPECT_FALSE(hBottom.IsAlive());
  EXPECT_FALSE(hKamikaze.IsAlive());
  EXPECT_FALSE(hVictim.IsAlive());
  EXPECT_FALSE(hTrap.IsAlive());
  EXPECT_TRUE(hTop.IsAlive());
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->isSimulating());
  // The new hinge holds the hooker where it met the stand while the stand moves away.
  Vector2 offset = hooker->GetComponent<Rigidbody2D>()->position() -
                   stand->GetComponent<Rigidbody2D>()->position();
  // In 30 steps the stand rises 0.6 m. The hooker has to follow closely enough that their offset
  // changes by less than 0.01.
  stand->GetComponent<Rigidbody2D>()->setVelocity({0, 1});
  Steps(engine, 30);
  Vector2 after = hooker->GetComponent<Rigidbody2D>()->position() -
                  stand->GetComponent<Rigidbody2D>()->position();
  EXPECT_NEAR(Vector2::Distance(offset, after), 0.f, 0.01f);
}

// Both sides of this contact are bodies that forces do not move. It is reported only with full
// kinematic contacts on, so the same path is run with the flag off and then on.
TEST_F(ContactTest, FullKinematicContactsReportStaticWalls) {
  Physics2D::setGravity({0, 0});
  GameObject* wall = Wall("wall", {1, 0}, {0.2f, 2});
  for (bool full : {false, true}) {
    SCOPED_TRACE(full);
    GameObject* saw = Body("saw", {0, 0}, RigidbodyType2D::Kinematic);
    Circle(saw, 0.3f);
    auto* log = saw->AddComponent<HookLog>();
    auto* rb = saw->GetComponent<Rigidbody2D>();
    rb->setUseFullKinematicContacts(full);
    // In to x = 1 (the wall spans 0.9 to 1.1) and back out.
    for (int i = 1; i <= 20; ++i) {
      // The saw's radius is 0.3, so it reaches the wall's face at 0.9 once x passes 0.6, at i = 13
      // (0.65). It stays in contact to i = 20 and most of the way back, well over the 5 Stays
      // asked for.
      rb->MovePosition({0.05f * static_cast<float>(i), 0});
      Steps(engine);
    }
    for (int i = 19; i >= 0; --i) {
      rb->MovePosition({0.05f * static_cast<float>(i), 0});
      Steps(engine);
    }
    EXPECT_EQ(log->Count("CollisionEnter:wall"), full ? 1 : 0);
    EXPECT_EQ(log->Count("CollisionExit:wall"), full ? 1 : 0);
    EXPECT_EQ(log->Count("CollisionStay:wall") > 5, full);
    Object::DestroyImmediate(saw);
  }
  (void)wall;
}

TEST_F(ContactTest, ContactWithoutResponseIsReportedButDoesNotPush) {
  Physics2D::setGravity({0, 0});
  GameObject* link = Body("link", {1, 0}, RigidbodyType2D::Dynamic, 0.004f);
  Box(link, {0.1f, 0.05f});
  GameObject* saw = Body("saw", {0, 0}, RigidbodyType2D::Kinematic);
  auto* blade = Circle(saw, 0.3f);
  blade->setContactResponse(false);
  auto* log = saw->AddComponent<HookLog>();
  auto* rb = saw->GetComponent<Rigidbody2D>();
  for (int i = 1; i <= 10; ++i) {
    // The link's near edge is at 0.95, so the blade touches it at the seventh move (x = 0.7) and
    // ends centred on it. With a response, so light a body would be pushed away.
    rb->MovePosition({0.1f * static_cast<float>(i), 0});
    Steps(engine);
  }
  EXPECT_EQ(log->Count("CollisionEnter:link"), 1);
  ASSERT_EQ(log->collisions.size(), 1u);
  // The hook still fires, and enabled tells the receiver that the contact has no physical effect.
  EXPECT_FALSE(log->collisions[0].enabled);
  EXPECT_FLOAT_EQ(link->GetComponent<Rigidbody2D>()->velocity().x, 0.f);
  EXPECT_FLOAT_EQ(link->GetComponent<Rigidbody2D>()->position().x, 1.f);
}

TEST_F(ContactTest, QueriesRespectLayersAndTriggers) {
  Physics2D::setGravity({0, 0});
  GameObject* a = Wall("a", {0, 0}, {1, 1});
  GameObject* b = Wall("b", {3, 0}, {1, 1});
  b->setLayer(LayerMask::NameToLayer("Free"));
  GameObject* t = GameObject::Create("t");
  t->transform()->setPosition({6, 0, 0});
  Circle(t, 0.5f, true);
  EXPECT_EQ(Physics2D::OverlapPoint({0.2f, 0.2f})->gameObject(), a);
  // The point lies inside b, but the mask admits layer 0 alone and b is on Free.
  EXPECT_EQ(Physics2D::OverlapPoint({3, 0}, 1 << 0), nullptr);
  EXPECT_EQ(Physics2D::OverlapPoint({6, 0})->gameObject(), t);
  Physics2D::setQueriesHitTriggers(false);
  EXPECT_EQ(Physics2D::OverlapPoint({6, 0}), nullptr);
  // Put back because the setting is shared by later queries: RaycastAll below counts the trigger t
  // as its third hit.
  Physics2D::setQueriesHitTriggers(true);
  // The circle spans 0.3 to 2.7 on x, so it reaches a (up to 0.5) and b (from 2.5) but not t,
  // which starts at 5.5.
  EXPECT_EQ(Physics2D::OverlapCircleAll({1.5f, 0}, 1.2f).size(), 2u);

  RaycastHit2D hit = Physics2D::Raycast({-5, 0}, {1, 0});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit.collider->gameObject(), a);
  EXPECT_NEAR(hit.point.x, -0.5f, 0.02f);
  EXPECT_NEAR(hit.distance, 4.5f, 0.02f);
  EXPECT_NEAR(hit.normal.x, -1.f, 1e-4f);
  auto all = Physics2D::RaycastAll({-5, 0}, {1, 0}, 20.f);
  // The ray runs to x = 15 and passes through a, b and t. Hits come nearest first, so b is at
  // index 1.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].collider->gameObject(), b);
  // A ray of length 2 ends at x = -3, short of a's face at -0.5, and a result without a hit
  // converts to false.
  EXPECT_FALSE(Physics2D::Raycast({-5, 0}, {1, 0}, 2.f));
}

}  // namespace
