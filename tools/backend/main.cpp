// The local publisher backend as a program: scripts/run starts it next to the game.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/engine/log.h"
#include "tools/backend/server.h"

namespace {

constexpr const char* kUsage =
    "usage: backend --cert FILE --key FILE --payload-key-env NAME [options]\n"
    "  --port N              port on the host (default 0: a free one)\n"
    "  --host ADDR           address to bind (default 127.0.0.1)\n"
    "  --cert FILE           PEM server certificate\n"
    "  --key FILE            PEM server key\n"
    "  --payload-key-env NAME  environment variable holding the 32-character payload key\n"
    "  --admin-token-env NAME  environment variable holding the admin token (no admin API "
    "and no\n"
    "                        QA read-out page at /qa without)\n"
    "  --db FILE             SQLite file for the records (default: in memory)\n"
    "  --config FILE         JSON {\"replies\": {PATH: rule}, \"remote_config\": {KEY: value},\n"
    "                        \"ad_fills\": {...}}\n"
    "  --port-file FILE      write the bound port there once listening\n"
    "  --tracker-port N      also serve the gRPC tracker there (0: a free port)\n"
    "  --tracker-port-file FILE  write the tracker's bound port there once listening\n"
    "  --files-dir DIR       files served under /crosspromo/video/\n"
    "  --no-agent-check      accept requests without a well-formed X-RIX-Agent header\n"
    "  --strict-shape        answer 400 when a request lacks a member of its record\n"
    "  --log-bodies          also log decrypted request texts\n"
    "  --quiet               no line per request\n";

int Fail(const std::string& message) {
  std::cerr << "backend: " << message << "\n";
  return 2;
}

std::string FromEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  backend::ServerOptions options;
  std::string keyEnv, tokenEnv, configFile, portFile, trackerPortFile;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    bool ok = true;
    auto portValue = [&](int& out) {
      if (!value(text)) return false;
      char* end = nullptr;
      const long port = std::strtol(text.c_str(), &end, 10);
      out = static_cast<int>(port);
      return end && *end == '\0' && port >= 0 && port <= 65535;
    };
    if (arg == "--port") {
      ok = portValue(options.port);
    } else if (arg == "--tracker-port") {
      ok = portValue(options.trackerPort);
    } else if (arg == "--tracker-port-file") {
      ok = value(trackerPortFile);
    } else if (arg == "--host") {
      ok = value(options.host);
    } else if (arg == "--cert") {
      ok = value(options.certFile);
    } else if (arg == "--key") {
      ok = value(options.keyFile);
    } else if (arg == "--payload-key-env") {
      ok = value(keyEnv);
    } else if (arg == "--admin-token-env") {
      ok = value(tokenEnv);
    } else if (arg == "--db") {
      ok = value(options.dbPath);
    } else if (arg == "--config") {
      ok = value(configFile);
    } else if (arg == "--port-file") {
      ok = value(portFile);
    } else if (arg == "--files-dir") {
      ok = value(options.filesDir);
    } else if (arg == "--no-agent-check") {
      options.checkAgent = false;
    } else if (arg == "--strict-shape") {
      options.strictShape = true;
    } else if (arg == "--log-bodies") {
      options.logBodies = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      ok = false;
    }
    if (!ok) {
      std::cerr << "backend: bad argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (options.certFile.empty() || options.keyFile.empty() || keyEnv.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  options.payloadKey = FromEnv(keyEnv);
  if (options.payloadKey.size() != 32)
    return Fail("$" + keyEnv + " must hold a 32-character payload key");
  if (!tokenEnv.empty()) {
    options.adminToken = FromEnv(tokenEnv);
    if (options.adminToken.empty()) return Fail("$" + tokenEnv + " is empty");
  }

  std::mutex logMutex;
  if (!quiet) {
    options.log = [&logMutex](std::string_view line) {
      std::lock_guard lock(logMutex);
      std::cerr << "backend: " << line << "\n";
    };
  }
  // The shared cipher reports failed openings (a client with another key) on the engine log.
  platform::Debug::SetSink([&logMutex](platform::LogChannel channel, std::string_view line) {
    std::lock_guard lock(logMutex);
    std::cerr << "backend: cipher " << platform::LogChannelName(channel) << ": " << line << "\n";
  });

  // SIGINT and SIGTERM are taken by sigwait below; every server thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    if (!configFile.empty()) backend::LoadConfigFile(configFile, options);
    backend::Server server(options);
    server.Start();
    // Written whole and renamed, so a reader never sees half a number. The tracker's file comes
    // first: a reader that sees the HTTP port knows both.
    auto writePort = [](const std::string& file, int port) {
      const std::string tmp = file + ".tmp";
      {
        std::ofstream out(tmp, std::ios::trunc);
        out << port << "\n";
        if (!out) return false;
      }
      std::filesystem::rename(tmp, file);
      return true;
    };
    if (!trackerPortFile.empty() && server.GrpcTracker() &&
        !writePort(trackerPortFile, server.GrpcTracker()->Port()))
      return Fail("cannot write " + trackerPortFile);
    if (!portFile.empty() && !writePort(portFile, server.Port()))
      return Fail("cannot write " + portFile);
    std::cerr << "backend: listening on " << server.BaseUrl()
              << (options.dbPath.empty() ? " (records in memory)"
                                         : " (records in " + options.dbPath + ")")
              << (options.adminToken.empty() ? ", admin API off" : "")
              << (server.GrpcTracker() ? ", gRPC tracker on " + server.GrpcTracker()->Target()
                                       : std::string())
              << ", run " << server.RunId() << "\n";
    if (!options.adminToken.empty())
      std::cerr << "backend: QA read-out on " << server.Url("/qa") << "\n";
    int sig = 0;
    sigwait(&signals, &sig);
    std::cerr << "backend: stopping (signal " << sig << ")\n";
    server.Stop();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
