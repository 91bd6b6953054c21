// Windows shell services: Explorer opens folders, the Shell selects a file in
// its folder, and the system's folder dialog is the folder picker (PowerShell's
// FolderBrowserDialog only where that dialog cannot be made).
// Explorer is only ever handed a folder: given a program it would run it.
#include "platform/shell.h"

#include "platform/win32.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <optional>

#include "core/text.h"
#include "platform/platform.h"

namespace pv::platform {

namespace {

using win::narrow;
using win::widen;

// The full path: a path that starts like a switch ("/e,...") never reaches
// Explorer as one.
std::string fullPath(const std::string& path) {
  std::wstring w = widen(path);
  DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  n = ::GetFullPathNameW(w.c_str(), n, out.data(), nullptr);
  out.resize(n);
  return narrow(out);
}

bool isFolder(const std::string& path) {
  DWORD a = ::GetFileAttributesW(widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

Status openFolder(const std::string& path) {
  if (!isFolder(path)) return errorf("couldn't open {}: it isn't a folder", quote(path));
  // Explorer shows its window as it likes: not started hidden.
  return startDetached({"explorer", fullPath(path)}, false);
}

// Explorer's "/select," switch splits the path at commas; the Shell's own call
// takes the path whole.
bool selectInFolder(const std::string& path) {
  HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  PIDLIST_ABSOLUTE item = nullptr;
  HRESULT hr = ::SHParseDisplayName(widen(path).c_str(), nullptr, &item, 0, nullptr);
  if (SUCCEEDED(hr)) {
    hr = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ::CoTaskMemFree(item);
  }
  if (SUCCEEDED(init)) ::CoUninitialize();
  return SUCCEEDED(hr);
}

std::string parentOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? "." : path.substr(0, cut == 2 && path[1] == ':' ? 3 : cut);
}

// The folder picker: an owner form that is never shown keeps the dialog on top.
// The script answers a line of its own either way, so that a PowerShell that
// never ran it (a stub, a blocked script, a missing Forms assembly) cannot
// pass for a user who cancelled.
constexpr const char* kPickerScript =
    "Add-Type -AssemblyName System.Windows.Forms; "
    "$d = New-Object System.Windows.Forms.FolderBrowserDialog; "
    "$d.Description = 'Choose where Pagevane saves files'; "
    "$d.ShowNewFolderButton = $true; "
    "$f = New-Object System.Windows.Forms.Form; "
    "$f.TopMost = $true; "
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; "
    "if ($d.ShowDialog($f) -eq [System.Windows.Forms.DialogResult]::OK) { "
    "[Console]::Out.WriteLine('chosen:' + $d.SelectedPath) } else { [Console]::Out.WriteLine('cancelled') }";

// The system's own folder dialog, owned by a hidden top-most window so that
// it opens above the program's. The chosen folder, empty text when the user
// cancelled, nothing when the dialog could not be made or shown.
std::optional<std::string> folderDialog() {
  HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) return std::nullopt;
  std::optional<std::string> out;
  IFileOpenDialog* dialog = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) {
    DWORD options = 0;
    HWND owner = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0,
                                   nullptr, nullptr, nullptr, nullptr);
    if (SUCCEEDED(dialog->GetOptions(&options)) &&
        SUCCEEDED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST))) {
      dialog->SetTitle(L"Choose where Pagevane saves files");
      HRESULT shown = dialog->Show(owner);
      IShellItem* item = nullptr;
      if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        out = std::string();
      } else if (SUCCEEDED(shown) && SUCCEEDED(dialog->GetResult(&item))) {
        PWSTR path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) out = narrow(path);
        ::CoTaskMemFree(path);
        item->Release();
      }
    }
    if (owner) ::DestroyWindow(owner);
    dialog->Release();
  }
  if (SUCCEEDED(init)) ::CoUninitialize();
  return out;
}

}  // namespace

Status openPath(const std::string& path, bool select) {
  if (!select) return openFolder(path);
  std::string full = fullPath(path);
  if (selectInFolder(full)) return ok;
  // A path the Shell cannot resolve (it doesn't exist): its folder instead.
  return openFolder(parentOf(full));
}

Result<std::string> chooseFolder(const Ctx& ctx) {
  if (auto chosen = folderDialog()) return *chosen;
  // Some systems lack the dialog's COM class (a stripped-down image, a
  // compatibility layer): PowerShell's picker, where it may run.
  ProcessOptions opts;
  opts.mergeStderr = false;
  auto r = runProcess({"powershell", "-NoProfile", "-STA", "-Command", kPickerScript}, ctx, opts);
  if (!r) return r.error();
  if (r->timedOut) {
    if (auto st = ctx->err(); !st) return st.error();
    return Error("the folder picker was closed");
  }
  if (r->exitCode != 0) return errorf("powershell failed: exit status {}", r->exitCode);
  std::string out = r->output;
  if (out.rfind("\xEF\xBB\xBF", 0) == 0) out.erase(0, 3);  // a UTF-8 byte-order mark
  // Only the line end goes: a folder name may end in a space.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out == "cancelled") return std::string();
  if (out.rfind("chosen:", 0) != 0) return Error("the folder picker didn't open: PowerShell couldn't run it");
  return out.substr(7);
}

}  // namespace pv::platform
