// Rope stability under the game's real pull. A fifteen-link rope from the real templates is hooked
// by one head onto a capture disk; the other head is held the way the pointer router holds it
// (MovableObject::Move every physics step) with the finger out of reach below, so the
// velocity-matching pull runs at MaxMovementSpeed the whole time, once straight down and once
// sweeping from side to side. Printed: the largest gap between the two anchors of any rope hinge
// (the joint error), how far the heads get beyond the rope's built length, and the time per fixed
// step; with hinges alone and with the rope's max-distance joint, at one to four substeps. Then the
// feel: a free head following a finger on a circle (lag and step-to-step wobble, for a few pull
// gains), and a saw cutting a taut rope (how fast the part still hooked is set moving).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "game/flow/game_config.h"
#include "game/mechanics/mechanics.h"
#include "game/mechanics/movable_object.h"
#include "game/mechanics/rope.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/physics/physics2d.h"
#include "platform/storage/obscured_store.h"
#include "platform/storage/preference_store.h"

using namespace platform;
using game::MovableObject;
using game::RopeController;
using game::RopeHeadController;
using game::RopePartController;

namespace {

namespace fs = std::filesystem;
constexpr float kDt = 0.02f;

struct Figures {
  float jointError = 0;  // metres
  float stretch = 0;     // head-to-head distance over the built length, minus one
  double stepMicros = 0;
};

// One rope hooked by its first head onto a disk at `top`, hanging down.
class RopeScene {
 public:
  // `substeps` 0 keeps the game's setting.
  RopeScene(int substeps, bool lengthJoint) {
    game::ConfigureMechanicsPhysics();
    Vector3 top{0, 3, 0};
    Resources::Instantiate("Prefabs/RopeCapturerDisk", &top);
    // Laid downwards from the disk: the rope's up axis points down.
    GameObject* rope =
        Resources::Instantiate("Prefabs/RopeObject", top, Quaternion::Euler(0, 0, 180));
    engine_.RunFrames(1, kDt);  // builds the rope (and applies the game's physics settings)
    if (substeps > 0) PhysicsWorld::Current().setSubsteps(substeps);
    rope_ = rope->GetComponent<RopeController>();
    if (!lengthJoint && rope_->_lengthJoint) rope_->_lengthJoint->setEnabled(false);
    length_ = rope_->ChainLength();
    // The first head starts inside the disk's trigger and is hooked within three steps.
    engine_.RunFrames(10, kDt);
  }

  RopeHeadController* held() { return rope_->EndHead.Get(); }
  RopeHeadController* hooked() { return rope_->beginHead.Get(); }
  RopeController* rope() { return rope_; }
  Engine& engine() { return engine_; }

  // Every hinge of the rope, the hooked head's attach joint included.
  std::vector<HingeJoint2D*> Hinges() {
    std::vector<HingeJoint2D*> out;
    if (RopeHeadController* b = hooked()) {
      if (b->_hingeJoint2DAttach && b->_hingeJoint2DAttach->enabled())
        out.push_back(b->_hingeJoint2DAttach.Get());
      if (b->_hingeJoint2D) out.push_back(b->_hingeJoint2D.Get());
    }
    for (auto& p : rope_->RopeParts)
      if (p && p->_hingeJoint2D && p->_hingeJoint2D->connectedBody())
        out.push_back(p->_hingeJoint2D.Get());
    return out;
  }

  // Holds the free head with the finger at `finger(t)` for `seconds`.
  template <class F>
  Figures Drag(F finger, float seconds) {
    MovableObject* movable = held()->GetComponent<MovableObject>();
    movable->OnSelected(held()->transform()->position());
    float t = 0;
    int id = engine_.AddSystem(EnginePhase::FixedUpdate, [&] { movable->Move(finger(t)); });
    Figures f;
    int steps = static_cast<int>(seconds / kDt);
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) {
      t = static_cast<float>(i) * kDt;
      engine_.Frame(kDt);
      if (i < 10) continue;  // the first pull
      for (HingeJoint2D* h : Hinges())
        f.jointError =
            std::max(f.jointError, Vector2::Distance(h->WorldAnchor(), h->WorldConnectedAnchor()));
      float d =
          Vector2::Distance(hooked()->transform()->position(), held()->transform()->position());
      f.stretch = std::max(f.stretch, d / length_ - 1.f);
    }
    auto end = std::chrono::steady_clock::now();
    f.stepMicros = std::chrono::duration<double, std::micro>(end - begin).count() / steps;
    engine_.RemoveSystem(id);
    movable->OnDeselected();
    return f;
  }

