/*
 * Filters log messages by an atomic threshold and writes those that pass to the engine's channels.
 * The header's templates ask Allows before they build the text and call Emit, so a message below
 * the threshold is never formatted. The threshold is set directly or pulled from an installed
 * source, which ReloadLevel can ask again later.
 */
#include "sdk/core/log.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/engine/log.h"

namespace rix {
namespace {

// Only the start-up code installs and reloads the source; the lock never sits on a logging path.
std::mutex& SourceMutex() {
  static std::mutex m;
  return m;
}
std::function<std::optional<int>()>& Source() {
  static std::function<std::optional<int>()> source;
  return source;
}

}  // namespace

void Log::SetLogLevel(LogLevel level, bool /*force*/) {
  // Relaxed order is enough because no other data is published through the level.
  Instance().level.store(level, std::memory_order_relaxed);
}

LogLevel Log::GetLogLevel() {
  return Instance().level.load(std::memory_order_relaxed);
}

void Log::SetLevelSource(std::function<std::optional<int>()> source) {
  {
    std::lock_guard<std::mutex> lock(SourceMutex());
    Source() = std::move(source);
  }
  // Runs after the lock is released: ReloadLevel takes the same non-recursive mutex and would
  // deadlock inside it.
  ReloadLevel();
}

void Log::ReloadLevel() {
  std::function<std::optional<int>()> source;
  {
    std::lock_guard<std::mutex> lock(SourceMutex());
    // Copied so that the source is called outside the lock and may itself use SetLevelSource.
    source = Source();
  }
  if (!source) return;
  std::optional<int> stored;
  try {
    stored = source();
  } catch (const std::exception& e) {
    Exception(e, "ReloadLevel");
    return;
  }
  if (!stored) return;
  // Checked before the cast, since a stored 7 would act as a level above Debug and let everything
  // through.
  if (*stored < static_cast<int>(LogLevel::Error) || *stored > static_cast<int>(LogLevel::Debug)) {
    Warn("Ignoring stored log level " + std::to_string(*stored), "ReloadLevel");
    return;
  }
  SetLogLevel(static_cast<LogLevel>(*stored));
}

bool Log::Allows(LogLevel needed) {
  // Higher numbers are more talkative: at Info (2) a Warning (1) passes and a Debug (3) does not.
  return static_cast<int32_t>(Instance().level.load(std::memory_order_relaxed)) >=
         static_cast<int32_t>(needed);
}

std::string Log::Format(std::string_view tag, std::string_view levelWord,
                        std::string_view message) {
  std::string line;
  // The 8 is the fixed characters: one for '[', five for "]RIX/" and two for ": ".
  line.reserve(levelWord.size() + tag.size() + message.size() + 8);
  line += '[';
  line += levelWord;
  line += "]RIX/";
  line += tag;
  line += ": ";
  line += message;
  return line;
}

void Log::Emit(Kind kind, std::string_view tag, std::string_view message) {
  switch (kind) {
    case Kind::Debug:
      platform::Debug::Log(Format(tag, "DEBUG", message));
      break;
    case Kind::Info:
      platform::Debug::Log(Format(tag, "INFO", message));
      break;
    case Kind::Warn:
      platform::Debug::LogWarning(Format(tag, "WARN", message));
      break;
    case Kind::Error:
      platform::Debug::LogError(Format(tag, "ERROR", message));
      break;
    case Kind::Editor:
      platform::Debug::Log(Format(tag, "EDITOR", message));
      break;
  }
}

void Log::Exception(const std::exception& exception, std::string_view /*tag*/) {
  if (Allows(LogLevel::Error)) platform::Debug::LogException(exception);
}

}  // namespace rix
