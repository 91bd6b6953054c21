// Run under Wine by the native test command: a child gets only the handles
// it is given. Another inheritable handle of the process (here a pipe's write
// end, as another request's child start would hold it) must not reach it:
// else the pipe's reader sees no end of output until the child ends.
#include "platform/spawn_windows.h"

#include <cstdio>

using namespace pv::platform;

int main() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr, cr = nullptr, cw = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0) || !::CreatePipe(&cr, &cw, &sa, 0)) return 2;
  // About five seconds of a child that neither reads nor writes; its job ends it on return.
  auto s = start({"ping", "-n", "6", "127.0.0.1"}, {}, false, true, true, {cr, cw});
  if (!s) {
    std::printf("FAIL: couldn't start the child: %s\n", s.error().text().c_str());
    return 1;
  }
  ::CloseHandle(w);
  char b = 0;
  DWORD n = 0;
  ::ReadFile(r, &b, 1, &n, nullptr);  // returns at the end of output: when no one holds w
  if (::WaitForSingleObject(s->process.h, 0) != WAIT_TIMEOUT) {
    std::printf("FAIL: the pipe ended only with the child: it had inherited a handle it was not given\n");
    return 1;
  }

  // The usual way in, with its output captured, still works with the list.
  auto o = runProcess({"cmd", "/c", "echo spawned"}, nullptr, {});
  if (!o || o->exitCode != 0 || o->output.find("spawned") == std::string::npos) {
    std::printf("FAIL: runProcess: %s\n", o ? o->output.c_str() : o.error().text().c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
