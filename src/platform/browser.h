// Finding an installed Chromium-family browser that can print headless, and
// what the platform must add when starting it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pv::platform {

// The full path of an installed Microsoft Edge or Google Chrome (on Linux also
// Chromium), Edge first; empty text when none is found. Never fails.
std::string findBrowser();

// Where findBrowser looks, in its order: full paths that may or may not exist.
std::vector<std::string> browserCandidates();

// True when `path` names an existing entry that is not a folder (links followed).
bool fileExists(const std::string& path);

// What the platform adds to a headless print run: extra switches, and
// environment that keeps the browser's temporary files inside `tmpDir`.
struct BrowserLaunch {
  std::vector<std::string> switches;
  std::map<std::string, std::string> env;
};
BrowserLaunch browserLaunchFor(const std::string& tmpDir);

}  // namespace pv::platform
