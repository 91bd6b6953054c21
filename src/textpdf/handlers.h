// The "/api/text-to-pdf" handler.
#pragma once

#include <chrono>
#include <string>

#include "http/http.h"
#include "textpdf/print.h"

namespace pv {

void handleTextToPDF(Call& c);

// Which browser prints, how long a print may take and how long a browser may
// stay silent on its pipe. The product keeps the defaults (platform::findBrowser,
// kPrintLimit, kPipeAnswerLimit); the test server replaces them once, before
// it serves, to run fake browsers and short limits.
struct textPDFSettings {
  std::string (*findBrowser)() = nullptr;  // null: platform::findBrowser
  Context::Clock::duration printLimit = kPrintLimit;
  Context::Clock::duration pipeAnswerLimit = kPipeAnswerLimit;
};
void setTextPDFSettings(const textPDFSettings& s);

}  // namespace pv
