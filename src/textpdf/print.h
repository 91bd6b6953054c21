// Printing an HTML page to PDF with a headless Chromium-family browser.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace pv {

// How long one print may take, within the conversion time limit.
inline constexpr std::chrono::seconds kPrintLimit{180};

// The file URL of a local path: backslashes become slashes, a leading slash
// is added when missing, and every byte outside the URL path set is %XX.
std::string fileURL(std::string_view path);

// Runs `browser` headless to print `page` into `pdf`, with `profile` as its
// user-data folder and "tmp" beside it as its temporary folder. Fails with the text the
// user reads: too long, or the browser's status and the tail of its output.
// `limit` is kPrintLimit except in tests.
Status printToPDF(const Ctx& ctx, const std::string& browser, const std::string& page,
                  const std::string& pdf, const std::string& profile,
                  Context::Clock::duration limit = kPrintLimit);

// How long a browser started for the pipe may take to give its first answer
// before it counts as one that cannot be driven that way.
inline constexpr std::chrono::seconds kPipeAnswerLimit{30};

class DevtoolsPrinter;

// The printer of one request: one browser for all its pages, driven over its
// DevTools pipe, printing a few pages at once, and ended with its whole
// process group once they are done. When that browser cannot be driven over
// the pipe, every page is printed by printToPDF instead, and one line on the
// error output says so; a browser that did not answer within `answerLimit`
// is not tried over the pipe again by this process. Each page has `limit`,
// counted from its start; the errors are printToPDF's.
class PagePrinter {
 public:
  PagePrinter(std::string browser, std::string profile, Context::Clock::duration limit = kPrintLimit,
              Context::Clock::duration answerLimit = kPipeAnswerLimit);
  PagePrinter(const PagePrinter&) = delete;
  PagePrinter& operator=(const PagePrinter&) = delete;

  struct PageFile {
    std::string html, pdf;
  };
  // Prints every page into its PDF. On failure, `failed` is the index of the
  // page the error is about.
  Status printAll(const Ctx& ctx, const std::vector<PageFile>& pages, size_t& failed);

 private:
  Status perFile(const Ctx& ctx, const std::vector<PageFile>& pages, size_t& failed);

  std::string browser_, profile_;
  Context::Clock::duration limit_, answerLimit_;
};

}  // namespace pv
