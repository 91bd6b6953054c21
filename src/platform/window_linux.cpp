// The application window on Linux: a GTK 3 window holding a WebKitGTK web
// view. WebKitGTK is loaded at run time, so that the same binary still serves
// (browser fallback) on a machine without it or without a display. GTK runs on
// the main thread only; the server's threads never touch it.
#include "platform/window.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "assets/embedded.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace pv::platform {

namespace {

constexpr const char* kTitle = "Pagevane — PDF Converter";
constexpr int kWidth = 1180, kHeight = 780;
constexpr int kMinWidth = 940, kMinHeight = 640;

// Every GTK/WebKit function the window uses, typed from the headers and
// resolved from the library at run time.
#define PV_WINDOW_SYMBOLS(X)                                                              \
  X(g_signal_connect_data) X(g_object_unref) X(g_list_append) X(g_list_free)              \
  X(g_set_prgname) X(g_set_application_name) X(g_log_set_writer_func) X(g_log_writer_default) \
  X(gtk_init_check) X(gtk_main) X(gtk_main_quit)                                          \
  X(gtk_window_new) X(gtk_window_set_title) X(gtk_window_set_default_size)                \
  X(gtk_window_set_geometry_hints) X(gtk_window_move) X(gtk_window_set_icon_list)         \
  X(gtk_window_is_active) X(gtk_container_add) X(gtk_widget_show_all)                     \
  X(gtk_widget_grab_focus) X(gtk_window_present) X(g_idle_add)                          \
  X(gdk_display_get_default) X(gdk_display_get_primary_monitor) X(gdk_display_get_monitor) \
  X(gdk_monitor_get_geometry)                                                             \
  X(gdk_pixbuf_loader_new) X(gdk_pixbuf_loader_set_size) X(gdk_pixbuf_loader_write)       \
  X(gdk_pixbuf_loader_close) X(gdk_pixbuf_loader_get_pixbuf)                              \
  X(webkit_website_data_manager_new) X(webkit_web_context_new_with_website_data_manager)  \
  X(webkit_web_view_new_with_context) X(webkit_web_view_get_settings)                     \
  X(webkit_settings_set_enable_developer_extras) X(webkit_web_view_load_uri)

struct Api {
#define PV_DECLARE(name) decltype(&::name) name = nullptr;
  PV_WINDOW_SYMBOLS(PV_DECLARE)
#undef PV_DECLARE
};

Api gtk;

// The library pulls in GTK, GDK and GLib; one handle finds them all.
bool loadWebKit() {
  void* lib = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (!lib) return false;
#define PV_RESOLVE(name)                                                       \
  gtk.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name));         \
  if (!gtk.name) return false;
  PV_WINDOW_SYMBOLS(PV_RESOLVE)
#undef PV_RESOLVE
  return true;
}

template <typename F>
void connect(void* object, const char* signal, F* handler, void* data = nullptr) {
  gtk.g_signal_connect_data(object, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                            GConnectFlags(0));
}

// The logo at the sizes the desktop shows it (title bar, task switcher).
GList* loadIcons() {
  const EmbeddedFile* logo = findEmbedded("logo.svg");
  if (!logo) return nullptr;
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    GdkPixbufLoader* loader = gtk.gdk_pixbuf_loader_new();
    gtk.gdk_pixbuf_loader_set_size(loader, size, size);
    bool okLoad = gtk.gdk_pixbuf_loader_write(loader, logo->data, logo->size, nullptr);
    okLoad = gtk.gdk_pixbuf_loader_close(loader, nullptr) && okLoad;
    // The list holds the loader's pixbuf; the loaders live as long as the window.
    if (okLoad && gtk.gdk_pixbuf_loader_get_pixbuf(loader))
      icons = gtk.g_list_append(icons, gtk.gdk_pixbuf_loader_get_pixbuf(loader));
  }
  return icons;
}

void centreOnPrimary(GtkWindow* window) {
  GdkDisplay* display = gtk.gdk_display_get_default();
  if (!display) return;
  GdkMonitor* monitor = gtk.gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gtk.gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gtk.gdk_monitor_get_geometry(monitor, &area);
  // Halves rounded down, negative on a screen smaller than the window.
  auto half = [](int n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); };
  gtk.gtk_window_move(window, area.x + half(area.width - kWidth), area.y + half(area.height - kHeight));
}

