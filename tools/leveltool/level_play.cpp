/*
 * Runs levels through the real engine at a fixed frame step and reads the outcome from the live
 * game objects. Each run gets a new data folder and a Run object, which points the process-wide
 * stores at that folder, builds engine, renderer and input, steps frames and tears everything down
 * again. Because those stores, the input and the game controller are shared by the process, runs
 * must follow one another and never overlap. Play and LayoutOf must take their figures while the
 * Run is still alive. A layout can then be turned into careless scripts, written as text that goes
 * back through Play once parsed.
 */
#include "tools/leveltool/level_play.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "apps/game/scenes.h"
#include "game/flow/flow_types.h"
#include "game/flow/game_controller.h"
#include "game/flow/input_controller.h"
#include "game/flow/level_manager.h"
#include "game/flow/player_config.h"
#include "game/mechanics/picker.h"
#include "game/mechanics/rope.h"
#include "game/mechanics/saw.h"
#include "platform/engine/application.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/resources.h"
#include "platform/engine/tween.h"
#include "platform/input/input.h"
#include "platform/physics/joint2d.h"
#include "platform/physics/rigidbody2d.h"
#include "platform/render/renderer.h"
#include "platform/storage/obscured_store.h"
#include "platform/storage/preference_store.h"

namespace leveltool {

using namespace platform;

namespace {

// Null while there is no game controller; callers take that as no level yet.
game::LevelManager* Levels() {
  game::GameController* gc = game::GameController::Instance();
  return gc ? gc->LevelManager.get() : nullptr;
}

GameObject* LevelRoot() {
  game::LevelManager* levels = Levels();
  // The container can be gone while the manager still exists, so it is checked before it is
  // followed.
  if (!levels || !levels->CurLevelContainer.IsAlive()) return nullptr;
  return levels->CurLevelContainer->gameObject();
}

// Positions and velocities of every live body of the level, bit for bit.
uint64_t StateHash() {
  // Each value is xored in and the sum multiplied, so the order of bodies and fields counts as
  // well as their values. Changing the constants, the fields or their order changes every stored
  // hash.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](float v) {
    uint32_t bits;
    // Copying the bytes keeps the exact bit pattern, so even 0 and -0 hash differently.
    std::memcpy(&bits, &v, sizeof bits);
    h = (h ^ bits) * 1099511628211ull;
  };
  GameObject* level = LevelRoot();
  if (!level) return 0;
  for (Rigidbody2D* body : level->GetComponentsInChildren<Rigidbody2D>()) {
    Vector3 p = body->transform()->position();
    mix(p.x);
    mix(p.y);
    mix(body->velocity().x);
    mix(body->velocity().y);
  }
  return h;
}

// The widest gap between the two anchors of any hinge of a rope link or head.
float RopeJointError() {
  GameObject* level = LevelRoot();
  if (!level) return 0;
  float worst = 0;
  for (HingeJoint2D* h : level->GetComponentsInChildren<HingeJoint2D>()) {
    // A hinge that is off or joined to nothing has no second anchor to compare with.
    if (!h->enabled() || !h->connectedBody()) continue;
    auto* part = h->gameObject()->GetComponent<game::RopePartController>();
    // Only hinges on rope parts count, and a part that has been cut is left out.
    if (!part || part->isCut) continue;
    worst = std::max(worst, Vector2::Distance(h->WorldAnchor(), h->WorldConnectedAnchor()));
  }
  return worst;
}

Vector2 ToCanvas(Vector3 world);

// The name comes from the object the click container refers to, the position from the container
// itself. Containers whose object is gone are skipped.
std::vector<Touchable> TouchableParts(GameObject* level) {
  std::vector<Touchable> parts;
  for (auto* click : level->GetComponentsInChildren<game::ClickableContainer>()) {
    if (!click->Ref.IsAlive()) continue;
    Vector3 world = click->transform()->position();
    parts.push_back({click->Ref->name(), world, ToCanvas(world)});
  }
  return parts;
}

// Scales camera pixels to the reference canvas, the units the scripts use, so the window size does
// not matter: a point halfway across the camera lands at half of kReferenceWidth. Without a camera
// the result is the zero vector.
Vector2 ToCanvas(Vector3 world) {
  Camera* cam = Camera::main();
  if (!cam) return {};
  Vector3 s = cam->WorldToScreenPoint(world);
  return {s.x * InputScript::kReferenceWidth / cam->pixelWidth(),
          s.y * InputScript::kReferenceHeight / cam->pixelHeight()};
}

// One run of the game from its loader scene, torn down by the destructor.
class Run {
 public:
  // The stores are pointed at this run's folder before anything is written, and what an earlier
  // run left in the process is reset before the test level is chosen.
  Run(const fs::path& dataDir, int levelId) {
    ApplicationOptions app;
    app.dataDir = dataDir.string();
    app.version = "1.0.0";
    Application::Configure(app);
    PlayerPrefs::Open((dataDir / "prefs.json").string());
    ObscuredPrefs::SetDeviceId("leveltool-device");
    ObscuredPrefs::DeleteAll();
    game::GameSettings::Reset();
    game::PlayerConfig::LevelOrderData.reset();
    game::PlayerConfig::IsTest(true);
    game::PlayerConfig::TestLevelID(levelId);
    PlayerPrefs::Save();
  }
  // The engine quits while the renderer is still attached; then the renderer is detached and
  // destroyed before the engine it was attached to. The pointers are checked because Start may
  // have failed halfway.
  ~Run() {
    if (engine_) engine_->Quit();
    if (renderer_) renderer_->Detach();
    renderer_.reset();
    engine_.reset();
    Input::Reset();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // On false, `error` holds the reason and the destructor clears up what was already built. Scenes
  // are set up last, when renderer, input and script are in place.
  bool Start(const std::optional<InputScript>& script, std::string& error) {
    engine_ = std::make_unique<Engine>();
    RendererOptions ro;
    ro.headless = true;
    renderer_ = Renderer::Create(ro, &error);
    if (!renderer_) return false;
    renderer_->Attach(*engine_);
    renderer_->setDrawEveryFrame(false);
    Input::Reset();
    Input::Install(*engine_);
    if (script) Input::SetScript(*script);
    return app::SetUpScenes(*engine_, "", error);
  }

  // Time advances by kFrame however long the frame really takes. The draw flag has to be set
  // before the engine steps.
  void Frame(bool draw) {
    renderer_->setDrawEveryFrame(draw);
    engine_->Frame(kFrame);
  }
  Renderer& renderer() { return *renderer_; }

 private:
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Renderer> renderer_;
};

bool registered = false;

}  // namespace

LevelPlayer::LevelPlayer(fs::path scratch) : scratch_(std::move(scratch)) {
  // The flag belongs to the process, so a second LevelPlayer does not register the types again.
  if (!registered) {
    app::RegisterTypes();
    registered = true;
  }
}

// Play and LayoutOf share the counter, so no two runs of one player use the same folder.
fs::path LevelPlayer::NextDataDir() {
  fs::path data = scratch_ / ("run-" + std::to_string(runs_++));
  fs::create_directories(data);
  return data;
}

PlayResult LevelPlayer::Play(int levelId, const std::optional<InputScript>& script, float seconds,
                             const std::vector<Shot>& shots) {
  PlayResult out;
  Run run(NextDataDir(), levelId);
  if (!run.Start(script, out.error)) return out;
  out.started = true;
  std::vector<Shot> due = shots;
  // Sorting a copy lets one index walk through the shots, whatever order the caller gave them in.
  std::sort(due.begin(), due.end(), [](const Shot& a, const Shot& b) { return a.time < b.time; });
  size_t nextShot = 0;
  // Rounded because kFrame is not exactly 1/60: 12 s divided by it can fall just under 720, and
  // truncating would lose a frame.
  const int frames = static_cast<int>(std::lround(seconds / kFrame));
  for (int f = 0; f < frames; ++f) {
    // A shot due at the end of this frame: draw it the way a drawing run would.
    bool draw =
        nextShot < due.size() && Time::unscaledTime() + kFrame + 1e-4f >= due[nextShot].time;
    run.Frame(draw);
    game::LevelManager* levels = Levels();
    // Nothing is measured or saved before the controller exists. A shot that falls due meanwhile
    // stays pending and keeps drawing switched on.
    if (!levels) continue;
    float t = Time::unscaledTime();
    // Measured before the win is noted, so the frame that wins still counts and later ones do not.
    if (!out.won && measureJoints_) out.jointError = std::max(out.jointError, RopeJointError());
    // These flags keep the first time each thing was seen. The run goes on after a win or a loss,
    // so both can end up set.
    if (!out.won && levels->isLevelCompleted) out.won = true, out.wonAt = t;
    if (!out.lost && levels->_isGameLost) out.lost = true, out.lostAt = t;
    if (!out.noticeShown && Tweens::IsTweening("RestartButton"))
      out.noticeShown = true, out.noticeAt = t;
    // The draw test above allows 1e-4 s of slack and this one 1e-6 s, so a frame saved here was
    // also drawn despite rounding. The loop serves several shots due in the same frame.
    while (nextShot < due.size() && t + 1e-6f >= due[nextShot].time) {
      if (!run.renderer().SaveScreenshot(due[nextShot].file))
        out.unsavedShots.push_back(due[nextShot].file);
      ++nextShot;
    }
  }
  // Shots timed after the last frame are reported as unsaved.
  for (; nextShot < due.size(); ++nextShot) out.unsavedShots.push_back(due[nextShot].file);
  out.stateHash = StateHash();
  if (GameObject* level = LevelRoot()) out.partsAtEnd = TouchableParts(level);
  return out;
}

Layout LevelPlayer::LayoutOf(int levelId) {
  Layout layout;
  Run run(NextDataDir(), levelId);
  std::string error;
  if (!run.Start(std::nullopt, error)) return layout;
  // About half a second of undrawn frames, without input, takes the game through its loader and
  // lets the level settle.
  for (int f = 0; f < static_cast<int>(0.5f / kFrame); ++f) run.Frame(false);
  GameObject* level = LevelRoot();
  if (!level) return layout;
  layout.loaded = true;
  layout.parts = TouchableParts(level);
  layout.enemySaws =
      static_cast<int>(level->GetComponentsInChildren<game::EnemySawController>(true).size());
  // If several pickers have a live capturer, the last one found sets the claw; if none has, the
  // claw stays at its default position.
  for (auto* picker : level->GetComponentsInChildren<game::PickerController>()) {
    if (!picker->RopeCapturerController.IsAlive()) continue;
    layout.clawWorld = picker->RopeCapturerController->transform()->position();
    layout.claw = ToCanvas(layout.clawWorld);
  }
  return layout;
}

std::vector<int> LevelIds() {
  const std::vector<int32_t> ids = game::LevelTemplateIds();
  return {ids.begin(), ids.end()};
}

fs::path SolutionPath(int levelId, const std::string& suffix) {
  return fs::path(Resources::root()) / "Levels" / "Solutions" /
         ("Level_" + std::to_string(levelId) + suffix + ".txt");
}

std::optional<InputScript> LoadScript(const fs::path& file, std::string* error) {
  std::optional<InputScript> script = InputScript::Load(file.string(), error);
  // One bad line rejects the whole script, since playing the rest would be a different run. Only
  // the first error is passed on.
  if (script && !script->errors().empty()) {
    if (error) *error = file.string() + ": " + script->errors().front();
    return std::nullopt;
  }
  return script;
}

namespace {

// A drag from `from` to `to`, pressed at `start`, moved in even steps over `duration`, held a
// moment and let go; returns when the finger is up.
double Drag(std::ostringstream& out, double start, Vector2 from, Vector2 to, double duration) {
  char line[96];
  std::snprintf(line, sizeof line, "%.3f down %.1f %.1f\n", start, from.x, from.y);
  out << line;
  // About one move every 0.033 s and at least two: a drag of 1 s gives 30. The last has k = 1 and
  // so lands on the target.
  const int steps = std::max(2, static_cast<int>(duration / 0.033));
  for (int i = 1; i <= steps; ++i) {
    float k = static_cast<float>(i) / static_cast<float>(steps);
    std::snprintf(line, sizeof line, "%.3f move %.1f %.1f\n", start + duration * k,
                  from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k);
    out << line;
  }
  // Held for 0.3 s at the target: a drag of 1 s pressed at 1.0 is let go at 2.3.
  double up = start + duration + 0.3;
  std::snprintf(line, sizeof line, "%.3f up %.1f %.1f\n", up, to.x, to.y);
  out << line;
  return up;
}

}  // namespace

std::vector<CarelessInput> CarelessInputs(const Layout& layout) {
  std::vector<CarelessInput> inputs;
  inputs.push_back({"nothing", "", 20});
  // With nothing to touch, doing nothing is the only input; the code below needs at least one
  // part.
  if (layout.parts.empty()) return inputs;

  const Touchable* nearest = &layout.parts.front();
  for (const Touchable& p : layout.parts)
    if (Vector3::Distance(p.world, layout.clawWorld) <
        Vector3::Distance(nearest->world, layout.clawWorld))
      nearest = &p;
  {
    std::ostringstream s;
    // Keeping x makes the drag vertical. Its end at y 150 is lower than the 250 to 1650 range of
    // the random drags.
    Drag(s, 1.0, nearest->canvas, {nearest->canvas.x, 150}, 1.0);
    inputs.push_back({"nearest part straight down", s.str(), 14});
  }
  {
    std::ostringstream s;
    Drag(s, 1.0, nearest->canvas, layout.claw, 1.0);
    inputs.push_back({"nearest part straight to the claw", s.str(), 14});
  }
  // Fixed seeds give the same drags on every run with one standard library; another may implement
  // the distributions differently.
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> part(0, layout.parts.size() - 1);
    std::uniform_real_distribution<float> x(100, 980), y(250, 1650), length(0.4f, 1.2f);
    std::ostringstream s;
    double t = 1.0;
    for (int drag = 0; drag < 3; ++drag) {
      const Touchable& p = layout.parts[part(rng)];
      Vector2 to{x(rng), y(rng)};
      // The next drag starts 1 s after the finger is up. At the longest, 1.2 s each, the third
      // ends at 7.5 s, well within the 16 s played.
      t = Drag(s, t, p.canvas, to, length(rng)) + 1.0;
    }
    inputs.push_back({"random drags, seed " + std::to_string(seed), s.str(), 16});
  }
  return inputs;
}

std::string HashText(uint64_t hash) {
  // Sixteen digits and the terminator; leading zeros are kept, so every hash has the same width.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace leveltool
