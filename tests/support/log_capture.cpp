/*
 * Collects engine log lines in memory so a test can search them. The constructor installs a sink
 * that appends under the mutex, and readers return copies taken under the same mutex. The text
 * searches all run on the prefixed output of Lines(), so they can match the exception marker as
 * well as the logged text.
 */
#include "tests/support/log_capture.h"

namespace test_support {

LogCapture::LogCapture() {
  platform::Debug::SetSink([this](platform::LogChannel channel, std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(channel, std::string(line));
  });
}

LogCapture::~LogCapture() {
  // The sink captures `this`, so it has to be replaced before the members are destroyed.
  platform::Debug::SetSink({});
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const auto& [channel, line] : lines_)
    out.push_back((channel == platform::LogChannel::Exception ? "[EXCEPTION] " : "") + line);
  return out;
}

std::vector<std::string> LogCapture::Lines(platform::LogChannel channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [c, line] : lines_)
    if (c == channel) out.push_back(line);
  return out;
}

std::vector<std::string> LogCapture::Matching(const std::string& part) const {
  std::vector<std::string> out;
  // Lines() takes the non-recursive mutex itself; holding it here as well would deadlock.
  for (auto& line : Lines())
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

size_t LogCapture::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

size_t LogCapture::Count(const std::string& part) const {
  return Matching(part).size();
}

bool LogCapture::Has(const std::string& part) const {
  return Count(part) > 0;
}

int LogCapture::IndexOf(const std::string& part, int from) const {
  const auto lines = Lines();
  // A negative `from` converts to a huge index, so the loop is skipped and the result is -1.
  for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i)
    if (lines[i].find(part) != std::string::npos) return static_cast<int>(i);
  return -1;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace test_support
