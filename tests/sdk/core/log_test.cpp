/*
 * Captures what reaches the engine's debug sink to test the logger's threshold, line format,
 * channels and reloading of a stored level. The fixture's sink copies each line into a vector
 * under a mutex; a test logs, drains the vector and compares. The threshold and the level source
 * belong to the one logger behind the static calls, so teardown resets both for the next test.
 */
#include "sdk/core/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/log.h"

namespace {

using platform::LogChannel;
using rix::Log;
using rix::LogLevel;

struct Line {
  LogChannel channel;
  std::string text;
  // Vectors of lines are compared with EXPECT_EQ, which needs this; channel and text must both
  // match.
  bool operator==(const Line&) const = default;
};

// gtest finds this by argument-dependent lookup and uses it to show a failed comparison as channel
// and text.
void PrintTo(const Line& line, std::ostream* os) {
  *os << platform::LogChannelName(line.channel) << " \"" << line.text << "\"";
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Debug::SetSink([this](LogChannel channel, std::string_view text) {
      // In the concurrency test the worker and the main thread both log, so the sink can be
      // entered from two threads at once.
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({channel, std::string(text)});
    });
  }
  void TearDown() override {
    // The sink captures this, so it has to be removed before the fixture is destroyed.
    platform::Debug::SetSink({});
    Log::SetLevelSource({});
    Log::SetLogLevel(LogLevel::Error);
  }
  // Swaps in an empty vector, so each call returns only the lines logged since the previous one.
  std::vector<Line> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

  std::mutex mutex_;
  std::vector<Line> lines_;
};

TEST_F(LogTest, StartsAtErrorThreshold) {
  EXPECT_EQ(Log::Instance().level, LogLevel::Error);
  EXPECT_EQ(Log::GetLogLevel(), LogLevel::Error);
}

// The arguments are tag, level word and message, while the level word comes first in the output.
// Empty parts keep their punctuation.
TEST_F(LogTest, FormatIsFixed) {
  EXPECT_EQ(Log::Format("InitAdjust", "INFO", "Adjust init success!"),
            "[INFO]RIX/InitAdjust: Adjust init success!");
  EXPECT_EQ(Log::Format("", "ERROR", ""), "[ERROR]RIX/: ");
}

// Every method at every threshold: what is printed, on which channel.
TEST_F(LogTest, ThresholdsWordsAndChannels) {
  struct Case {
    const char* method;
    void (*call)();
    LogLevel needs;  // Editor ignores it
    Line line;
  };
  const Case cases[] = {
      {"Debug",
       [] { Log::Debug("d", "T"); },
       LogLevel::Debug,
       {LogChannel::Plain, "[DEBUG]RIX/T: d"}},
      {"Info", [] { Log::Info("i", "T"); }, LogLevel::Info, {LogChannel::Plain, "[INFO]RIX/T: i"}},
      {"Warn",
       [] { Log::Warn("w", "T"); },
       LogLevel::Warning,
       {LogChannel::Warning, "[WARN]RIX/T: w"}},
      {"Error",
       [] { Log::Error("e", "T"); },
       LogLevel::Error,
       {LogChannel::Error, "[ERROR]RIX/T: e"}},
      {"Editor",
       [] { Log::Editor("x", "T"); },
       LogLevel::Error,
       {LogChannel::Plain, "[EDITOR]RIX/T: x"}},
  };
  for (LogLevel threshold : {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug}) {
    Log::SetLogLevel(threshold);
    for (const Case& c : cases) {
      c.call();
      std::vector<Line> expected;
      // Levels grow with verbosity: at Warning, the Warn and Error calls print, Info and Debug
      // must leave an empty list, and Editor prints regardless.
      if (std::string_view(c.method) == "Editor" || threshold >= c.needs)
        expected.push_back(c.line);
      EXPECT_EQ(Take(), expected) << c.method << " at threshold " << static_cast<int>(threshold);
    }
  }
}

TEST_F(LogTest, WarningThresholdHidesInfoAndDebug) {
  // The singleton's member is the threshold the static calls read.
  Log::Instance().level = LogLevel::Warning;
  EXPECT_EQ(Log::GetLogLevel(), LogLevel::Warning);
  Log::Info("hidden", "Init");
  Log::Debug("hidden", "Init");
  Log::Warn("shown", "OnGDPRFlowComplete");
  auto lines = Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.rfind("[WARN]RIX/OnGDPRFlowComplete", 0), 0u) << lines[0].text;
}

