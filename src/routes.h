// The API's route table, in the order the page's API lists them: the one
// place that names every handler.
#pragma once

#include <vector>

#include "http/http.h"

namespace pv {

std::vector<Route> apiRoutes();

}  // namespace pv
