/*
 * Fills a default-constructed rule with status, body and mode; the second overload only reorders
 * its arguments and forwards to the first.
 */
#include "tests/support/reply_rules.h"

namespace test_support {

backend::ReplyRule Rule(int status, std::optional<std::string> body, backend::ReplyMode mode) {
  backend::ReplyRule r;
  r.status = status;
  r.body = std::move(body);
  r.mode = mode;
  return r;
}

backend::ReplyRule Rule(int status, backend::ReplyMode mode, std::optional<std::string> body) {
  return Rule(status, std::move(body), mode);
}

}  // namespace test_support
