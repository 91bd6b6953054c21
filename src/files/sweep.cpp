// The start-up sweep of abandoned work folders. A folder is taken by claiming
// it, as its maker does: the claim succeeds only when no live process holds
// it. A maker claims only a marker it creates itself, so a folder the sweep
// has claimed first is never taken up by its maker, who tries another name.
// Before anything is deleted the folder moves to a name no maker gives, so
// that a maker slow to claim finds its folder gone rather than half-deleted.
#include "files/sweep.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/claim.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace pv {

namespace {

constexpr std::string_view kSwept = "pagevane-swept-";

// The names makeTempDir gives: the prefix and a decimal number, nothing else.
bool workFolderName(const std::string& name) {
  for (std::string prefix : {"pagevane-job-", "pagevane-"}) {
    if (name.rfind(prefix, 0) != 0) continue;
    std::string rest = name.substr(prefix.size());
    return !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos;
  }
  return false;
}

// A folder a sweep took and had not finished deleting when it stopped.
bool sweptName(const std::string& name) {
  return name.rfind(kSwept, 0) == 0 && workFolderName("pagevane-" + name.substr(kSwept.size()));
}

}  // namespace

int sweepUnownedWorkFolders(const std::string& tempDir) {
  std::error_code ec;
  fs::path tmp = tempDir.empty() ? fs::temp_directory_path(ec) : fsPath(tempDir);
  if (ec) return 0;
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(tmp, ec)) {
    std::error_code e2;
    if (entry.is_directory(e2) && !entry.is_symlink(e2)) found.push_back(entry.path());
  }
  int removed = 0;
  for (const auto& dir : found) {
    std::string name = pathText(dir.filename());
    std::string path = pathText(dir);
    if (sweptName(name)) {
      removeAll(path);
      removed++;
      continue;
    }
    if (!workFolderName(name)) continue;
    {
      bool held = false;
      if (auto claim = platform::claimFolder(path, held); !claim) continue;
    }
    // The claim went before the move, because Windows moves no folder with a
    // file open inside; its marker stays, so no maker can claim it meanwhile.
    std::string swept = pathText(tmp / fsPath(std::string(kSwept) + name.substr(std::string_view("pagevane-").size())));
    bool exists = false;
    if (!platform::renameNoReplace(path, swept, exists)) continue;
    removeAll(swept);
    removed++;
  }
  return removed;
}

}  // namespace pv
