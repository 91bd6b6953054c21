// The guard around every API route and the static route, installed on a
// server by newServer.
#pragma once

#include <string>
#include <vector>

#include <httplib.h>

#include "http/http.h"

namespace pv {

// Registers the given API routes, guarded by the access token, and the static route.
void newMux(httplib::Server& svr, const std::vector<Route>& routes, const std::string& token);

}  // namespace pv
