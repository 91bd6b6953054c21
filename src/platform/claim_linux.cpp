// Folder claims on Linux: an exclusive flock on the marker file. The lock
// belongs to the open file description, which is opened close-on-exec so that
// no child process (a headless browser) carries it past its owner.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files.h"
#include "platform/claim.h"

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

Result<std::unique_ptr<FolderClaim>> claimFolder(const std::string& dir, bool& held) {
  held = false;
  std::string marker = joinPath(dir, kClaimMarker);
  int fd = ::open(marker.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error(fmt::format("open {}: {}", marker, std::strerror(errno)));
  if (int e = lockNow(fd)) {
    ::close(fd);
    held = e == EWOULDBLOCK;
    return Error(fmt::format("lock {}: {}", marker, std::strerror(e)));
  }
  return std::unique_ptr<FolderClaim>(new FlockClaim(fd));
}

}  // namespace pv::platform
