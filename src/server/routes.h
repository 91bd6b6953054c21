// The API's route table, in the order the page's API lists them.
#pragma once

#include <string_view>
#include <vector>

#include "server/http.h"

namespace pv {

inline constexpr std::string_view kVersion = "1.0.3";

std::vector<Route> apiRoutes();

}  // namespace pv
