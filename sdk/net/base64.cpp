/*
 * Forwards to the platform codec and turns its empty result for malformed text into a
 * FormatException carrying the codec's reason.
 */
#include "sdk/net/base64.h"

#include "platform/crypto/base64.h"

namespace rix {

std::string Base64::Encode(std::string_view bytes) {
  return platform::Base64Encode(bytes);
}

std::string Base64::Decode(std::string_view text) {
  std::string why;
  auto bytes = platform::Base64Decode(text, {.skipWhitespace = true, .zeroTailBits = false}, &why);
  if (!bytes) throw FormatException(why);
  return std::move(*bytes);
}

}  // namespace rix