// Closing the window ends the GTK loop; runUI then closes the program down.
void onDestroy(GtkWidget*, gpointer) { gtk.gtk_main_quit(); }

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no browser menu over the page
}

void onActive(GObject* window, GParamSpec*, gpointer view) {
  if (gtk.gtk_window_is_active(reinterpret_cast<GtkWindow*>(window)))
    gtk.gtk_widget_grab_focus(static_cast<GtkWidget*>(view));
}

// Without its web process the window shows nothing and cannot recover.
void onWebProcessGone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                    : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                                                                       : "ended";
  std::fprintf(stderr, "pagevane: the web view failed: its web process %s (code %d)\n", why,
               static_cast<int>(reason));
  std::fflush(stderr);
  std::_Exit(1);
}

// WebKit treats some failures of its helper processes as fatal errors (for
// one, a web process that dies while starting): they end the program like
// any other failure of the web view, with one line and status 1, where GLib
// would abort.
GLogWriterOutput logWriter(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  if (level & G_LOG_LEVEL_ERROR) {
    std::string text = "fatal error";
    for (gsize i = 0; i < n; i++) {
      if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].value) {
        text = fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                    : std::string(static_cast<const char*>(fields[i].value),
                                                  static_cast<size_t>(fields[i].length));
      }
    }
    for (char& ch : text)
      if (ch == '\n' || ch == '\r') ch = ' ';
    std::fprintf(stderr, "pagevane: the web view failed: %s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  return gtk.g_log_writer_default(level, fields, n, nullptr);
}

// The shown window, for other threads; null before it shows and after it closes.
std::atomic<GtkWindow*> g_window{nullptr};

// On GTK's thread, from the idle queue.
gboolean raiseWindow(gpointer) {
  if (GtkWindow* w = g_window.load()) gtk.gtk_window_present(w);
  return FALSE;
}

}  // namespace

namespace {

// The notice needs GTK only: it shows where WebKitGTK is missing.
#define PV_NOTICE_SYMBOLS(X)                                                               \
  X(gtk_init_check) X(gtk_main) X(gtk_main_quit) X(gtk_window_new) X(gtk_window_set_title)  \
  X(gtk_window_set_resizable) X(gtk_container_add) X(gtk_container_set_border_width)        \
  X(gtk_box_new) X(gtk_box_pack_start) X(gtk_label_new) X(gtk_label_set_selectable)         \
  X(gtk_button_new_with_label) X(gtk_widget_show_all) X(g_signal_connect_data) X(g_timeout_add)

struct NoticeApi {
#define PV_DECLARE(name) decltype(&::name) name = nullptr;
  PV_NOTICE_SYMBOLS(PV_DECLARE)
#undef PV_DECLARE
};

NoticeApi ui;

bool loadGtk() {
  void* lib = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (!lib) return false;
#define PV_RESOLVE(name)                                               \
  ui.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
  if (!ui.name) return false;
  PV_NOTICE_SYMBOLS(PV_RESOLVE)
#undef PV_RESOLVE
  return true;
}

struct Notice {
  std::string url;
  std::function<bool()> idle;
};

void onNoticeQuit(GtkWidget*, gpointer) { ui.gtk_main_quit(); }
void onNoticeOpen(GtkWidget*, gpointer data) { (void)openURL(static_cast<Notice*>(data)->url); }
gboolean onNoticeTick(gpointer data) {
  auto* n = static_cast<Notice*>(data);
  if (n->idle && n->idle()) ui.gtk_main_quit();
  return TRUE;
}

template <typename F>
void connectNotice(void* object, const char* signal, F* handler, void* data = nullptr) {
  ui.g_signal_connect_data(object, signal, reinterpret_cast<GCallback>(handler), data, nullptr, GConnectFlags(0));
}

}  // namespace

