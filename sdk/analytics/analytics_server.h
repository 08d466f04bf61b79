#pragma once
// The sender interface through which events leave the analytics manager, the no-op sender the
// manager holds until it has chosen a real one, and the host of the senders' endless routines.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/engine/object.h"
#include "platform/engine/routine.h"
#include "sdk/analytics/event_base.h"

namespace rix {

// Value of the remote key "server_implementation_protocol".
enum class HttpServerImplementationProtocol : int32_t { HTTP = 0, gRPC = 1 };

class IAnalyticsServer {
 public:
  virtual ~IAnalyticsServer() = default;
  // Start: load the offline buffer and start retrying. Main thread, once.
  virtual void Init() = 0;
  // True when the app goes to the background, false when it comes back.
  virtual void OnApplicationPause(bool pause) = 0;
  virtual void OnApplicationQuit(bool forReal) = 0;
  // Takes the event over (main thread). The sender may keep it in its lists; the caller must not
  // change it afterwards. An invalid event (a data key appended twice) is not sent.
  virtual void Send(EventPtr item) = 0;
  // Events handed over in this process whose delivery has not ended yet (the quit path gives
  // them a moment to leave).
  virtual size_t PendingDeliveries() const { return 0; }
};

// Does nothing: events given to it are dropped.
class AnalyticsServerDefaultImpl final : public IAnalyticsServer {
 public:
  void Init() override {}
  void OnApplicationPause(bool) override {}
  void OnApplicationQuit(bool) override {}
  void Send(EventPtr) override {}
};

// Where the senders run their routines for the life of the app: the facade's component once it
// provides one (SetHost), otherwise the SDK's CoroutineRunner.
struct AnalyticsRoutineHost {
  // The host now; null when no engine runs.
  static platform::Component* Get();
  // Installs the facade's host lookup; an empty function goes back to the CoroutineRunner.
  static void SetHost(std::function<platform::Component*()> host);
  // Starts `routine` on the host; an empty handle when there is none.
  static platform::RoutineHandle Start(platform::Routine routine);
};

}  // namespace rix
