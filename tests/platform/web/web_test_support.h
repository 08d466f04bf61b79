/*
 * Builds the loopback endpoints that tests talk to. MakeSelfSigned writes a PEM pair whose paths
 * feed the TLS constructor of Server; handlers go in through http(), Start() binds and launches
 * the listening thread, and Url() is meaningful only after that. Gate lets a handler thread block
 * while the test thread watches for its arrival and releases it, both sides sharing state under
 * one mutex.
 */
#pragma once
// Local HTTP(S) servers and throw-away certificates for the web tests. Everything listens on
// 127.0.0.1 on a free port and stops with the owning object.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace webtest {

using TempDir = test_support::TempDir;

// A self-signed certificate (its own root) for the given subjectAltName, written as PEM files.
struct Certificate {
  std::string certPath, keyPath;
};

inline Certificate MakeSelfSigned(const TempDir& dir, const std::string& name,
                                  const std::string& subjectAltName) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  if (!key || !x) throw std::runtime_error("OpenSSL key or certificate allocation failed");
  // The version field counts from zero, so 2 means X.509 v3, the version that allows the
  // extensions added below.
  X509_set_version(x.get(), 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial++);
  // Starting an hour in the past keeps the certificate valid when clocks differ slightly; it ends
  // 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 24 * 3600);
  X509_set_pubkey(x.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(x.get(), subject);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here. The "hash" key identifier is computed from
  // the subject's public key, so the key must be set before the loop runs.
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                            std::pair{NID_subject_key_identifier, "hash"},
                            std::pair{NID_subject_alt_name, subjectAltName.c_str()}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("bad certificate extension");
    // X509_add_ext stores a copy, so this code still owns ext and frees it.
    X509_add_ext(x.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers the fields and extensions set above; changing
  // one afterwards would invalidate it.
  if (X509_sign(x.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("X509_sign");

  Certificate cert{dir.File(name + ".crt"), dir.File(name + ".key")};
  FILE* f = std::fopen(cert.certPath.c_str(), "w");
  PEM_write_X509(f, x.get());
  std::fclose(f);
  f = std::fopen(cert.keyPath.c_str(), "w");
  // No cipher and no passphrase: the key is written unencrypted, so the server can load it without
  // a prompt.
  PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

// Runs an httplib server (plain or TLS) on its own thread. Register handlers on `http` before
// Start().
class Server {
 public:
  Server() : server_(std::make_unique<httplib::Server>()) {}
  explicit Server(const Certificate& cert)
      : server_(std::make_unique<httplib::SSLServer>(cert.certPath.c_str(), cert.keyPath.c_str())),
        scheme_("https") {}
  ~Server() { Stop(); }

  httplib::Server& http() { return *server_; }

  void Start() {
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(1000);
    // Binding on the calling thread sets port_ before the listener starts and lets a failure throw
    // to the caller.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("bind failed");
    // listen_after_bind blocks until stop(), hence the thread. The loop below waits until the
    // server runs, so a request or Stop() right after Start() does not race its startup.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    // Not joinable means never started or already stopped, so repeated calls and the destructor's
    // call do nothing.
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  std::string Url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_ = "http";
  int port_ = 0;
  std::thread thread_;
};

// Holds slow handlers until released (or until a generous limit), so a test never waits on
// them at shutdown.
class Gate {
 public:
  void Wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Never lowered again, so Waiting() still includes handlers that have left.
    ++waiting_;
    arrived_.notify_all();
    // The predicate absorbs spurious wake-ups and lets a caller arriving after Release() pass at
    // once, as released_ is never reset.
    released_cv_.wait_for(lock, limit, [this] { return released_; });
  }
  // Handlers that reached the gate so far.
  int Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  bool WaitForArrival(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, limit, [this] { return waiting_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_, released_cv_;
  int waiting_ = 0;
  bool released_ = false;
};

// A port nothing listens on: bound without listening, then closed.
inline int UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to pick a free port; getsockname then writes the chosen number back
  // into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace webtest
