/*
 * Collects pointer, key and text input between frames and turns it into one state that readers see
 * for the whole frame. Feed, FeedKey and FeedText append to queues; Update drains them along with
 * the script entries that are due, passes pointer events through Apply, asks the cover tests and
 * then runs the post-update hook. Everything lives in the single InputState behind S(), which has
 * no locking, so feeding, updating and reading belong on one thread. While covered, the button,
 * touch and event getters report nothing, but position, keys and text stay readable.
 */
#include "platform/input/input.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/screen.h"
#include "platform/input/input_script.h"

namespace platform {

namespace {

// Script events due "now" may carry times written with fewer digits than the frame clock has.
constexpr double kScriptTimeSlack = 1e-4;

struct InputState {
  bool held = false;
  bool down = false;
  bool up = false;
  PointerSource heldSource = PointerSource::Mouse;
  Vector2 position;
  Vector2 pressPosition;
  bool touchActive = false;
  Touch touch;
  // Events wait here until Update; `applied` then holds just those that Apply accepted.
  std::vector<PointerEvent> queue;
  std::vector<PointerEvent> applied;
  std::optional<InputScript> script;
  size_t scriptNext = 0;
  double scriptOrigin = 0;  // unscaled time at which script time 0 falls
  bool scriptClockRestart = false;
  bool scriptClockHeld = false;
  bool quit = false;
  std::function<void()> postUpdate;
  std::function<bool(Vector2)> pointerOver;
  std::vector<std::function<bool()>> covers;
  bool covered = false;  // decided at each Update
  std::vector<KeyCode> keyQueue;
  std::vector<KeyCode> keysDown;
  std::string textQueue;
  std::string text;
  // Stays empty: eventsThisFrame returns a reference, so it needs a lasting empty list to hand out
  // while covered.
  std::vector<PointerEvent> none;
  // The engine Update is registered with. The marker dies with that engine's event lists, so a
  // new engine at the same address is not mistaken for the old one.
  Engine* engine = nullptr;
  std::weak_ptr<int> engineMarker;
};

// Built on first call, so input can be fed or hooks set before any engine exists.
InputState& S() {
  static InputState s;
  return s;
}

// Leaves the script, its clock, the quit flag, the hooks and the covers alone, so a script set
// before Install survives it.
void ClearPointer(InputState& s) {
  s.held = s.down = s.up = false;
  s.position = s.pressPosition = {};
  s.touchActive = false;
  s.touch = {};
  s.queue.clear();
  s.applied.clear();
  s.keyQueue.clear();
  s.keysDown.clear();
  s.textQueue.clear();
  s.text.clear();
}

// Returns whether the event changed the pointer (ignored events are not reported to the UI).
bool Apply(InputState& s, const PointerEvent& e) {
  switch (e.action) {
    case PointerAction::Down:
      // The first source to press owns the pointer until its own Up; a Down from any source in
      // between is dropped.
      if (s.held) return false;
      s.held = true;
      s.down = true;
      s.heldSource = e.source;
      s.position = s.pressPosition = e.position;
      if (e.source != PointerSource::Mouse) {
        s.touchActive = true;
        s.touch = Touch{0, e.position, {}, TouchPhase::Began, 1};
      }
      return true;
    case PointerAction::Move:
      // While one source holds the pointer, the others do not move it.
      if (s.held && e.source != s.heldSource) return false;
      // A lifted touch stays active until the next Update, so a Move later in the same batch
      // shifts the pointer but leaves the touch where it ended.
      if (s.touchActive && s.touch.phase != TouchPhase::Ended) {
        // Deltas add up over the batch: moves from x 10 to 14 to 20 in one frame report 10, not 6.
        s.touch.deltaPosition += e.position - s.touch.position;
        s.touch.position = e.position;
        // A finger that lands and moves within one frame keeps Began, otherwise readers would miss
        // the start of the touch.
        if (s.touch.phase != TouchPhase::Began) s.touch.phase = TouchPhase::Moved;
      }
      s.position = e.position;
      return true;
    case PointerAction::Up:
      if (!s.held || e.source != s.heldSource) return false;
      s.held = false;
      s.up = true;
      s.position = e.position;
      if (s.touchActive) {
        s.touch.deltaPosition += e.position - s.touch.position;
        s.touch.position = e.position;
        s.touch.phase = TouchPhase::Ended;
      }
      return true;
  }
  return false;
}

}  // namespace

bool Input::GetMouseButtonDown(int button) {
  return button == 0 && S().down && !S().covered;
}
bool Input::GetMouseButtonUp(int button) {
  return button == 0 && S().up && !S().covered;
}
bool Input::GetMouseButton(int button) {
  return button == 0 && S().held && !S().covered;
}
Vector3 Input::mousePosition() {
  return {S().position.x, S().position.y, 0};
}
Vector2 Input::pressPosition() {
  return S().pressPosition;
}

int Input::touchCount() {
  return S().touchActive && !S().covered ? 1 : 0;
}

Touch Input::GetTouch(int index) {
  // A bad index is logged and answered with a Canceled touch at the origin, so check touchCount()
  // first.
  if (index != 0 || !S().touchActive || S().covered) {
    Debug::LogError("Input.GetTouch: index " + std::to_string(index) + " out of bounds");
    Touch none;
    none.phase = TouchPhase::Canceled;
    return none;
  }
  return S().touch;
}

bool Input::quitRequested() {
  return S().quit;
}
void Input::RequestQuit() {
  S().quit = true;
}

void Input::Feed(const PointerEvent& e) {
  S().queue.push_back(e);
}

// The reference stays valid, but the next Update refills the list behind it; copy events that must
// outlive the frame.
const std::vector<PointerEvent>& Input::eventsThisFrame() {
  return S().covered ? S().none : S().applied;
}

void Input::AddCover(std::function<bool()> covering) {
  // An empty function would throw on every Update when called, so it is not stored.
  if (covering) S().covers.push_back(std::move(covering));
}

bool Input::IsCovered() {
  return S().covered;
}

bool Input::CoverPressDown() {
  return S().covered && S().down;
}
bool Input::CoverPressUp() {
  return S().covered && S().up;
}
bool Input::CoverHeld() {
  return S().covered && S().held;
}

bool Input::GetKeyDown(KeyCode key) {
  const auto& keys = S().keysDown;
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}
const std::string& Input::inputString() {
  return S().text;
}
void Input::FeedKey(KeyCode key) {
  // None is dropped here, so GetKeyDown(KeyCode::None) stays false.
  if (key != KeyCode::None) S().keyQueue.push_back(key);
}
void Input::FeedText(const std::string& utf8) {
  S().textQueue += utf8;
}

// A failed load leaves the previous script and its progress in place.
bool Input::LoadScript(const std::string& path) {
  std::string error;
  auto script = InputScript::Load(path, &error);
  if (!script) {
    Debug::LogError("Input: " + error);
    return false;
  }
  for (const auto& e : script->errors())
    Debug::LogWarning("Input: " + path + " " + e + " (skipped)");
  SetScript(std::move(*script));
  return true;
}

// The clock's origin and hold are untouched, so entries whose time has already passed all fire in
// the next Update that is not held.
void Input::SetScript(InputScript script) {
  S().script = std::move(script);
  S().scriptNext = 0;
}

void Input::RestartScriptClock() {
  S().scriptClockRestart = true;
  S().scriptClockHeld = false;
}

void Input::HoldScriptClock() {
  S().scriptClockHeld = true;
}

void Input::ClearScript() {
  S().script.reset();
  S().scriptNext = 0;
}

size_t Input::pendingScriptEvents() {
  auto& s = S();
  // Cannot wrap below zero: scriptNext advances only while it is under the entry count and returns
  // to 0 with each new script.
  return s.script ? s.script->entries().size() - s.scriptNext : 0;
}

void Input::Install(Engine& engine) {
  auto& s = S();
  if (s.engine == &engine && !s.engineMarker.expired()) return;
  auto marker = std::make_shared<int>(0);
  // The handler does nothing; its capture is what keeps the marker alive after this function
  // returns, until the engine drops its subscribers.
  engine.componentDestroyed().Subscribe([marker](Component*) {});
  s.engine = &engine;
  s.engineMarker = marker;
  ClearPointer(s);
  s.quit = false;
  engine.AddSystem(
      EnginePhase::FrameStart, [] { Input::Update(); }, kUpdateOrder);
}

void Input::Update() {
  auto& s = S();
  s.down = s.up = false;
  s.applied.clear();
  // An ended touch was visible for one full frame and goes now; a finger still down falls back to
  // Stationary until this frame's moves say otherwise.
  if (s.touchActive) {
    if (s.touch.phase == TouchPhase::Ended || s.touch.phase == TouchPhase::Canceled) {
      s.touchActive = false;
      s.touch = {};
    } else {
      s.touch.phase = TouchPhase::Stationary;
      s.touch.deltaPosition = {};
    }
  }
  // Must precede the replay below, so that an entry at time 0 fires in the very frame that
  // restarts the clock.
  if (s.scriptClockRestart) {
    s.scriptClockRestart = false;
    s.scriptOrigin = static_cast<double>(Time::unscaledTime());
  }
  if (s.script && !s.scriptClockHeld) {
    // With the origin at 10 and the clock at 12.49995, `now` is 2.50005, so an entry written as
    // 2.5 fires in this frame rather than the next.
    double now = static_cast<double>(Time::unscaledTime()) - s.scriptOrigin + kScriptTimeSlack;
    const auto& entries = s.script->entries();
    while (s.scriptNext < entries.size() && entries[s.scriptNext].time <= now) {
      const auto& e = entries[s.scriptNext++];
      // Script events line up behind those fed since the last frame, so a mouse press already
      // holding the pointer makes Apply ignore a script Down.
      s.queue.push_back({e.action,
                         InputScript::ToScreen(e.position, Screen::width(), Screen::height()),
                         PointerSource::Script});
    }
  }
  std::vector<PointerEvent> queue;
  // Emptying the shared queue first means anything a cover test or the hook feeds below waits for
  // the next Update.
  queue.swap(s.queue);
  for (const auto& e : queue)
    if (Apply(s, e)) s.applied.push_back(e);
  s.keysDown.clear();
  s.keysDown.swap(s.keyQueue);
  s.text.clear();
  s.text.swap(s.textQueue);
  // Every test sees the pointer as it is, whatever the tests before it answered.
  s.covered = false;
  bool covered = false;
  for (const auto& covering : s.covers) {
    // A test that throws counts as not covering, and the remaining tests still run.
    try {
      if (covering()) covered = true;
    } catch (const std::exception& e) {
      Debug::LogException(std::string("input cover test threw: ") + e.what());
    }
  }
  s.covered = covered;
  if (s.postUpdate) {
    // Copy: the hook may replace itself.
    auto hook = s.postUpdate;
    try {
      hook();
    } catch (const std::exception& e) {
      Debug::LogException(std::string("input post-update hook threw: ") + e.what());
    }
  }
}

// Keeps the engine registration, both hooks and the covers, so Update goes on running without
// another Install.
void Input::Reset() {
  auto& s = S();
  ClearPointer(s);
  s.script.reset();
  s.scriptNext = 0;
  s.scriptOrigin = 0;
  s.scriptClockRestart = false;
  s.scriptClockHeld = false;
  s.quit = false;
}

void Input::SetPostUpdateHook(std::function<void()> hook) {
  S().postUpdate = std::move(hook);
}

bool EventSystem::IsPointerOverGameObject() {
  auto& s = S();
  if (!s.pointerOver) return false;
  try {
    return s.pointerOver(s.position);
  } catch (const std::exception& e) {
    Debug::LogException(std::string("pointer-over test threw: ") + e.what());
    return false;
  }
}

bool EventSystem::IsPointerOverGameObject(int pointerId) {
  auto& s = S();
  // The touch is still active in the frame it lifts, so a query made on release gets a real
  // answer.
  if (!s.touchActive || s.touch.fingerId != pointerId) return false;
  if (!s.pointerOver) return false;
  try {
    return s.pointerOver(s.touch.position);
  } catch (const std::exception& e) {
    Debug::LogException(std::string("pointer-over test threw: ") + e.what());
    return false;
  }
}

void EventSystem::SetPointerOverHook(std::function<bool(Vector2)> hook) {
  S().pointerOver = std::move(hook);
}

}  // namespace platform
