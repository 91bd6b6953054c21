// The state folder after the XDG base directories, files held with flock(),
// and identities from lstat().
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/state.h"

namespace pv::platform {

namespace {
// Keeps the program's files with plain POSIX calls and turns their failures into errors naming the
// operation and the path. A held file is an open descriptor with an flock on it: create makes a
// new one, while hold and takeOver share openLocked and differ in whether a missing file is made.
// append and close then work on that descriptor. Private files and file identities need no lock
// and stand apart.
Error sysErr(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}
}  // namespace

std::string stateDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative value is ignored, as the XDG rules ask: "state" falls through to HOME, "/var/me" is
  // used.
  if (state && state[0] == '/') return joinPath(state, "Pagevane");
  const char* home = std::getenv("HOME");
  if (home && *home) return joinPath(joinPath(home, ".local/state"), "Pagevane");
  return "";
}

Result<HeldFile> HeldFile::create(const std::string& path) {
  // Close-on-exec: a program we start must not inherit, and so outlive us
  // holding, the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return sysErr("open", path, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close and unlink may overwrite errno.
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return sysErr("lock", path, e);
  }
  return HeldFile(fd);
}

Result<HeldFile> HeldFile::openLocked(const std::string& path, bool create, bool& held) {
  held = false;
  int fd = ::open(path.c_str(), O_RDWR | (create ? O_CREAT : 0) | O_CLOEXEC, 0600);
  if (fd < 0) return sysErr("open", path, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    // Just this code means that somebody has the lock; after other failures held stays false.
    // flock also refuses a second open within the same process.
    held = e == EWOULDBLOCK;
    return sysErr("lock", path, e);
  }
  return HeldFile(fd);
}

Result<HeldFile> HeldFile::hold(const std::string& path, bool& held) { return openLocked(path, true, held); }

Result<HeldFile> HeldFile::takeOver(const std::string& path, bool& held) { return openLocked(path, false, held); }

Status writePrivateFile(const std::string& path, std::string_view bytes) {
  std::string part = path + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sysErr("open", part, errno);
  // An older file of the same name may have been made with wider rights.
  ::fchmod(fd, 0600);
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(part.c_str());
      return sysErr("write", part, e);
    }
    // A write may take fewer bytes than asked: after 3 of 10, the loop goes on with the remaining
    // 7.
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  ::close(fd);
  if (::rename(part.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(part.c_str());
    return sysErr("rename", part, e);
  }
  return ok;
}

// Closing gives up the lock. The reset to -1 makes a second call, or the destructor after it, do
// nothing.
void HeldFile::close() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Status HeldFile::append(std::string_view bytes) {
  int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return Error(fmt::format("write: {}", std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  // An error here comes after the bytes were handed over, so a failed append may still have
  // changed the file.
  if (::fdatasync(fd) != 0) return Error(fmt::format("sync: {}", std::strerror(errno)));
  return ok;
}

Result<FileId> fileId(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return sysErr("stat", path, errno);
  // The inode number tells files apart only while they exist; a deleted file's number can be given
  // to a new one.
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace pv::platform
