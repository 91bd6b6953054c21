// File helpers that need the OS: the writer that syncs and deletes on
// failure, folder creation with its permission bits, and new temp folders.
// Paths are UTF-8 on Linux: the file system takes the bytes as they are.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/claim.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace pv {

// Implements the file helpers over POSIX calls, turning failures into errors made of the
// operation, the path and the system's text. A FileWriter goes from create through its writes to
// finish, and its descriptor doubles as its state: -1 means closed or moved away, so a writer
// destroyed before finish also removes its file. Files finished without a sync reach the disk for
// certain only through syncFiles. makeTempDir makes a folder first and claims it second, and
// returns only one it could claim.
std::filesystem::path fsPath(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string pathText(const std::filesystem::path& path) { return path.string(); }

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

static Error sysErr(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

Result<MappedFile> MappedFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysErr("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The close below may change errno, so it is kept first.
    int e = errno;
    ::close(fd);
    return sysErr("stat", path, e);
  }
  if (st.st_size <= 0) {
    ::close(fd);
    return Error("map " + path + ": empty file");
  }
  void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  int e = errno;
  ::close(fd);
  // mmap reports failure as MAP_FAILED, not null. A mapping outlives its descriptor, so from here
  // only munmap in the destructor has to release it.
  if (p == MAP_FAILED) return sysErr("map", path, e);
  return MappedFile(static_cast<const unsigned char*>(p), static_cast<size_t>(st.st_size));
}

MappedFile::MappedFile(MappedFile&& o) noexcept : data_(o.data_), size_(o.size_) {
  o.data_ = nullptr;
  o.size_ = 0;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
}

Result<FileWriter> FileWriter::create(const std::string& path, Create how) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (how == Create::exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return sysErr("open", path, errno);
  return FileWriter(path, fd);
}

FileWriter::FileWriter(FileWriter&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
  // Without this the moved-from writer's destructor would close the descriptor and delete the file
  // the new owner is still writing.
  o.fd_ = -1;
  o.path_.clear();
}

FileWriter::~FileWriter() { abandon(); }

void FileWriter::abandon() {
  if (fd_ >= 0) {
    ::close(static_cast<int>(fd_));
    // Makes a second call do nothing, as when the destructor runs after a failed write. path_
    // stays set, since callers still put it in their error.
    fd_ = -1;
    ::unlink(path_.c_str());
  }
}

Status FileWriter::write(const char* data, size_t n) {
  if (fd_ < 0) return Error("write " + path_ + ": file already closed");
  while (n > 0) {
    ssize_t w = ::write(static_cast<int>(fd_), data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      abandon();
      return sysErr("write", path_, e);
    }
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the next round starts 4 bytes
    // on with 6 left.
    data += w;
    n -= static_cast<size_t>(w);
  }
  return ok;
}

Status FileWriter::finish(bool sync) {
  if (fd_ < 0) return Error("close " + path_ + ": file already closed");
  // Without a sync, writing back starts now, so that a later syncFiles has
  // little left to wait for.
  if (!sync) ::sync_file_range(static_cast<int>(fd_), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (sync && ::fsync(static_cast<int>(fd_)) != 0) {
    int e = errno;
    abandon();
    return sysErr("sync", path_, e);
  }
  int fd = static_cast<int>(fd_);
  // Cleared before the close because Linux frees the descriptor even when close fails; closing it
  // again could hit another file that got the same number.
  fd_ = -1;
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path_.c_str());
    return sysErr("close", path_, e);
  }
  return ok;
}

Status syncFiles(const std::vector<std::string>& paths) {
  // Their data is already on its way (see finish); the first flush commits
  // the file system's journal for all of them, the rest find little to do.
  for (const auto& path : paths) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sysErr("open", path, errno);
    int r = ::fdatasync(fd);
    int e = errno;
    ::close(fd);
    if (r != 0) return sysErr("sync", path, e);
  }
  return ok;
}

Status makeOneDir(const std::string& path) {
  // A folder that is already there counts as success and keeps its permissions; a plain file of
  // that name is an error.
  if (::mkdir(path.c_str(), 0755) != 0 && !(errno == EEXIST && isDir(path)))
    return sysErr("mkdir", path, errno);
  return ok;
}

Result<std::string> makeTempDir(std::string_view prefix) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  uint64_t seed = 0;
  if (!platform::secureRandom(&seed, sizeof seed)) seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  for (int attempt = 0; attempt < 10000; attempt++) {
    std::string path = (tmp / fmt::format("{}{}", prefix, rng() % 10000000000ULL)).string();
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno != EEXIST) return sysErr("mkdir", path, errno);
      // Name taken: the next attempt draws another number, from 0 to 9999999999.
      continue;
    }
    auto claimed = platform::claimNewFolder(path);
    if (!claimed) return claimed.error();
    // A folder that was made but not claimed is passed over for a new name.
    if (*claimed) return path;
  }
  return Error(fmt::format("mkdir {}: too many attempts", (tmp / prefix).string()));
}

}  // namespace pv