 private:
  Engine engine_;
  RopeController* rope_ = nullptr;
  float length_ = 0;
};

Vector3 StraightBelow(float) {
  return {0, -9.f, 0};
}
Vector3 SweepBelow(float t) {
  return {3.f * std::sin(t * 2.f), -9.f, 0};
}

void PrintTautPull() {
  game::GameConfig& config = game::mechanics::Config();
  std::printf("taut pull: finger out of reach below; MaxMovementSpeed %.1f m/s, ForceRatio %.1f\n",
              config.MaxMovementSpeed, config.ForceRatio);
  std::printf("  %-30s %22s %22s %10s\n", "", "straight: error  stretch",
              "sweeping: error  stretch", "us / step");
  struct Row {
    bool joint;
    int substeps;
  };
  for (Row row :
       {Row{false, 1}, Row{false, 2}, Row{true, 1}, Row{true, 2}, Row{true, 3}, Row{true, 4}}) {
    Figures straight = RopeScene(row.substeps, row.joint).Drag(StraightBelow, 4.f);
    Figures sweep = RopeScene(row.substeps, row.joint).Drag(SweepBelow, 6.f);
    char label[64];
    std::snprintf(label, sizeof label, "%s, %d substep%s",
                  row.joint ? "max-distance joint" : "hinges only", row.substeps,
                  row.substeps > 1 ? "s" : "");
    std::printf("  %-30s %11.3f mm %6.2f %% %11.3f mm %6.2f %% %10.1f\n", label,
                straight.jointError * 1000.f, straight.stretch * 100.f, sweep.jointError * 1000.f,
                sweep.stretch * 100.f, (straight.stepMicros + sweep.stepMicros) / 2);
  }
}

// A free head (the rope hanging from it) following a finger on a 1 m circle at 1.5 m/s: how far it
// trails, and how much its path wobbles from step to step beyond the circle's own curve.
void PrintFreeDrag(float forceRatio) {
  Engine engine;
  game::ConfigureMechanicsPhysics();
  Vector3 origin{0, 0, 0};
  GameObject* rope =
      Resources::Instantiate("Prefabs/RopeObject", origin, Quaternion::Euler(0, 0, 180));
  engine.RunFrames(2, kDt);
  RopeHeadController* head = rope->GetComponent<RopeController>()->beginHead.Get();
  MovableObject* movable = head->GetComponent<MovableObject>();
  movable->OnSelected(head->transform()->position());
  const float radius = 1.f, omega = 1.5f;
  auto finger = [&](float t) {
    return Vector3{radius * std::sin(omega * t), radius * std::cos(omega * t) - radius, 0};
  };
  game::GameConfig& config = game::mechanics::Config();
  const float authored = config.ForceRatio;
  config.ForceRatio = forceRatio;
  float t = 0;
  engine.AddSystem(EnginePhase::FixedUpdate, [&] { movable->Move(finger(t)); });
  std::vector<Vector2> path;
  float lagMax = 0, lagSum = 0;
  int n = 0;
  for (int i = 0; i < 400; ++i) {
    t = static_cast<float>(i) * kDt;
    engine.Frame(kDt);
    Vector2 p = head->transform()->position();
    path.push_back(p);
    if (i < 50) continue;
    float d = Vector2::Distance(p, finger(t));
    lagMax = std::max(lagMax, d);
    lagSum += d;
    ++n;
  }
  config.ForceRatio = authored;
  float curve = omega * omega * radius * kDt * kDt;
  float wobble = 0;
  for (size_t i = 51; i + 1 < path.size(); ++i) {
    Vector2 dd = path[i + 1] - path[i] * 2.f + path[i - 1];
    wobble = std::max(wobble, std::fabs(dd.magnitude() - curve));
  }
  std::printf("  ForceRatio %4.1f: lag mean %5.1f mm, max %5.1f mm; wobble %4.2f mm\n", forceRatio,
              lagSum / static_cast<float>(n) * 1000.f, lagMax * 1000.f, wobble * 1000.f);
}

