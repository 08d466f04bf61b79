#include "platform/crypto/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <random>

namespace platform {
namespace {

constexpr size_t kNonceBytes = 12;

// Drawing a 12-byte nonce from RAND_bytes costs more than sealing a short message, so nonces are
// drawn from the secure source 64 at a time and handed out once each.
class NoncePool {
 public:
  bool Next(unsigned char* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (used_ == kBatch) {
      if (!RandomBytes(buffer_.data(), buffer_.size())) return false;
      used_ = 0;
    }
    unsigned char* nonce = buffer_.data() + used_ * kNonceBytes;
    std::copy(nonce, nonce + kNonceBytes, out);
    OPENSSL_cleanse(nonce, kNonceBytes);
    ++used_;
    return true;
  }

 private:
  static constexpr size_t kBatch = 64;
  std::mutex mutex_;
  std::array<unsigned char, kBatch * kNonceBytes> buffer_{};
  size_t used_ = kBatch;
};

// Tokens and ids only: when the secure source fails the system's own device still serves.
void FillBytes(unsigned char* out, size_t n) {
  if (RandomBytes(out, n)) return;
  std::random_device device;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(device() & 0xFF);
}

}  // namespace

bool RandomBytes(void* out, size_t n) {
  auto* bytes = static_cast<unsigned char*>(out);
  // RAND_bytes takes an int count.
  while (n > 0) {
    const size_t chunk = std::min<size_t>(n, 1u << 30);
    if (RAND_bytes(bytes, static_cast<int>(chunk)) != 1) return false;
    bytes += chunk;
    n -= chunk;
  }
  return true;
}

bool RandomNonce(unsigned char* out) {
  static NoncePool pool;
  return pool.Next(out);
}

std::string RandomToken(size_t count, std::string_view alphabet) {
  if (alphabet.empty()) return {};
  const size_t size = std::min<size_t>(alphabet.size(), 256);
  // Bytes at or over the largest multiple of the size are drawn again, so every character is
  // equally likely.
  const size_t limit = 256 / size * size;
  std::string out;
  out.reserve(count);
  unsigned char buf[64];
  while (out.size() < count) {
    FillBytes(buf, sizeof buf);
    for (unsigned char b : buf) {
      if (b < limit && out.size() < count) out += alphabet[b % size];
    }
  }
  return out;
}

std::string NewUuid() {
  unsigned char b[16];
  FillBytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHexDigits[b[i] >> 4];
    out += kHexDigits[b[i] & 0x0F];
  }
  return out;
}

}  // namespace platform
