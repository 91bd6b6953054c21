// The application window: the page in the program's own window.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"

namespace pv::platform {

// Shows the page at startURL in the application window. Never returns:
// closing the window runs `beforeExit` (the window already gone), then ends
// the process with status 0 without running destructors of globals (server
// threads may still be running); a failure of the embedded browser after the
// window exists ends it with status 1 and one line on standard error. When no
// window can be made, goes to browserFallback.
// In browser fallback, ends the program when hooks.idle says so.
[[noreturn]] void runUI(const std::string& startURL, const UIHooks& hooks);

// Browser fallback's small window: it says that the program runs in the
// browser (and the address to open when the browser could not be started);
// "Open again" opens the page once more. Returns when "Quit" is chosen, the
// window is closed, or `idle` turns true; false at once when no such window
// can be shown.
bool runNotice(const std::string& startURL, bool browserOpened, const std::function<bool()>& idle);

// Brings the window to the front (from any thread), or in browser fallback
// opens the page in a new tab.
void bringToFront(const std::string& startURL);

}  // namespace pv::platform
