#pragma once
// What the route families of one backend share: its options, records, fault rules, the live
// remote-config values and ad fills, the connection guard and the stop signal that cuts
// configured delays short. Internal to the backend (it names httplib types).
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/backend/cross_promo.h"
#include "tools/backend/faults.h"
#include "tools/backend/guard.h"
#include "tools/backend/options.h"
#include "tools/backend/store.h"
#include "tools/backend/tracker.h"

namespace backend {

struct ServerState {
  explicit ServerState(ServerOptions o);

  ServerOptions options;
  Store store;
  FaultBook faults;
  CrossPromoList crossPromo;               // what "/crosspromo" answers
  std::string wrongKey;                    // set by Start() from the payload key
  std::unique_ptr<ConnectionGuard> guard;  // outlives the HTTP server, whose sessions call it
  std::unique_ptr<Tracker> tracker;
  int port = 0;

  // "https://host:port" as bound.
  std::string BaseUrl() const;
  // One line on the options' log, if any.
  void Log(const std::string& line) const;
  // Sleeps for a rule's delay; RequestStop() cuts it short.
  void Delay(int ms);
  // Wakes every delay and makes later ones return at once (until Start() clears it).
  void RequestStop();
  void ClearStop();
  // Tells the guard which phase the connection of `req` is in.
  void Enter(const httplib::Request& req, ConnectionGuard::Phase phase);

  std::map<std::string, std::string> RemoteValues() const;
  void SetRemoteValues(std::map<std::string, std::string> values);
  nlohmann::json AdFills() const;
  // Throws std::invalid_argument unless `fills` is an object.
  void SetAdFills(nlohmann::json fills);
  // Rules, remote-config values, ad fills and the promotion list back to the options, tracker fault
  // cleared, records and events deleted.
  void Reset();

 private:
  nlohmann::json InitialAdFills() const;

  mutable std::mutex mutex_;  // remote values and ad fills
  std::map<std::string, std::string> remote_;
  nlohmann::json adFills_;

  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
};

}  // namespace backend
