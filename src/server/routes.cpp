// Which handler answers which API path. Each tool module's face declares its
// handlers; this table is the one place that names them all.
#include "server/routes.h"

#include "pdf/handlers.h"
#include "server/mux.h"

namespace pv {

std::vector<Route> apiRoutes() {
  return {
      {"/api/info", handleInfo},
      {"/api/merge", handleMerge},
      {"/api/split", handleSplit},
      {"/api/compress", handleCompress},
      {"/api/rotate", handleRotate},
  };
}

}  // namespace pv
