#pragma once
// Service handling: the publisher service paths (envelope opened, shape checked, default or
// configured reply sealed), remote config, ad fills, cross-promotion files and tracking
// pixels, and the body limit on every other path. Each request is recorded with its answer.
#include <httplib.h>

#include <string>

#include "tools/backend/faults.h"
#include "tools/backend/server_state.h"
#include "tools/backend/store.h"

namespace backend {

// Adds the service routes and the pre-routing body limit to `http`; `state` outlives it.
void InstallServiceRoutes(ServerState& state, httplib::Server& http);

// The record of `req` as it arrived: time, method, path, query, headers, agent check.
RequestRecord BaseRecord(const httplib::Request& req);
// Completes `rec` with the answer `o` (or `reply`, what the record shows as sent), stores it
// and logs one line ending in "(note)".
void Finish(ServerState& state, RequestRecord& rec, const Outcome& o, const std::string& note,
            std::string reply = {});
// Waits the outcome's delay, then answers `o` (a Drop closes the connection instead).
void Send(ServerState& state, const Outcome& o, const httplib::Request& req,
          httplib::Response& res);

}  // namespace backend
