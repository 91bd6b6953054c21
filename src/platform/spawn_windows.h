// The Windows process starter shared by the launchers of this folder.
#pragma once

#include "platform/win32.h"

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/platform.h"

namespace pv::platform {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE v = nullptr) {
    if (h) ::CloseHandle(h);
    h = v;
  }
  explicit operator bool() const { return h != nullptr; }
};

struct Started {
  Handle process;
  Handle job;
  Handle output;  // read end of the child's output, or empty
};

// Starts `argv` with CreateProcessW, standard input from NUL and its output
// captured (or discarded); hidden without a window; in a job object that dies
// with its handle when `inJob`. `channel` handles (inheritable) become the
// child's C runtime descriptors 3, 4, ...
Result<Started> start(const std::vector<std::string>& argv, const ProcessOptions& opts, bool capture,
                      bool hidden, bool inJob, const std::vector<HANDLE>& channel = {});

}  // namespace pv::platform
