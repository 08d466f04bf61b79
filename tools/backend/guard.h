#pragma once
// Keeps slow, stalled and idle clients from starving the backend's workers. httplib gives each
// connection a worker for its whole life and its read timeout restarts with every byte, so a
// client sending a header byte every two seconds, or a thousand connections that never speak,
// hold every worker. The guard adds what it lacks around it:
//   - a worker pool (httplib's TaskQueue) that serves the newest connection first and closes
//     at once a connection over the connection limit or queued past the handshake deadline;
//   - deadlines per phase of a connection (handshake, request headers, body, reply), enforced by
//     a watchdog thread that shuts the socket down under the worker;
//   - an idle-connection limit: past it, and whenever a connection waits for a worker, the
//     connections that have been doing nothing longest are closed.
// The phases are learnt from the TLS session (info and message callbacks on the SSL_CTX) and
// from the request handlers (`Enter`).
#include <functional>
#include <memory>
#include <string_view>

struct ssl_st;
struct ssl_ctx_st;

namespace httplib {
class TaskQueue;
}

namespace backend {

struct GuardLimits {
  int workers = 32;             // threads serving connections
  int maxConnections = 256;     // connections being served or waiting for a worker
  int maxIdleConnections = 16;  // connections doing nothing (handshake, between requests)
  int handshakeMs = 5000;       // accepted to TLS handshake done
  int idleMs = 5000;            // between requests (httplib's keep-alive timeout closes sooner)
  int headerMs = 5000;          // first byte of a request to its handler
  int bodyMs = 30000;           // the handler starts reading the body to the end of it
  int replyMs = 30000;          // the handler is done to the reply written
  // A connection is closed for another only after doing nothing this long, so a client's own
  // handshake is not cut short by a crowd.
  int evictAfterMs = 100;
};

struct GuardCounts {
  long long served = 0;    // connections that reached a worker
  long long refused = 0;   // closed over the limit or after waiting too long for a worker
  long long timedOut = 0;  // closed at a deadline
  long long evicted = 0;   // closed idle for another connection
  int open = 0;            // connections a worker holds now
  int waiting = 0;         // accepted, waiting for a worker
};

class ConnectionGuard {
 public:
  enum class Phase {
    Handshake,  // TLS handshake running
    Idle,       // between requests
    Headers,    // a request has begun arriving
    Body,       // the handler reads the body
    Handling,   // the handler works (configured delays included): no deadline
    Reply,      // the reply is being written
  };

  // `log` gets one line per connection closed by the guard. Null: silent.
  ConnectionGuard(GuardLimits limits, std::function<void(std::string_view)> log);
  ~ConnectionGuard();  // stops the watchdog
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Installs the callbacks on the server's TLS context. Once, before serving.
  void Attach(ssl_ctx_st* ctx);
  // A new worker pool for httplib's `new_task_queue`; the server owns and shuts it down.
  httplib::TaskQueue* NewTaskQueue();
  // Moves the connection of `ssl` to `phase`, starting that phase's deadline. Unknown: ignored.
  void Enter(const ssl_st* ssl, Phase phase);
  GuardCounts Counts() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace backend
