// Language data on Windows: the user's folder in the state folder, then the
// tessdata folder next to the program, as the installer and zip lay it out.
#include "platform/languages.h"

#include "platform/files.h"
#include "platform/state.h"
#include "platform/win32.h"

namespace pv::platform {

namespace {
std::string exeFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return win::narrow(path.substr(0, path.find_last_of(L"\\/")));
}
}  // namespace

std::string userLanguageFolder() {
  std::string state = stateDir();
  return state.empty() ? std::string() : joinPath(state, "languages");
}

std::vector<std::string> languageFolders() {
  std::vector<std::string> out;
  if (std::string user = userLanguageFolder(); !user.empty()) out.push_back(user);
  if (std::string exe = exeFolder(); !exe.empty()) out.push_back(joinPath(exe, "tessdata"));
  return out;
}

// The Windows libraries are built without OpenMP: one thread already.
void oneThreadPerEngine() {}

}  // namespace pv::platform
