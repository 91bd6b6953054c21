// Which handler answers which API path. Each tool module's face declares its
// handlers; this table is the one place that names them all.
#include "routes.h"

#include <string>

#include "files/folders.h"
#include "files/output.h"
#include "images/handlers.h"
#include "jobs/jobs.h"
#include "pdf/handlers.h"
#include "textpdf/handlers.h"

namespace pv {

namespace {

// The build's version (the project's version in CMakeLists.txt).
constexpr const char* kVersion = PAGEVANE_VERSION;

void handleInfo(Call& c) {
  jsonOut(c, JsonObject{{"outDir", defaultOutputFolder()}, {"version", std::string(kVersion)}});
}

}  // namespace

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
