#pragma once
// Internal to platform/web: process-wide libcurl set-up shared by the clients.

namespace platform::web_detail {

// Initialises libcurl (and with it OpenSSL) once; safe from any thread. Never torn down: objects
// that must release curl state at exit are created after this call, so their destructors run
// before the TLS library's own exit handler.
void EnsureCurlGlobal();

}  // namespace platform::web_detail
