// Builds without a window toolkit: the page opens in the user's default
// browser, and the start URL is printed for users without a desktop.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/platform.h"
#include "platform/window.h"

namespace pv::platform {

int runUI(const std::string& startURL) {
  if (hasDisplay()) (void)openURL(startURL);
  std::fputs((startURL + "\n").c_str(), stdout);
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace pv::platform
