#pragma once
// The primary pointer: mouse, first touch or a recorded replay, seen as one pointer with
// "went down this frame", "went up this frame" and "held" states. Positions are screen pixels
// with the origin at the bottom left.
//
// Sources push events with Input::Feed (the window's event pump does so for the mouse and touch);
// Input::Update, a FrameStart system, applies everything queued since the last frame, so states
// change only at frame boundaries. A press and a release inside one frame show up as both
// GetMouseButtonDown and GetMouseButtonUp in that frame.
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/math.h"

namespace platform {

class Engine;
class InputScript;

enum class TouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Canceled = 4 };

struct Touch {
  int fingerId = 0;
  Vector2 position;
  Vector2 deltaPosition;  // since the previous frame
  TouchPhase phase = TouchPhase::Began;
  int tapCount = 1;
};

enum class PointerAction { Down = 0, Move = 1, Up = 2 };

// Mouse events do not make touches; touch and script events do (a replay stands for a finger).
enum class PointerSource { Mouse = 0, Touch = 1, Script = 2 };

struct PointerEvent {
  PointerAction action = PointerAction::Move;
  Vector2 position;  // screen pixels, origin bottom left
  PointerSource source = PointerSource::Mouse;
};

// The keys a desktop window reports; a phone has none of them. A, S, D and F drive the sandbox's
// keyboard harness.
enum class KeyCode {
  None = 0,
  F1 = 1,
  Escape = 2,
  Return = 3,
  Backspace = 4,
  A = 5,
  S = 6,
  D = 7,
  F = 8
};

class Input {
 public:
  // FrameStart order of Input::Update; the window pump runs before it, the UI pass right after.
  static constexpr int kUpdateOrder = -50;

  // Only button 0 (the primary pointer) exists; other buttons are never pressed.
  static bool GetMouseButtonDown(int button);
  static bool GetMouseButtonUp(int button);
  static bool GetMouseButton(int button);
  static Vector3 mousePosition();
  // Where the current (or last) press started.
  static Vector2 pressPosition();

  // At most one touch: the primary finger while it is down, and in the frame it lifts.
  static int touchCount();
  static Touch GetTouch(int index);

  // Set when the window was asked to close.
  static bool quitRequested();
  static void RequestQuit();

  // Queues an event for the next Update.
  static void Feed(const PointerEvent& e);
  // The events applied by the last Update, in order (the UI pass reads them).
  static const std::vector<PointerEvent>& eventsThisFrame();

  // Replays a recorded input file; events fire when Time::unscaledTime() reaches their time
  // (counted from the script clock's origin, see RestartScriptClock).
  // Returns false (and logs why) when the file cannot be read; malformed lines are logged and
  // skipped.
  static bool LoadScript(const std::string& path);
  static void SetScript(InputScript script);
  static void ClearScript();
  // From the next Update on, script times count from that frame's unscaled time instead of from
  // the start (the game counts them from its game scene's first frame).
  static void RestartScriptClock();
  // Script time stands still until the next RestartScriptClock: for a game whose scene to replay
  // on opens whenever the network lets it, so no event fires on the screen before it.
  static void HoldScriptClock();
  // Script events not yet replayed.
  static size_t pendingScriptEvents();

  // Registers Update as a FrameStart system of `engine`, once per engine, and clears the state.
  static void Install(Engine& engine);
  static void Update();
  // Forgets every pointer state, queued event and script.
  static void Reset();

  // A key went down since the previous Update (auto-repeat included).
  static bool GetKeyDown(KeyCode key);
  // Text typed since the previous Update, UTF-8.
  static const std::string& inputString();
  // Queue a key press or typed text for the next Update (the window's event pump does so).
  static void FeedKey(KeyCode key);
  static void FeedText(const std::string& utf8);

  // Runs at the end of every Update (the UI event pass). Process-wide; replaces the previous one.
  static void SetPostUpdateHook(std::function<void()> hook);

  // An outside service's full-screen panel (an ad, the store's review sheet) covers the app the
  // way another app's window does on a phone: while any registered test answers true, the game
  // and the UI pass see no press, release, hold, touch or event; the panel reads CoverPressDown()
  // and mousePosition(). Tests are decided once per Update, after the frame's events applied, and
  // see the pointer uncovered; process-wide, kept by Reset.
  static void AddCover(std::function<bool()> covering);
  static bool IsCovered();
  // The primary pointer went down, went up, or is held this frame on a covering panel.
  static bool CoverPressDown();
  static bool CoverPressUp();
  static bool CoverHeld();
};

// The UI event system's view of the pointer.
class EventSystem {
 public:
  // Whether the primary pointer is over a UI element that receives raycasts.
  static bool IsPointerOverGameObject();
  // The same for the touch with this finger id; false when no such touch is active.
  static bool IsPointerOverGameObject(int pointerId);

  // The UI module answers the test; without it nothing is ever over the UI.
  static void SetPointerOverHook(std::function<bool(Vector2 screenPosition)> hook);
};

}  // namespace platform
