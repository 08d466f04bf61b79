#pragma once
// The SDK logger: one line per call, "[LEVEL]RIX/Tag: message", on the engine log channel that
// matches the level. A plain singleton whose `level` is the threshold; the logging calls are
// static and read it. Callable from any thread; it keeps no buffer and takes no lock of its own
// (the engine channel serialises the actual write).
#include <atomic>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "sdk/core/singleton.h"

namespace rix {

enum class LogLevel : int32_t { Error = 0, Warning = 1, Info = 2, Debug = 3 };

class Log : public AutoSingleton<Log> {
 public:
  // The threshold: Error when the singleton is made. Atomic because the gRPC deliveries log from
  // their own threads.
  std::atomic<LogLevel> level{LogLevel::Error};

  // Set and read `level`. `force` is accepted for the callers that pass it and changes nothing.
  static void SetLogLevel(LogLevel level, bool force = false);
  static LogLevel GetLogLevel();
  static void SetLevel(LogLevel level) { SetLogLevel(level); }
  static LogLevel GetLevel() { return GetLogLevel(); }

  // Where the stored threshold comes from (the preference store, wired by the SDK start-up). The
  // source is read once when installed and again on ReloadLevel(), never on the logging path. A
  // value outside the LogLevel range keeps the current threshold and logs a warning.
  static void SetLevelSource(std::function<std::optional<int>()> source);
  static void ReloadLevel();

  template <class T>
  static void Debug(const T& message, std::string_view tag = {}) {
    if (Allows(LogLevel::Debug)) Emit(Kind::Debug, tag, ToText(message));
  }
  template <class T>
  static void Info(const T& message, std::string_view tag = {}) {
    if (Allows(LogLevel::Info)) Emit(Kind::Info, tag, ToText(message));
  }
  template <class T>
  static void Warn(const T& message, std::string_view tag = {}) {
    if (Allows(LogLevel::Warning)) Emit(Kind::Warn, tag, ToText(message));
  }
  template <class T>
  static void Error(const T& message, std::string_view tag = {}) {
    if (Allows(LogLevel::Error)) Emit(Kind::Error, tag, ToText(message));
  }
  // Printed whatever the threshold.
  template <class T>
  static void Editor(const T& message, std::string_view tag = {}) {
    Emit(Kind::Editor, tag, ToText(message));
  }
  // Hands the caught exception to the engine's exception channel; the tag is not printed.
  static void Exception(const std::exception& exception, std::string_view tag = {});

  // "[{4}]{1}/{2}: {3}" with {1} = "RIX", {2} = tag, {3} = message, {4} = level word.
  static std::string Format(std::string_view tag, std::string_view levelWord,
                            std::string_view message);

  // The text form used for messages that are not text already.
  template <class T>
  static std::string ToText(const T& value);

 private:
  friend class AutoSingleton<Log>;
  Log() = default;
  enum class Kind { Debug, Info, Warn, Error, Editor };
  static bool Allows(LogLevel needed);
  static void Emit(Kind kind, std::string_view tag, std::string_view message);
};

template <class T>
std::string Log::ToText(const T& value) {
  using V = std::decay_t<T>;
  if constexpr (std::is_same_v<std::remove_cv_t<T>, const char*> ||
                std::is_same_v<std::remove_cv_t<T>, char*>) {
    return value ? std::string(value) : std::string();
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<V, bool>) {
    return value ? "True" : "False";
  } else if constexpr (std::is_same_v<V, char>) {
    return std::string(1, value);
  } else if constexpr (std::is_enum_v<V>) {
    return ToText(static_cast<std::underlying_type_t<V>>(value));
  } else if constexpr (std::is_arithmetic_v<V>) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  } else if constexpr (requires(std::ostream & os) { os << value; }) {
    std::ostringstream os;
    os << value;
    return os.str();
  } else {
    static_assert(sizeof(T) == 0, "Log message has no text form");
  }
}

}  // namespace rix
