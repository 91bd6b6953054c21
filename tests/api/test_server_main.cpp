// The product's server with test-only routes added: a handler that throws,
// to prove the recovery point answers and the server keeps serving.
// PAGEVANE_TEST_JOB_LIFETIME_MS shortens the life of output jobs so that
// their expiry can be tested in seconds; the product keeps its fixed lifetime.
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "app.h"
#include "jobs/jobs.h"

static void handleThrow(pv::Call&) { throw std::runtime_error("boom from a test route"); }

int main() {
  if (const char* ms = std::getenv("PAGEVANE_TEST_JOB_LIFETIME_MS"); ms && *ms)
    pv::setJobLifetime(std::chrono::milliseconds(std::atoll(ms)));
  return pv::runApp({{"/api/test/throw", handleThrow}});
}
