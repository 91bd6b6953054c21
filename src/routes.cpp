// Which handler answers which API path. Each tool module's face declares its
// handlers; this table is the one place that names them all.
#include "routes.h"

#include "app.h"

#include <string>

#include "files/folders.h"
#include "files/output.h"
#include "images/images_tool.h"
#include "jobs/jobs.h"
#include "ocr/ocr_tool.h"
#include "pdf/pdf_tools.h"
#include "textpdf/textpdf_tool.h"
#include "tool/api.h"

namespace pv {

namespace {

// The build's version (the project's version in CMakeLists.txt).
constexpr const char* kVersion = PAGEVANE_VERSION;

Result<Reply> handleInfo(const std::string& outDir) {
  return JsonObject{{"outDir", outDir}, {"version", std::string(kVersion)}};
}

}  // namespace

std::vector<Tool> serverTools(const AppConfig& cfg) {
  return {organiseTool(), mergeTool(),    splitTool(),  imagesToPDFTool(), textToPDFTool(cfg.text),
          compressTool(), rotateTool(), unlockTool(),      protectTool(), ocrTool()};
}

std::vector<Route> apiRoutes(const AppConfig& cfg, JobRegistry& jobs) {
  std::string out = cfg.outDir;
  std::vector<Route> routes{{"/api/info", [out](Call&) { return handleInfo(out); }}};
  auto board = std::make_shared<ProgressBoard>();
  for (Tool& t : serverTools(cfg)) routes.push_back(toolRoute(std::move(t), cfg.conversionLimit, out, board));
  routes.push_back(progressRoute(board));
  for (Route& r : jobRoutes(jobs)) routes.push_back(std::move(r));
  for (Route& r : ocrRoutes(cfg.conversionLimit)) routes.push_back(std::move(r));
  routes.push_back({"/api/open", [out](Call& c) { return handleOpen(out, c); }});
  routes.push_back({"/api/choose-folder", handleChooseFolder});
  return routes;
}

}  // namespace pv
