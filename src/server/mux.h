// The guard around every API route and the static route, installed on a
// server by newServer.
#pragma once

#include <string>
#include <vector>

#include <httplib.h>

#include "http/http.h"

namespace pv {

// Registers the given API routes, guarded, and the static route.
void newMux(httplib::Server& svr, const std::vector<Route>& routes);

}  // namespace pv
