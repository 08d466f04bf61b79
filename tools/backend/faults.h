#pragma once
// The fault engine: reply rules by path (set at start, by the admin API or by a test), counted
// down when limited, and the answer a fault rule makes of what a healthy reply would carry.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/backend/options.h"

namespace backend {

// What a handler answers; decided before the delay so the record shows it at arrival.
struct Outcome {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  ReplyMode mode = ReplyMode::Normal;
  int delayMs = 0;
  bool sealed = false;  // Base64 of ciphertext, sent without compression
};

// A rule that changes the answer (status or mode), not only its content or delay.
bool IsFault(const ReplyRule& rule);

// A key that differs from `key` in every position, for the wrong-key fault.
std::string OtherKey(const std::string& key);

// The answer of a fault rule; `plaintext` is what a healthy 200 would have carried, `envelope`
// whether the path answers in the encrypted envelope (else plain JSON).
Outcome FaultOutcome(const ReplyRule& rule, const std::string& plaintext, bool envelope,
                     const std::string& wrongKey);

// The rules in force, thread-safe.
class FaultBook {
 public:
  explicit FaultBook(std::map<std::string, ReplyRule> initial);

  void Set(const std::string& path, ReplyRule rule);
  void Clear(const std::string& path);
  // Back to the initial rules.
  void Reset();
  // The rule for `path`, counting down a limited one.
  std::optional<ReplyRule> Take(const std::string& path);
  // [{"where": PATH, "fault": TEXT}] in path order, for the read-out page.
  nlohmann::json Describe() const;

 private:
  const std::map<std::string, ReplyRule> initial_;
  mutable std::mutex mutex_;
  std::map<std::string, ReplyRule> rules_;
};

}  // namespace backend
