// Folder claims on Linux: an exclusive flock on the marker file. The lock
// belongs to the open file description, which is opened close-on-exec so that
// no child process (a headless browser) carries it past its owner.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/claim.h"
#include "platform/files.h"

namespace pv::platform {

namespace {

class FlockClaim : public FolderClaim {
 public:
  explicit FlockClaim(int fd) : fd_(fd) {}
  ~FlockClaim() override { ::close(fd_); }

 private:
  int fd_;
};

int lockNow(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

Result<std::unique_ptr<FolderClaim>> claimFolder(const std::string& dir, bool& held, Marker want) {
  held = false;
  std::string marker = joinPath(dir, kClaimMarker);
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (want == Marker::mustBeNew ? O_EXCL : 0);
  int fd = ::open(marker.c_str(), flags, 0600);
  if (fd < 0) {
    int e = errno;
    held = e == EEXIST;
    return Error(fmt::format("open {}: {}", marker, std::strerror(e)));
  }
  if (int e = lockNow(fd)) {
    ::close(fd);
    held = e == EWOULDBLOCK;
    return Error(fmt::format("lock {}: {}", marker, std::strerror(e)));
  }
  // A maker creates its marker and locks it in two steps; a sweep may lock
  // and let go in between. So whoever takes over a marker marks it, and a
  // maker that finds a mark came second.
  if (want == Marker::mayExist) {
    if (::pwrite(fd, "x", 1, 0) != 1) {
      int e = errno;
      ::close(fd);
      return Error(fmt::format("write {}: {}", marker, std::strerror(e)));
    }
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != 0) {
      ::close(fd);
      held = true;
      return Error(fmt::format("lock {}: taken by another copy", marker));
    }
  }
  return std::unique_ptr<FolderClaim>(new FlockClaim(fd));
}

}  // namespace pv::platform
