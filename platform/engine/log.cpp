/*
 * Formats each message by channel and sends it to the installed sink, or to standard error when
 * there is none. The Log functions only pick a channel and pass through Write, which shares one
 * mutex with SetSink, so a sink is never swapped while a line is going out.
 */
#include "platform/engine/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {
std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}
// Touch this only with LogMutex held; an empty function means standard error.
LogSink& Sink() {
  static LogSink sink;
  return sink;
}
}  // namespace

const char* LogChannelName(LogChannel channel) {
  switch (channel) {
    case LogChannel::Plain:
      return "Log";
    case LogChannel::Warning:
      return "Warning";
    case LogChannel::Error:
      return "Error";
    case LogChannel::Exception:
      return "Exception";
  }
  return "Log";
}

void Debug::Write(LogChannel channel, std::string_view message) {
  // Held through the sink call, so a sink must not log or call SetSink itself: this mutex is not
  // recursive.
  std::lock_guard<std::mutex> lock(LogMutex());
  if (Sink()) {
    Sink()(channel, message);
    return;
  }
  if (channel == LogChannel::Plain) {
    // A string_view need not end in a null, so its length goes in as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  } else {
    std::fprintf(stderr, "%s: %.*s\n", LogChannelName(channel), static_cast<int>(message.size()),
                 message.data());
  }
}

void Debug::Log(std::string_view message) {
  Write(LogChannel::Plain, message);
}
void Debug::LogWarning(std::string_view message) {
  Write(LogChannel::Warning, message);
}
void Debug::LogError(std::string_view message) {
  Write(LogChannel::Error, message);
}
void Debug::LogException(const std::exception& e) {
  Write(LogChannel::Exception, e.what());
}
void Debug::LogException(std::string_view what) {
  Write(LogChannel::Exception, what);
}

void Debug::SetSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(LogMutex());
  Sink() = std::move(sink);
}

}  // namespace platform
