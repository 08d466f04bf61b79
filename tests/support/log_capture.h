#pragma once
// The engine log of a test, kept apart from standard error, thread-safe (senders log from their
// own threads). Replaces the log sink for the object's lifetime.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/log.h"

namespace test_support {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line in order; exception lines start with "[EXCEPTION] " so tests can find them.
  std::vector<std::string> Lines() const;
  // The lines of one channel, as logged.
  std::vector<std::string> Lines(platform::LogChannel channel) const;
  // Lines containing `part`.
  std::vector<std::string> Matching(const std::string& part) const;
  size_t Count() const;
  size_t Count(const std::string& part) const;
  bool Has(const std::string& part) const;
  bool Contains(const std::string& part) const { return Has(part); }
  // Index of the first line containing `part` at or after `from`; -1 when none.
  int IndexOf(const std::string& part, int from = 0) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<platform::LogChannel, std::string>> lines_;
};

}  // namespace test_support
