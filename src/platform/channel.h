// A program that talks with us over a pair of pipes on its descriptors 3 and
// 4 (it reads from 3 and writes to 4), the way Chromium-family browsers take
// their DevTools connection with --remote-debugging-pipe.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/platform.h"

namespace pv::platform {

class ChannelProcess {
 public:
  // Ends the program's whole process group (job object on Windows) and reaps it.
  virtual ~ChannelProcess() = default;

  // Writes all of `bytes` to the program's descriptor 3. Fails when the
  // program closed its end (it died) or `ctx` ended first.
  virtual Status send(std::string_view bytes, const Ctx& ctx) = 0;

  // Waits for bytes on the program's descriptor 4, at most until `until` or
  // the end of `ctx`. Returns how many were read into `buf`; 0 with `eof` set
  // when the program closed its end.
  struct Received {
    size_t n = 0;
    bool eof = false;
  };
  virtual Received receive(char* buf, size_t cap, const Ctx& ctx,
                           Context::Clock::time_point until) = 0;

  // Waits up to `grace` for the program to end by itself, then ends its whole
  // group; its exit status (-1 when killed) and what it printed on its standard
  // output and error.
  virtual ProcessOutcome finish(Context::Clock::duration grace) = 0;
};

// Starts `argv` with the channel, hidden, in a process group of its own.
// Fails only when the program cannot be started.
Result<std::unique_ptr<ChannelProcess>> startWithChannel(const std::vector<std::string>& argv,
                                                         const ProcessOptions& opts = {});

}  // namespace pv::platform
