/*
 * Keeps the state the backend's request threads share. One lock guards the live remote-config
 * values and ad fills, which are handed out as copies; another guards the stop flag that Delay()
 * waits on. Reset() restores from the options, which nothing here changes. After RequestStop(),
 * delays return at once until ClearStop() is called.
 */
#include "tools/backend/server_state.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/crypto/random.h"
#include "tools/backend/services.h"

namespace backend {

namespace {

std::string NewRunId() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return std::string(stamp) + "-" + platform::RandomToken(6);
}

}  // namespace

ServerState::ServerState(ServerOptions o)
    : options(std::move(o)),
      store(options.dbPath, options.runId.empty() ? NewRunId() : options.runId),
      faults(options.replies),
      remote_(options.remoteConfig),
      adFills_(InitialAdFills()) {}

nlohmann::json ServerState::InitialAdFills() const {
  return options.adFills ? *options.adFills : DefaultAdFills();
}

std::string ServerState::BaseUrl() const {
  const std::string host =
      options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  return "https://" + host + ":" + std::to_string(port);
}

void ServerState::Log(const std::string& line) const {
  if (options.log) options.log(line);
}

void ServerState::Delay(int ms) {
  if (ms <= 0) return;
  std::unique_lock lock(stopMutex_);
  // The predicate is tested before the first wait, so a delay begun after the stop returns at
  // once; it also absorbs spurious wakeups.
  stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void ServerState::RequestStop() {
  {
    // Set under the lock, or a delay between its test and its wait could miss the notify.
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopCv_.notify_all();
}

void ServerState::ClearStop() {
  std::lock_guard lock(stopMutex_);
  stopping_ = false;
}

void ServerState::Enter(const httplib::Request& req, ConnectionGuard::Phase phase) {
  if (guard) guard->Enter(req.ssl, phase);
}

std::map<std::string, std::string> ServerState::RemoteValues() const {
  std::lock_guard lock(mutex_);
  return remote_;
}

void ServerState::SetRemoteValues(std::map<std::string, std::string> values) {
  std::lock_guard lock(mutex_);
  remote_ = std::move(values);
}

nlohmann::json ServerState::AdFills() const {
  std::lock_guard lock(mutex_);
  return adFills_;
}

void ServerState::SetAdFills(nlohmann::json fills) {
  if (!fills.is_object()) throw std::invalid_argument("ad fills are a JSON object");
  std::lock_guard lock(mutex_);
  adFills_ = std::move(fills);
}

void ServerState::Reset() {
  faults.Reset();
  crossPromo.Reset();
  {
    std::lock_guard lock(mutex_);
    remote_ = options.remoteConfig;
    // InitialAdFills() reads only the options and takes no lock, so calling it with mutex_ held
    // cannot deadlock.
    adFills_ = InitialAdFills();
  }
  if (tracker) tracker->ClearFault();
  store.Clear();
}

}  // namespace backend
