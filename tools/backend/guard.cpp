/*
 * Pool workers run whole connections as tasks, while the OpenSSL callbacks and Enter record which
 * phase each session is in and since when. The watchdog reads that table and the waiting counter
 * and shuts sockets down, which makes the worker's blocked read or write fail so that it ends the
 * connection itself. Impl's mutex guards the table and the pool's own mutex guards its queues;
 * neither is taken while the other is held, and atomics carry what crosses between them. Attach
 * must come before the first connection.
 */
#include "tools/backend/guard.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace backend {

namespace {

using Clock = std::chrono::steady_clock;
using Phase = ConnectionGuard::Phase;

// Set by the pool around a task it has refused: the connection is shut down as soon as its TLS
// session starts, which is the first moment the socket is known.
thread_local bool tRefuse = false;

const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::Handshake:
      return "TLS handshake";
    case Phase::Idle:
      return "idle";
    case Phase::Headers:
      return "request headers";
    case Phase::Body:
      return "request body";
    case Phase::Handling:
      return "handling";
    case Phase::Reply:
      return "reply";
  }
  return "?";
}

// The phases in which a connection may be evicted for another; once the handler has moved it to
// Body, only a deadline can close it.
bool Unproductive(Phase p) {
  return p == Phase::Handshake || p == Phase::Idle || p == Phase::Headers;
}

// Declared early because Impl::Register needs the index, while its free callback needs the
// complete Impl.
int ExIndex();

}  // namespace

struct ConnectionGuard::Impl : std::enable_shared_from_this<Impl> {
  struct Conn {
    int fd = -1;
    Phase phase = Phase::Handshake;
    Clock::time_point since;
    // Set once the socket is shut down. The entry stays until the session is freed, and this keeps
    // it from being counted, closed or moved to another phase meanwhile.
    bool closing = false;
  };

  GuardLimits limits;
  std::function<void(std::string_view)> log;

  mutable std::mutex mutex;
  std::condition_variable cv;
  bool stopping = false;
  std::unordered_map<const SSL*, Conn> conns;
  std::thread watchdog;

  std::atomic<long long> served{0}, refused{0}, timedOut{0}, evicted{0};
  std::atomic<int> open{0}, waiting{0};

  int LimitMs(Phase p) const {
    switch (p) {
      case Phase::Handshake:
        return limits.handshakeMs;
      case Phase::Idle:
        return limits.idleMs;
      case Phase::Headers:
        return limits.headerMs;
      case Phase::Body:
        return limits.bodyMs;
      case Phase::Handling:
        // Negative means no deadline; Watch tests for it before comparing ages.
        return -1;
      case Phase::Reply:
        return limits.replyMs;
    }
    return -1;
  }

  void Log(const std::string& line) const {
    if (log) log(line);
  }

  void Register(const SSL* ssl) {
    const int fd = SSL_get_fd(ssl);
    if (fd < 0) return;
    // A refused connection is not entered in the table, so it takes no part in the idle count or
    // the deadlines.
    if (tRefuse) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    std::lock_guard lock(mutex);
    // A handshake can start again on a live session. Registering it twice would restart its
    // deadline and overwrite the stored link without freeing it.
    if (conns.count(ssl)) return;
    conns[ssl] = Conn{fd, Phase::Handshake, Clock::now(), false};
    // The entry leaves when the session is freed, which httplib does before closing the socket,
    // so the watchdog never shuts down a descriptor that was reused.
    SSL_set_ex_data(const_cast<SSL*>(ssl), ExIndex(), new std::weak_ptr<Impl>(weak_from_this()));
  }

  void Forget(const SSL* ssl) {
    std::lock_guard lock(mutex);
    conns.erase(ssl);
  }

  // Restarts the clock of the phase even when `to` is the current one. With `onlyFrom`, a
  // connection in any other phase is left alone, which lets the TLS callbacks report events
  // without undoing what a handler has set.
  void Move(const SSL* ssl, Phase to, std::optional<Phase> onlyFrom = std::nullopt) {
    std::lock_guard lock(mutex);
    auto it = conns.find(ssl);
    if (it == conns.end() || it->second.closing) return;
    if (onlyFrom && it->second.phase != *onlyFrom) return;
    it->second.phase = to;
    it->second.since = Clock::now();
  }

  // Needs the mutex held. It only shuts the socket down and leaves the descriptor open, since the
  // worker still uses it. The log function runs under the mutex too, so it must not call Enter.
  void Close(Conn& c, const std::string& why) {
    ::shutdown(c.fd, SHUT_RDWR);
    c.closing = true;
    Log("connection closed: " + why);
  }

