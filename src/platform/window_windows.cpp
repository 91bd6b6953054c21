// The application window on Windows: a top-level window with an embedded
// WebView2 browser. Built over the WebView2 SDK where its header is found; a
// build without it, or a machine without the WebView2 runtime, opens the page
// in the default browser instead.
#include "platform/win32.h"

#include "core/files.h"
#include "platform/platform.h"
#include "platform/window.h"

#if __has_include(<WebView2.h>)
#include <WebView2.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace pv::platform {

namespace {

using Microsoft::WRL::ComPtr;

// A completion handler around a function: WRL's Callback is not in every
// toolchain's headers (MinGW has none).
template <typename I, typename... Args>
class Handler final : public I {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ::InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = ::InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  const IID& iid_;
  std::function<HRESULT(Args...)> fn_;
  LONG refs_ = 1;
};

template <typename I, typename... Args, typename F>
ComPtr<I> handler(const IID& iid, F fn) {
  ComPtr<I> p;
  p.Attach(new Handler<I, Args...>(iid, std::function<HRESULT(Args...)>(std::move(fn))));
  return p;
}

constexpr const wchar_t* kClass = L"PagevaneWindow";
constexpr const wchar_t* kTitle = L"Pagevane \u2014 PDF Converter";
constexpr int kWidth = 1180, kHeight = 780;
constexpr int kMinWidth = 940, kMinHeight = 640;

ComPtr<ICoreWebView2Controller> g_controller;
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
  g_controller->put_Bounds(r);
}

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
      if (LOWORD(wp) != WA_INACTIVE && g_controller)
        g_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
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

HRESULT onController(HWND hwnd, HRESULT hr, ICoreWebView2Controller* controller) {
  if (FAILED(hr) || !controller) webViewFailed("the browser control did not start", hr);
  g_controller = controller;
  ComPtr<ICoreWebView2> view;
  g_controller->get_CoreWebView2(&view);
  ComPtr<ICoreWebView2Settings> settings;
  if (view && SUCCEEDED(view->get_Settings(&settings))) {
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
  }
  fitToWindow(hwnd);
  if (::GetForegroundWindow() == hwnd) g_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  if (view) view->Navigate(g_startURL.c_str());
  return S_OK;
}

}  // namespace

void runUI(const std::string& startURL) {
  g_startURL = win::widen(startURL);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  std::string dataDir = webDataDir();
  (void)makeDirs(dataDir);  // WebView2 is asked to use it all the same

  // No runtime installed: nothing to show a window with.
  LPWSTR version = nullptr;
  if (FAILED(::GetAvailableCoreWebView2BrowserVersionString(nullptr, &version)) || !version)
    browserFallback(startURL);
  ::CoTaskMemFree(version);

  HINSTANCE inst = ::GetModuleHandleW(nullptr);
  HWND hwnd = createWindow(inst);
  if (!hwnd) browserFallback(startURL);

  auto onEnvironment = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                               ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [hwnd](HRESULT result, ICoreWebView2Environment* env) -> HRESULT {
        if (FAILED(result) || !env) webViewFailed("its environment did not start", result);
        auto onReady = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [hwnd](HRESULT r, ICoreWebView2Controller* c) { return onController(hwnd, r, c); });
        return env->CreateCoreWebView2Controller(hwnd, onReady.Get());
      });
  std::wstring data = win::widen(dataDir);
  HRESULT hr = ::CreateCoreWebView2EnvironmentWithOptions(nullptr, data.c_str(), nullptr,
                                                           onEnvironment.Get());
  if (FAILED(hr)) {
    // The runtime refused at once: the window, not yet shown, goes before the fallback.
    ::DestroyWindow(hwnd);
    browserFallback(startURL);
  }

  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  // Closing the window ends the program at once: the server's threads are
  // still running, so no destructors and no orderly shutdown.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace pv::platform

#else  // built without the WebView2 SDK

namespace pv::platform {

void runUI(const std::string& startURL) { browserFallback(startURL); }

}  // namespace pv::platform

#endif
