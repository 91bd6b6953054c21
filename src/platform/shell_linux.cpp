// Linux shell services: folders open through xdg-open, a file is shown by the
// file manager over D-Bus (org.freedesktop.FileManager1), and the folder
// picker is zenity or kdialog. Every program gets an argument vector, never a
// shell, and xdg-open is only ever handed folders.
#include "platform/shell.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/text.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pv::platform {

namespace {

// ShowItems can start the file manager first; that takes a moment on a cold desktop.
constexpr auto kShowItemsLimit = std::chrono::seconds(20);

// Absolute, so that no path can pass for an option of the programs it goes to.
std::string absolute(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return p.lexically_normal().string();
}

// A file: URI with every byte outside the unreserved set escaped, so that the
// text is also a safe GVariant string literal.
std::string fileURI(std::string_view path) { return "file://" + percentEncode(path, "-._~/"); }

// xdg-open runs programs and opens documents: it is only ever handed a folder.
Status openFolder(const std::string& dir) {
  if (!isDir(dir)) return errorf("couldn't open {}: it isn't a folder", quote(dir));
  return startDetached({"xdg-open", absolute(dir)}, false);
}

bool showItem(const std::string& path) {
  auto ctx = Context::withTimeout(Context::background(), kShowItemsLimit);
  auto r = runProcess({"gdbus", "call", "--session", "--timeout", "15", "--dest",
                       "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
                       "--method", "org.freedesktop.FileManager1.ShowItems",
                       "['" + fileURI(path) + "']", ""},
                      ctx);
  return r && r->exitCode == 0;
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0, len = 0; i < s.size(); i += len)
    if (decodeUtf8(s, i, len) < 0) return false;
  return true;
}

}  // namespace

Status openPath(const std::string& path, bool select) {
  if (!select) return openFolder(path);
  std::string abs = absolute(path);
  if (showItem(abs)) return ok;
  // No file manager answers on D-Bus: its folder is the next best thing.
  return openFolder(dirOf(abs));
}

Result<std::string> chooseFolder(const Ctx& ctx) {
  std::vector<std::vector<std::string>> pickers = {
      {"zenity", "--file-selection", "--directory", std::string("--title=") + kPickerTitle},
      {"kdialog", "--getexistingdirectory", homeDir().empty() ? "/" : homeDir(), "--title",
       kPickerTitle},
  };
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktop && std::string_view(desktop).find("KDE") != std::string_view::npos)
    std::swap(pickers[0], pickers[1]);

  ProcessOptions opts;
  opts.mergeStderr = false;  // toolkit warnings go to standard error, the answer to standard output
  for (const auto& argv : pickers) {
    auto r = runProcess(argv, ctx, opts);
    if (!r) continue;  // not installed: try the next one
    if (r->timedOut) {
      if (auto st = ctx->err(); !st) return st.error();
      return Error("the folder picker was closed");
    }
    // Both pickers answer a cancel with status 1 and no output.
    if (r->exitCode == 1) return std::string();
    if (r->exitCode != 0) return errorf("{} failed: exit status {}", argv[0], r->exitCode);
    std::string dir = r->output;
    if (!dir.empty() && dir.back() == '\n') dir.pop_back();
    if (!dir.empty() && dir.back() == '\r') dir.pop_back();
    if (!validUtf8(dir)) return errorf("the chosen folder's name isn't valid UTF-8: {}", quote(dir));
    return dir;
  }
  return Error("couldn't start a folder picker: install zenity or kdialog");
}

}  // namespace pv::platform
