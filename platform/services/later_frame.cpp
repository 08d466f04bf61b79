/*
 * Queues callbacks and runs them from a component's per-frame update once a newer frame and the
 * requested delay have both come. The queue sits on an object kept across scene loads, created on
 * first need and again once the old one is gone. Without an engine nothing is queued and the
 * callback runs inside the call.
 */
#include "platform/services/later_frame.h"

#include <exception>
#include <utility>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/object.h"

namespace platform {

namespace {

// Catching per call lets the rest of a batch run after one throws.
void RunGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Debug::LogException(e);
  } catch (...) {
    Debug::LogError("service adapter callback threw a non-standard exception");
  }
}

// Holds the waiting calls on a hidden object of the engine, so they go with it.
class LaterFramePump : public Component {
 public:
  struct Entry {
    int frame;
    double due;
    std::function<void()> fn;
  };

  void Add(std::function<void()> fn, double delaySeconds) {
    entries_.push_back({Time::frameCount(), Time::unscaledTime() + delaySeconds, std::move(fn)});
  }

  void Update() override {
    const int frame = Time::frameCount();
    const double now = Time::unscaledTime();
    std::vector<Entry> due;
    for (auto it = entries_.begin(); it != entries_.end();) {
      // Both tests must hold: a zero-delay call queued in frame 10 is due at once by time, yet
      // waits for frame 11 or later.
      if (it->frame < frame && it->due <= now) {
        // Moved out first because a running callback may queue another, and that push_back could
        // invalidate this loop's iterator.
        due.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    // Calls added by these run on a later frame again.
    for (const Entry& e : due) RunGuarded(e.fn);
  }

 private:
  std::vector<Entry> entries_;
};

LaterFramePump& Pump() {
  static Handle<LaterFramePump> pump;
  if (!pump.IsAlive()) {
    GameObject* host = GameObject::Create("_ServiceAnswers");
    DontDestroyOnLoad(host);
    pump = Handle<LaterFramePump>(host->AddComponent<LaterFramePump>());
  }
  return *pump;
}

}  // namespace

void RunOnLaterFrame(std::function<void()> fn, double delaySeconds) {
  if (!fn) return;
  if (!Engine::CurrentOrNull()) {
    RunGuarded(fn);
    return;
  }
  Pump().Add(std::move(fn), delaySeconds < 0 ? 0 : delaySeconds);
}

}  // namespace platform
