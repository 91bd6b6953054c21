// Start-up in its fixed order: token, default output folder, listener, routes,
// serving in the background, then serve-only mode or the window.
#include "app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "files/journal.h"
#include "files/output.h"
#include "files/sweep.h"
#include "jobs/jobs.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "routes.h"
#include "server/server.h"

namespace pv {

namespace {

// How long a closed window's program waits for the requests it cancelled to
// roll back: a publish in progress finishes or undoes itself well within it.
constexpr std::chrono::seconds kCloseWait{5};

[[noreturn]] void fatal(const std::string& text) {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
  std::exit(1);
}

std::string newToken() {
  auto token = platform::randomHex(16);
  if (!token) fatal(token.error().text());
  return *token;
}

}  // namespace

AppConfig configFromEnvironment() {
  AppConfig cfg;
  cfg.outDir = defaultOutDir();
  const char* serveOnly = std::getenv("PAGEVANE_SERVE_ONLY");
  cfg.serveOnly = serveOnly && *serveOnly;
  return cfg;
}

int runApp(const AppConfig& cfg, const std::vector<Route>& extraRoutes,
           const std::function<void(const std::string&)>& listening) {
  // Where temporary and journal files go is the process's own, read deep in
  // the file helpers: settled here, before anything runs.
  if (!cfg.tempDir.empty()) platform::setTempDir(cfg.tempDir);
  if (!cfg.journalDir.empty()) setJournalFolder(cfg.journalDir);
  std::string token = newToken();
  (void)makeDirs(cfg.outDir);  // created again, with a reported error, when saving
  // What a copy that died mid-publish left in an output folder goes before
  // anyone can ask for the folder's contents.
  recoverJournals();
  // Never destroyed: requests may still run while the process exits.
  auto* jobs = new JobRegistry(cfg.jobLifetime, cfg.outDir);
  std::vector<Route> routes = apiRoutes(cfg, *jobs);
  routes.insert(routes.end(), extraRoutes.begin(), extraRoutes.end());
  auto server = newServer(routes, token, cfg.server);
  if (!server) fatal(server.error().text());
  std::string startURL = fmt::format("http://{}/?t={}", (*server)->address(), token);
  (*server)->serveInBackground();
  if (listening) listening(startURL);
  // Litter of crashed or closed copies; off the start-up path, a temp folder can be large.
  std::thread([] { sweepUnownedWorkFolders(); }).detach();

  if (cfg.serveOnly) platform::printURLAndServe(startURL);
  HttpServer& running = **server;
  platform::runUI(startURL, [&running, jobs] {
    // Requests first, so that none is still adding to a job being swept.
    (void)running.closeDown(kCloseWait);
    // Jobs the page had open end as an abort would end them.
    jobs->dropAll();
  });
}

}  // namespace pv
