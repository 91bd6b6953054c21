// The application window: the page in the program's own window.
#pragma once

#include <string>

namespace pv::platform {

// Shows the page at startURL in the application window. Never returns:
// closing the window ends the process with status 0 at once (requests still
// being served are cut off), and a failure of the embedded browser after the
// window exists ends it with status 1 and one line on standard error. When no
// window can be made, goes to browserFallback.
[[noreturn]] void runUI(const std::string& startURL);

}  // namespace pv::platform
