#pragma once
// Opens web and store links outside the app. Only "https", "http" and "market" links are taken;
// anything else is refused and logged. Every accepted link is appended as one JSON line
// ({"time_ms", "url", "launched"}) to "opened_urls.jsonl" in the data folder, so a tester can see
// what the app asked to open. Handing the link to the desktop's opener (xdg-open, started with an
// argument vector, never through a shell) happens only when launching is switched on.
#include <string>
#include <string_view>

#include "platform/engine/event.h"

namespace platform {

class UrlOpener {
 public:
  // True when the link was accepted (recorded, and launched when that is switched on).
  static bool OpenURL(std::string_view url);
  // "https", "http" or "market" (case-insensitive) followed by ':' and something more, without
  // control characters.
  static bool IsAllowed(std::string_view url);

  // Off by default: tests and headless runs only record.
  static void SetLaunchExternal(bool on);
  static bool LaunchExternal();
  // The JSON lines file; empty = "opened_urls.jsonl" in Application::persistentDataPath().
  static void SetRecordPath(std::string path);
  static std::string RecordPath();

  // Raised with every accepted link, after it was recorded.
  static Event<const std::string&>& Opened();
};

}  // namespace platform
