// Browser lookup on Windows: the App Paths registrations of Edge and Chrome,
// then their install folders under Program Files (x86), Program Files and the
// user's local application data.
#include "platform/browser.h"

#include <windows.h>

#include <string>

namespace pv::platform {

namespace {

// Converts in two calls: the first, given no buffer, returns the length in UTF-16 units, the
// second fills a string of exactly that size. The byte count is passed explicitly, so no
// terminator is counted. Empty input returns early because the API treats a zero length as an
// error.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

// Empty both for an unset variable and for one set to nothing.
std::wstring envVar(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  // The sizing call counts the terminator, this one does not: for "C:\Apps" n goes from 8 to 7,
  // and the resize drops the stray NUL.
  n = ::GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

// The default value of an App Paths key, unexpanded; empty when unreadable.
std::string appPath(HKEY root, const wchar_t* exe) {
  std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  key += exe;
  HKEY h;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return "";
  std::string out;
  DWORD type = 0, bytes = 0;
  if (::RegQueryValueExW(h, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0) {
    // The size is in bytes and may be odd, so one spare unit keeps the buffer large enough: 5
    // bytes give 2 + 1 units, which hold 6.
    std::wstring v(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = bytes;
    // The value may change between the two queries, so its type is checked again; one that has
    // outgrown the buffer fails here and leaves the result empty.
    if (::RegQueryValueExW(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(v.data()), &got) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      v.resize(got / sizeof(wchar_t));
      while (!v.empty() && v.back() == L'\0') v.pop_back();  // stored with or without its NUL
      out = narrow(v);
    }
  }
  ::RegCloseKey(h);
  return out;
}

}  // namespace

bool fileExists(const std::string& path) {
  DWORD a = ::GetFileAttributesW(widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Yields at most ten paths: up to four registrations, machine before user for each browser, then
// two for each base folder that is set.
std::vector<std::string> browserCandidates() {
  std::vector<std::string> out;
  for (const wchar_t* exe : {L"msedge.exe", L"chrome.exe"})
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      std::string v = appPath(root, exe);
      if (!v.empty()) out.push_back(std::move(v));
    }
  for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    std::wstring base = envVar(var);
    // Without a base the path would lose its root, and back() below needs a non-empty string.
    if (base.empty()) continue;
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    out.push_back(narrow(base + L"Microsoft\\Edge\\Application\\msedge.exe"));
    out.push_back(narrow(base + L"Google\\Chrome\\Application\\chrome.exe"));
  }
  return out;
}

std::string findBrowser() {
  for (const auto& c : browserCandidates())
    if (fileExists(c)) return c;
  return "";
}

BrowserLaunch browserLaunchFor(const std::string&) {
  return {};
}

}  // namespace pv::platform
