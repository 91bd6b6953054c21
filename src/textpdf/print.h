// Printing an HTML page to PDF with a headless Chromium-family browser.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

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

}  // namespace pv
