// The Linux process starter: posix_spawn into a process group of its own,
// so that a time limit can kill the child with every helper it started.
#include "platform/spawn_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace pv::platform {

namespace {

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged. The
// closing null is how exec finds the end of the list.
std::vector<char*> cstrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<Spawned> spawn(const std::vector<std::string>& argv, const ProcessOptions& opts,
                      bool capture, const std::vector<std::pair<int, int>>& extraFds) {
  if (argv.empty()) return Error("no program to start");
  int pipefd[2] = {-1, -1};
  if (capture && ::pipe2(pipefd, O_CLOEXEC) != 0)
    return Error(fmt::format("pipe: {}", std::strerror(errno)));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // dup2 leaves close-on-exec off on its target, so the child keeps 0, 1 and 2 while the originals
  // close at exec.
  posix_spawn_file_actions_adddup2(&fa, devnull, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, opts.mergeStderr ? pipefd[1] : devnull, 2);
  } else {
    posix_spawn_file_actions_adddup2(&fa, devnull, 1);
    posix_spawn_file_actions_adddup2(&fa, devnull, 2);
  }
  for (auto [from, to] : extraFds) posix_spawn_file_actions_adddup2(&fa, from, to);
  if (!opts.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.workDir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, default signal handling: a kill of the group reaches
  // every helper the program starts.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  std::vector<std::string> envs;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // An overridden name is dropped here and added once below: with PATH in opts.env, the
    // inherited "PATH=/bin" is skipped.
    if (eq != std::string::npos && opts.env.count(kv.substr(0, eq))) continue;
    envs.push_back(std::move(kv));
  }
  for (auto& [k, v] : opts.env) envs.push_back(k + "=" + v);
  auto argp = cstrings(args);
  auto envp = cstrings(envs);

  pid_t pid;
  int rc = ::posix_spawnp(&pid, args[0].c_str(), &fa, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (devnull >= 0) ::close(devnull);
  // While this copy of the write end stayed open, a reader would never see the end of the output.
  if (capture) ::close(pipefd[1]);
  if (rc != 0) {
    if (capture) ::close(pipefd[0]);
    return Error(fmt::format("couldn't start {}: {}", argv[0], std::strerror(rc)));
  }
  return Spawned{pid, capture ? pipefd[0] : -1};
}

}  // namespace pv::platform
