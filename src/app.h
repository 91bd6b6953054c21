// Start-up: the sequence that brings the program up, shared by the product's
// entry point and the test server (which adds test-only routes).
#pragma once

#include <vector>

#include "http/http.h"

namespace pv {

int runApp(const std::vector<Route>& extraRoutes);

}  // namespace pv
