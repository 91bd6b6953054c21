// What is the same on every OS: the ways of serving without a window (the
// URL goes to the default browser, openURL being the OS's part, and to
// standard output) and random hex over the OS's random bytes.
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/window.h"

namespace pv::platform {

Result<std::string> randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (auto st = secureRandom(raw.data(), raw.size()); !st) return st.error();
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

void printURLAndServe(const std::string& startURL) {
  // On Windows this is seen only when standard output was redirected: a GUI
  // program has no console.
  std::fputs((startURL + "\n").c_str(), stdout);
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void browserFallback(const std::string& startURL, const UIHooks& hooks) {
  bool opened = openURL(startURL).ok();
  std::fputs((startURL + "\n").c_str(), stdout);
  std::fflush(stdout);
  // Without a desktop to show the notice on, the program ends only when idle.
  if (!runNotice(startURL, opened, hooks.idle)) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      if (hooks.idle && hooks.idle()) break;
    }
  }
  if (hooks.beforeExit) hooks.beforeExit();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace pv::platform
