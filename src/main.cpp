// The program's entry point: a tool's name as the first argument runs that
// tool from the command line; otherwise the program starts its window with
// the files given, or hands them to the copy already running.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app.h"
#include "cli/cli.h"
#include "routes.h"

int main(int argc, char** argv) {
  pv::AppConfig cfg = pv::configFromEnvironment();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto status = pv::runCommand(args, {pv::serverTools(cfg), cfg.outDir, cfg.conversionLimit})) {
    // A refused run can leave a file's check still running on a worker;
    // ending here skips the destructors it would race with.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*status);
  }
  auto open = pv::openRequest(args);
  if (!open) {
    std::fprintf(stderr, "pagevane: %s\n", open.error().text().c_str());
    return pv::kExitUsage;
  }
  cfg.open = std::move(*open);
  return pv::runApp(cfg);
}
