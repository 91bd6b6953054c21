// The WebView2 interfaces the window uses, declared here rather than taken
// from the SDK (which these builds cannot reach). COM calls go through a table
// of function pointers, so each table lists every method of its interface in
// the SDK's order: a missing entry would shift every later call into a
// different method. The tables are written out as plain structs of pointers,
// the way COM's C binding does it, so that a method's slot is its offset and
// can be checked at compile time (tests/windows/webview2_layout.cpp).
// Methods the program never calls keep their place as untyped pointers.
#pragma once

#include "platform/win32.h"

#include <objbase.h>
#include <unknwn.h>

#include <cstdint>

namespace pv::platform::wv2 {

// Gives the program a binary view of the browser control: constants, interface ids, method tables,
// and the object structs that point at them. Control passes back and forth through these types. An
// entry point at the end takes the options and a completion handler, whose Invoke receives the
// environment. The environment makes a controller for a window in the same way, through a second
// handler. The controller hands out the view, and the view its settings, navigation and events.
// Some tables are called by the program and others are filled in by it, but the layout rules are
// the same for both.
struct EventRegistrationToken {
  // Filled in by an add_ method to name that one registration; the matching remove_ method takes
  // it back. It is an opaque number, not a pointer to follow.
  int64_t value;
};

// The fixed underlying type keeps the argument of MoveFocus at 32 bits, as the runtime expects.
// The enum is unscoped, so its names land directly in this namespace, which is why they carry the
// long prefix.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// The runtime writes this through the pointer given to get_ProcessFailedKind, so its size must
// stay that of an int. A runtime may report a kind that isn't listed; the fixed type makes such a
// value well defined, and a switch over it needs a default.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
};

