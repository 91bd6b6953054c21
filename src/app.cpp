// Start-up in its fixed order: token, default output folder, listener, routes,
// serving in the background, then serve-only mode or the window.
#include "app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

#include "files/journal.h"
#include "files/opened.h"
#include "files/output.h"
#include "files/sweep.h"
#include "instance.h"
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
  const char* idle = std::getenv("PAGEVANE_IDLE_SECONDS");
  if (idle && std::atoi(idle) > 0) cfg.idleLimit = std::chrono::seconds(std::atoi(idle));
  return cfg;
}

int runApp(const AppConfig& cfg, const std::vector<Route>& extraRoutes,
           const std::function<void(const std::string&)>& listening) {
  // Where temporary and journal files go is the process's own, read deep in
  // the file helpers: settled here, before anything runs.
  // A later start gives its files to the running copy and ends.
  InstanceLock instance;
  Start start = cfg.serveOnly ? Start::alone : claimInstance(cfg.open, instance);
  if (start == Start::handedOver) return 0;
  if (!cfg.tempDir.empty()) platform::setTempDir(cfg.tempDir);
  if (!cfg.journalDir.empty()) setJournalFolder(cfg.journalDir);
  std::string token = newToken();
  (void)makeDirs(cfg.outDir);  // created again, with a reported error, when saving
  // What a copy that died mid-publish left in an output folder goes before
  // anyone can ask for the folder's contents.
  recoverJournals();
  // Never destroyed: requests may still run while the process exits.
  auto* jobs = new JobRegistry(cfg.jobLifetime, cfg.jobIdle, cfg.outDir);
  auto* opened = new OpenedFiles();
  for (const std::string& problem : opened->add(cfg.open.tool, cfg.open.files))
    std::fprintf(stderr, "pagevane: %s\n", problem.c_str());
  auto startURL = std::make_shared<std::string>();
  std::vector<Route> routes = apiRoutes(cfg, *jobs);
  for (Route& r : openedRoutes(*opened, [startURL, serveOnly = cfg.serveOnly] {
         if (!serveOnly) platform::bringToFront(*startURL);
       }))
    routes.push_back(std::move(r));
  routes.insert(routes.end(), extraRoutes.begin(), extraRoutes.end());
  auto server = newServer(routes, token, cfg.server);
  if (!server) fatal(server.error().text());
  *startURL = fmt::format("http://{}/?t={}", (*server)->address(), token);
  (*server)->serveInBackground();
  if (start == Start::first) {
    if (auto st = announceInstance(instance, (*server)->address(), token); !st)
      std::fprintf(stderr, "pagevane: %s\n", st.error().text().c_str());
  }
  if (listening) listening(*startURL);
  // Litter of crashed or closed copies; off the start-up path, a temp folder can be large.
  std::thread([] { sweepUnownedWorkFolders(); }).detach();

  if (cfg.serveOnly) platform::printURLAndServe(*startURL);
  HttpServer& running = **server;
  platform::UIHooks hooks;
  hooks.beforeExit = [&running, jobs] {
    // Requests first, so that none is still adding to a job being swept.
    (void)running.closeDown(kCloseWait);
    // Jobs the page had open end as an abort would end them.
    jobs->dropAll();
  };
  // The page asks for opened files every few seconds while it is open; an
  // open job means a run that has not finished.
  hooks.idle = [opened, jobs, limit = cfg.idleLimit] {
    return std::chrono::steady_clock::now() - opened->lastSeen() > limit && jobs->size() == 0;
  };
  platform::runUI(*startURL, hooks);
}

}  // namespace pv
