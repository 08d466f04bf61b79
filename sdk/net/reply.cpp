/*
 * Decrypts a reply, hands the text to the caller's parser and folds exceptions from either step
 * into an error code.
 */
#include "sdk/net/reply.h"

#include <exception>

#include "sdk/core/log.h"
#include "sdk/net/crpyto.h"

namespace rix {

std::optional<SDKError> OpenReply(std::string_view body, std::string_view key,
                                  const std::function<void(const std::string&)>& parse,
                                  const char* tag) {
  try {
    const std::string plain = Crpyto::Decrypt(body, key);
    Log::Debug("Decrypted request contents: " + plain, tag);
    // Decrypt reports most failures as empty text, so this check must come before parse.
    if (plain.empty()) return SDKError::DecryptionError;
    parse(plain);
    return std::nullopt;
  } catch (const std::exception& e) {
    Log::Exception(e, tag);
    return SDKError::Exception;
  }
}

}  // namespace rix
