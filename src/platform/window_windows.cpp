// The application window on Windows: a top-level window with an embedded
// WebView2 browser. Nothing of WebView2 is linked: a program that needed
// WebView2Loader.dll at load time would not start at all where it is missing.
// The environment comes, in this order, from WebView2Loader.dll beside the
// executable, or from the installed Evergreen runtime found through the
// registry; without either the page opens in the default browser.
#include "platform/window.h"

#include "platform/win32.h"

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <type_traits>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/webview2.h"

namespace pv::platform {

namespace {

using namespace wv2;

// A COM object with one Invoke method around a function: the shape of every
// WebView2 completion and event handler.
template <typename I, typename... Args>
class Handler {
 public:
  static I* make(const IID& iid, std::function<HRESULT(Args...)> fn) {
    auto* h = new Handler(iid, std::move(fn));
    return &h->obj_.face;
  }

 private:
  using Vtbl = std::remove_cv_t<std::remove_pointer_t<decltype(I::lpVtbl)>>;
  // The interface pointer handed out, and the way back to its owner.
  struct Object {
    I face;
    Handler* owner;
  };
  static_assert(std::is_standard_layout_v<Object>);

  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {
    obj_.face.lpVtbl = &kVtbl;
    obj_.owner = this;
  }
  static Handler* of(I* self) { return reinterpret_cast<Object*>(self)->owner; }

  static HRESULT STDMETHODCALLTYPE queryInterface(I* self, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, of(self)->iid_)) {
      *out = self;
      addRef(self);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE addRef(I* self) { return ::InterlockedIncrement(&of(self)->refs_); }
  static ULONG STDMETHODCALLTYPE release(I* self) {
    Handler* h = of(self);
    ULONG n = ::InterlockedDecrement(&h->refs_);
    if (n == 0) delete h;
    return n;
  }
  static HRESULT STDMETHODCALLTYPE invoke(I* self, Args... args) { return of(self)->fn_(args...); }

  static constexpr Vtbl kVtbl = {queryInterface, addRef, release, invoke};

  Object obj_{};
  const IID& iid_;
  std::function<HRESULT(Args...)> fn_;
  LONG refs_ = 1;
};

template <typename T>
void release(T* p) {
  if (p) p->lpVtbl->Release(p);
}

constexpr const wchar_t* kClass = L"PagevaneWindow";
constexpr const wchar_t* kTitle = L"Pagevane \u2014 PDF Converter";
constexpr int kWidth = 1180, kHeight = 780;
constexpr int kMinWidth = 940, kMinHeight = 640;
// The WebView2 release whose interfaces webview2.h declares: the runtime is
// asked for at least this version when it is started without the loader.
constexpr const wchar_t* kTargetBrowserVersion = L"86.0.616.0";

ICoreWebView2Controller* g_controller = nullptr;
std::wstring g_startURL;

// After the window exists there is no way back to the browser fallback.
[[noreturn]] void webViewFailed(const char* what, HRESULT hr) {
  std::fprintf(stderr, "pagevane: WebView2 failed: %s (0x%08lx)\n", what, static_cast<unsigned long>(hr));
  std::fflush(stderr);
  std::_Exit(1);
}

void fitToWindow(HWND hwnd) {
  if (!g_controller) return;
  RECT r;
  ::GetClientRect(hwnd, &r);
  g_controller->lpVtbl->put_Bounds(g_controller, r);
}

void focusPage() {
  if (g_controller) g_controller->lpVtbl->MoveFocus(g_controller, COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// A later start's files arrived: the window comes to the front.
constexpr UINT kRaise = WM_APP + 1;
// The shown window, for other threads; null before it shows and after it closes.
std::atomic<HWND> g_window{nullptr};

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize = POINT{kMinWidth, kMinHeight};
      return 0;
    }
    case WM_SIZE:
      fitToWindow(hwnd);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) focusPage();
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case kRaise:
      if (::IsIconic(hwnd)) ::ShowWindow(hwnd, SW_RESTORE);
      ::SetForegroundWindow(hwnd);
      return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Halves rounded down, negative on a screen smaller than the window.
int centred(int screen, int size) {
  int d = screen - size;
  return d >= 0 ? d / 2 : -((-d + 1) / 2);
}

HWND createWindow(HINSTANCE inst) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = inst;
  wc.lpszClassName = kClass;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  // Icon group 1 of the resources, at the sizes the shell asks for.
  wc.hIcon = static_cast<HICON>(::LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                             ::GetSystemMetrics(SM_CXICON),
                                             ::GetSystemMetrics(SM_CYICON), 0));
  wc.hIconSm = static_cast<HICON>(::LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), 0));
  ::RegisterClassExW(&wc);
  // Physical pixels: the manifest declares per-monitor DPI awareness.
  int x = centred(::GetSystemMetrics(SM_CXSCREEN), kWidth);
  int y = centred(::GetSystemMetrics(SM_CYSCREEN), kHeight);
  return ::CreateWindowExW(0, kClass, kTitle, WS_OVERLAPPEDWINDOW, x, y, kWidth, kHeight, nullptr,
                           nullptr, inst, nullptr);
}

