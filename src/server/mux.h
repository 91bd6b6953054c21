// The route table and the guard, installed on a server by newServer.
#pragma once

#include <string>
#include <vector>

#include <httplib.h>

#include "server/http.h"

namespace pv {

// Registers the API routes, the given extra routes and the static route.
void newMux(httplib::Server& svr, const std::vector<Route>& extra);

// The "/api/info" handler.
void handleInfo(Call& c);

}  // namespace pv
