// baseName on arbitrary bytes: never empty, valid UTF-8, no character that a
// file name on any platform refuses, no trailing dot or space.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text.h"
#include "files/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string out = pv::baseName(in);
  if (out.empty() || out.back() == '.' || out.back() == ' ') std::abort();
  for (size_t i = 0; i < out.size();) {
    size_t len;
    int32_t cp = pv::decodeUtf8(out, i, len);
    if (cp < 32 || (cp < 128 && std::string("<>:\"/\\|?*").find(static_cast<char>(cp)) != std::string::npos))
      std::abort();
    i += len;
  }
  (void)pv::quote(in);
  return 0;
}
