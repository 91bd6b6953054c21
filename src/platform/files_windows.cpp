// File helpers that need the OS, on Win32: the writer that flushes to disk and
// deletes on failure, folder creation, and new temp folders. Paths are UTF-8
// in the program and UTF-16 at the API: a narrow std::filesystem::path or
// fopen would read the bytes in the ANSI code page and mangle every name
// beyond ASCII. Bytes that are not UTF-8 become U+FFFD rather than an exception.
#include "platform/files.h"

#include <random>

#include "platform/claim.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace pv {

// Does the file work through the wide Win32 calls, widening paths at the call and keeping them in
// UTF-8 for error texts. A FileWriter stores its HANDLE as an integer, where -1, the value of
// INVALID_HANDLE_VALUE, marks it closed or moved away: write and finish then refuse, and abandon
// does nothing. A failed step closes the handle and deletes the file by name. Last-error codes are
// read before any cleanup call, which could overwrite them.
std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(platform::win::widen(utf8)); }

std::string pathText(const std::filesystem::path& path) { return platform::win::narrow(path.native()); }

std::FILE* openFile(const std::string& path, const char* mode) {
  return ::_wfopen(platform::win::widen(path).c_str(), platform::win::widen(mode).c_str());
}

using platform::win::errorText;
using platform::win::narrow;
using platform::win::widen;

static Error winErr(std::string_view op, const std::string& path, DWORD code) {
  return Error(fmt::format("{} {}: {}", op, path, errorText(code)));
}

static HANDLE handleOf(intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

Result<MappedFile> MappedFile::open(const std::string& path) {
  // Others may read and delete the file meanwhile; the view stays valid.
  HANDLE f = ::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return winErr("open", path, ::GetLastError());
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(f, &size)) {
    DWORD e = ::GetLastError();
    ::CloseHandle(f);
    return winErr("stat", path, e);
  }
  if (size.QuadPart <= 0) {
    ::CloseHandle(f);
    return Error("map " + path + ": empty file");
  }
  // Zero for both size halves maps the file at its current length. Failure here is a null handle,
  // unlike CreateFileW's INVALID_HANDLE_VALUE.
  HANDLE m = ::CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  DWORD e = ::GetLastError();
  ::CloseHandle(f);
  if (!m) return winErr("map", path, e);
  // The view keeps the mapping, and the mapping the file, alive.
  void* p = ::MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  e = ::GetLastError();
  ::CloseHandle(m);
  if (!p) return winErr("map", path, e);
  return MappedFile(static_cast<const unsigned char*>(p), static_cast<size_t>(size.QuadPart));
}

MappedFile::MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_) {
  // A null pointer tells the moved-from object's destructor that there is no view to unmap, so the
  // view is released once.
  o.data_ = nullptr;
  o.size_ = 0;
}

MappedFile::~MappedFile() {
  if (data_) ::UnmapViewOfFile(data_);
}

Result<FileWriter> FileWriter::create(const std::string& path, Create how) {
  // CREATE_NEW fails when the name exists; CREATE_ALWAYS empties the existing file. While the
  // writer is open, others may read the file but not write or delete it.
  DWORD disposition = how == Create::exclusive ? CREATE_NEW : CREATE_ALWAYS;
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winErr("open", path, ::GetLastError());
  return FileWriter(path, reinterpret_cast<intptr_t>(h));
}

FileWriter::FileWriter(FileWriter&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
  // Leaves the source with nothing to close or delete; its destructor would otherwise remove the
  // file under the new owner.
  o.fd_ = -1;
  o.path_.clear();
}

FileWriter::~FileWriter() { abandon(); }

void FileWriter::abandon() {
  // The handle is closed before the delete because it was opened without delete sharing, so
  // DeleteFileW would fail while it is open.
  if (fd_ != -1) {
    ::CloseHandle(handleOf(fd_));
    fd_ = -1;
    ::DeleteFileW(widen(path_).c_str());
  }
}

Status FileWriter::write(const char* data, size_t n) {
  if (fd_ == -1) return Error("write " + path_ + ": file already closed");
  while (n > 0) {
    // WriteFile takes a 32-bit count, so a large buffer goes out in pieces of at most 1 GiB: 2.5
    // GiB becomes 1, 1 and 0.5.
    DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD written = 0;
    // Success with zero bytes written also counts as a failure, or the loop could spin without
    // progress.
    if (!::WriteFile(handleOf(fd_), data, chunk, &written, nullptr) || written == 0) {
      DWORD e = ::GetLastError();
      abandon();
      return winErr("write", path_, e);
    }
    data += written;
    n -= written;
  }
  return ok;
}

Status FileWriter::finish(bool sync) {
  if (fd_ == -1) return Error("close " + path_ + ": file already closed");
  if (sync && !::FlushFileBuffers(handleOf(fd_))) {
    DWORD e = ::GetLastError();
    abandon();
    return winErr("sync", path_, e);
  }
  HANDLE h = handleOf(fd_);
  // From here the destructor no longer touches the file, so a finished file stays; the failure
  // branch below therefore deletes it itself.
  fd_ = -1;
  if (!::CloseHandle(h)) {
    DWORD e = ::GetLastError();
    ::DeleteFileW(widen(path_).c_str());
    return winErr("close", path_, e);
  }
  return ok;
}

Status syncFiles(const std::vector<std::string>& paths) {
  // Flushing a whole volume needs administrator rights: file by file.
  for (const auto& path : paths) {
    // FlushFileBuffers needs a handle with write access, even though nothing is written;
    // OPEN_EXISTING leaves the contents alone and never creates a missing file.
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return winErr("open", path, ::GetLastError());
    BOOL flushed = ::FlushFileBuffers(h);
    DWORD e = ::GetLastError();
    ::CloseHandle(h);
    if (!flushed) return winErr("sync", path, e);
  }
  return ok;
}

Status makeOneDir(const std::string& path) {
  if (!::CreateDirectoryW(widen(path).c_str(), nullptr)) {
    DWORD e = ::GetLastError();
    // An existing folder is success, but the same code also comes back for a plain file of that
    // name, which isDir rules out.
    if (!(e == ERROR_ALREADY_EXISTS && isDir(path))) return winErr("mkdir", path, e);
  }
  return ok;
}

Result<std::string> makeTempDir(std::string_view prefix) {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  // On success n is the length without the closing zero, so the view covers just the text; 0 means
  // failure and falls back to the current folder.
  std::string tmp = n ? narrow(std::wstring_view(buf, n)) : std::string(".");
  uint64_t seed = 0;
  // Should the system's random source fail, random_device supplies the seed. The numbers only have
  // to make clashes rare, as an existing name is refused by CreateDirectoryW.
  if (!platform::secureRandom(&seed, sizeof seed)) seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  for (int attempt = 0; attempt < 10000; attempt++) {
    std::string path = joinPath(tmp, fmt::format("{}{}", prefix, rng() % 10000000000ULL));
    if (!::CreateDirectoryW(widen(path).c_str(), nullptr)) {
      DWORD e = ::GetLastError();
      if (e != ERROR_ALREADY_EXISTS) return winErr("mkdir", path, e);
      continue;
    }
    auto claimed = platform::claimNewFolder(path);
    if (!claimed) return claimed.error();
    // A false claim is not an error: the loop goes on to another name, within the same limit of
    // 10000 attempts.
    if (*claimed) return path;
  }
  return Error(fmt::format("mkdir {}: too many attempts", joinPath(tmp, prefix)));
}

}  // namespace pv
