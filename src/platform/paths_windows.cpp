// UTF-8 paths on Windows: UTF-16 at every API. A narrow std::filesystem::path
// or fopen would read the bytes in the ANSI code page and mangle every name
// beyond ASCII. Bytes that are not UTF-8 become U+FFFD rather than an exception.
#include "core/files.h"

#include "platform/platform.h"
#include "platform/win32.h"

namespace pv {

std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(platform::win::widen(utf8)); }

std::string pathText(const std::filesystem::path& path) { return platform::win::narrow(path.native()); }

std::FILE* openFile(const std::string& path, const char* mode) {
  return ::_wfopen(platform::win::widen(path).c_str(), platform::win::widen(mode).c_str());
}

}  // namespace pv

namespace pv::platform {

std::string envVar(const char* name) { return win::envVar(win::widen(name).c_str()); }

}  // namespace pv::platform
