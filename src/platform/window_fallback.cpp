// Builds without a window toolkit: the page opens in the user's default
// browser, and the start URL is printed for users without a desktop.
#include "platform/window.h"

#include "platform/platform.h"

namespace pv::platform {

void runUI(const std::string& startURL, const UIHooks& hooks) { browserFallback(startURL, hooks); }

bool runNotice(const std::string&, bool, const std::function<bool()>&) { return false; }

void bringToFront(const std::string& startURL) { (void)openURL(startURL); }

}  // namespace pv::platform
