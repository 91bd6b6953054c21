// Language data on Windows: the user's folder in the state folder, then the
// tessdata folder next to the program, as the installer and zip lay it out.
#include "platform/languages.h"

#include "platform/files.h"
#include "platform/win32.h"

namespace pv::platform {

std::vector<std::string> languageFolders() {
  std::vector<std::string> out;
  if (std::string user = userLanguageFolder(); !user.empty()) out.push_back(user);
  if (std::string exe = win::narrow(win::exeFolder()); !exe.empty()) out.push_back(joinPath(exe, "tessdata"));
  return out;
}

// The Windows libraries are built without OpenMP: one thread already.
void oneThreadPerEngine() {}

}  // namespace pv::platform