// GUID {d1-d2-d3-d4[0..1]-d4[2..7]}
constexpr IID kIID_ICoreWebView2Settings = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
// The first three fields are numbers and the last eight are bytes in the order they are printed,
// so this one reads 76eceacb-0462-4d94-ac83-423a6793775e. The structs below carry no uuid
// attribute, so __uuidof can't supply these ids and they have to be named by hand.
constexpr IID kIID_ICoreWebView2 = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
constexpr IID kIID_ICoreWebView2Controller = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
constexpr IID kIID_ICoreWebView2Environment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
constexpr IID kIID_ICoreWebView2EnvironmentOptions = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
// For an object the program implements, the id is what its QueryInterface compares riid with,
// beside IID_IUnknown. A wrong digit would still compile, but the object would refuse the
// interface when asked for it.
constexpr IID kIID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
constexpr IID kIID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
constexpr IID kIID_ICoreWebView2ProcessFailedEventHandler = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
constexpr IID kIID_ICoreWebView2ProcessFailedEventArgs = {0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
constexpr IID kIID_ICoreWebView2WindowCloseRequestedEventHandler = {0x5c19e9e0, 0x092f, 0x486b, {0xaf, 0xfa, 0xca, 0x82, 0x31, 0x91, 0x30, 0x39}};
constexpr IID kIID_ICoreWebView2NewWindowRequestedEventHandler = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// Declared ahead because the tables name these types in their parameters, while each struct's
// definition needs its table. Pointers to incomplete types are enough until the definitions near
// the end.
struct ICoreWebView2;
struct ICoreWebView2Settings;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;

// A slot the program does not call: it holds its place, nothing more.
using Unused = void*;

// The three methods every COM interface begins with, in the order COM fixes, so an interface's own
// methods start at slot 3. T types the self argument for each table. The last line has no
// semicolon; the place of use supplies it.
#define PV_IUNKNOWN_SLOTS(T)                                                    \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(T * self, REFIID riid, void** out); \
  ULONG(STDMETHODCALLTYPE* AddRef)(T * self);                                   \
  ULONG(STDMETHODCALLTYPE* Release)(T * self)

// The getter and setter of a property are two slots, even where just the setter is called. Unused
// has the size of a function pointer on Windows, so untyped entries keep the typed ones in place.
struct ICoreWebView2SettingsVtbl {
  PV_IUNKNOWN_SLOTS(ICoreWebView2Settings);
  Unused get_IsScriptEnabled;
  Unused put_IsScriptEnabled;
  Unused get_IsWebMessageEnabled;
  Unused put_IsWebMessageEnabled;
  Unused get_AreDefaultScriptDialogsEnabled;
  Unused put_AreDefaultScriptDialogsEnabled;
  Unused get_IsStatusBarEnabled;
  Unused put_IsStatusBarEnabled;
  Unused get_AreDevToolsEnabled;
  // Slot 12: three from IUnknown, eight for the four properties above, one for the getter. That is
  // offset 96 with 8-byte pointers and 48 with 4-byte ones.
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(ICoreWebView2Settings* self, BOOL enabled);
  Unused get_AreDefaultContextMenusEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(ICoreWebView2Settings* self, BOOL enabled);
  Unused get_AreHostObjectsAllowed;
  Unused put_AreHostObjectsAllowed;
  Unused get_IsZoomControlEnabled;
  Unused put_IsZoomControlEnabled;
  Unused get_IsBuiltInErrorPageEnabled;
  Unused put_IsBuiltInErrorPageEnabled;
};

struct ICoreWebView2Vtbl {
  PV_IUNKNOWN_SLOTS(ICoreWebView2);
  // The settings come back with a reference counted for the caller, who must call Release on them.
  HRESULT(STDMETHODCALLTYPE* get_Settings)(ICoreWebView2* self, ICoreWebView2Settings** settings);
  Unused get_Source;
  // Slot 5. Success means that the navigation was started, not that the page has loaded.
  HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2* self, LPCWSTR uri);
  Unused NavigateToString;
  Unused add_NavigationStarting;
  Unused remove_NavigationStarting;
  Unused add_ContentLoading;
  Unused remove_ContentLoading;
  Unused add_SourceChanged;
  Unused remove_SourceChanged;
  Unused add_HistoryChanged;
  Unused remove_HistoryChanged;
  Unused add_NavigationCompleted;
  Unused remove_NavigationCompleted;
  Unused add_FrameNavigationStarting;
  Unused remove_FrameNavigationStarting;
  Unused add_FrameNavigationCompleted;
  Unused remove_FrameNavigationCompleted;
  Unused add_ScriptDialogOpening;
  Unused remove_ScriptDialogOpening;
  Unused add_PermissionRequested;
  Unused remove_PermissionRequested;
  // Slot 25. By COM's rules the runtime takes its own reference on the handler, so the caller may
  // release its own after the call. The token must point at writable storage.
  HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)(ICoreWebView2* self, ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token);
  Unused remove_ProcessFailed;
  Unused AddScriptToExecuteOnDocumentCreated;
  Unused RemoveScriptToExecuteOnDocumentCreated;
  Unused ExecuteScript;
  Unused CapturePreview;
  Unused Reload;
  Unused PostWebMessageAsJson;
  Unused PostWebMessageAsString;
  Unused add_WebMessageReceived;
  Unused remove_WebMessageReceived;
  Unused CallDevToolsProtocolMethod;
  Unused get_BrowserProcessId;
  Unused get_CanGoBack;
  Unused get_CanGoForward;
  Unused GoBack;
  Unused GoForward;
  Unused GetDevToolsProtocolEventReceiver;
  Unused Stop;
  Unused add_NewWindowRequested;
  Unused remove_NewWindowRequested;
  Unused add_DocumentTitleChanged;
  Unused remove_DocumentTitleChanged;
  Unused get_DocumentTitle;
  Unused AddHostObjectToScript;
  Unused RemoveHostObjectFromScript;
  Unused OpenDevToolsWindow;
  Unused add_ContainsFullScreenElementChanged;
  Unused remove_ContainsFullScreenElementChanged;
  Unused get_ContainsFullScreenElement;
  Unused add_WebResourceRequested;
  Unused remove_WebResourceRequested;
  Unused AddWebResourceRequestedFilter;
  Unused RemoveWebResourceRequestedFilter;
  Unused add_WindowCloseRequested;
  Unused remove_WindowCloseRequested;
};

