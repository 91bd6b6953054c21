// Folder claims on Windows: the owner keeps the marker open without
// FILE_SHARE_DELETE, so nobody can delete it while the owner lives; when the
// process ends, however it ends, the handle closes and the marker can go.
#include "platform/files.h"
#include "platform/claim.h"
#include "platform/win32.h"

namespace pv::platform {

namespace {

class HandleClaim : public FolderClaim {
 public:
  explicit HandleClaim(HANDLE h) : h_(h) {}
  ~HandleClaim() override { ::CloseHandle(h_); }

 private:
  HANDLE h_;
};

}  // namespace

Result<std::unique_ptr<FolderClaim>> claimFolder(const std::string& dir, bool& held, Marker want) {
  held = false;
  std::string marker = joinPath(dir, kClaimMarker);
  // No sharing of writes or deletion: a second claim, in this process or
  // another, fails with a sharing violation while this handle is open.
  HANDLE h = ::CreateFileW(win::widen(marker).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           want == Marker::mustBeNew ? CREATE_NEW : OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    held = e == ERROR_SHARING_VIOLATION || e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
    return Error(fmt::format("open {}: {}", marker, win::errorText(e)));
  }
  return std::unique_ptr<FolderClaim>(new HandleClaim(h));
}

}  // namespace pv::platform
