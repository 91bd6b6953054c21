// One headless browser kept for many prints, driven over its DevTools pipe.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/channel.h"

namespace pv {

class DevtoolsPrinter {
 public:
  // How a print or the start failed, beside the error's text.
  enum class Failure {
    none,
    timedOut,  // the context ended or the time allowed passed
    stopped,   // the browser closed the pipe: it died or quit
    refused,   // the browser answered with an error
  };

  // Starts `argv` (a browser with --remote-debugging-pipe) and waits, at most
  // until `until`, for its first answer. Fails when it cannot be driven that
  // way; `why` then tells how.
  static Result<std::unique_ptr<DevtoolsPrinter>> start(const std::vector<std::string>& argv,
                                                        const platform::ProcessOptions& opts,
                                                        const Ctx& ctx,
                                                        Context::Clock::time_point until,
                                                        Failure& why);

  // One page to print: its URL, the new file its PDF goes to, and the file
  // the URL names, which a tab that already shows one of these pages may be
  // handed whole in place of loading it.
  struct job {
    std::string url, pdf, page;
  };

  // Prints `jobs` in up to `tabs` tabs at once, handed out in order. The
  // settings are those of the browser's own --print-to-pdf: the page's CSS
  // page size and margins, backgrounds, no header or footer. Each job must
  // finish within `limit` of its start (the first one's counted from
  // `firstStart`), all of them within `ctx`. Stops at the first failure;
  // `failed` is then the job it is put down to.
  Status printAll(const Ctx& ctx, const std::vector<job>& jobs, size_t tabs,
                  Context::Clock::duration limit, Context::Clock::time_point firstStart,
                  size_t& failed, Failure& why);

  // Ends the browser (its whole group); its status and output.
  platform::ProcessOutcome stop(Context::Clock::duration grace = {});

  ~DevtoolsPrinter();

 private:
  struct impl;
  explicit DevtoolsPrinter(std::unique_ptr<impl> p);
  std::unique_ptr<impl> p_;
};

}  // namespace pv
