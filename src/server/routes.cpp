// Which handler answers which API path. Each tool module's face declares its
// handlers; this table is the one place that names them all.
#include "server/routes.h"

#include "jobs/jobs.h"
#include "server/mux.h"

namespace pv {

std::vector<Route> apiRoutes() {
  return {
      {"/api/info", handleInfo},
      {"/api/job/start", handleJobStart},
      {"/api/job/add", handleJobAdd},
      {"/api/job/finish", handleJobFinish},
      {"/api/job/abort", handleJobAbort},
  };
}

}  // namespace pv
