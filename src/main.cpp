// The program's entry point: a tool's name as the first argument runs that
// tool from the command line; otherwise the program starts its window with
// the files given, or hands them to the copy already running.
#include <cstdio>
#include <string>
#include <vector>

#include "app.h"
#include "cli/cli.h"
#include "pdf/qpdf_io.h"
#include "routes.h"

int main(int argc, char** argv) {
  pv::AppConfig cfg = pv::configFromEnvironment();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto status = pv::runCommand(args, {pv::serverTools(cfg), cfg.outDir, cfg.conversionLimit})) {
    // A merge hands its documents to a background thread to free; the
    // library's statics must outlive them.
    pv::pdfio::waitForReleases();
    return *status;
  }
  auto open = pv::openRequest(args);
  if (!open) {
    std::fprintf(stderr, "pagevane: %s\n", open.error().text().c_str());
    return pv::kExitUsage;
  }
  cfg.open = std::move(*open);
  return pv::runApp(cfg);
}
