// Text to PDF as a tool: each text file printed as a PDF.
#pragma once

#include <chrono>
#include <string>

#include "tool/tool.h"
#include "textpdf/print.h"

namespace pv {


// Which browser prints, how long a print may take and how long a browser may
// stay silent on its pipe. The product keeps the defaults (platform::findBrowser,
// kPrintLimit, kPipeAnswerLimit); the test server runs fake browsers and
// short limits.
struct TextPDFSettings {
  std::string (*findBrowser)() = nullptr;  // null: platform::findBrowser
  Context::Clock::duration printLimit = kPrintLimit;
  Context::Clock::duration pipeAnswerLimit = kPipeAnswerLimit;
};
Tool textToPDFTool(const TextPDFSettings& settings = {});

}  // namespace pv
