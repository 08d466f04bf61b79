/*
 * Runs libcurl's process-wide initialisation through a once-flag; a failure is logged and not
 * retried, because the flag is then spent.
 */
#include "platform/web/curl_global.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/engine/log.h"

namespace platform::web_detail {

void EnsureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      Debug::LogError("curl_global_init failed; HTTP requests will fail");
    }
  });
}

}  // namespace platform::web_detail