struct ICoreWebView2ControllerVtbl {
  PV_IUNKNOWN_SLOTS(ICoreWebView2Controller);
  Unused get_IsVisible;
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller* self, BOOL visible);
  Unused get_Bounds;
  // The rectangle is passed by value and gives the view's place inside the parent window. The view
  // doesn't follow the parent by itself, so this has to be called again after a resize.
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller* self, RECT bounds);
  Unused get_ZoomFactor;
  Unused put_ZoomFactor;
  Unused add_ZoomFactorChanged;
  Unused remove_ZoomFactorChanged;
  Unused SetBoundsAndZoomFactor;
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(ICoreWebView2Controller* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason);
  Unused add_MoveFocusRequested;
  Unused remove_MoveFocusRequested;
  Unused add_GotFocus;
  Unused remove_GotFocus;
  Unused add_LostFocus;
  Unused remove_LostFocus;
  Unused add_AcceleratorKeyPressed;
  Unused remove_AcceleratorKeyPressed;
  Unused get_ParentWindow;
  Unused put_ParentWindow;
  Unused NotifyParentWindowPositionChanged;
  // Shuts the view down. Releasing the last pointer isn't a substitute, so this belongs before the
  // final Release.
  HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller* self);
  // The way from the controller to the view. The result is a counted reference that the caller
  // releases.
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(ICoreWebView2Controller* self, ICoreWebView2** view);
};

