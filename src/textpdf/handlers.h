// The "/api/text-to-pdf" handler.
#pragma once

#include <chrono>
#include <string>

#include "http/http.h"
#include "textpdf/print.h"

namespace pv {

void handleTextToPDF(Call& c);

// Which browser prints and how long a print may take. The product keeps the
// defaults (platform::findBrowser and kPrintLimit); the test server replaces
// them once, before it serves, to run fake browsers and short limits.
struct textPDFSettings {
  std::string (*findBrowser)() = nullptr;  // null: platform::findBrowser
  Context::Clock::duration printLimit = kPrintLimit;
};
void setTextPDFSettings(const textPDFSettings& s);

}  // namespace pv
