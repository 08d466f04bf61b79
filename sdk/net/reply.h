#pragma once
// The success path of a 200 reply, shared by both request workers: open the encrypted envelope and
// hand the text to the record parser.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/net/errors.h"

namespace rix {

// Decrypts `body` with `key`, logs the text (Debug, `tag`) and passes it to `parse`. Returns
// DecryptionError when it opens to nothing (wrong key, failed tag, empty body), Exception when
// decoding or `parse` threw (logged on `tag`), nullopt when `parse` took it. Never throws.
std::optional<SDKError> OpenReply(std::string_view body, std::string_view key,
                                  const std::function<void(const std::string&)>& parse,
                                  const char* tag);

}  // namespace rix
