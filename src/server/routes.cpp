// Which handler answers which API path. Each tool module's face declares its
// handlers; this table is the one place that names them all.
#include "server/routes.h"

#include "images/handlers.h"
#include "jobs/jobs.h"
#include "pdf/handlers.h"
#include "server/mux.h"
#include "server/shell.h"
#include "textpdf/handlers.h"

namespace pv {

std::vector<Route> apiRoutes() {
  return {
      {"/api/info", handleInfo},
      {"/api/merge", handleMerge},
      {"/api/split", handleSplit},
      {"/api/images-to-pdf", handleImagesToPDF},
      {"/api/text-to-pdf", handleTextToPDF},
      {"/api/compress", handleCompress},
      {"/api/rotate", handleRotate},
      {"/api/job/start", handleJobStart},
      {"/api/job/add", handleJobAdd},
      {"/api/job/finish", handleJobFinish},
      {"/api/job/abort", handleJobAbort},
      {"/api/open", handleOpen},
      {"/api/choose-folder", handleChooseFolder},
  };
}

}  // namespace pv
