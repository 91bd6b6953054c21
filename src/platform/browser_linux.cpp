// Browser lookup on Linux: Edge, then Chrome, then Chromium, each first by its
// command names on PATH, then in the folders its packages install to.
#include "platform/browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/platform.h"

namespace pv::platform {

namespace {

struct BrowserKind {
  std::vector<const char*> commands;  // looked up on PATH
  std::vector<const char*> paths;     // fixed install locations
};

const BrowserKind kBrowsers[] = {
    {{"microsoft-edge-stable", "microsoft-edge"}, {"/opt/microsoft/msedge/msedge"}},
    {{"google-chrome-stable", "google-chrome"}, {"/opt/google/chrome/chrome"}},
    {{"chromium", "chromium-browser"},
     {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/lib/chromium/chromium",
      "/snap/bin/chromium"}},
};

// Only absolute PATH entries: an empty or relative one would make the current
// folder decide which program prints.
std::vector<std::string> pathFolders() {
  std::vector<std::string> out;
  const char* p = std::getenv("PATH");
  std::string_view rest = p ? p : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') out.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::vector<std::string> browserCandidates() {
  std::vector<std::string> out;
  auto folders = pathFolders();
  for (const auto& kind : kBrowsers) {
    for (const char* cmd : kind.commands)
      for (const auto& dir : folders) out.push_back(dir + (dir.back() == '/' ? "" : "/") + cmd);
    for (const char* path : kind.paths) out.emplace_back(path);
  }
  return out;
}

std::string findBrowser() {
  for (const auto& c : browserCandidates()) {
    struct stat st;
    // A regular file the shell could run, as a PATH lookup would accept it.
    if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(c.c_str(), X_OK) == 0)
      return c;
  }
  return "";
}

BrowserLaunch browserLaunchFor(const std::string& tmpDir) {
  BrowserLaunch l;
  // Chromium refuses to start as root unless its sandbox is switched off.
  if (runningAsRoot()) l.switches.push_back("--no-sandbox");
  // A killed run leaves its org.chromium.Chromium.* folders in TMPDIR, so
  // they should go with the work folder. But the browser aborts when the path
  // of its singleton socket, TMPDIR + "/org.chromium.Chromium.XXXXXX/
  // SingletonSocket", does not fit a socket address (107 bytes); then the
  // inherited, shorter temp folder (the work folder's parent) has to do.
  constexpr size_t kSocketPathMax = 107, kSocketSuffix = 48;
  if (tmpDir.size() + kSocketSuffix <= kSocketPathMax) l.env["TMPDIR"] = tmpDir;
  return l;
}

}  // namespace pv::platform
