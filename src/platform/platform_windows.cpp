// Windows side of the platform layer: BCryptGenRandom, Known Folders, the
// default browser through url.dll, and a process launcher over CreateProcessW
// that starts children hidden and puts them in a job object, so that a time
// limit kills the child with every helper it started.
#include "platform/platform.h"

#include "platform/win32.h"

#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/files.h"
#include "platform/spawn_windows.h"

namespace pv::platform {

using win::errorText;
using win::narrow;
using win::widen;

std::string envVar(const char* name) { return win::envVar(widen(name).c_str()); }

Status secureRandom(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
    NTSTATUS st = ::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return errorf("BCryptGenRandom: status 0x{:08x}", static_cast<unsigned long>(st));
    p += chunk;
    n -= chunk;
  }
  return ok;
}

// No flags: Windows neither creates the folder nor hides a failure to reach it.
std::string documentsDir() {
  PWSTR path = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path);
  std::string out = SUCCEEDED(hr) && path ? narrow(path) : "";
  ::CoTaskMemFree(path);
  return out;
}

std::string homeDir() { return win::envVar(L"USERPROFILE"); }

std::string webDataDir() {
  return joinPath(joinPath(win::envVar(L"LOCALAPPDATA"), "Pagevane"), "WebView2");
}

char pathSeparator() { return '\\'; }

// A console answers GetConsoleMode; a file or a pipe does not.
static bool isConsole(DWORD which) {
  DWORD mode = 0;
  HANDLE h = GetStdHandle(which);
  return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

bool stderrIsTerminal() { return isConsole(STD_ERROR_HANDLE); }
bool stdinIsTerminal() { return isConsole(STD_INPUT_HANDLE); }

int64_t processId() { return static_cast<int64_t>(::GetCurrentProcessId()); }
void allowForeground(int64_t pid) { ::AllowSetForegroundWindow(static_cast<DWORD>(pid)); }

size_t nameLength(std::string_view name) { return widen(name).size(); }

// A GUI program always runs on a desktop.
bool hasDisplay() { return true; }

// Administrators need no special treatment from the programs we start.
bool runningAsRoot() { return false; }

Status openURL(const std::string& url) {
  return startDetached({"rundll32", "url.dll,FileProtocolHandler", url});
}

Status startDetached(const std::vector<std::string>& argv, bool hidden) {
  // No job: the program outlives the request, and the process, that started it.
  auto s = start(argv, {}, false, hidden, false);
  if (!s) return s.error();
  return ok;
}

Result<ProcessOutcome> runProcess(const std::vector<std::string>& argv, const Ctx& ctx,
                                  const ProcessOptions& opts) {
  auto s = start(argv, opts, true, true, true);
  if (!s) return s.error();
  ProcessOutcome out;

  // A blocking reader on its own thread; it ends when every holder of the
  // pipe's write end (the child and its helpers) has gone.
  HANDLE pipe = s->output.h;
  std::string collected;
  std::thread reader([pipe, &collected] {
    char buf[16384];
    DWORD n = 0;
    while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) {
      // Enough to explain a failure; a chatty program must not fill memory.
      if (collected.size() < (1u << 20)) collected.append(buf, n);
    }
  });

  for (;;) {
    if (ctx && ctx->done()) {
      out.timedOut = true;
      break;
    }
    if (::WaitForSingleObject(s->process.h, 100) == WAIT_OBJECT_0) break;
  }
  // Helpers that outlived the main process go with the job too.
  if (s->job) ::TerminateJobObject(s->job.h, 1);
  else if (out.timedOut) ::TerminateProcess(s->process.h, 1);
  ::WaitForSingleObject(s->process.h, INFINITE);
  reader.join();
  out.output = std::move(collected);

  DWORD code = 0;
  if (!out.timedOut && ::GetExitCodeProcess(s->process.h, &code)) out.exitCode = static_cast<int>(code);
  return out;
}

// The process heap hands decommitted pages back by itself.
void releaseFreeMemory() {}

// GetTempPathW reads TMP first, then TEMP.
void setTempDir(const std::string& dir) {
  ::SetEnvironmentVariableW(L"TMP", widen(dir).c_str());
  ::SetEnvironmentVariableW(L"TEMP", widen(dir).c_str());
}

Status renameNoReplace(const std::string& from, const std::string& to, bool& exists) {
  exists = false;
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` is taken;
  // without MOVEFILE_COPY_ALLOWED a move across volumes fails and the caller copies.
  if (::MoveFileExW(widen(from).c_str(), widen(to).c_str(), 0)) return ok;
  DWORD e = ::GetLastError();
  exists = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS;
  return errorf("rename {} {}: {}", from, to, errorText(e));
}

}  // namespace pv::platform
