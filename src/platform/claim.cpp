// The claims on this process's temp folders, by path, on every OS.
#include "platform/claim.h"

#include <map>
#include <mutex>

#include "platform/files.h"

namespace pv::platform {

namespace {
std::mutex mu;
std::map<std::string, std::unique_ptr<FolderClaim>>& held() {
  static auto* claims = new std::map<std::string, std::unique_ptr<FolderClaim>>;  // never destroyed: threads may outlive exit
  return *claims;
}
}  // namespace

Result<bool> claimNewFolder(const std::string& dir) {
  bool taken = false;
  auto claim = claimFolder(dir, taken, Marker::mustBeNew);
  if (!claim) {
    if (taken || !isDir(dir)) return false;
    removeAll(dir);
    return claim.error();
  }
  std::lock_guard<std::mutex> lock(mu);
  held()[dir] = std::move(*claim);
  return true;
}

void dropClaim(const std::string& dir) {
  std::unique_ptr<FolderClaim> gone;
  std::lock_guard<std::mutex> lock(mu);
  auto it = held().find(dir);
  if (it == held().end()) return;
  gone = std::move(it->second);
  held().erase(it);
}

}  // namespace pv::platform
