#include "tools/backend/server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "tools/backend/admin_api.h"
#include "tools/backend/cross_promo_routes.h"
#include "tools/backend/server_state.h"
#include "tools/backend/service_routes.h"

namespace backend {

namespace {

// httplib's server with the listen backlog raised: its own (5) overflows under a crowd of
// connections and the kernel then drops new ones for seconds.
class GuardedServer : public httplib::SSLServer {
 public:
  using httplib::SSLServer::SSLServer;
  void RaiseBacklog(int backlog) { ::listen(svr_sock_, backlog); }
};

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions o) : state(std::move(o)) {}

  ServerState state;
  std::unique_ptr<QaPage> qa;
  std::unique_ptr<GuardedServer> http;
  std::thread thread;
  std::atomic<bool> listenEnded{false};

  // Each family of routes adds its own; the logger sees every request last.
  void InstallRoutes() {
    InstallServiceRoutes(state, *http);
    qa = InstallAdminRoutes(state, *http);
    InstallCrossPromoRoutes(state, *http);

    // Only requests that matched no route are logged here; the handlers log their own.
    http->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      if (req.matches.empty() && res.status != 413)
        state.Log(req.method + " " + req.path + " -> " + std::to_string(res.status));
      // The rest of an unread body must not be taken for a request: end the connection once
      // the reply is out.
      if (req.ssl && res.get_header_value("Connection") == "close")
        ::shutdown(SSL_get_fd(req.ssl), SHUT_WR);
      state.Enter(req, ConnectionGuard::Phase::Idle);
    });
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
  Stop();
}

void Server::Start() {
  Impl& m = *impl_;
  ServerState& st = m.state;
  const ServerOptions& options = st.options;
  if (m.http) throw std::runtime_error("backend already started");
  if (options.payloadKey.size() != 32)
    throw std::runtime_error("the payload key must be 32 characters");
  st.wrongKey = OtherKey(options.payloadKey);
  // A dropped connection makes the next TLS write hit a closed socket; that must not kill
  // the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto http = std::make_unique<GuardedServer>(options.certFile.c_str(), options.keyFile.c_str());
  if (!http->is_valid())
    throw std::runtime_error("cannot load certificate " + options.certFile + " or key " +
                             options.keyFile);
  st.guard = std::make_unique<ConnectionGuard>(options.limits, options.log);
  st.guard->Attach(http->ssl_context());
  http->new_task_queue = [g = st.guard.get()] { return g->NewTaskQueue(); };
  // Without TCP_NODELAY small replies meet delayed ACKs (~40 ms a request on loopback), and
  // the default closes a connection after 5 requests.
  http->set_tcp_nodelay(true);
  http->set_keep_alive_max_count(1000000);
  http->set_keep_alive_timeout(options.keepAliveTimeoutSec);
  http->set_payload_max_length(kMaxReadBody);
  if (options.trackerPort >= 0) {
    if (!st.tracker) {
      TrackerOptions t;
      t.host = options.host;
      t.port = options.trackerPort;
      t.certFile = options.certFile;
      t.keyFile = options.keyFile;
      t.log = options.log;
      st.tracker = std::make_unique<Tracker>(std::move(t), st.store);
    }
    if (!st.tracker->Running()) st.tracker->Start();
  }
  m.http = std::move(http);
  st.ClearStop();
  m.InstallRoutes();

  if (options.port == 0) {
    st.port = m.http->bind_to_any_port(options.host);
  } else {
    st.port = m.http->bind_to_port(options.host, options.port) ? options.port : -1;
  }
  if (st.port <= 0) {
    m.http.reset();
    throw std::runtime_error("cannot bind " + options.host + ":" + std::to_string(options.port));
  }
  m.http->RaiseBacklog(std::max(64, options.limits.maxConnections));
  m.listenEnded = false;
  m.thread = std::thread([&m] {
    m.http->listen_after_bind();
    m.listenEnded = true;
  });
  // stop() before the loop runs would be lost, so wait until it does.
  while (!m.http->is_running() && !m.listenEnded)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (m.listenEnded) {
    m.thread.join();
    m.http.reset();
    throw std::runtime_error("the server loop ended at once");
  }
}

void Server::Stop() {
  Impl& m = *impl_;
  if (!m.http) return;
  m.state.RequestStop();
  if (m.state.tracker) m.state.tracker->Stop();
  m.http->stop();
  if (m.thread.joinable()) m.thread.join();
  m.http.reset();
}

bool Server::Running() const {
  return impl_->http && impl_->http->is_running();
}

int Server::Port() const {
  return impl_->state.port;
}

std::string Server::BaseUrl() const {
  return impl_->state.BaseUrl();
}

std::string Server::Url(std::string_view path) const {
  return BaseUrl() + std::string(path);
}

void Server::SetReply(const std::string& path, ReplyRule rule) {
  impl_->state.faults.Set(path, std::move(rule));
}

void Server::ClearReply(const std::string& path) {
  impl_->state.faults.Clear(path);
}

void Server::SetRemoteConfig(std::map<std::string, std::string> values) {
  impl_->state.SetRemoteValues(std::move(values));
}

std::map<std::string, std::string> Server::RemoteConfig() const {
  return impl_->state.RemoteValues();
}

void Server::Reset() {
  impl_->state.Reset();
}

void Server::SetAdFills(nlohmann::json fills) {
  impl_->state.SetAdFills(std::move(fills));
}

nlohmann::json Server::AdFills() const {
  return impl_->state.AdFills();
}

std::vector<RequestRecord> Server::Requests(std::string_view path, int64_t afterId) const {
  return impl_->state.store.Requests(path, afterId);
}

std::vector<EventRecord> Server::Events() const {
  return impl_->state.store.Events();
}

Store& Server::Records() {
  return impl_->state.store;
}

Tracker* Server::GrpcTracker() {
  return impl_->state.tracker.get();
}

GuardCounts Server::Connections() const {
  return impl_->state.guard ? impl_->state.guard->Counts() : GuardCounts{};
}

const std::string& Server::RunId() const {
  return impl_->state.store.RunId();
}

}  // namespace backend
