/*
 * Makes a small certificate chain with OpenSSL, writes it as PEM files into a temporary directory
 * and starts a TLS server that reads them. MakeTestCertificates calls NewCert twice: first without
 * an issuer for a self-signed root, then with that root as issuer for the server. TestBackend ties
 * it together: the directory must exist before the certificates, and the certificates before the
 * Server. Failures caught by Check surface as std::runtime_error, so a test stops in setup and not
 * at a later TLS handshake.
 */
#include "tools/backend/test_support.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/crypto/random.h"

namespace backend {

namespace {

// The free function is a template argument, so the deleter holds no state. unique_ptr calls it
// only for a non-null pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Throwing lets the owning pointers in the callers release their OpenSSL objects while the stack
// unwinds.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

// OpenSSL parses `value` as in its configuration files. The context must name both certificates:
// "hash" is computed from the subject's public key, and "keyid:always" copies the issuer's key
// identifier, so the issuer needs that extension already. X509_add_ext stores a copy, so `ext` is
// still freed here; -1 appends.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  Check(ext != nullptr, "extension");
  Check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

CertPtr NewCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                long days) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "certificate");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // The bytes are read as one big-endian number. Clearing the top bit (0xff becomes 0x7f) keeps it
  // below 2^127, so its DER form needs no extra leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  Check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
        "serial");
  BN_free(bn);
  // Validity starts an hour in the past, so a clock slightly behind does not find the certificate
  // "not yet valid". The end is counted from now: 30 days give 2,592,000 seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 86400L);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Rix local backend"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate names itself as signer, which works only because its subject
  // was filled in above.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    // pathlen:0 lets this root sign server certificates but no further CA below it.
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match the address they dialled against these entries; an IP address needs an IP
    // entry, a DNS one does not cover it.
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field and extension set above. The call
  // returns the signature's size, hence the test for > 0.
  Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return cert;
}

// The mode given to open() counts only when the file is created, so fchmod also narrows a file
// that already existed, before any key byte is written.
FILE* OpenPrivate(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Check(fd >= 0, "open key file");
  ::fchmod(fd, 0600);
  FILE* f = ::fdopen(fd, "w");
  Check(f != nullptr, "open key file");
  return f;
}

void WriteCert(const std::string& file, X509* cert) {
  FILE* f = std::fopen(file.c_str(), "w");
  Check(f != nullptr, "open certificate file");
  const bool ok = PEM_write_X509(f, cert) == 1;
  // fclose is evaluated first, so the file is closed even when the PEM write failed, and a failed
  // flush counts as an error too.
  Check(std::fclose(f) == 0 && ok, "write certificate");
}

void WriteKey(const std::string& file, EVP_PKEY* key) {
  FILE* f = OpenPrivate(file);
  // No cipher and no passphrase: the key is written unencrypted, and the file mode is what
  // restricts access to it.
  const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  Check(std::fclose(f) == 0 && ok, "write key");
}

}  // namespace

TestCertificates MakeTestCertificates(const std::string& dir) {
  KeyPtr caKey = NewKey();
  CertPtr ca = NewCert(caKey.get(), "Rix local test CA", nullptr, nullptr, 30);
  KeyPtr serverKey = NewKey();
  CertPtr server = NewCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 30);
  TestCertificates out{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  WriteCert(out.caCertFile, ca.get());
  WriteKey(dir + "/ca.key", caKey.get());
  WriteCert(out.certFile, server.get());
  WriteKey(out.keyFile, serverKey.get());
  return out;
}

std::string RandomText(size_t count) {
  return platform::RandomToken(count, platform::kAlphanumeric);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/rix-backend-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a null
  // byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  Check(::mkdtemp(buf.data()) != nullptr, "temporary directory");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code remove_all does not throw for file system errors, which a destructor must
  // not let out; what cannot be removed stays behind.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TestBackend::TestBackend(ServerOptions options) {
  certs_ = MakeTestCertificates(dir_.Path());
  key_ = options.payloadKey.empty() ? RandomText(32) : options.payloadKey;
  token_ = options.adminToken.empty() ? RandomText(24) : options.adminToken;
  // Port 0 replaces whatever the caller chose, so several backends can run side by side; the
  // address is known only after Start, through Url.
  options.port = 0;
  options.certFile = certs_.certFile;
  options.keyFile = certs_.keyFile;
  options.payloadKey = key_;
  options.adminToken = token_;
  server_ = std::make_unique<Server>(std::move(options));
  server_->Start();
}

// Stops serving before the members go. They are destroyed in reverse order, so the server is gone
// before its certificate directory is deleted.
TestBackend::~TestBackend() {
  server_->Stop();
}

// Several services share one endpoint: both consent calls, GameConfig with Stepback, and LtvRange
// with D0Range. A reply rule set for such a path therefore affects both.
nlohmann::json TestBackend::GameSettings(const std::string& payloadKeyEnv) const {
  const std::string base = Url("");
  return {
      {"HttpPaths",
       {{"GDPRGetConsent", base + "/consent"},
        {"GDPRSetConsent", base + "/consent"},
        {"GameConfig", base + "/config"},
        {"Analytics", base + "/analytics"},
        {"GeoLocation", base + "/geo"},
        {"CrossPromo", base + "/crosspromo"},
        {"Stepback", base + "/config"},
        {"LtvRange", base + "/ltv"},
        {"D0Range", base + "/ltv"},
        {"InitGA", base + "/ga"}}},
      {"PayloadKey", ""},
      {"PayloadKeyEnv", payloadKeyEnv},
      {"RemoteConfigUrl", base + "/remote-config"},
      {"RootCertFile", CaFile()},
      {"AdFillsUrl", base + "/ads/fills"},
  };
}

}  // namespace backend
