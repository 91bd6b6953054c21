// UTF-8 paths on Linux: the file system takes the bytes as they are.
#include "core/files.h"

#include <cstdlib>

#include "platform/platform.h"

namespace pv {

std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string pathText(const std::filesystem::path& path) { return path.string(); }

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace pv

namespace pv::platform {

std::string envVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace pv::platform
