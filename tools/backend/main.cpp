// The local publisher backend as a program: scripts/run starts it next to the game.
#include <pthread.h>

#include <CLI/CLI.hpp>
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

// Returns the exit status, so callers can write `return Fail(...)`; bad arguments end with the
// same 2.
int Fail(const std::string& message) {
  std::cerr << "backend: " << message << "\n";
  return 2;
}

// An unset variable and an empty one both give "", so the checks in main treat them alike.
std::string FromEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  backend::ServerOptions options;
  // The first two hold names of environment variables, not the key and token themselves, which
  // therefore stay out of the argument list.
  std::string keyEnv, tokenEnv, configFile, portFile, trackerPortFile;
  bool quiet = false;

  CLI::App cli(
      "The local publisher backend: the SDK's services, its admin API and the QA "
      "read-out page, on 127.0.0.1.",
      "backend");
  cli.get_formatter()->column_width(28);
  // Zero is allowed because it asks for a free port; 65536 is rejected while parsing.
  const auto port = CLI::Range(0, 65535);
  cli.add_option("--port", options.port, "port on the host (default 0: a free one)")->check(port);
  cli.add_option("--host", options.host, "address to bind (default 127.0.0.1)")->type_name("ADDR");
  cli.add_option("--cert", options.certFile, "PEM server certificate")
      ->type_name("FILE")
      ->required();
  cli.add_option("--key", options.keyFile, "PEM server key")->type_name("FILE")->required();
  cli.add_option("--payload-key-env", keyEnv,
                 "environment variable holding the 32-character payload key")
      ->type_name("NAME")
      ->required();
  cli.add_option("--admin-token-env", tokenEnv,
                 "environment variable holding the admin token\n(without it, no admin API and no "
                 "QA read-out page at /qa)")
      ->type_name("NAME");
  cli.add_option("--db", options.dbPath, "SQLite file for the records (default: in memory)")
      ->type_name("FILE");
  cli.add_option("--config", configFile,
                 "JSON {\"replies\": {PATH: rule},\n\"remote_config\": {KEY: value}, "
                 "\"ad_fills\": {...}}")
      ->type_name("FILE");
  cli.add_option("--port-file", portFile, "write the bound port there once listening")
      ->type_name("FILE");
  cli.add_option("--tracker-port", options.trackerPort,
                 "also serve the gRPC tracker there (0: a free port)")
      ->type_name("N")
      ->check(port);
  cli.add_option("--tracker-port-file", trackerPortFile,
                 "write the tracker's bound port there once listening")
      ->type_name("FILE");
  cli.add_option("--files-dir", options.filesDir, "files served under /crosspromo/video/")
      ->type_name("DIR");
  // The flag is negative but the option positive, so it is parsed into its own variable and
  // inverted after parsing.
  bool noAgentCheck = false;
  cli.add_flag("--no-agent-check", noAgentCheck,
               "accept requests without a well-formed X-RIX-Agent header");
  cli.add_flag("--strict-shape", options.strictShape,
               "answer 400 when a request lacks a member of its record");
  cli.add_flag("--log-bodies", options.logBodies, "also log decrypted request texts");
  cli.add_flag("--quiet", quiet, "no line per request");
  cli.set_help_flag("--help,-h", "print this text");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints; its own exit code is dropped in favour of 2.
    cli.exit(e);
    return 2;
  }
  options.checkAgent = !noAgentCheck;

  options.payloadKey = FromEnv(keyEnv);
  // Counts bytes, so a key with non-ASCII characters has fewer than 32 of them. An unset variable
  // has size 0 and fails here too.
  if (options.payloadKey.size() != 32)
    return Fail("$" + keyEnv + " must hold a 32-character payload key");
  // Leaving the option out turns the admin API off, but naming a variable that is empty or unset
  // is an error, so a mistyped name does not silently start a server without it.
  if (!tokenEnv.empty()) {
    options.adminToken = FromEnv(tokenEnv);
    if (options.adminToken.empty()) return Fail("$" + tokenEnv + " is empty");
  }

  // Shared by both log functions so that lines from different threads do not mix. It is declared
  // before the server, which is destroyed first, so request logging does not outlive it.
  std::mutex logMutex;
  // With --quiet the log function stays empty; the cipher messages below are printed either way.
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
  // Must come before the server starts its threads. A thread without the mask could receive
  // SIGTERM with its default action, which ends the process before Stop runs. sigwait also needs
  // the signals blocked.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    // Read before the server is built from the options. A bad file throws, and the handler at the
    // end turns that into a message and status 2.
    if (!configFile.empty()) backend::LoadConfigFile(configFile, options);
    backend::Server server(options);
    server.Start();
    // Written whole and renamed, so a reader never sees half a number. The tracker's file comes
    // first: a reader that sees the HTTP port knows both.
    auto writePort = [](const std::string& file, int port) {
      // The temporary file sits in the same directory, so the rename stays on one file system and
      // replaces an older port file in one step.
      const std::string tmp = file + ".tmp";
      {
        std::ofstream out(tmp, std::ios::trunc);
        out << port << "\n";
        if (!out) return false;
      }
      // The inner block has ended, so the stream is closed and its text flushed before the file
      // gets its final name. A failed rename throws and is reported by the catch below.
      std::filesystem::rename(tmp, file);
      return true;
    };
    // Without a tracker the pointer is null and the file is skipped without an error, even if its
    // option was given.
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
    // The main thread sleeps here while the server's threads do the work. A SIGTERM sets sig to
    // 15, and the program then stops the server and exits with 0.
    sigwait(&signals, &sig);
    std::cerr << "backend: stopping (signal " << sig << ")\n";
    server.Stop();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
