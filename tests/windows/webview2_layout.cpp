// The WebView2 declarations against the SDK's published facts: each
// interface's IID, and the slot of every method the window calls (slots 0-2
// are IUnknown's). Compiled by the Windows build: a wrong table fails it.
#include <cstddef>

#include "platform/webview2.h"

namespace {

using namespace pv::platform::wv2;

// Compile-time checks only: nothing here runs, and a false assertion stops the build. One chain of
// constexpr helpers turns the text of an IID into numbers and compares them with the declared
// constant; the SLOT macro turns a method's place in its table into an index. COM calls go through
// these positions, so a shifted entry would call a different method with no complaint from the
// compiler. Hex digits are read in lower case only, and any other character counts as 99.
constexpr unsigned hexDigit(char c) {
  return c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : 99;
}
// Builds the value from the left, one digit at a time: "d7fa" goes 13, 215, 3455, 55290. The
// caller picks ranges without dashes, since a dash would be taken as a digit of 99.
constexpr unsigned long long hexAt(const char* s, int from, int digits) {
  unsigned long long v = 0;
  for (int i = 0; i < digits; i++) v = v * 16 + hexDigit(s[from + i]);
  return v;
}
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", as the SDK's header writes it.
constexpr bool same(const IID& iid, const char* s) {
  // The first three groups start at 0, 9 and 14, just past the dashes at 8 and 13, and are
  // compared as whole numbers.
  if (iid.Data1 != hexAt(s, 0, 8) || iid.Data2 != hexAt(s, 9, 4) || iid.Data3 != hexAt(s, 14, 4)) return false;
  // Data4 is an array of bytes in the order of the text, so each is read as its own two digits.
  // The step from 21 to 24 jumps the dash at 23.
  const int at[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; i++)
    if (iid.Data4[i] != hexAt(s, at[i], 2)) return false;
  return true;
}

// An object is asked for an interface by its IID, so one wrong digit would ask for something else.
static_assert(same(kIID_ICoreWebView2Settings, "e562e4f0-d7fa-43ac-8d71-c05150499f00"));
static_assert(same(kIID_ICoreWebView2, "76eceacb-0462-4d94-ac83-423a6793775e"));
static_assert(same(kIID_ICoreWebView2Controller, "4d00c0d1-9434-4eb6-8078-8697a560334f"));
static_assert(same(kIID_ICoreWebView2Environment, "b96d755e-0319-4e92-a296-23436f46a1fc"));
static_assert(same(kIID_ICoreWebView2EnvironmentOptions, "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5"));
static_assert(same(kIID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                   "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"));
static_assert(same(kIID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                   "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"));
static_assert(same(kIID_ICoreWebView2ProcessFailedEventHandler, "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1"));
static_assert(same(kIID_ICoreWebView2ProcessFailedEventArgs, "8155a9a4-1474-4a86-8cae-151b0fa6b8ca"));
static_assert(same(kIID_ICoreWebView2WindowCloseRequestedEventHandler, "5c19e9e0-092f-486b-affa-ca8231913039"));
static_assert(same(kIID_ICoreWebView2NewWindowRequestedEventHandler, "d4c185fe-c81c-4989-97af-2d3fa7ab5651"));

// A table holds nothing but pointers, so byte offset divided by pointer size is the slot: with
// 8-byte pointers, offset 40 is slot 5. The result is the same in 32-bit and 64-bit builds.
#define SLOT(table, method) (offsetof(table, method) / sizeof(void*))

// Every table: its size in slots (all methods present, none extra).
static_assert(sizeof(ICoreWebView2SettingsVtbl) == 21 * sizeof(void*));
// Size alone can't show two methods swapped, and slots alone can't show a method lost after the
// last one checked, so both kinds of assertion are needed.
static_assert(sizeof(ICoreWebView2Vtbl) == 61 * sizeof(void*));
static_assert(sizeof(ICoreWebView2ControllerVtbl) == 26 * sizeof(void*));
static_assert(sizeof(ICoreWebView2EnvironmentVtbl) == 8 * sizeof(void*));
static_assert(sizeof(ICoreWebView2EnvironmentOptionsVtbl) == 11 * sizeof(void*));
static_assert(sizeof(ICoreWebView2ProcessFailedEventArgsVtbl) == 4 * sizeof(void*));
// A handler has four slots: the three of IUnknown, then Invoke.
static_assert(sizeof(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl) == 4 * sizeof(void*));
static_assert(sizeof(ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl) == 4 * sizeof(void*));
static_assert(sizeof(ICoreWebView2ProcessFailedEventHandlerVtbl) == 4 * sizeof(void*));

// The methods the window calls or implements.
static_assert(SLOT(ICoreWebView2SettingsVtbl, put_AreDevToolsEnabled) == 12);
static_assert(SLOT(ICoreWebView2SettingsVtbl, put_AreDefaultContextMenusEnabled) == 14);
static_assert(SLOT(ICoreWebView2Vtbl, Release) == 2);
static_assert(SLOT(ICoreWebView2Vtbl, get_Settings) == 3);
static_assert(SLOT(ICoreWebView2Vtbl, Navigate) == 5);
static_assert(SLOT(ICoreWebView2Vtbl, add_ProcessFailed) == 25);
static_assert(SLOT(ICoreWebView2Vtbl, add_NewWindowRequested) == 44);
static_assert(SLOT(ICoreWebView2Vtbl, add_WindowCloseRequested) == 59);
static_assert(SLOT(ICoreWebView2ControllerVtbl, AddRef) == 1);
static_assert(SLOT(ICoreWebView2ControllerVtbl, put_IsVisible) == 4);
static_assert(SLOT(ICoreWebView2ControllerVtbl, put_Bounds) == 6);
static_assert(SLOT(ICoreWebView2ControllerVtbl, MoveFocus) == 12);
static_assert(SLOT(ICoreWebView2ControllerVtbl, Close) == 24);
// The last of the controller's 26 slots, so it also moves if any method before it is dropped or
// added.
static_assert(SLOT(ICoreWebView2ControllerVtbl, get_CoreWebView2) == 25);
static_assert(SLOT(ICoreWebView2EnvironmentVtbl, CreateCoreWebView2Controller) == 3);
static_assert(SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_AdditionalBrowserArguments) == 3);
static_assert(SLOT(ICoreWebView2EnvironmentOptionsVtbl, get_TargetCompatibleBrowserVersion) == 7);
static_assert(SLOT(ICoreWebView2EnvironmentOptionsVtbl, put_AllowSingleSignOnUsingOSPrimaryAccount) == 10);
static_assert(SLOT(ICoreWebView2ProcessFailedEventArgsVtbl, get_ProcessFailedKind) == 3);
// For handlers the call comes from the other side: WebView2 calls slot 3 of the table it is
// handed, so Invoke has to be there.
static_assert(SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl, Invoke) == 3);
static_assert(SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl, Invoke) == 3);
static_assert(SLOT(ICoreWebView2ProcessFailedEventHandlerVtbl, Invoke) == 3);

// The structs passed by value or through pointers have the SDK's sizes.
static_assert(sizeof(EventRegistrationToken) == 8);
// Four 32-bit fields. put_Bounds takes the rectangle by value, so its size is part of the calling
// convention.
static_assert(sizeof(RECT) == 16);

}  // namespace
