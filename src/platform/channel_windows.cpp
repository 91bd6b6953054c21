// The channel on Windows: two anonymous pipes handed to the child as its C
// runtime descriptors 3 and 4 through the inherited descriptor table of its
// start-up information, the way Chromium's --remote-debugging-pipe finds
// them. Anonymous pipes have no overlapped reads, so a wait with a limit
// looks at what is there (PeekNamedPipe) before it reads; the output is
// drained by a thread of its own, and the job object ends the whole tree.
#include "platform/channel.h"

#include "platform/win32.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/spawn_windows.h"

namespace pv::platform {

namespace {

using Clock = Context::Clock;

class WindowsChannel final : public ChannelProcess {
 public:
  WindowsChannel(Started s, HANDLE toChild, HANDLE fromChild)
      : s_(std::move(s)), to_(toChild), from_(fromChild) {
    HANDLE pipe = s_.output.h;
    drain_ = std::thread([this, pipe] {
      char buf[8192];
      DWORD n = 0;
      // Ends when every holder of the write end (the child and its helpers) has gone.
      while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
        std::lock_guard<std::mutex> lock(mu_);
        if (output_.size() < (1u << 20)) output_.append(buf, n);
      }
    });
  }

  ~WindowsChannel() override { finish(Clock::duration::zero()); }

  Status send(std::string_view bytes, const Ctx& ctx) override {
    // Commands are small and the browser reads them at once; a write does not block for long.
    while (!bytes.empty()) {
      if (ctx && ctx->done()) return ctx->err();
      DWORD n = 0;
      DWORD len = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 16));
      if (!::WriteFile(to_.h, bytes.data(), len, &n, nullptr))
        return errorf("write: {}", win::errorText(::GetLastError()));
      bytes.remove_prefix(n);
    }
    return ok;
  }

  Received receive(char* buf, size_t cap, const Ctx& ctx, Clock::time_point until) override {
    for (;;) {
      if ((ctx && ctx->done()) || Clock::now() >= until) return {};
      DWORD avail = 0;
      if (!::PeekNamedPipe(from_.h, nullptr, 0, nullptr, &avail, nullptr)) return {0, true};
      if (avail == 0) {
        ::Sleep(2);
        continue;
      }
      DWORD n = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>({cap, avail, 1u << 20}));
      if (!::ReadFile(from_.h, buf, want, &n, nullptr) || n == 0) return {0, true};
      return {n, false};
    }
  }

  ProcessOutcome finish(Clock::duration grace) override {
    ProcessOutcome out;
    if (s_.process) {
      to_.reset();
      from_.reset();
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(grace).count();
      bool ended = ::WaitForSingleObject(s_.process.h, static_cast<DWORD>(std::max<long long>(ms, 0))) ==
                   WAIT_OBJECT_0;
      DWORD code = 0;
      if (ended && ::GetExitCodeProcess(s_.process.h, &code)) out.exitCode = static_cast<int>(code);
      // Helpers that outlived the main process go with the job too.
      if (s_.job) ::TerminateJobObject(s_.job.h, 1);
      else ::TerminateProcess(s_.process.h, 1);
      ::WaitForSingleObject(s_.process.h, INFINITE);
      drain_.join();
      s_.process.reset();
      s_.job.reset();
      s_.output.reset();
    }
    std::lock_guard<std::mutex> lock(mu_);
    out.output = output_;
    return out;
  }

 private:
  Started s_;
  Handle to_, from_;
  std::thread drain_;
  std::mutex mu_;
  std::string output_;
};

}  // namespace

Result<std::unique_ptr<ChannelProcess>> startWithChannel(const std::vector<std::string>& argv,
                                                         const ProcessOptions& opts) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE cmdRead = nullptr, cmdWrite = nullptr, replyRead = nullptr, replyWrite = nullptr;
  if (!::CreatePipe(&cmdRead, &cmdWrite, &sa, 1 << 16))
    return errorf("pipe: {}", win::errorText(::GetLastError()));
  Handle childIn(cmdRead), ours(cmdWrite);
  if (!::CreatePipe(&replyRead, &replyWrite, &sa, 1 << 16))
    return errorf("pipe: {}", win::errorText(::GetLastError()));
  Handle theirs(replyRead), childOut(replyWrite);
  // Only the child's ends are inherited.
  ::SetHandleInformation(ours.h, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(theirs.h, HANDLE_FLAG_INHERIT, 0);

  auto s = start(argv, opts, true, true, true, {childIn.h, childOut.h});
  if (!s) return s.error();
  // The child holds its own copies now; ours would keep the pipes open after it died.
  childIn.reset();
  childOut.reset();
  return std::unique_ptr<ChannelProcess>(
      new WindowsChannel(std::move(*s), std::exchange(ours.h, nullptr), std::exchange(theirs.h, nullptr)));
}

}  // namespace pv::platform
