// The loopback HTTP server: the listener, the connection loop, the guard
// (newMux) and the access token that guards every API route. Which handler
// answers which path is handed in from above.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "http/http.h"

namespace pv {

class HttpServer {
 public:
  virtual ~HttpServer() = default;
  // "127.0.0.1:<port>", the address the server actually listens on.
  virtual std::string address() const = 0;
  // Serves on a background thread; whatever serving returns is ignored.
  virtual void serveInBackground() = 0;
  // The program is closing: stops accepting connections and starting
  // requests, cancels every request's context (cancelAllRequests), cuts off
  // request bodies still coming in, then waits up to `wait` for the requests
  // being served to end, their replies written and their clean-up done.
  // False when some were still running at the end of the wait.
  virtual bool closeDown(std::chrono::milliseconds wait) = 0;
};

// How many connections are served at once, how long one may stay silent
// between requests, and how long its header lines may take. Fixed in the
// product; tests shorten them.
struct ServerLimits {
  size_t maxConnections = 128;
  int idleMs = 60 * 1000;
  std::chrono::milliseconds headerLimit{30 * 1000};
};

// Opens the listener on 127.0.0.1 at a port the system chooses and installs
// `routes` (each guarded by `token`), then the static route for everything else.
Result<std::unique_ptr<HttpServer>> newServer(const std::vector<Route>& routes, const std::string& token,
                                              const ServerLimits& limits);

}  // namespace pv
