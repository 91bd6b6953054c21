// PDF intake on mutated files: validation and repair answer with a note or a
// reason, within memory and time, never a crash. Seeds are the small PDFs of
// tests/fixtures.
#include <cstdint>
#include <string>

#include "core/context.h"
#include "pdf/intake.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = *pv::makeTempDir("pagevane-fuzz-");
  std::string path = pv::joinPath(dir, "000.pdf");
  if (pv::writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  auto ctx = pv::Context::withTimeout(pv::Context::background(), std::chrono::seconds(10));
  (void)pv::preparePDF(ctx, path, "fuzzed.pdf");
  return 0;
}
