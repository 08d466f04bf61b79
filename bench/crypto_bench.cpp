// Envelope cost: Crpyto::Encrypt + Decrypt of a 1 KiB JSON text against a plain OpenSSL EVP
// AES-256-GCM seal + open of the same bytes with Base64 framing (fresh context and RAND_bytes
// nonce per message, OpenSSL's Base64). Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <map>
#include <string>

#include "sdk/net/crpyto.h"

namespace {

// Times a seal and open of the 1024-byte kText through rix::Crpyto and through direct EVP calls,
// both with kKey, so the two times divide into one ratio. A failed round trip marks its run as an
// error, which RatioReporter leaves out of its sums. After the runs, main looks both times up by
// benchmark name and prints the ratio only if neither is zero. The raw path passes the key as a
// bare pointer to AES-256, so it must stay 32 bytes long.
const std::string kKey = "0123456789abcdef0123456789ABCDEF";

// size - 40 is unsigned, so size must not be below 40. For 1024 the loop stops at 999 bytes after
// 20 entries, the ending makes 1016 and 8 spaces fill up. At 1000 the resize would cut the ending
// off.
std::string JsonText(size_t size) {
  std::string text = "{\"data\":[";
  for (int i = 0; text.size() < size - 40; ++i) {
    text += "{\"event_type\":\"level_event\",\"level\":" + std::to_string(i) + ",\"ok\":true},";
  }
  text.back() = ']';
  text += ",\"game_id\":\"rix\"}";
  text.resize(size, ' ');
  return text;
}

const std::string kText = JsonText(1024);

void BM_CrpytoEncryptDecrypt(benchmark::State& state) {
  for (auto _ : state) {
    std::string framed = rix::Crpyto::Encrypt(kText, kKey);
    std::string plain = rix::Crpyto::Decrypt(framed, kKey);
    if (plain.size() != kText.size()) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kText.size());
}

// The message is nonce (12 bytes), ciphertext, tag (16 bytes). The stack buffers limit text to
// 2048 bytes.
bool RawRoundTrip(const std::string& text, std::string& out) {
  const auto* key = reinterpret_cast<const unsigned char*>(kKey.data());
  unsigned char message[12 + 2048 + 16];
  const int n = static_cast<int>(text.size());
  if (RAND_bytes(message, 12) != 1) return false;
  int len = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, message) == 1 &&
            EVP_EncryptUpdate(ctx, message + 12, &len,
                              reinterpret_cast<const unsigned char*>(text.data()), n) == 1 &&
            EVP_EncryptFinal_ex(ctx, message + 12 + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, message + 12 + n) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;

  // 1024 bytes of text make a 1052-byte message and 4 * (1054 / 3) = 1404 characters.
  // EVP_EncodeBlock's closing NUL lands on the string's own terminator.
  std::string framed(4 * ((12 + n + 16 + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(framed.data()), message, 12 + n + 16);
  unsigned char decoded[sizeof message + 3];
  const int decodedLen =
      EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(framed.data()),
                      static_cast<int>(framed.size()));
  // Here 1404 characters decode to 1053 bytes, one more than was sealed, so equality would fail.
  if (decodedLen < 12 + n + 16) return false;  // EVP_DecodeBlock keeps padding zeros

  out.resize(static_cast<size_t>(n));
  ctx = EVP_CIPHER_CTX_new();
  // The tag must be set before the final call, which checks it. Since out is filled before that
  // check, its bytes count only when the result is true.
  ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, decoded) == 1 &&
       EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, decoded + 12,
                         n) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, decoded + 12 + n) == 1 &&
       EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

void BM_RawEvpSealOpenBase64(benchmark::State& state) {
  std::string plain;
  for (auto _ : state) {
    if (!RawRoundTrip(kText, plain) || plain != kText) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kText.size());
}

BENCHMARK(BM_CrpytoEncryptDecrypt);
BENCHMARK(BM_RawEvpSealOpenBase64);

// Console output as usual, plus the mean time per iteration of each benchmark (over repetitions
// when there are several) for the closing ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}  // plain text: the figures end up in logs
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Iteration) {
        sum_[name] += run.GetAdjustedRealTime();
        ++count_[name];
      } else if (run.aggregate_name == "mean") {
        mean_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Prefers the library's mean, else averages the runs: 4 and 5 give 9 / 2 = 4.5. An unknown name
  // gives 0. Registering a benchmark with an Arg would change its name and so lose the ratio line.
  double Time(const std::string& name) const {
    if (auto it = mean_.find(name); it != mean_.end()) return it->second;
    auto it = sum_.find(name);
    return it == sum_.end() ? 0 : it->second / count_.at(name);
  }

 private:
  std::map<std::string, double> sum_, mean_;
  std::map<std::string, int> count_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double ours = reporter.Time("BM_CrpytoEncryptDecrypt");
  const double raw = reporter.Time("BM_RawEvpSealOpenBase64");
  if (ours > 0 && raw > 0) {
    std::printf("Crpyto / raw EVP time ratio (1 KiB encrypt+decrypt): %.3f\n", ours / raw);
  }
  return 0;
}
