// Language data on Linux: the user's folder in the state folder, then
// TESSDATA_PREFIX when set, else Debian's packaged data.
#include "platform/languages.h"

#include <cstdlib>

#include "platform/files.h"

namespace pv::platform {

std::vector<std::string> languageFolders() {
  std::vector<std::string> out;
  if (std::string user = userLanguageFolder(); !user.empty()) out.push_back(user);
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  out.push_back(prefix && *prefix ? std::string(prefix) : std::string("/usr/share/tesseract-ocr/5/tessdata"));
  return out;
}

void oneThreadPerEngine() {
  // Debian's library is built with OpenMP; the limit is read when its
  // runtime starts, so it must be set before the first page is read.
  ::setenv("OMP_THREAD_LIMIT", "1", 0);
}

}  // namespace pv::platform
