// The operating system's services, behind one face. Per-OS files implement it:
// *_linux.cpp here, *_windows.cpp against Win32. Nothing outside this folder
// knows which OS it runs on.
#pragma once

#include <cstddef>
#include <map>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace pv::platform {

// Bytes from the OS's cryptographically secure random source.
Status secureRandom(void* buf, size_t n);
// `bytes` bytes of secureRandom as lower-case hex (tokens, ids).
Result<std::string> randomHex(size_t bytes);

// An environment variable's value as UTF-8; empty when it is not set.
std::string envVar(const char* name);

// The user's documents folder, or empty text when the OS cannot give it.
std::string documentsDir();
// The user's home folder (empty when unknown).
std::string homeDir();
// Where the app window keeps its browser data.
std::string webDataDir();
// The platform's path separator, for paths shown to the user.
char pathSeparator();
// The length of a file name (UTF-8) as the file system counts it against its
// limit of 255: bytes on Linux, UTF-16 units on Windows.
size_t nameLength(std::string_view name);

// True when standard error is a terminal (a console on Windows), not a file or a pipe.
bool stderrIsTerminal();
bool stdinIsTerminal();

// True when a graphical session is there to show a window or a browser.
bool hasDisplay();
bool runningAsRoot();

// Opens a URL in the user's default browser; does not wait for it.
Status openURL(const std::string& url);

// What the program tells the place that shows its page: `beforeExit` runs
// before the process ends; `idle` says that nothing needs the program any
// more (no page seen for a while, nothing running).
struct UIHooks {
  std::function<void()> beforeExit;
  std::function<bool()> idle;
};

// When no window can show the page: hands the start URL to the default
// browser (a failure is ignored) and prints it on standard output for a user
// without a desktop; serves until `idle` says so, then ends with status 0.
[[noreturn]] void browserFallback(const std::string& startURL, const UIHooks& hooks);

// This process's id, and leave to the process `pid` to bring its window to
// the front (Windows lets only the foreground process hand that on).
int64_t processId();
void allowForeground(int64_t pid);

// Prints the start URL and a line feed on standard output, then serves until
// the process is killed (serve-only mode, and the end of browser fallback).
[[noreturn]] void printURLAndServe(const std::string& startURL);

// Starts a program without waiting for it. Hidden: no console window and no
// window shown at first; a program that is there to show a window (a file
// manager) is started with hidden false.
Status startDetached(const std::vector<std::string>& argv, bool hidden = true);

struct ProcessOutcome {
  int exitCode = -1;    // the program's status; -1 when it was killed or died of a signal
  bool timedOut = false;  // the context ended and the process group was killed
  std::string output;   // standard output and standard error, interleaved
};

struct ProcessOptions {
  std::map<std::string, std::string> env;  // added to (or replacing in) the inherited environment
  std::string workDir;                      // empty: the current folder
  bool mergeStderr = true;                  // false: standard error is discarded
};

// Runs a program to its end, collecting its output. The program gets its own
// process group; when `ctx` ends first the whole group is killed, so no helper
// process survives. Fails only when the program cannot be started.
Result<ProcessOutcome> runProcess(const std::vector<std::string>& argv, const Ctx& ctx,
                                  const ProcessOptions& opts = {});

// Gives memory the allocator holds but no longer uses back to the OS. Each
// connection's thread gets its own allocator arena, which otherwise keeps the
// peak of its largest request for the life of the process.
void releaseFreeMemory();

// Makes new temp folders of this process go under `dir` (for test servers,
// which each keep their own; Wine gives Windows programs a temp folder of its own).
void setTempDir(const std::string& dir);

// Renames a file or a folder without ever replacing: fails with `exists` set
// when `to` is taken.
Status renameNoReplace(const std::string& from, const std::string& to, bool& exists);

}  // namespace pv::platform
