// The application window: the page in the program's own window.
#pragma once

#include <string>

namespace pv::platform {

// Shows the page at startURL in the application window and returns 0 when the
// user closes it. When no window can be made, hands the URL to the default
// browser, prints it on standard output, and never returns (browser fallback).
int runUI(const std::string& startURL);

}  // namespace pv::platform
