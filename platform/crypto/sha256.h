#pragma once
// SHA-256 on OpenSSL's digest functions: whole texts, or streamed for bodies too large to hold.
#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace platform {

// Lower-case hex of the SHA-256 of `data` (64 digits).
std::string Sha256Hex(std::string_view data);
// The 32 raw digest bytes.
std::string Sha256Bytes(std::string_view data);
// Lower-case hex of `bytes`.
std::string HexOf(std::string_view bytes);

// A digest fed in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(std::string_view data);
  // Hex of all added so far; the digest is finished, so call it once.
  std::string Hex();

 private:
  ::evp_md_ctx_st* ctx_;
};

}  // namespace platform
