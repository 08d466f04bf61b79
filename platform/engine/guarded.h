#pragma once
// Component hooks run guarded: what a hook throws is logged with the hook and the object's name
// and goes no further, so one broken component cannot stop a frame.
#include <exception>

namespace platform {

class Component;

// Logs "HOOK of NAME threw[: WHAT]" as an exception line.
void ReportHookThrow(const Component* c, const char* hook, const char* what);

// Runs `f`, the hook `hook` of `c`, and reports what it throws.
template <class F>
void Guarded(const Component* c, const char* hook, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ReportHookThrow(c, hook, e.what());
  } catch (...) {
    ReportHookThrow(c, hook, nullptr);
  }
}

}  // namespace platform
