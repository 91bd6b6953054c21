// Linux side of the platform layer: getrandom, XDG folders, xdg-open, and a
// process launcher that puts each child in its own process group so that a
// time limit can kill the child with every helper it started.
#include "platform/platform.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#ifdef PAGEVANE_MIMALLOC
#include <mimalloc.h>
#endif

#include "platform/files.h"
#include "platform/spawn_linux.h"

namespace pv::platform {

std::string envVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Status secureRandom(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t r = ::getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error(fmt::format("getrandom: {}", std::strerror(errno)));
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return ok;
}

std::string homeDir() { return envVar("HOME"); }

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a quoted value where "$HOME/" may lead.
std::string documentsDir() {
  std::string config = envVar("XDG_CONFIG_HOME");
  if (config.empty()) {
    if (homeDir().empty()) return "";
    config = homeDir() + "/.config";
  }
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    auto end = line.rfind('"');
    if (end <= key.size()) return "";
    std::string v = line.substr(key.size(), end - key.size());
    if (v.rfind("$HOME", 0) == 0) v = homeDir() + v.substr(5);
    if (v.empty() || v[0] != '/') return "";
    // A documents folder that is the home folder itself means "not configured".
    if (v == homeDir() || v == homeDir() + "/") return "";
    return isDir(v) ? v : "";
  }
  return "";
}

std::string webDataDir() {
  std::string data = envVar("XDG_DATA_HOME");
  if (data.empty()) data = homeDir().empty() ? "." : homeDir() + "/.local/share";
  return data + "/Pagevane/WebKit";
}

char pathSeparator() { return '/'; }

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool stdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

int64_t processId() { return ::getpid(); }
// Any X client may raise its own window.
void allowForeground(int64_t) {}

size_t nameLength(std::string_view name) { return name.size(); }

bool hasDisplay() { return !envVar("DISPLAY").empty() || !envVar("WAYLAND_DISPLAY").empty(); }

bool runningAsRoot() { return ::geteuid() == 0; }

Status openURL(const std::string& url) { return startDetached({"xdg-open", url}); }

// Linux programs start with no console window either way.
Status startDetached(const std::vector<std::string>& argv, bool /*hidden*/) {
  auto s = spawn(argv, {}, false);
  if (!s) return s.error();
  // Reap it in the background so it does not linger as a zombie.
  pid_t pid = s->pid;
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return ok;
}

Result<ProcessOutcome> runProcess(const std::vector<std::string>& argv, const Ctx& ctx,
                                  const ProcessOptions& opts) {
  auto s = spawn(argv, opts, true);
  if (!s) return s.error();
  ProcessOutcome out;
  char buf[16384];
  bool open = true;
  while (open) {
    if (ctx && ctx->done()) {
      out.timedOut = true;
      break;
    }
    pollfd p{s->out, POLLIN, 0};
    int r = ::poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) break;
    if (r > 0) {
      ssize_t n = ::read(s->out, buf, sizeof buf);
      if (n > 0) {
        // Enough to explain a failure; a chatty program must not fill memory.
        if (out.output.size() < (1 << 20)) out.output.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        open = false;
      }
    }
  }
  ::close(s->out);
  int status = 0;
  for (;;) {
    if (!out.timedOut && ctx && ctx->done()) out.timedOut = true;
    if (out.timedOut) ::kill(-s->pid, SIGKILL);
    pid_t w = ::waitpid(s->pid, &status, out.timedOut ? 0 : WNOHANG);
    if (w == s->pid || (w < 0 && errno != EINTR)) break;
    if (w == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Helpers that outlived the main process (it closed its output and exited)
  // go with their group too.
  ::kill(-s->pid, SIGKILL);
  if (!out.timedOut && WIFEXITED(status)) out.exitCode = WEXITSTATUS(status);
  return out;
}

#ifdef PAGEVANE_MIMALLOC
namespace {
// Without the forced collection (below), memory goes back by itself: a
// connection's thread gives its free pages back when it ends, and a freed
// segment is decommitted as it is cached rather than half a second later,
// when nothing may come to collect it.
const bool g_allocatorSetUp = [] {
  mi_option_set(mi_option_abandoned_page_decommit, 1);
  mi_option_set(mi_option_segment_decommit_delay, 0);
  return true;
}();
}  // namespace
#endif

void releaseFreeMemory() {
#ifdef PAGEVANE_MIMALLOC
  // Never the forced collection: in mimalloc 2.0 it unmaps the cached free
  // segments without waiting for threads that are still reading the list of
  // segments left by ended threads (every other path that gives segment
  // memory back waits for them), so a thread allocating or ending at that
  // moment reads unmapped memory and the process dies. The normal collection
  // gives back what has been free for the decommit delay, and waits.
  mi_collect(false);
#else
  ::malloc_trim(0);
#endif
}

void setTempDir(const std::string& dir) { ::setenv("TMPDIR", dir.c_str(), 1); }

Status renameNoReplace(const std::string& from, const std::string& to, bool& exists) {
  exists = false;
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /*RENAME_NOREPLACE*/) == 0)
    return ok;
  int e = errno;
  if (e == EEXIST) {
    exists = true;
    return Error(fmt::format("rename {} {}: {}", from, to, std::strerror(e)));
  }
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP)
    return Error(fmt::format("rename {} {}: {}", from, to, std::strerror(e)));
  // File systems without RENAME_NOREPLACE. A folder: claim the name with a
  // new empty folder (which fails when the name is taken), then rename over
  // it, which replaces only an empty folder.
  struct stat st {};
  if (::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0755) != 0) {
      e = errno;
      exists = e == EEXIST;
      return Error(fmt::format("rename {} {}: {}", from, to, std::strerror(e)));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
      e = errno;
      ::rmdir(to.c_str());
      return Error(fmt::format("rename {} {}: {}", from, to, std::strerror(e)));
    }
    return ok;
  }
  // A file: a hard link also refuses to replace.
  if (::link(from.c_str(), to.c_str()) != 0) {
    e = errno;
    exists = e == EEXIST;
    return Error(fmt::format("rename {} {}: {}", from, to, std::strerror(e)));
  }
  ::unlink(from.c_str());
  return ok;
}

}  // namespace pv::platform
