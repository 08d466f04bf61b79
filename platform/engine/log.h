#pragma once
// Engine log channels. Thread-safe; lines go to standard error unless a sink is installed.
#include <exception>
#include <functional>
#include <string_view>

namespace platform {

enum class LogChannel { Plain = 0, Warning = 1, Error = 2, Exception = 3 };

using LogSink = std::function<void(LogChannel, std::string_view)>;

struct Debug {
  static void Log(std::string_view message);
  static void LogWarning(std::string_view message);
  static void LogError(std::string_view message);
  static void LogException(const std::exception& e);
  static void LogException(std::string_view what);
  static void Write(LogChannel channel, std::string_view message);

  // Replaces where lines go (tests capture them); an empty sink restores standard error.
  static void SetSink(LogSink sink);
};

const char* LogChannelName(LogChannel channel);

}  // namespace platform
