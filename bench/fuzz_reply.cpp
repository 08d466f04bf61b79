// libFuzzer target for the reply path: what a server sends back goes through the workers' success
// path (Base64 decode, AES-GCM open, JSON parse into the reply records). Nothing may crash, throw
// out or leak, whatever the bytes.
//
// The first byte picks how the rest is used, so every stage gets reached:
//   0: the rest is the reply body as received
//   1: the rest is the plaintext; it is sealed with the fuzz key first (a valid envelope)
//   2: the rest is Base64-encoded first (decodes, then fails or passes the tag check)
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/engine/log.h"
#include "sdk/config/config_records.h"
#include "sdk/core/log.h"
#include "sdk/net/base64.h"
#include "sdk/net/crpyto.h"
#include "sdk/net/reply.h"

namespace {

// A key for this target only; the seed corpus's mode-0 envelopes are sealed with it.
constexpr std::string_view kFuzzKey = "fuzz-reply-key-0123456789abcdef!";

bool Setup() {
  platform::Debug::SetSink([](platform::LogChannel, std::string_view) {});
  rix::Log::SetLogLevel(rix::LogLevel::Debug);  // the logging of every stage runs too
  return true;
}

template <class T>
void Open(const std::string& body) {
  rix::OpenReply(
      body, kFuzzKey,
      [](const std::string& plain) {
        T record = nlohmann::json::parse(plain).template get<T>();
        (void)record;
      },
      "FuzzReply");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string body;
  switch (data[0] % 3) {
    case 0:
      body.assign(rest);
      break;
    case 1:
      body = rix::Crpyto::Encrypt(rest, kFuzzKey);
      break;
    default:
      body = rix::Base64::Encode(rest);
      break;
  }
  Open<rix::ConfigResponse>(body);
  Open<nlohmann::json>(body);
  return 0;
}