  void Watch() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      // Wakes about every 25 ms, so a 5000 ms deadline is noticed slightly late. An early wake-up
      // only causes an extra pass, and the destructor's notify ends the wait at once.
      cv.wait_for(lock, std::chrono::milliseconds(25));
      if (stopping) break;
      const auto now = Clock::now();
      auto ageMs = [&](const Conn& c) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - c.since).count();
      };
      std::vector<Conn*> candidates;
      int idle = 0;
      for (auto& [ssl, c] : conns) {
        if (c.closing) continue;
        const int limit = LimitMs(c.phase);
        if (limit >= 0 && ageMs(c) > limit) {
          // Counted before the socket goes, so whoever sees it closed sees it counted.
          ++timedOut;
          Close(c, std::string(PhaseName(c.phase)) + " took over " + std::to_string(limit) + " ms");
          continue;
        }
        if (!Unproductive(c.phase)) continue;
        ++idle;
        // A younger connection still counts as idle but cannot be chosen, so fewer may be closed
        // than the excess asks for.
        if (ageMs(c) >= limits.evictAfterMs) candidates.push_back(&c);
      }
      // Past the idle limit, and for every connection waiting for a worker, the one that has
      // done nothing longest goes.
      size_t excess = static_cast<size_t>(std::max(0, idle - limits.maxIdleConnections) +
                                          std::max(0, waiting.load()));
      // With 20 idle connections, a limit of 16 and 3 waiting, the excess is 4 + 3 = 7; if only 5
      // are old enough, those 5 go. The pointers stay valid because the mutex is held for the
      // whole pass and entries are erased only under it.
      if (excess == 0 || candidates.empty()) continue;
      std::sort(candidates.begin(), candidates.end(),
                [](const Conn* a, const Conn* b) { return a->since < b->since; });
      for (size_t i = 0; i < std::min(excess, candidates.size()); ++i) {
        ++evicted;
        Close(*candidates[i],
              std::string(PhaseName(candidates[i]->phase)) + " connection closed for another");
      }
    }
  }
};

