// The channel on Linux: two pipes mapped onto the child's descriptors 3 and 4,
// and a thread that drains its output so that a chatty child never blocks on
// a full pipe while we are busy elsewhere.
#include "platform/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/spawn_linux.h"

namespace pv::platform {

namespace {

using Clock = Context::Clock;

// Descriptors above the ones the child gets, so that mapping one onto 3 or 4
// can never overwrite another before it was mapped.
int highCopy(int fd) {
  int c = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return c;
}

int pollMillis(const Ctx& ctx, Clock::time_point until) {
  auto end = std::min(until, ctx ? ctx->deadline() : Clock::time_point::max());
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  // Short slices: the context may also end by cancellation, which has no deadline.
  return static_cast<int>(std::clamp<long long>(left, 0, 100));
}

class LinuxChannel final : public ChannelProcess {
 public:
  LinuxChannel(Spawned s, int toChild, int fromChild)
      : pid_(s.pid), out_(s.out), to_(toChild), from_(fromChild) {
    drain_ = std::thread([this] { drainOutput(); });
  }

  ~LinuxChannel() override { finish(Clock::duration::zero()); }

  Status send(std::string_view bytes, const Ctx& ctx) override {
    while (!bytes.empty()) {
      if (ctx && ctx->done()) return ctx->err();
      pollfd p{to_, POLLOUT, 0};
      int r = ::poll(&p, 1, pollMillis(ctx, Clock::time_point::max()));
      if (r < 0 && errno != EINTR) return errorf("poll: {}", std::strerror(errno));
      if (r <= 0) continue;
      ssize_t n = ::write(to_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errorf("write: {}", std::strerror(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return ok;
  }

  Received receive(char* buf, size_t cap, const Ctx& ctx, Clock::time_point until) override {
    for (;;) {
      if ((ctx && ctx->done()) || Clock::now() >= until) return {};
      pollfd p{from_, POLLIN, 0};
      int r = ::poll(&p, 1, pollMillis(ctx, until));
      if (r < 0 && errno != EINTR) return {0, true};
      if (r <= 0) continue;
      ssize_t n = ::read(from_, buf, cap);
      if (n > 0) return {static_cast<size_t>(n), false};
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) return {0, true};
    }
  }

  ProcessOutcome finish(Clock::duration grace) override {
    ProcessOutcome out;
    if (pid_ > 0) {
      // Closing our ends first lets a browser that is still healthy see the
      // channel go and quit on its own within the grace.
      closeFd(to_);
      closeFd(from_);
      auto end = Clock::now() + grace;
      int status = 0;
      bool ended = false;
      for (;;) {
        pid_t w = ::waitpid(pid_, &status, WNOHANG);
        if (w == pid_ || (w < 0 && errno != EINTR)) {
          ended = w == pid_;
          break;
        }
        if (Clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Helpers that outlived the main process go with their group.
      ::kill(-pid_, SIGKILL);
      if (!ended) {
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
      } else if (WIFEXITED(status)) {
        out.exitCode = WEXITSTATUS(status);
      }
      pid_ = -1;
      stop_ = true;
      drain_.join();
      closeFd(out_);
    }
    std::lock_guard<std::mutex> lock(mu_);
    out.output = output_;
    return out;
  }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  void drainOutput() {
    char buf[8192];
    while (!stop_) {
      pollfd p{out_, POLLIN, 0};
      int r = ::poll(&p, 1, 100);
      if (r <= 0) continue;
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      if (n < 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      // Enough to explain a failure; a chatty program must not fill memory.
      if (output_.size() < (1u << 20)) output_.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_;
  int out_, to_, from_;
  std::thread drain_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string output_;
};

}  // namespace

Result<std::unique_ptr<ChannelProcess>> startWithChannel(const std::vector<std::string>& argv,
                                                         const ProcessOptions& opts) {
  int cmd[2], reply[2];
  if (::pipe2(cmd, O_CLOEXEC) != 0) return errorf("pipe: {}", std::strerror(errno));
  if (::pipe2(reply, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(cmd[0]);
    ::close(cmd[1]);
    return errorf("pipe: {}", std::strerror(e));
  }
  bool copied = true;
  for (int* fd : {&cmd[0], &cmd[1], &reply[0], &reply[1]}) copied = (*fd = highCopy(*fd)) >= 0 && copied;
  if (!copied) {
    int e = errno;
    for (int fd : {cmd[0], cmd[1], reply[0], reply[1]})
      if (fd >= 0) ::close(fd);
    return errorf("pipe: {}", std::strerror(e));
  }
  // The child reads commands on 3 and writes replies on 4.
  auto s = spawn(argv, opts, true, {{cmd[0], 3}, {reply[1], 4}});
  ::close(cmd[0]);
  ::close(reply[1]);
  if (!s) {
    ::close(cmd[1]);
    ::close(reply[0]);
    return s.error();
  }
  // A dead reader must give EPIPE, not kill the server.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  ::fcntl(cmd[1], F_SETFL, ::fcntl(cmd[1], F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<ChannelProcess>(new LinuxChannel(*s, cmd[1], reply[0]));
}

}  // namespace pv::platform