bool runNotice(const std::string& startURL, bool browserOpened, const std::function<bool()>& idle) {
  if (!hasDisplay() || !loadGtk() || !ui.gtk_init_check(nullptr, nullptr)) return false;
  static Notice notice;
  notice = {startURL, idle};
  GtkWidget* window = ui.gtk_window_new(GTK_WINDOW_TOPLEVEL);
  ui.gtk_window_set_title(reinterpret_cast<GtkWindow*>(window), "Pagevane");
  ui.gtk_window_set_resizable(reinterpret_cast<GtkWindow*>(window), FALSE);
  ui.gtk_container_set_border_width(reinterpret_cast<GtkContainer*>(window), 16);
  GtkWidget* box = ui.gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  std::string text = browserOpened ? "Pagevane is open in your browser."
                                   : "Pagevane could not open your browser. Open this address in it:\n" + startURL;
  GtkWidget* label = ui.gtk_label_new(text.c_str());
  ui.gtk_label_set_selectable(reinterpret_cast<GtkLabel*>(label), !browserOpened);
  GtkWidget* buttons = ui.gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* again = ui.gtk_button_new_with_label("Open again");
  GtkWidget* quit = ui.gtk_button_new_with_label("Quit");
  ui.gtk_box_pack_start(reinterpret_cast<GtkBox*>(buttons), again, TRUE, TRUE, 0);
  ui.gtk_box_pack_start(reinterpret_cast<GtkBox*>(buttons), quit, TRUE, TRUE, 0);
  ui.gtk_box_pack_start(reinterpret_cast<GtkBox*>(box), label, TRUE, TRUE, 0);
  ui.gtk_box_pack_start(reinterpret_cast<GtkBox*>(box), buttons, FALSE, FALSE, 0);
  ui.gtk_container_add(reinterpret_cast<GtkContainer*>(window), box);
  connectNotice(again, "clicked", onNoticeOpen, &notice);
  connectNotice(quit, "clicked", onNoticeQuit);
  connectNotice(window, "destroy", onNoticeQuit);
  ui.g_timeout_add(2000, onNoticeTick, &notice);
  ui.gtk_widget_show_all(window);
  ui.gtk_main();
  return true;
}

void bringToFront(const std::string& startURL) {
  if (!g_window.load()) {
    (void)openURL(startURL);
    return;
  }
  gtk.g_idle_add(raiseWindow, nullptr);
}

void runUI(const std::string& startURL, const UIHooks& hooks) {
  if (!hasDisplay() || !loadWebKit()) browserFallback(startURL, hooks);
  gtk.g_log_set_writer_func(logWriter, nullptr, nullptr);
  if (!gtk.gtk_init_check(nullptr, nullptr)) browserFallback(startURL, hooks);

  // The desktop matches the window to the installed pagevane.desktop by this name.
  gtk.g_set_prgname("pagevane");
  gtk.g_set_application_name("Pagevane");

  std::string dataDir = webDataDir();
  (void)makeDirs(dataDir);  // WebKit makes it itself, or runs without stored data
  std::string cacheDir = joinPath(dataDir, "cache");
  WebKitWebsiteDataManager* data = gtk.webkit_website_data_manager_new(
      "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
  WebKitWebContext* context = gtk.webkit_web_context_new_with_website_data_manager(data);
  gtk.g_object_unref(data);
  GtkWidget* view = gtk.webkit_web_view_new_with_context(context);
  gtk.webkit_settings_set_enable_developer_extras(
      gtk.webkit_web_view_get_settings(reinterpret_cast<WebKitWebView*>(view)), FALSE);
  connect(view, "context-menu", onContextMenu);
  connect(view, "web-process-terminated", onWebProcessGone);

  GtkWidget* widget = gtk.gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = reinterpret_cast<GtkWindow*>(widget);
  gtk.gtk_window_set_title(window, kTitle);
  gtk.gtk_window_set_default_size(window, kWidth, kHeight);
  GdkGeometry limits{};
  limits.min_width = kMinWidth;
  limits.min_height = kMinHeight;
  gtk.gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  centreOnPrimary(window);
  if (GList* icons = loadIcons()) {
    gtk.gtk_window_set_icon_list(window, icons);
    gtk.g_list_free(icons);
  }
  gtk.gtk_container_add(reinterpret_cast<GtkContainer*>(widget), view);
  connect(widget, "destroy", onDestroy);
  connect(widget, "notify::is-active", onActive, view);

  gtk.webkit_web_view_load_uri(reinterpret_cast<WebKitWebView*>(view), startURL.c_str());
  gtk.gtk_widget_show_all(widget);
  gtk.gtk_widget_grab_focus(view);
  g_window.store(window);
  gtk.gtk_main();
  g_window.store(nullptr);

  // The window is gone; requests still being served end (and roll back)
  // before the process does.
  if (hooks.beforeExit) hooks.beforeExit();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace pv::platform