// A page process gone means a blank window: end as the Linux window does.
// Helper processes (GPU, utilities) are restarted by the runtime itself.
HRESULT onProcessFailed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (args) args->lpVtbl->get_ProcessFailedKind(args, &kind);
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
    webViewFailed("its browser process exited", E_FAIL);
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
    webViewFailed("the page's process exited", E_FAIL);
  return S_OK;
}

HRESULT onController(HWND hwnd, HRESULT hr, ICoreWebView2Controller* controller) {
  if (FAILED(hr) || !controller) webViewFailed("the browser control did not start", hr);
  controller->lpVtbl->AddRef(controller);
  g_controller = controller;
  ICoreWebView2* view = nullptr;
  hr = controller->lpVtbl->get_CoreWebView2(controller, &view);
  if (FAILED(hr) || !view) webViewFailed("the browser control has no view", hr);
  ICoreWebView2Settings* settings = nullptr;
  if (SUCCEEDED(view->lpVtbl->get_Settings(view, &settings)) && settings) {
    settings->lpVtbl->put_AreDefaultContextMenusEnabled(settings, FALSE);
    settings->lpVtbl->put_AreDevToolsEnabled(settings, FALSE);
    release(settings);
  }
  auto* failed = Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                         ICoreWebView2ProcessFailedEventArgs*>::make(kIID_ICoreWebView2ProcessFailedEventHandler,
                                                                     onProcessFailed);
  EventRegistrationToken token{};
  view->lpVtbl->add_ProcessFailed(view, failed, &token);
  release(failed);
  fitToWindow(hwnd);
  if (::GetForegroundWindow() == hwnd) focusPage();
  hr = view->lpVtbl->Navigate(view, g_startURL.c_str());
  release(view);
  if (FAILED(hr)) webViewFailed("the page did not open", hr);
  return S_OK;
}

// The options the installed runtime is handed when no loader sits between:
// it insists on being told which release the caller was built for.
struct Options {
  ICoreWebView2EnvironmentOptions face;

