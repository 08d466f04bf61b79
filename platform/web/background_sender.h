#pragma once
// Fire-and-forget POSTs that run outside the frame loop (what the phone's background service
// does for the SDK). The outcome is never reported; failures are logged at most.
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class BackgroundSender {
 public:
  // Posts `body` (Content-Type text/plain, sent in one piece) to `url` on a detached thread with
  // its own curl handle. TLS verification is on; the roots are those of SetCaFile.
  static void Start(std::string url, std::string body,
                    std::vector<std::pair<std::string, std::string>> headers = {});

  // Roots for later posts; empty = the system roots.
  static void SetCaFile(std::string pemPath);

  // Posts still running.
  static size_t Pending();

  // Waits until no post is running; false when `timeout` passed first.
  static bool WaitIdle(std::chrono::milliseconds timeout);

  // At process exit, running posts are aborted and waited for (briefly) before the TLS library
  // shuts down, so quitting mid-post does not crash.
};

}  // namespace platform
