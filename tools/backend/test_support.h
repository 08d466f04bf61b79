#pragma once
// Helpers for tests that talk to a real backend: a throw-away CA and server certificate, and a
// backend started on a free port of 127.0.0.1 with a fresh key and admin token.
#include <memory>
#include <string>

#include "tools/backend/server.h"

namespace backend {

struct TestCertificates {
  std::string caCertFile;  // PEM; the root a client trusts
  std::string certFile;    // PEM server certificate for 127.0.0.1 and localhost, signed by the CA
  std::string keyFile;     // PEM server key (mode 600)
};

// Writes ca.pem, ca.key, server.pem and server.key into `dir` (which must exist) with the
// OpenSSL API. Throws std::runtime_error on failure.
TestCertificates MakeTestCertificates(const std::string& dir);

// `count` characters from [A-Za-z0-9] drawn from the secure random source.
std::string RandomText(size_t count);

// A directory under $TMPDIR (or /tmp), removed with everything in it by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A started backend. The options passed in are kept except certificates, key, token and port,
// which the helper fills (a non-empty payloadKey or adminToken given in `options` is kept).
class TestBackend {
 public:
  explicit TestBackend(ServerOptions options = {});
  ~TestBackend();

  Server& server() { return *server_; }
  Server* operator->() { return server_.get(); }
  const std::string& PayloadKey() const { return key_; }
  const std::string& AdminToken() const { return token_; }
  const std::string& CaFile() const { return certs_.caCertFile; }
  const std::string& CertFile() const { return certs_.certFile; }
  const std::string& Dir() const { return dir_.Path(); }
  std::string Url(std::string_view path) const { return server_->Url(path); }
  // SDK settings for a game run against this backend: every publisher service, the remote
  // config, the ad fills and this CA; the payload key is read from the environment variable
  // `payloadKeyEnv`. Callers add their own members (game id, log level, tracker).
  nlohmann::json GameSettings(const std::string& payloadKeyEnv) const;

 private:
  TempDir dir_;
  TestCertificates certs_;
  std::string key_;
  std::string token_;
  std::unique_ptr<Server> server_;
};

}  // namespace backend
