// The ways of serving without a window, the same on every OS: the URL goes to
// the default browser (openURL is the OS's part) and to standard output.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/platform.h"

namespace pv::platform {

void printURLAndServe(const std::string& startURL) {
  // On Windows this is seen only when standard output was redirected: a GUI
  // program has no console.
  std::fputs((startURL + "\n").c_str(), stdout);
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void browserFallback(const std::string& startURL) {
  (void)openURL(startURL);
  printURLAndServe(startURL);
}

}  // namespace pv::platform
