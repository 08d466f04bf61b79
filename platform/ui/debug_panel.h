#pragma once
// The in-game debug panel: an overlay that lists the actions and properties of registered option
// containers, grouped by category, and lets a tester run or edit them on the device. Actions get
// a button, bools a switch, ints and floats a number field between a decrement and an increment
// button (held, they repeat and then speed up; in a window a tapped field takes typed digits,
// Return applies, Escape cancels).
//
// It opens with F1 in a window and with a long press in the screen's top-left corner, and closes
// with its close button, F1 or Escape, and when an action runs (what the action opens is then in
// view and takes the touches). While open it takes the pointer presses that start on it
// (an Input cover); presses elsewhere reach the game as usual. A hidden panel (a release build)
// never opens, draws or takes a touch.
//
// Registration is process-wide; the per-frame pass runs on the engine given to Install (the first
// AddOptionContainer installs it on the current engine).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/math.h"

namespace platform {

class Engine;

struct PropertyChangedEventArgs {
  std::string PropertyName;
};

// The standard change notification of an object whose properties others show.
class INotifyPropertyChanged {
 public:
  virtual ~INotifyPropertyChanged() = default;
  Event<INotifyPropertyChanged*, const PropertyChangedEventArgs&> PropertyChanged;
};

enum class DebugOptionKind { Action = 0, Bool = 1, Int = 2, Float = 3 };

struct DebugOption {
  std::string category;
  std::string name;
  DebugOptionKind kind = DebugOptionKind::Action;
  std::function<void()> run;
  std::function<bool()> getBool;
  std::function<void(bool)> setBool;
  std::function<int32_t()> getInt;
  std::function<void(int32_t)> setInt;
  std::function<float()> getFloat;
  std::function<void(float)> setFloat;
};

// What an options object offers the panel, in the order it is described; categories show in the
// order of their first option.
class DebugOptionContainer {
 public:
  explicit DebugOptionContainer(std::string title) : title_(std::move(title)) {}

  DebugOptionContainer& Action(std::string category, std::string name, std::function<void()> run);
  DebugOptionContainer& Bool(std::string category, std::string name, std::function<bool()> get,
                             std::function<void(bool)> set);
  DebugOptionContainer& Int(std::string category, std::string name, std::function<int32_t()> get,
                            std::function<void(int32_t)> set);
  DebugOptionContainer& Float(std::string category, std::string name, std::function<float()> get,
                              std::function<void(float)> set);
  // The panel shows a property's new value at once when `source` reports it changed.
  DebugOptionContainer& NotifyFrom(INotifyPropertyChanged* source);

  const std::string& title() const { return title_; }
  const std::vector<DebugOption>& options() const { return options_; }
  INotifyPropertyChanged* notifier() const { return notifier_; }

 private:
  std::string title_;
  std::vector<DebugOption> options_;
  INotifyPropertyChanged* notifier_ = nullptr;
};

// The parts of the panel a pointer can press.
enum class DebugPanelPart {
  Close = 0,
  Header = 1,     // a category's header (folds it)
  Button = 2,     // an action
  Toggle = 3,     // a bool's switch
  Decrement = 4,  // a number's buttons and field
  Field = 5,
  Increment = 6,
};

class DebugPanel {
 public:
  static constexpr float kLongPressSeconds = 1.0f;
  // Corner square that takes the opening long press, in reference-canvas units (1080 x 1920).
  static constexpr float kCornerSize = 180.f;
  static constexpr int32_t kIntStep = 1;
  static constexpr float kFloatStep = 0.01f;

  // Adds a container (again: no change) and installs the panel on the current engine.
  static void AddOptionContainer(std::shared_ptr<DebugOptionContainer> container);
  static void RemoveOptionContainer(const DebugOptionContainer* container);
  // Registers the per-frame pass on `engine`, once per engine.
  static void Install(Engine& engine);

  // A hidden panel closes and stays closed (a release build).
  static void SetHidden(bool hidden);
  static bool IsHidden();
  static void Open();
  static void Close();
  static bool IsOpen();

  // Where a part of an option (or of a category header, or the close button: name and category
  // ignored) is on screen now, in pixels; none when it is not shown.
  static std::optional<Rect> PartRect(std::string_view category, std::string_view name,
                                      DebugPanelPart part);
  // The panel's rectangle on screen; none when closed.
  static std::optional<Rect> PanelRect();
  // The value text the panel shows for a property ("on"/"off" for bools).
  static std::string ValueText(std::string_view category, std::string_view name);

  // Closes, unhides, forgets the containers and folds (tests).
  static void Reset();
};

}  // namespace platform
