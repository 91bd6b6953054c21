// The state folder under LOCALAPPDATA, files held with LockFileEx, and
// identities from the volume serial number and the file index.
#include "platform/win32.h"

#include "platform/files.h"
#include "platform/state.h"

namespace pv::platform {

using win::errorText;
using win::widen;

namespace {
// Keeps the program's files with Win32 calls, taking UTF-16 paths from widen and turning error
// codes into errors naming the operation and the path. A held file is an open handle with its
// whole range locked: create insists on a new file, while hold and takeOver share openLocked.
// HeldFile stores the handle as an integer, which handleOf turns back for append and close.
Error winErr(std::string_view op, const std::string& path, DWORD code) {
  return Error(fmt::format("{} {}: {}", op, path, errorText(code)));
}
// INVALID_HANDLE_VALUE is -1 as an integer, so HeldFile's empty value can't be mistaken for an
// open handle.
HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The range starts at offset 0, from the zeroed OVERLAPPED, and is 2^64-1 bytes long. It may reach
// past the end of the file, so bytes appended later are covered too.
bool lockWhole(HANDLE h) {
  OVERLAPPED at{};
  return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at) != 0;
}
}  // namespace

std::string stateDir() {
  std::string local = win::envVar(L"LOCALAPPDATA");
  return local.empty() ? std::string() : joinPath(local, "Pagevane");
}

Result<HeldFile> HeldFile::create(const std::string& path) {
  // Not inherited by the programs we start, so none of them can hold it for us.
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winErr("open", path, ::GetLastError());
  if (!lockWhole(h)) {
    // Read before the cleanup calls, which may set an error of their own.
    DWORD e = ::GetLastError();
    ::CloseHandle(h);
    ::DeleteFileW(widen(path).c_str());
    return winErr("lock", path, e);
  }
  return HeldFile(reinterpret_cast<intptr_t>(h));
}

Result<HeldFile> HeldFile::openLocked(const std::string& path, bool create, bool& held) {
  held = false;
  // Full sharing lets a second opener get as far as the lock. With a narrower mode the open itself
  // would fail with a sharing violation, and held would stay false.
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winErr("open", path, ::GetLastError());
  if (!lockWhole(h)) {
    DWORD e = ::GetLastError();
    ::CloseHandle(h);
    held = e == ERROR_LOCK_VIOLATION;
    return winErr("lock", path, e);
  }
  return HeldFile(reinterpret_cast<intptr_t>(h));
}

Result<HeldFile> HeldFile::hold(const std::string& path, bool& held) { return openLocked(path, true, held); }

Result<HeldFile> HeldFile::takeOver(const std::string& path, bool& held) { return openLocked(path, false, held); }

// The folder under LOCALAPPDATA is the user's own already.
Status writePrivateFile(const std::string& path, std::string_view bytes) {
  std::string part = path + ".part";
  if (auto st = writeFile(part, bytes); !st) return st;
  // The new file lies beside the old one, so the move stays on one volume and needs no copy.
  if (!::MoveFileExW(widen(part).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DWORD e = ::GetLastError();
    ::DeleteFileW(widen(part).c_str());
    return winErr("rename", part, e);
  }
  return ok;
}

void HeldFile::close() {
  if (handle_ != -1) ::CloseHandle(handleOf(handle_));
  handle_ = -1;
}

Status HeldFile::append(std::string_view bytes) {
  HANDLE h = handleOf(handle_);
  // A zero distance from FILE_END: writing starts after whatever a taken-over file already
  // contains.
  LARGE_INTEGER end{};
  ::SetFilePointerEx(h, end, nullptr, FILE_END);
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile counts in 32 bits, so large input goes in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three writes.
    DWORD chunk = static_cast<DWORD>(bytes.size() > (1u << 30) ? (1u << 30) : bytes.size());
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0)
      return Error("write: " + errorText(::GetLastError()));
    bytes.remove_prefix(written);
  }
  if (!::FlushFileBuffers(h)) return Error("sync: " + errorText(::GetLastError()));
  return ok;
}

Result<FileId> fileId(const std::string& path) {
  // Opening with no access right reads the attributes of a folder or a file
  // even while another program has it open; a link is not followed.
  HANDLE h = ::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winErr("stat", path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL got = ::GetFileInformationByHandle(h, &info);
  DWORD e = ::GetLastError();
  ::CloseHandle(h);
  if (!got) return winErr("stat", path, e);
  // The cast comes before the shift because a 32-bit value can't be shifted by 32. High 1 and low
  // 5 give 0x100000005.
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace pv::platform
