// One browser process per page, started from an argument vector (no shell) in
// its own process group, so that the print limit kills it with every helper it
// started. Success is judged by the PDF on disk, not by the exit status:
// browsers may exit non-zero after printing.
#include "textpdf/print.h"

#include <algorithm>

#include "core/files.h"
#include "platform/browser.h"
#include "platform/platform.h"

namespace pv {

namespace {

constexpr size_t kOutputTail = 300;

bool urlPathByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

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
  std::string url = "file://";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : p) {
    if (urlPathByte(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

Status printToPDF(const Ctx& ctx, const std::string& browser, const std::string& page,
                  const std::string& pdf, const std::string& profile,
                  Context::Clock::duration limit) {
  Ctx printCtx = Context::withTimeout(ctx, limit);

  std::string tmp = joinPath(dirOf(profile), "tmp");
  (void)makeDirs(tmp);  // without it the browser falls back to the system temp folder
  auto launch = platform::browserLaunchFor(tmp);

  std::vector<std::string> argv = {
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
      "--no-pdf-header-footer",
      "--print-to-pdf-no-header",
      "--print-to-pdf=" + pdf,
  };
  argv.insert(argv.end(), launch.switches.begin(), launch.switches.end());
  argv.push_back(fileURL(page));

  platform::ProcessOptions opts;
  opts.env = launch.env;
  auto run = platform::runProcess(argv, printCtx, opts);

  if (printCtx->done()) return Error("the print engine took too long");
  auto size = fileSize(pdf);
  if (size && *size > 0) return ok;

  std::string why, output;
  if (!run) {
    why = run.error().text();
  } else {
    output = trimmedTail(run->output);
    if (run->exitCode == 0)
      why = "no PDF was produced";
    else if (run->exitCode > 0)
      why = fmt::format("exit status {}", run->exitCode);
    else
      why = "ended by a signal";
  }
  return Error(fmt::format("the print engine failed: {} {}", why, output));
}

}  // namespace pv
