// Start-up: the sequence that brings the program up, shared by the product's
// entry point and the test server (which adds test-only routes).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/http.h"

namespace pv {

// `listening`, if given, is told the start URL once the server serves.
int runApp(const std::vector<Route>& extraRoutes,
           const std::function<void(const std::string&)>& listening = nullptr);

}  // namespace pv