namespace {

void FreeLink(void* parent, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  auto* link = static_cast<std::weak_ptr<ConnectionGuard::Impl>*>(ptr);
  // The index applies to every session in the process, so sessions that were not registered arrive
  // here with a null pointer.
  if (!link) return;
  // The link is weak because a session may be freed after its guard is gone; then there is no
  // table left to clean.
  if (auto guard = link->lock()) guard->Forget(static_cast<const SSL*>(parent));
  delete link;
}

int ExIndex() {
  // One index serves all guards in the process; the static makes its creation happen once, even
  // with several threads.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeLink);
  return index;
}

ConnectionGuard::Impl* GuardOf(const SSL* ssl) {
  return static_cast<ConnectionGuard::Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

void InfoCallback(const SSL* ssl, int where, int) {
  ConnectionGuard::Impl* g = GuardOf(ssl);
  if (!g) return;
  if (where & SSL_CB_HANDSHAKE_START) g->Register(ssl);
  // Only a connection still in Handshake becomes idle, so a later handshake on the same session
  // does not throw a running request back to Idle.
  if (where & SSL_CB_HANDSHAKE_DONE) g->Move(ssl, Phase::Idle, Phase::Handshake);
}

// Every record header read: the first application record after an idle spell starts a request.
void MessageCallback(int writing, int, int contentType, const void* buf, size_t len, SSL* ssl,
                     void*) {
  // For this pseudo type the buffer holds the raw record header, whose first byte is the record's
  // content type. TLS 1.3 also labels encrypted handshake records as application data, but those
  // that arrive before the handshake is done find the phase still Handshake, and the move from
  // Idle ignores them.
  if (writing || contentType != SSL3_RT_HEADER || len < 1) return;
  if (static_cast<const unsigned char*>(buf)[0] != SSL3_RT_APPLICATION_DATA) return;
  ConnectionGuard::Impl* g = GuardOf(ssl);
  if (g) g->Move(ssl, Phase::Headers, Phase::Idle);
}

// Serves the newest connection first: under a crowd of slow or idle ones, a client that just
// connected is the one most likely to be real and waiting. Refused tasks run before all others,
// since they only close their socket.
class Pool : public httplib::TaskQueue {
 public:
  explicit Pool(std::shared_ptr<ConnectionGuard::Impl> guard) : guard_(std::move(guard)) {
    // At least one worker runs even if the limit is zero or negative. The threads start in the
    // constructor body, when all the members they use exist.
    for (int i = 0; i < std::max(1, guard_->limits.workers); ++i)
      threads_.emplace_back([this] { Work(); });
  }
  // The threads are joined in shutdown, which must have run first: destroying a joinable
  // std::thread terminates the program.
  ~Pool() override = default;

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      // Expired tasks leave first, so they do not use up room under the connection limit.
      ExpireWaiting();
      Task task{std::move(fn), Clock::now()};
      const int live = guard_->open.load() + static_cast<int>(waiting_.size());
      if (live >= guard_->limits.maxConnections) {
        // At the limit the oldest waiting task gives way to the new one. With a limit of 256, 32
        // open and 224 waiting, the front is refused, the new task joins the back and 224 still
        // wait. If nothing waits, the new task itself is refused.
        if (!waiting_.empty()) {
          refused_.push_back(std::move(waiting_.front()));
          waiting_.pop_front();
          waiting_.push_back(std::move(task));
        } else {
          refused_.push_back(std::move(task));
        }
      } else {
        waiting_.push_back(std::move(task));
      }
      guard_->waiting = static_cast<int>(waiting_.size());
    }
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
      // Connections not yet started are refused rather than served, so the workers get through
      // them quickly. A worker exits only when both queues are empty, and the joins below also
      // wait for connections being served.
      for (auto& t : waiting_) refused_.push_back(std::move(t));
      waiting_.clear();
      guard_->waiting = 0;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  struct Task {
    std::function<void()> fn;
    Clock::time_point queued;
  };

  // A connection that waited past the handshake deadline has most likely been given up by its
  // client.
  void ExpireWaiting() {
    // Needs mutex_ held. New tasks join at the back, so the front is the oldest and the loop can
    // stop at the first one still within the limit.
    const auto limit = std::chrono::milliseconds(guard_->limits.handshakeMs);
    const auto now = Clock::now();
    while (!waiting_.empty() && now - waiting_.front().queued > limit) {
      refused_.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
  }

  void Work() {
    for (;;) {
      Task task;
      bool refuse = false;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return shutdown_ || !waiting_.empty() || !refused_.empty(); });
        ExpireWaiting();
        if (!refused_.empty()) {
          task = std::move(refused_.front());
          refused_.pop_front();
          refuse = true;
        } else if (!waiting_.empty()) {
          task = std::move(waiting_.back());
          waiting_.pop_back();
        } else if (shutdown_) {
          break;
        } else {
          continue;
        }
        // The queue size and the open count change under the same lock as the pop, so enqueue
        // cannot miss a task on its way from waiting to open.
        guard_->waiting = static_cast<int>(waiting_.size());
        if (refuse)
          ++guard_->refused;
        else
          ++guard_->served, ++guard_->open;
      }
      // The task hides its socket, so the refusal travels through this thread-local to Register,
      // which the handshake calls on the same thread. It must be cleared afterwards, or the
      // worker's next connection would inherit it.
      tRefuse = refuse;
      task.fn();
      tRefuse = false;
      if (!refuse) --guard_->open;
    }
  }

  // Shared ownership keeps Impl alive for the workers, and for the raw pointer in the TLS context,
  // even if the ConnectionGuard goes first.
  std::shared_ptr<ConnectionGuard::Impl> guard_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> waiting_;
  std::deque<Task> refused_;
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

ConnectionGuard::ConnectionGuard(GuardLimits limits, std::function<void(std::string_view)> log)
    : impl_(std::make_shared<Impl>()) {
  impl_->limits = limits;
  impl_->log = std::move(log);
  ExIndex();
  // Started last, since the watchdog reads the limits and the log function without further setup.
  // A raw pointer is enough because the destructor joins the thread before releasing Impl.
  impl_->watchdog = std::thread([impl = impl_.get()] { impl->Watch(); });
}

ConnectionGuard::~ConnectionGuard() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->watchdog.join();
}

void ConnectionGuard::Attach(ssl_ctx_st* ctx) {
  // The context gets a plain pointer without ownership, so Impl must live as long as sessions of
  // this context are in use.
  SSL_CTX_set_app_data(ctx, impl_.get());
  SSL_CTX_set_info_callback(ctx, InfoCallback);
  SSL_CTX_set_msg_callback(ctx, MessageCallback);
}

httplib::TaskQueue* ConnectionGuard::NewTaskQueue() {
  return new Pool(impl_);
}

void ConnectionGuard::Enter(const ssl_st* ssl, Phase phase) {
  if (ssl) impl_->Move(ssl, phase);
}

GuardCounts ConnectionGuard::Counts() const {
  // Each counter is read on its own, so under load the values may belong to slightly different
  // moments.
  GuardCounts c;
  c.served = impl_->served;
  c.refused = impl_->refused;
  c.timedOut = impl_->timedOut;
  c.evicted = impl_->evicted;
  c.open = impl_->open;
  c.waiting = impl_->waiting;
  return c;
}

}  // namespace backend