struct ICoreWebView2EnvironmentVtbl {
  PV_IUNKNOWN_SLOTS(ICoreWebView2Environment);
  // Returns before the controller exists; the result arrives later through the handler's Invoke.
  // That call comes on the thread that made the request, which must therefore keep pumping
  // messages.
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(
      ICoreWebView2Environment* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  Unused CreateWebResourceResponse;
  Unused get_BrowserVersionString;
  Unused add_NewBrowserVersionAvailable;
  Unused remove_NewBrowserVersionAvailable;
};

// Implemented by the program: the options handed to the runtime it finds itself.
struct ICoreWebView2EnvironmentOptionsVtbl {
  PV_IUNKNOWN_SLOTS(ICoreWebView2EnvironmentOptions);
  // The caller frees the returned string with CoTaskMemFree, so an implementation must allocate
  // each result with CoTaskMemAlloc. A pointer to a literal or to a member's buffer would corrupt
  // the heap.
  HRESULT(STDMETHODCALLTYPE* get_AdditionalBrowserArguments)(ICoreWebView2EnvironmentOptions* self, LPWSTR* value);
  HRESULT(STDMETHODCALLTYPE* put_AdditionalBrowserArguments)(ICoreWebView2EnvironmentOptions* self, LPCWSTR value);
  HRESULT(STDMETHODCALLTYPE* get_Language)(ICoreWebView2EnvironmentOptions* self, LPWSTR* value);
  HRESULT(STDMETHODCALLTYPE* put_Language)(ICoreWebView2EnvironmentOptions* self, LPCWSTR value);
  HRESULT(STDMETHODCALLTYPE* get_TargetCompatibleBrowserVersion)(ICoreWebView2EnvironmentOptions* self, LPWSTR* value);
  HRESULT(STDMETHODCALLTYPE* put_TargetCompatibleBrowserVersion)(ICoreWebView2EnvironmentOptions* self, LPCWSTR value);
  // BOOL is a 32-bit int. Writing a C++ bool through this pointer would set one byte and leave the
  // other three as they were.
  HRESULT(STDMETHODCALLTYPE* get_AllowSingleSignOnUsingOSPrimaryAccount)(ICoreWebView2EnvironmentOptions* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_AllowSingleSignOnUsingOSPrimaryAccount)(ICoreWebView2EnvironmentOptions* self, BOOL value);
};

struct ICoreWebView2ProcessFailedEventArgsVtbl {
  PV_IUNKNOWN_SLOTS(ICoreWebView2ProcessFailedEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)(ICoreWebView2ProcessFailedEventArgs* self,
                                                    COREWEBVIEW2_PROCESS_FAILED_KIND* kind);
};

// The handlers the program implements.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl {
  PV_IUNKNOWN_SLOTS(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
  // Check errorCode before touching env, which is of no use after a failure. The pointer is lent
  // for the length of the call: to keep the environment, AddRef it before returning.
  HRESULT(STDMETHODCALLTYPE* Invoke)(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* self,
                                     HRESULT errorCode, ICoreWebView2Environment* env);
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl {
  PV_IUNKNOWN_SLOTS(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
  // The same contract as the environment's handler: look at errorCode first, and AddRef the
  // controller to keep it after the call.
  HRESULT(STDMETHODCALLTYPE* Invoke)(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* self,
                                     HRESULT errorCode, ICoreWebView2Controller* controller);
};

struct ICoreWebView2ProcessFailedEventHandlerVtbl {
  PV_IUNKNOWN_SLOTS(ICoreWebView2ProcessFailedEventHandler);
  // The failure's kind has to be read from args during the call, unless the handler takes a
  // reference on it.
  HRESULT(STDMETHODCALLTYPE* Invoke)(ICoreWebView2ProcessFailedEventHandler* self, ICoreWebView2* sender,
                                     ICoreWebView2ProcessFailedEventArgs* args);
};

struct ICoreWebView2WindowCloseRequestedEventHandlerVtbl {
  PV_IUNKNOWN_SLOTS(ICoreWebView2WindowCloseRequestedEventHandler);
  // The arguments are typed as plain IUnknown, so just the three base methods can be called
  // through this pointer. The slot and the calling convention don't depend on that type.
  HRESULT(STDMETHODCALLTYPE* Invoke)(ICoreWebView2WindowCloseRequestedEventHandler* self, ICoreWebView2* sender,
                                     IUnknown* args);
};

struct ICoreWebView2NewWindowRequestedEventHandlerVtbl {
  PV_IUNKNOWN_SLOTS(ICoreWebView2NewWindowRequestedEventHandler);
  HRESULT(STDMETHODCALLTYPE* Invoke)(ICoreWebView2NewWindowRequestedEventHandler* self, ICoreWebView2* sender,
                                     IUnknown* args);
};

#undef PV_IUNKNOWN_SLOTS

// An interface pointer points at its table.
struct ICoreWebView2Settings { const ICoreWebView2SettingsVtbl* lpVtbl; };
// A call names the object twice, since C++ passes no hidden this here:
// view->lpVtbl->Navigate(view, uri).
struct ICoreWebView2 { const ICoreWebView2Vtbl* lpVtbl; };
struct ICoreWebView2Controller { const ICoreWebView2ControllerVtbl* lpVtbl; };
struct ICoreWebView2Environment { const ICoreWebView2EnvironmentVtbl* lpVtbl; };
// An object of the program's own must have this pointer as its very first field, because the
// runtime reads the table's address from there. State such as a reference count goes after it, and
// the methods reach it by casting self back. The table is const, so one can serve all objects of a
// kind.
struct ICoreWebView2EnvironmentOptions { const ICoreWebView2EnvironmentOptionsVtbl* lpVtbl; };
struct ICoreWebView2ProcessFailedEventArgs { const ICoreWebView2ProcessFailedEventArgsVtbl* lpVtbl; };
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
  const ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl* lpVtbl;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler {
  const ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl* lpVtbl;
};
struct ICoreWebView2ProcessFailedEventHandler { const ICoreWebView2ProcessFailedEventHandlerVtbl* lpVtbl; };
struct ICoreWebView2WindowCloseRequestedEventHandler {
  const ICoreWebView2WindowCloseRequestedEventHandlerVtbl* lpVtbl;
};
struct ICoreWebView2NewWindowRequestedEventHandler { const ICoreWebView2NewWindowRequestedEventHandlerVtbl* lpVtbl; };

// WebView2Loader.dll's entry point, and the installed runtime's own one that
// the loader calls (useCustomLoader true, runtimeType 0: the installed runtime).
using CreateEnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using CreateEnvironmentInternalFn = HRESULT(STDAPICALLTYPE*)(
    bool useCustomLoader, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace pv::platform::wv2
