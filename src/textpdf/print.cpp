// Headless printing. A request's pages go to one browser driven over its
// DevTools pipe; a browser that cannot be driven so prints each page in a run
// of its own, through its --print-to-pdf switch. Either way the browser runs
// from an argument vector (no shell) in its own process group, so that the
// print limit kills it with every helper it started. Success is judged by the
// PDF on disk, not by the exit status: browsers may exit non-zero after printing.
#include "textpdf/print.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "core/text.h"
#include "platform/browser.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "textpdf/devtools.h"

namespace pv {

namespace {

constexpr size_t kOutputTail = 300;

std::string trimmedTail(const std::string& s) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) b++;
  while (e > b && isSpace(s[e - 1])) e--;
  if (e - b > kOutputTail) b = e - kOutputTail;
  return s.substr(b, e - b);
}

}  // namespace

std::string fileURL(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  return "file://" + percentEncode(p, "-_.~$&+,/:;=@");
}

namespace {

// The switches of every headless run, before the ones of its mode.
std::vector<std::string> baseArgs(const std::string& browser, const std::string& profile) {
  return {
      browser,
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-sync",
      "--disable-background-networking",
      "--disable-component-update",
      "--user-data-dir=" + profile,
  };
}

platform::BrowserLaunch launchFor(const std::string& profile) {
  std::string tmp = joinPath(dirOf(profile), "tmp");
  (void)makeDirs(tmp);  // without it the browser falls back to the system temp folder
  return platform::browserLaunchFor(tmp);
}

// "the print engine failed: %v %s": why, and the tail of what it printed.
Error engineFailed(const std::string& why, const std::string& output) {
  return Error(fmt::format("the print engine failed: {} {}", why, trimmedTail(output)));
}

std::string exitText(const platform::ProcessOutcome& run) {
  if (run.exitCode == 0) return "no PDF was produced";
  if (run.exitCode > 0) return fmt::format("exit status {}", run.exitCode);
  return "ended by a signal";
}

constexpr const char* kTooLong = "the print engine took too long";

// Pages printed at once in one browser. Each is mostly one renderer's work,
// so a few keep a few cores busy; more would only add memory.
const size_t kTabsAtOnce = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 3);

// Browsers that started but never answered on their pipe. Each request would
// wait the whole answer limit for them again, so for as long as this process
// runs they print per file at once. One that refuses the pipe outright costs
// nothing to try and is tried again, as it may have been updated.
std::mutex g_silentMu;
std::set<std::string> g_silent;

bool knownSilent(const std::string& browser) {
  std::lock_guard<std::mutex> lock(g_silentMu);
  return g_silent.count(browser) > 0;
}

void rememberSilent(const std::string& browser) {
  std::lock_guard<std::mutex> lock(g_silentMu);
  g_silent.insert(browser);
}

}  // namespace

Status printToPDF(const Ctx& ctx, const std::string& browser, const std::string& page,
                  const std::string& pdf, const std::string& profile,
                  Context::Clock::duration limit) {
  Ctx printCtx = Context::withTimeout(ctx, limit);
  auto launch = launchFor(profile);
  std::vector<std::string> argv = baseArgs(browser, profile);
  argv.insert(argv.end(), {"--no-pdf-header-footer", "--print-to-pdf-no-header", "--print-to-pdf=" + pdf});
  argv.insert(argv.end(), launch.switches.begin(), launch.switches.end());
  argv.push_back(fileURL(page));

  platform::ProcessOptions opts;
  opts.env = launch.env;
  auto run = platform::runProcess(argv, printCtx, opts);

  if (printCtx->done()) return Error(kTooLong);
  auto size = fileSize(pdf);
  if (size && *size > 0) return ok;
  if (!run) return engineFailed(run.error().text(), "");
  return engineFailed(exitText(*run), run->output);
}

PagePrinter::PagePrinter(std::string browser, std::string profile, Context::Clock::duration limit,
                         Context::Clock::duration answerLimit)
    : browser_(std::move(browser)), profile_(std::move(profile)), limit_(limit), answerLimit_(answerLimit) {}

Status PagePrinter::perFile(const Ctx& ctx, const std::vector<PageFile>& pages, size_t& failed) {
  for (size_t i = 0; i < pages.size(); i++) {
    failed = i;
    if (auto st = printToPDF(ctx, browser_, pages[i].html, pages[i].pdf, profile_, limit_); !st) return st;
  }
  return ok;
}

Status PagePrinter::printAll(const Ctx& ctx, const std::vector<PageFile>& pages, size_t& failed) {
  failed = 0;
  if (pages.empty()) return ok;
  if (knownSilent(browser_)) return perFile(ctx, pages, failed);

  // The browser's start counts within the first page's limit.
  auto firstStart = Context::Clock::now();
  Ctx startCtx = Context::withTimeout(ctx, limit_);
  auto launch = launchFor(profile_);
  std::vector<std::string> argv = baseArgs(browser_, profile_);
  argv.insert(argv.end(), launch.switches.begin(), launch.switches.end());
  // Not --single-process, although it spares the start of a helper process
  // (the PDF compositor) per print: under sustained load such a browser now
  // and then died of a signal in the middle of a request.
  argv.insert(argv.end(), {"--remote-debugging-pipe", "about:blank"});
  platform::ProcessOptions opts;
  opts.env = launch.env;
  DevtoolsPrinter::Failure why;
  auto started = DevtoolsPrinter::start(argv, opts, startCtx, firstStart + answerLimit_, why);
  if (startCtx->done()) return Error(kTooLong);
  if (!started) {
    // An old browser, or one that refuses the switch: the slow way still works.
    bool silent = why == DevtoolsPrinter::Failure::timedOut;
    if (silent) rememberSilent(browser_);
    std::fprintf(stderr,
                 "pagevane: %s can't be driven over its DevTools pipe (%s); "
                 "printing with one browser start per file%s\n",
                 browser_.c_str(), started.error().text().c_str(), silent ? " from now on" : "");
    std::fflush(stderr);
    return perFile(ctx, pages, failed);
  }
  auto pipe = std::move(*started);

  std::vector<DevtoolsPrinter::job> jobs;
  for (const auto& p : pages) jobs.push_back({fileURL(p.html), p.pdf, p.html});
  auto st = pipe->printAll(ctx, jobs, kTabsAtOnce, limit_, firstStart, failed, why);
  if (st) {
    for (failed = 0; failed < pages.size(); failed++) {
      auto size = fileSize(pages[failed].pdf);
      if (!size || *size == 0) break;
    }
    if (failed == pages.size()) return ok;
  }
  if (why == DevtoolsPrinter::Failure::timedOut || (ctx && ctx->done())) return Error(kTooLong);
  if (why == DevtoolsPrinter::Failure::stopped) {
    // Its status, once it has ended; a browser that lingers is killed.
    auto run = pipe->stop(std::chrono::seconds(2));
    return engineFailed(exitText(run), run.output);
  }
  auto run = pipe->stop();
  return engineFailed(st ? "no PDF was produced" : st.error().text(), run.output);
}

}  // namespace pv
