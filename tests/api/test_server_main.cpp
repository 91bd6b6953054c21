// The product's server with test-only routes added: a handler that throws,
// to prove the recovery point answers and the server keeps serving.
#include <stdexcept>

#include "app.h"

static void handleThrow(pv::Call&) { throw std::runtime_error("boom from a test route"); }

int main() { return pv::runApp({{"/api/test/throw", handleThrow}}); }
