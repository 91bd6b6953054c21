// The API's route table, in the order the page's API lists them: the one
// place that names every handler.
#pragma once

#include <vector>

#include "http/http.h"
#include "jobs/jobs.h"
#include "tool/tool.h"

namespace pv {

struct AppConfig;

// The tools that run on the server, each with its route in the catalogue.
std::vector<Tool> serverTools(const AppConfig& cfg);

std::vector<Route> apiRoutes(const AppConfig& cfg, JobRegistry& jobs);

}  // namespace pv