// A rope hooked on a peg at a crank gear's rim, at rest with the peg on top, then wound two turns
// in four seconds the way the finger turns a crank (the gear's rotation moved step by step): the
// largest hinge gap while it winds, and how high the free head ends.
void PrintWound() {
  Engine engine;
  game::ConfigureMechanicsPhysics();
  Vector3 centre{0, 0, 0};
  GameObject* gearObject = Resources::Instantiate("Prefabs/CrankGear", &centre);
  auto* gearBody = gearObject->GetComponent<Rigidbody2D>();
  GameObject* peg = GameObject::Create("RimHook");
  peg->transform()->SetParent(gearObject->transform(), false);
  peg->transform()->setLocalPosition({0, 1.0f, 0});
  auto* trigger = peg->AddComponent<CircleCollider2D>();
  trigger->setRadius(0.2f);
  trigger->setIsTrigger(true);
  peg->AddComponent<game::RopeCapturerController>()->MotherRigidBody = gearBody;
  GameObject* ropeObject =
      Resources::Instantiate("Prefabs/RopeObject", Vector3{1, 0, 0}, Quaternion::Euler(0, 0, 180));
  engine.RunFrames(1, kDt);
  auto* rope = ropeObject->GetComponent<RopeController>();
  rope->beginHead->GetComponent<Rigidbody2D>()->setPosition({0, 1.0f});
  const float start = gearBody->rotation();
  for (int i = 0; i < 400; ++i) {
    gearBody->MoveRotation(start);
    engine.Frame(kDt);
  }
  float angle = start, worst = 0;
  for (int i = 0; i < 200; ++i) {
    angle += 3.6f;
    gearBody->MoveRotation(angle);
    engine.Frame(kDt);
    std::vector<HingeJoint2D*> hinges{rope->beginHead->_hingeJoint2DAttach.Get(),
                                      rope->beginHead->_hingeJoint2D.Get()};
    for (auto& p : rope->RopeParts) hinges.push_back(p->_hingeJoint2D.Get());
    for (HingeJoint2D* h : hinges)
      if (h)
        worst = std::max(worst, Vector2::Distance(h->WorldAnchor(), h->WorldConnectedAnchor()));
  }
  std::printf(
      "rope wound by a crank gear, two turns in 4 s: largest joint error %.2f mm, free head lifted "
      "to y %.2f\n",
      worst * 1000.f, rope->EndHead->transform()->position().y);
}

// A saw cuts the middle link of a rope the finger holds taut: the fastest link between the disk
// and the cut over the next half second (the part below the cut follows the finger).
void PrintCut() {
  RopeScene scene(0, true);
  RopeHeadController* held = scene.held();
  MovableObject* movable = held->GetComponent<MovableObject>();
  movable->OnSelected(held->transform()->position());
  int id = scene.engine().AddSystem(EnginePhase::FixedUpdate, [&] {
    movable->Move(Vector3{0.5f, -9.f, 0});
  });
  scene.engine().RunFrames(50, kDt);
  RopeController* rope = scene.rope();
  RopePartController* victim = rope->RopeParts[7].Get();
  std::vector<RopePartController*> upper;
  for (int i = 0; i < 7; ++i) upper.push_back(rope->RopeParts[i].Get());
  victim->OnCut(victim->transform()->position() + Vector3{-0.3f, 0, 0});
  float fastest = 0;
  for (int i = 0; i < 25; ++i) {
    scene.engine().Frame(kDt);
    for (RopePartController* p : upper)
      fastest = std::max(fastest, p->MyRigidbody2D()->velocity().magnitude());
  }
  scene.engine().RemoveSystem(id);
  std::printf("saw cut of a taut rope: fastest link between the disk and the cut %.2f m/s\n",
              fastest);
}

}  // namespace

int main() {
  fs::path data = fs::temp_directory_path() / "rope_stability_bench";
  fs::remove_all(data);
  fs::create_directories(data);
  Resources::SetRoot(ASSETS_DIR);
  ApplicationOptions app;
  app.dataDir = data.string();
  Application::Configure(app);
  PlayerPrefs::Open(data / "prefs.json");
  ObscuredPrefs::SetDeviceId("rope-bench");
  Debug::SetSink([](LogChannel c, std::string_view m) {
    if (c != LogChannel::Plain)
      std::fprintf(stderr, "%.*s\n", static_cast<int>(m.size()), m.data());
  });
  game::RegisterMechanicsTypes();

  PrintTautPull();
  {
    Engine engine;
    game::ConfigureMechanicsPhysics();
    std::printf("game settings: %d substeps, %d velocity iterations\n",
                PhysicsWorld::Current().substeps(), PhysicsWorld::Current().velocityIterations());
  }
  std::printf("free drag: finger on a 1 m circle at 1.5 m/s, the rope hanging from the head\n");
  for (float ratio : {game::mechanics::Config().ForceRatio, 35.f, 45.f}) PrintFreeDrag(ratio);
  PrintCut();
  PrintWound();
  Resources::UnloadAll();
  fs::remove_all(data);
  return 0;
}
