/*
 * Turns reply rules into answers and keeps the rules in force. A handler takes the rule for its
 * path from the book, which uses up one count of a limited rule, and FaultOutcome then builds the
 * reply from it. The book guards its working map with one mutex and keeps an untouched copy of the
 * starting rules for Reset.
 */
#include "tools/backend/faults.h"

#include "sdk/net/crpyto.h"

namespace backend {

namespace {

constexpr const char* kNotBase64Body = "%%% this reply is not base64 %%%";
constexpr const char* kNotJsonBody = "{\"unterminated\": ";

}  // namespace

bool IsFault(const ReplyRule& rule) {
  return rule.status != 200 || rule.mode != ReplyMode::Normal;
}

std::string OtherKey(const std::string& key) {
  std::string other = key;
  // Maps 'W' to 'K' and any other character to 'W', so "WKA" gives "KWW": same length, no position
  // equal.
  for (char& c : other) c = c == 'W' ? 'K' : 'W';
  return other;
}

Outcome FaultOutcome(const ReplyRule& rule, const std::string& plaintext, bool envelope,
                     const std::string& wrongKey) {
  Outcome o;
  o.status = rule.status;
  o.mode = rule.mode;
  o.delayMs = rule.delayMs;
  switch (rule.mode) {
    case ReplyMode::Normal:
      // An explicit body wins over json, and with neither the reply is empty; the healthy
      // plaintext is not used here.
      o.body = rule.body ? *rule.body : rule.json ? Dump(*rule.json) : std::string();
      break;
    case ReplyMode::NotBase64:
      o.body = rule.body ? *rule.body : envelope ? kNotBase64Body : kNotJsonBody;
      break;
    case ReplyMode::WrongKey:
      o.body = envelope ? rix::Crpyto::Encrypt(plaintext, wrongKey) : kNotJsonBody;
      // Without an envelope there is no key to get wrong, so the broken JSON goes out unsealed.
      o.sealed = envelope;
      break;
    case ReplyMode::Empty:
    case ReplyMode::Drop:
      break;
  }
  return o;
}

FaultBook::FaultBook(std::map<std::string, ReplyRule> initial)
    : initial_(std::move(initial)), rules_(initial_) {}

void FaultBook::Set(const std::string& path, ReplyRule rule) {
  std::lock_guard lock(mutex_);
  rules_[path] = std::move(rule);
}

void FaultBook::Clear(const std::string& path) {
  std::lock_guard lock(mutex_);
  rules_.erase(path);
}

void FaultBook::Reset() {
  std::lock_guard lock(mutex_);
  // Also restores the counts of limited rules that were partly or wholly used.
  rules_ = initial_;
}

std::optional<ReplyRule> FaultBook::Take(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = rules_.find(path);
  if (it == rules_.end()) return std::nullopt;
  ReplyRule rule = it->second;
  // Zero means unlimited and is not counted. With times 2, the first call leaves 1 and the second
  // reaches 0 and erases the rule, yet still returns the copy made above.
  if (it->second.times > 0 && --it->second.times == 0) rules_.erase(it);
  return rule;
}

nlohmann::json FaultBook::Describe() const {
  nlohmann::json out = nlohmann::json::array();
  std::lock_guard lock(mutex_);
  for (const auto& [path, rule] : rules_) {
    std::string f =
        IsFault(rule) ? "status " + std::to_string(rule.status) : std::string("configured answer");
    if (rule.mode != ReplyMode::Normal) f += std::string(", ") + ReplyModeName(rule.mode);
    if (rule.delayMs > 0) f += ", after " + std::to_string(rule.delayMs) + " ms";
    if (rule.times > 0) f += ", " + std::to_string(rule.times) + " more time(s)";
    out.push_back({{"where", path}, {"fault", f}});
  }
  return out;
}

}  // namespace backend
