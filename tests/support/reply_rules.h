#pragma once
// Reply rules for the test backend, built in one call.
#include <optional>
#include <string>

#include "tools/backend/options.h"

namespace test_support {

// `status` with `body` as the answer (none: the default reply) in `mode`.
backend::ReplyRule Rule(int status, std::optional<std::string> body = std::nullopt,
                        backend::ReplyMode mode = backend::ReplyMode::Normal);
// `status` in `mode`, with `body` as the answer.
backend::ReplyRule Rule(int status, backend::ReplyMode mode,
                        std::optional<std::string> body = std::nullopt);

}  // namespace test_support