  static HRESULT STDMETHODCALLTYPE queryInterface(ICoreWebView2EnvironmentOptions* self, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIID_ICoreWebView2EnvironmentOptions)) {
      *out = self;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // One static instance that lives as long as the process.
  static ULONG STDMETHODCALLTYPE addRef(ICoreWebView2EnvironmentOptions*) { return 2; }
  static ULONG STDMETHODCALLTYPE release(ICoreWebView2EnvironmentOptions*) { return 1; }
  static HRESULT copy(const wchar_t* s, LPWSTR* out) {
    if (!out) return E_POINTER;
    size_t n = (wcslen(s) + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc(n));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, s, n);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE empty(ICoreWebView2EnvironmentOptions*, LPWSTR* out) { return copy(L"", out); }
  static HRESULT STDMETHODCALLTYPE target(ICoreWebView2EnvironmentOptions*, LPWSTR* out) {
    return copy(kTargetBrowserVersion, out);
  }
  static HRESULT STDMETHODCALLTYPE ignore(ICoreWebView2EnvironmentOptions*, LPCWSTR) { return S_OK; }
  static HRESULT STDMETHODCALLTYPE noSSO(ICoreWebView2EnvironmentOptions*, BOOL* out) {
    if (!out) return E_POINTER;
    *out = FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE ignoreBool(ICoreWebView2EnvironmentOptions*, BOOL) { return S_OK; }
  static constexpr ICoreWebView2EnvironmentOptionsVtbl kVtbl = {
      queryInterface, addRef, release, empty, ignore, empty, ignore, target, ignore, noSSO, ignoreBool};
};
Options g_options{{&Options::kVtbl}};


// By full path only: a bare name would let any folder on the search path
// supply the DLL.
HMODULE loadFrom(const std::wstring& path) {
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The Evergreen runtime's version folder, as its updater records it: the
// machine-wide install first (in the 32-bit view of the registry), then the
// user's own.
std::wstring installedRuntime() {
  const wchar_t* key =
      L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const struct {
    HKEY root;
    DWORD flags;
  } places[] = {{HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY}, {HKEY_CURRENT_USER, 0}};
  for (const auto& p : places) {
    wchar_t buf[MAX_PATH * 2];
    DWORD size = sizeof buf;
    if (::RegGetValueW(p.root, key, L"EBWebView", RRF_RT_REG_SZ | p.flags, nullptr, buf, &size) == ERROR_SUCCESS &&
        buf[0])
      return buf;
  }
  return {};
}

// Starts creating the environment; the handler is called when it is ready.
// Fails at once when neither the loader nor an installed runtime is there.
HRESULT createEnvironment(const std::wstring& dataDir,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  std::wstring folder = win::exeFolder();
  if (HMODULE loader = folder.empty() ? nullptr : loadFrom(folder + L"\\WebView2Loader.dll")) {
    auto create = reinterpret_cast<CreateEnvironmentWithOptionsFn>(
        reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create) return create(nullptr, dataDir.c_str(), nullptr, handler);
  }
  std::wstring runtime = installedRuntime();
  if (runtime.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  HMODULE dll = loadFrom(runtime + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
  if (!dll) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto create = reinterpret_cast<CreateEnvironmentInternalFn>(
      reinterpret_cast<void*>(::GetProcAddress(dll, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(true, 0, dataDir.c_str(), reinterpret_cast<IUnknown*>(&g_options.face), handler);
}

}  // namespace

void runUI(const std::string& startURL, const UIHooks& hooks) {
  g_startURL = win::widen(startURL);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  std::string dataDir = webDataDir();
  (void)makeDirs(dataDir);  // WebView2 is asked to use it all the same

  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  HWND hwnd = createWindow(inst);
  if (!hwnd) browserFallback(startURL, hooks);

  auto* onEnvironment = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>::
      make(kIID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
           [hwnd](HRESULT result, ICoreWebView2Environment* env) -> HRESULT {
             if (FAILED(result) || !env) webViewFailed("its environment did not start", result);
             auto* onReady = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                     ICoreWebView2Controller*>::
                 make(kIID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                      [hwnd](HRESULT r, ICoreWebView2Controller* c) { return onController(hwnd, r, c); });
             HRESULT hr = env->lpVtbl->CreateCoreWebView2Controller(env, hwnd, onReady);
             release(onReady);
             if (FAILED(hr)) webViewFailed("the browser control did not start", hr);
             return S_OK;
           });
  HRESULT hr = createEnvironment(win::widen(dataDir), onEnvironment);
  release(onEnvironment);
  if (FAILED(hr)) {
    // No loader, no runtime, or the runtime refused at once: the window, not
    // yet shown, goes before the fallback.
    ::DestroyWindow(hwnd);
    browserFallback(startURL, hooks);
  }

  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  g_window.store(hwnd);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  // The window is gone; requests still being served end (and roll back)
  // before the process does. Server threads may outlive the wait: no
  // destructors of globals.
  g_window.store(nullptr);
  if (hooks.beforeExit) hooks.beforeExit();
  std::fflush(nullptr);
  std::_Exit(0);
}

namespace {

constexpr int kNoticeOpen = 101, kNoticeQuit = 102;
constexpr UINT_PTR kNoticeTimer = 1;

struct Notice {
  std::string url;
  std::function<bool()> idle;
};
Notice g_notice;

LRESULT CALLBACK noticeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) == kNoticeOpen) (void)openURL(g_notice.url);
      if (LOWORD(wp) == kNoticeQuit) ::DestroyWindow(hwnd);
      return 0;
    case WM_TIMER:
      if (g_notice.idle && g_notice.idle()) ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

bool runNotice(const std::string& startURL, bool browserOpened, const std::function<bool()>& idle) {
  g_notice = {startURL, idle};
  // The page's window, destroyed unshown on the way here, asked the loop to end.
  MSG stale;
  while (::PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = noticeProc;
  wc.hInstance = inst;
  wc.lpszClassName = L"PagevaneNotice";
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hIcon = static_cast<HICON>(::LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                             ::GetSystemMetrics(SM_CYICON), 0));
  ::RegisterClassExW(&wc);
  constexpr int kW = 440, kH = 170;
  HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"Pagevane", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                centred(::GetSystemMetrics(SM_CXSCREEN), kW),
                                centred(::GetSystemMetrics(SM_CYSCREEN), kH), kW, kH, nullptr, nullptr, inst, nullptr);
  if (!hwnd) return false;
  std::wstring text = browserOpened ? L"Pagevane is open in your browser."
                                    : L"Pagevane could not open your browser. Open this address in it:";
  ::CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE, 16, 12, kW - 48, 36, hwnd, nullptr, inst, nullptr);
  if (!browserOpened)
    ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", win::widen(startURL).c_str(),
                      WS_CHILD | WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL, 16, 48, kW - 48, 22, hwnd, nullptr, inst,
                      nullptr);
  ::CreateWindowExW(0, L"BUTTON", L"Open again", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, kW - 250, 82,
                    110, 28, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kNoticeOpen)), inst, nullptr);
  ::CreateWindowExW(0, L"BUTTON", L"Quit", WS_CHILD | WS_VISIBLE | WS_TABSTOP, kW - 130, 82, 90, 28, hwnd,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kNoticeQuit)), inst, nullptr);
  ::SetTimer(hwnd, kNoticeTimer, 2000, nullptr);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(hwnd, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return true;
}

void bringToFront(const std::string& startURL) {
  HWND hwnd = g_window.load();
  if (!hwnd) {
    (void)openURL(startURL);
    return;
  }
  ::PostMessageW(hwnd, kRaise, 0, 0);
}

}  // namespace pv::platform