TEST_F(LogTest, ExceptionGoesToExceptionChannelWithoutTag) {
  Log::Exception(std::runtime_error("bad reply"), "InternalHttpWorker");
  EXPECT_EQ(Take(), (std::vector<Line>{{LogChannel::Exception, "bad reply"}}));
}

TEST_F(LogTest, MessagesOfOtherTypesUseTheirTextForm) {
  Log::SetLogLevel(LogLevel::Debug);
  Log::Debug(42, "A");
  Log::Debug(true, "A");
  Log::Debug(0.5, "A");
  Log::Debug(LogLevel::Info, "A");
  Log::Debug(std::string("text"), "A");
  Log::Debug(static_cast<const char*>(nullptr), "A");
  auto lines = Take();
  std::vector<std::string> texts;
  for (auto& l : lines) texts.push_back(l.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"[DEBUG]RIX/A: 42", "[DEBUG]RIX/A: True", "[DEBUG]RIX/A: 0.5",
                                      "[DEBUG]RIX/A: 2", "[DEBUG]RIX/A: text", "[DEBUG]RIX/A: "}));
}

TEST_F(LogTest, LevelSourceIsAppliedWhenValid) {
  std::optional<int> stored = 2;
  // Setting a source applies it at once, so 2 becomes Info without a ReloadLevel call. The lambda
  // holds stored by reference, so each later assignment is seen at the next reload.
  Log::SetLevelSource([&] { return stored; });
  EXPECT_EQ(Log::GetLogLevel(), LogLevel::Info);

  stored = std::nullopt;  // key absent: keep what we have
  Log::ReloadLevel();
  EXPECT_EQ(Log::GetLogLevel(), LogLevel::Info);

  stored = 7;  // garbage in the store
  Log::ReloadLevel();
  EXPECT_EQ(Log::GetLogLevel(), LogLevel::Info);
  auto lines = Take();
  // The absent value was passed over silently, so 7 accounts for the only line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            (Line{LogChannel::Warning, "[WARN]RIX/ReloadLevel: Ignoring stored log level 7"}));

  stored = -1;
  Log::ReloadLevel();
  EXPECT_EQ(Log::GetLogLevel(), LogLevel::Info);

  stored = 3;
  Log::ReloadLevel();
  EXPECT_EQ(Log::GetLogLevel(), LogLevel::Debug);
}

TEST_F(LogTest, ThrowingLevelSourceIsLoggedNotPropagated) {
  Log::SetLogLevel(LogLevel::Warning);
  EXPECT_NO_THROW(Log::SetLevelSource(
      []() -> std::optional<int> { throw std::runtime_error("store broken"); }));
  EXPECT_EQ(Log::GetLogLevel(), LogLevel::Warning);
  // The threshold stays at Warning, and the failure arrives as bare exception text with no tag.
  EXPECT_EQ(Take(), (std::vector<Line>{{LogChannel::Exception, "store broken"}}));
}

// A background thread logs while the main thread logs and changes the threshold; every line
// arrives whole.
TEST_F(LogTest, ConcurrentLoggingKeepsLinesWhole) {
  Log::SetLogLevel(LogLevel::Debug);
  constexpr int kLines = 2000;
  std::atomic<bool> go{false};
  std::thread worker([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kLines; ++i) Log::Error("worker " + std::to_string(i), "Track");
  });
  go = true;
  for (int i = 0; i < kLines; ++i) {
    Log::Info("main " + std::to_string(i), "Update");
    // Even i sets Info and odd i sets Debug. Both let Info and Error lines through, so the
    // changing threshold must not cost a single line.
    Log::SetLogLevel(i % 2 ? LogLevel::Debug : LogLevel::Info);
  }
  worker.join();
  int worker_lines = 0, main_lines = 0;
  // The threads may interleave freely, but each one's own lines must arrive in order. The channel
  // tells them apart, and each counter doubles as the next expected index.
  for (const Line& line : Take()) {
    if (line.channel == LogChannel::Error) {
      EXPECT_EQ(line.text, "[ERROR]RIX/Track: worker " + std::to_string(worker_lines));
      ++worker_lines;
    } else {
      EXPECT_EQ(line.text, "[INFO]RIX/Update: main " + std::to_string(main_lines));
      ++main_lines;
    }
  }
  EXPECT_EQ(worker_lines, kLines);
  EXPECT_EQ(main_lines, kLines);
}

}  // namespace
