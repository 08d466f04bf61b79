/*
 * Filters links by scheme, optionally hands them to the desktop, and keeps a record of what was
 * accepted. OpenURL checks the link with IsAllowed, launches it if the flag is on, appends the
 * record line and then raises Opened. The launch flag and the record path are process-wide and
 * share one mutex.
 */
#include "platform/services/url_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/log.h"

extern char** environ;

namespace platform {
namespace {

std::mutex& StateMutex() {
  static std::mutex m;
  return m;
}
bool& LaunchFlag() {
  static bool on = false;
  return on;
}
std::string& PathOverride() {
  static std::string p;
  return p;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold for non-ASCII bytes.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Starts xdg-open with the link as its only argument and reaps it on a detached thread.
bool Launch(const std::string& url) {
  // argv points into prog and arg, so both strings must live until the spawn call returns; the
  // list must end with a null pointer.
  std::vector<char*> argv;
  std::string prog = "xdg-open";
  argv.push_back(prog.data());
  std::string arg = url;
  argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself rather than setting errno. Success means the
  // process was started, not that the link was opened.
  const int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    Debug::LogWarning("UrlOpener: could not start xdg-open (error " + std::to_string(rc) + ")");
    return false;
  }
  // Without waitpid the finished child would stay a zombie; the detached thread waits so that the
  // caller does not.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace

bool UrlOpener::IsAllowed(std::string_view url) {
  const auto colon = url.find(':');
  // "market:" is refused because nothing follows the colon, while "http:x" passes.
  if (colon == std::string_view::npos || colon + 1 >= url.size()) return false;
  // Bytes from 0x80 up pass, so unescaped UTF-8 text in a link is accepted.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  const std::string scheme = Lower(url.substr(0, colon));
  return scheme == "https" || scheme == "http" || scheme == "market";
}

bool UrlOpener::OpenURL(std::string_view url) {
  if (!IsAllowed(url)) {
    // Only the scheme part goes to the log; the rest may be anything.
    const std::string scheme(url.substr(0, std::min<size_t>(url.find(':'), 32)));
    Debug::LogWarning("UrlOpener: refused a link with scheme \"" + scheme + "\"");
    return false;
  }
  const std::string text(url);
  bool launched = false;
  {
    // The scope releases the lock before RecordPath, which takes the same non-recursive mutex and
    // would otherwise deadlock.
    std::lock_guard<std::mutex> lock(StateMutex());
    if (LaunchFlag()) launched = Launch(text);
  }
  const std::string path = RecordPath();
  std::error_code ec;
  // The error code is not checked here: a folder that could not be made shows up as a stream that
  // fails to open.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::app);
  if (out) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    nlohmann::json line{{"time_ms", now}, {"url", text}, {"launched", launched}};
    // Invalid UTF-8 in the link would make a default dump throw; this handler writes replacement
    // characters instead.
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else {
    Debug::LogWarning("UrlOpener: could not write " + path);
  }
  // Neither a failed launch nor an unwritable record stops the event or changes the result, which
  // reports acceptance.
  Opened().Invoke(text);
  return true;
}

void UrlOpener::SetLaunchExternal(bool on) {
  std::lock_guard<std::mutex> lock(StateMutex());
  LaunchFlag() = on;
}

bool UrlOpener::LaunchExternal() {
  std::lock_guard<std::mutex> lock(StateMutex());
  return LaunchFlag();
}

void UrlOpener::SetRecordPath(std::string path) {
  std::lock_guard<std::mutex> lock(StateMutex());
  PathOverride() = std::move(path);
}

std::string UrlOpener::RecordPath() {
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    if (!PathOverride().empty()) return PathOverride();
  }
  return (std::filesystem::path(Application::persistentDataPath()) / "opened_urls.jsonl").string();
}

Event<const std::string&>& UrlOpener::Opened() {
  static Event<const std::string&> e;
  return e;
}

}  // namespace platform
