// The product's server with test-only routes added: a handler that throws,
// to prove the recovery point answers and the server keeps serving.
// Text to PDF can be pointed at a fake browser (PAGEVANE_TEST_BROWSER; empty
// means none is found) and a short print limit (PAGEVANE_TEST_PRINT_LIMIT_MS).
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "app.h"
#include "textpdf/handlers.h"

static void handleThrow(pv::Call&) { throw std::runtime_error("boom from a test route"); }

static std::string testBrowser() { return std::getenv("PAGEVANE_TEST_BROWSER"); }

int main() {
  pv::textPDFSettings s;
  if (std::getenv("PAGEVANE_TEST_BROWSER")) s.findBrowser = testBrowser;
  if (const char* ms = std::getenv("PAGEVANE_TEST_PRINT_LIMIT_MS"))
    s.printLimit = std::chrono::milliseconds(std::atoll(ms));
  pv::setTextPDFSettings(s);
  return pv::runApp({{"/api/test/throw", handleThrow}});
}
