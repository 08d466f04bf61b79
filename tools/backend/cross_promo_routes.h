#pragma once
// The admin routes of the promotion list (cross_promo.h): POST and GET /_admin/crosspromo. Internal
// to the backend (it names httplib types).
#include <httplib.h>

#include "tools/backend/server_state.h"

namespace backend {

void InstallCrossPromoRoutes(ServerState& state, httplib::Server& http);

}  // namespace backend
