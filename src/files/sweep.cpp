// The start-up sweep of abandoned work folders. A folder is taken by claiming
// it, as its maker does: the claim succeeds only when no live process holds
// it. A maker that loses its new folder to the sweep this way tries another
// name, and no maker can take up a folder that already exists.
#include "files/sweep.h"

#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "platform/claim.h"

namespace fs = std::filesystem;

namespace pv {

namespace {

// The names makeTempDir gives: the prefix and a decimal number, nothing else.
bool workFolderName(const std::string& name) {
  for (std::string prefix : {"pagevane-job-", "pagevane-"}) {
    if (name.rfind(prefix, 0) != 0) continue;
    std::string rest = name.substr(prefix.size());
    return !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos;
  }
  return false;
}

}  // namespace

int sweepUnownedWorkFolders(const std::string& tempDir) {
  std::error_code ec;
  fs::path tmp = tempDir.empty() ? fs::temp_directory_path(ec) : fsPath(tempDir);
  if (ec) return 0;
  int removed = 0;
  for (const auto& entry : fs::directory_iterator(tmp, ec)) {
    std::string name = pathText(entry.path().filename());
    if (!workFolderName(name)) continue;
    std::error_code e2;
    if (!entry.is_directory(e2) || entry.is_symlink(e2)) continue;
    std::string path = pathText(entry.path());
    bool held = false;
    auto claim = platform::claimFolder(path, held);
    if (!claim) continue;
    claim->reset();  // Windows deletes no file held open
    std::error_code e3;
    fs::remove_all(entry.path(), e3);
    removed++;
  }
  return removed;
}

}  // namespace pv
