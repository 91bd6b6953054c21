// The start-up sweep of stale work folders. Removal is by age alone: the
// newest change anywhere in the folder's first level must be older than the
// limit, so a folder still in use is never touched.
#include "files/sweep.h"

#include <filesystem>
#include <system_error>

#include "core/files.h"

namespace fs = std::filesystem;

namespace pv {

int sweepStaleWorkFolders(std::chrono::seconds age, const std::string& tempDir) {
  std::error_code ec;
  fs::path tmp = tempDir.empty() ? fs::temp_directory_path(ec) : fs::path(tempDir);
  if (ec) return 0;
  auto limit = fs::file_time_type::clock::now() - age;
  int removed = 0;
  for (const auto& entry : fs::directory_iterator(tmp, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("pagevane-", 0) != 0) continue;
    std::error_code e2;
    if (!entry.is_directory(e2) || entry.is_symlink(e2)) continue;
    auto newest = fs::last_write_time(entry.path(), e2);
    if (e2) continue;
    for (const auto& inner : fs::directory_iterator(entry.path(), e2)) {
      std::error_code e3;
      auto t = fs::last_write_time(inner.path(), e3);
      if (!e3 && t > newest) newest = t;
    }
    if (e2 || newest > limit) continue;
    removeAll(entry.path().string());
    removed++;
  }
  return removed;
}

}  // namespace pv
