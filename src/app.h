// Start-up: the sequence that brings the program up, shared by the product's
// entry point and the test server (which adds test-only routes and shortens
// the limits).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "http/http.h"
#include "jobs/jobs.h"
#include "server/server.h"
#include "textpdf/textpdf_tool.h"
#include "tool/runner.h"

namespace pv {

// Everything the program is set up with, made once at start-up and handed
// down to what needs it. The product fixes every limit; the test server
// shortens some.
struct AppConfig {
  std::string outDir;  // the default output folder
  ServerLimits server;
  std::chrono::milliseconds conversionLimit = kConversionLimit;
  std::chrono::milliseconds jobLifetime = kJobLifetime;
  std::chrono::milliseconds jobIdle = kJobIdle;
  TextPDFSettings text;
  // Where work folders and publish journals go; empty for the system's own
  // temporary folder and the user's state folder.
  std::string tempDir;
  std::string journalDir;
  bool serveOnly = false;  // no window: the start URL on standard output
  // Serving a browser, the program ends once no page has been seen for this
  // long and nothing runs.
  std::chrono::milliseconds idleLimit{3 * 60 * 1000};
  OpenRequest open;  // the files given at start
};

// The product's configuration: PAGEVANE_OUT_DIR (else the documents folder
// joined with "Pagevane"), PAGEVANE_SERVE_ONLY (no window, no lock: copies
// stay independent, for tests and scripts) and PAGEVANE_IDLE_SECONDS (the
// idle limit of browser fallback).
AppConfig configFromEnvironment();

// `listening`, if given, is told the start URL once the server serves.
int runApp(const AppConfig& cfg, const std::vector<Route>& extraRoutes = {},
           const std::function<void(const std::string&)>& listening = nullptr);

}  // namespace pv
