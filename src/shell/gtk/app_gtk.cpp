// The window shell on GTK 3 + WebKitGTK 4.1: one GtkWindow holding one
// WebKitWebView per configured window, the GLib main loop on the main thread,
// and the WebKitGTK transport of the script bridge.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>

#include "config/build_settings.h"
#include "shell/app_core.h"
#include "shell/bridge.h"
#include "shell/gtk/bridge_gtk.h"
#include "shell/gtk/dialogs_gtk.h"
#include "shell/gtk/downloads_gtk.h"
#include "shell/gtk/file_chooser_gtk.h"
#include "shell/gtk/frame_gtk.h"
#include "shell/gtk/glib_holders.h"
#include "shell/gtk/links_gtk.h"
#include "shell/gtk/notice_gtk.h"
#include "shell/gtk/notifications_gtk.h"
#include "shell/gtk/recovery_gtk.h"
#include "shell/gtk/shell_keys_gtk.h"
#include "shell/icon_image.h"
#include "shell/maximized_record.h"
#include "shell/window_addresses.h"
#include "shell/window_state.h"

// Last: X11's headers define macros (Success, None, Status) that clash with C++ names.
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/status_notice_gtk.h"
#include "shell/gtk/window_menu_gtk.h"
#include "shell/window_controls.h"

namespace quorin {
namespace {

constexpr std::string_view kSendFailed = "runtime error: failed to send message to the webview";
constexpr const char* kExtensionFolder = "quorin-webext";

std::filesystem::path executable_directory() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n))).parent_path();
}

class GtkWindowHandle final : public Window {
 public:
  GtkWindowHandle(AppCore& app, const WindowSettings& settings, WebKitWebContext* web_context);
  ~GtkWindowHandle() override;
  GtkWindowHandle(const GtkWindowHandle&) = delete;
  GtkWindowHandle& operator=(const GtkWindowHandle&) = delete;

  // Shows the window as its settings ask, once the loop has turned.
  void open();

  const std::string& label() const override { return label_; }
  Result<void> minimize() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<bool> is_maximized() override;
  Result<void> unminimize() override;
  Result<void> show() override;
  Result<void> set_focus() override;
  Result<void> request_close() override;
  Result<void> set_icon(const IconImage& icon) override;
  void show_status(StatusKind kind, const std::string& text) override {
    if (window_) gtk::show_status_notice(GTK_WINDOW(window_), kind == StatusKind::Failed, text);
  }
  void clear_status() override {
    if (window_) gtk::clear_status_notice(GTK_WINDOW(window_));
  }
  Result<void> navigate(const std::string& address) override;
  WindowStateWatch* state_watch() override { return &state_; }

  void toggle_maximize_from_shell();

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  // The window manager's word on each, whoever asked for the change.
  void report_state();
  void begin_move_drag(int root_x, int root_y);
  void show_menu(const GdkEvent* press);

  AppCore& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;      // owned by GTK's toplevel list until destroyed
  WebKitWebView* web_view_ = nullptr;
  MaximizedRecord maximized_;
  WindowStateWatch state_;
  GdkWindowState gdk_state_ = static_cast<GdkWindowState>(0);
  std::unique_ptr<gtk::BridgeTransport> bridge_;
  bool visible_ = false;
  bool focus_on_open_ = false;
  guint open_source_ = 0;
};

class GtkApp final : public AppCore {
 public:
  using AppCore::AppCore;

  WatchId watch_readable(Waitable waitable, std::function<bool()> on_readable) override {
    using Owned = gtk::GlibOwned<std::function<bool()>>;
    return g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, waitable.fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
          return Owned::of(data)() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        Owned::hand_over(std::move(on_readable)), Owned::release);
  }
  void unwatch(WatchId id) override {
    if (id != 0) g_source_remove(static_cast<guint>(id));
  }
  // GLib's child watch reaps the process and reports its wait status.
  WatchId watch_child(std::intptr_t target, std::function<void(Result<ProcessExit>)> on_exit) override {
    using Owned = gtk::GlibOwned<std::function<void(Result<ProcessExit>)>>;
    return g_child_watch_add_full(
        G_PRIORITY_DEFAULT, static_cast<GPid>(target),
        [](GPid, gint status, gpointer data) {
          const auto code = WIFSIGNALED(status) ? 128u + static_cast<std::uint32_t>(WTERMSIG(status))
                                                : static_cast<std::uint32_t>(WEXITSTATUS(status));
          Owned::of(data)(ProcessExit{.code = code});
        },
        Owned::hand_over(std::move(on_exit)), Owned::release);
  }
  WatchId add_timer(std::chrono::milliseconds interval, std::function<bool()> on_tick) override {
    using Owned = gtk::GlibOwned<std::function<bool()>>;
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::clamp<std::int64_t>(interval.count(), 0, G_MAXUINT)),
        [](gpointer data) -> gboolean { return Owned::of(data)() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
        Owned::hand_over(std::move(on_tick)), Owned::release);
  }

 private:
  Result<void> prepare_loop() override {
    g_set_prgname("quorin-desktop");
    g_set_application_name(context().config.product_name.c_str());
    // The event loop. Without a display there is no loop to run.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    loop_ = g_main_loop_new(nullptr, FALSE);
    return {};
  }

  void post_ready() override {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(
          signal_number,
          [](gpointer self) -> gboolean {
            static_cast<GtkApp*>(self)->terminate_requested();
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<GtkApp*>(self)->ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // Every way out of the loop is the last window going (or a termination
  // request closing it), which the program does not turn down.
  int run_loop() override {
    g_main_loop_run(loop_);
    return 0;
  }
  void quit_loop(int) override { g_main_loop_quit(loop_); }

  Result<void> prepare_windows(bool) override {
    auto extensions = executable_directory() / kExtensionFolder;
    if (!std::filesystem::exists(extensions / "libquorin-webext.so")) {
      return fail("the bridge's web-process extension is missing from " + extensions.string());
    }
    const std::string& id = context().config.identifier;
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    // Cookies live in the user's data directory so a restart keeps the session.
    gchar* cookies = g_build_filename(data_dir, "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(web_context_),
                                                 cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(cookies);
    g_free(data_dir);
    g_free(cache_dir);
    webkit_web_context_set_web_extensions_directory(web_context_, extensions.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(web_context_,
                                                                   gtk::BridgeTransport::extension_data(context()));
    return {};
  }

  std::unique_ptr<Window> new_window(const WindowSettings& settings) override {
    return std::make_unique<GtkWindowHandle>(*this, settings, web_context_);
  }
  Result<void> open_window(Window& window) override {
    static_cast<GtkWindowHandle&>(window).open();
    return {};
  }

  GMainLoop* loop_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
};

GtkWindowHandle::GtkWindowHandle(AppCore& app, const WindowSettings& s, WebKitWebContext* web_context)
    : app_(app), label_(s.label) {
  const AppContext& context = app.context();

  // The page-side library is not a user script: the web-process extension runs
  // it in each document with that document's own entry point.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, s.devtools.value_or(build::kDevBuild));
  webkit_settings_set_enable_javascript(settings, !s.javascript_disabled);
  if (s.user_agent) webkit_settings_set_user_agent(settings, s.user_agent->c_str());
  // Every window request reaches the link policy (links_gtk.cpp), whose rules
  // require the user's gesture themselves; the engine's own blocker would turn
  // some away unlogged.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                           "user-content-manager", content, "settings", settings,
                                           nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  bridge_ = std::make_unique<gtk::BridgeTransport>(
      context, app.handler(), *this, label_,
      gtk::WindowMoves{[this](int x, int y) { begin_move_drag(x, y); }, [this] { toggle_maximize_from_shell(); },
                       [this](const GdkEvent* press) { show_menu(press); }});
  bridge_->attach(web_view_);

  // The load starts the page's web process, which is made with the settings
  // above and asks for the notification grants as it starts. Everything else
  // answers what the loop delivers, and the loop does not turn before this
  // constructor returns: the window is built around the view while the
  // process starts, not before it.
  const std::string address = start_address(context.config, s);
  const std::string& first_address = s.link_address ? *s.link_address : address;
  attach_notifications(web_view_, context, label_, [this] {
    (void)unminimize();
    (void)set_focus();
  });
  webkit_web_view_load_uri(web_view_, first_address.c_str());

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, s.title.c_str());
  // Without a frame the window's size is the page area's size.
  gtk_window_set_decorated(window, s.decorations);
  gtk_window_set_default_size(window, static_cast<gint>(s.width), static_cast<gint>(s.height));
  gtk_window_set_resizable(window, s.resizable);
  gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);
  gtk_window_set_keep_above(window, s.always_on_top);
  gtk_window_set_keep_below(window, s.always_on_bottom);
  gtk_window_set_accept_focus(window, s.focusable);
  gtk_window_set_focus_on_map(window, s.focus);
  if (s.position) gtk_window_move(window, static_cast<gint>(s.position->x), static_cast<gint>(s.position->y));
  if (s.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (s.maximized) {
    gtk_window_maximize(window);
    maximized_.start(true);
  }
  if (s.fullscreen) gtk_window_fullscreen(window);
  // Resize band, size limits and shadow (frame_gtk.cpp).
  install_window_frame(window, GTK_WIDGET(web_view_), s);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect_swapped(window_, "notify::is-active",
                           G_CALLBACK(+[](GtkWindowHandle* self) { self->report_state(); }), this);

  install_notice_area(window);
  attach_download_guard(window, web_view_, context, label_);
  attach_page_recovery(window, web_view_, context, label_, first_address);
  attach_link_policy(window, web_view_, *this, context, label_, address);
  attach_page_dialogs(window, web_view_, context, label_);
  attach_file_chooser(web_view_);
  attach_shell_keys(web_view_, context, label_, s.zoom_hotkeys_enabled, s.devtools.value_or(build::kDevBuild));
  gtk_widget_show(GTK_WIDGET(web_view_));
  visible_ = s.visible;
  focus_on_open_ = s.focus;
}

GtkWindowHandle::~GtkWindowHandle() {
  if (open_source_) g_source_remove(open_source_);
}

// Once the loop has turned: the load has just started the page's web process,
// which waits for the engine's first messages, and the engine sends them from
// the loop; realising the window first (several milliseconds) would hold them.
// The page cannot draw before its process is up in any case.
void GtkWindowHandle::open() {
  if (!visible_ || open_source_) return;
  open_source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkWindowHandle*>(data);
        self->open_source_ = 0;
        if (!self->window_) return G_SOURCE_REMOVE;
        gtk_widget_show(self->window_);
        if (self->focus_on_open_) gtk_window_present(GTK_WINDOW(self->window_));
        gtk_widget_grab_focus(GTK_WIDGET(self->web_view_));
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkWindowHandle::on_destroy(GtkWidget*, gpointer self) {
  auto* handle = static_cast<GtkWindowHandle*>(self);
  handle->window_ = nullptr;
  handle->web_view_ = nullptr;
  handle->app_.window_destroyed(handle->label_);
}

gboolean GtkWindowHandle::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* handle = static_cast<GtkWindowHandle*>(self);
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    handle->maximized_.reported((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  }
  handle->gdk_state_ = event->new_window_state;
  handle->report_state();
  return FALSE;
}

void GtkWindowHandle::report_state() {
  if (!window_) return;
  state_.report({.maximized = (gdk_state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0,
                 .minimized = (gdk_state_ & GDK_WINDOW_STATE_ICONIFIED) != 0,
                 .fullscreen = (gdk_state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0,
                 .focused = gtk_window_is_active(GTK_WINDOW(window_)) != FALSE});
}

Result<void> GtkWindowHandle::minimize() {
  if (!window_) return fail(std::string(kSendFailed));
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkWindowHandle::maximize() {
  if (!window_) return fail(std::string(kSendFailed));
  maximized_.requested(true);
  gtk_window_maximize(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkWindowHandle::unmaximize() {
  if (!window_) return fail(std::string(kSendFailed));
  maximized_.requested(false);
  gtk_window_unmaximize(GTK_WINDOW(window_));
  return {};
}

Result<bool> GtkWindowHandle::is_maximized() {
  if (!window_) return fail(std::string(kSendFailed));
  return maximized_.maximized();
}

Result<void> GtkWindowHandle::unminimize() {
  if (!window_) return fail(std::string(kSendFailed));
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkWindowHandle::show() {
  if (!window_) return fail(std::string(kSendFailed));
  gtk_widget_show(window_);
  return {};
}

Result<void> GtkWindowHandle::set_focus() {
  if (!window_) return fail(std::string(kSendFailed));
  GtkWindow* window = GTK_WINDOW(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // Focus-stealing prevention compares request times; a current X server time
  // lets the window manager honour a raise asked for by another instance.
  guint32 timestamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) timestamp = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(window, timestamp);
  return {};
}

Result<void> GtkWindowHandle::request_close() {
  if (!window_ || !app_.loop_running()) return fail(std::string(kSendFailed));
  // Queued, so the command's reply leaves before the window goes; handled like
  // the close button (delete-event first, which may turn it down).
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer widget) -> gboolean {
        if (!gtk_widget_in_destruction(GTK_WIDGET(widget))) gtk_window_close(GTK_WINDOW(widget));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window_), g_object_unref);
  return {};
}

Result<void> GtkWindowHandle::set_icon(const IconImage& icon) {
  if (!window_) return fail(std::string(kSendFailed));
  if (auto checked = check_icon(icon); !checked) return checked;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(icon.width),
                                                static_cast<int>(icon.height),
                                                static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  // X11 carries the icon in one property request; GDK stops adding pictures at
  // the first that no longer fits (a 256 px picture alone exceeds a plain
  // request), so smaller renderings go first and the window manager picks.
  // None is larger than 128 px: the window manager reads the property as the
  // window maps, while the page's web process opens its own connection to the
  // same server, and with the 256 px picture in it (358 KB rather than 96 KB)
  // that process's GTK start took ~4 ms longer. Larger sizes come from the
  // desktop entry's icons.
  constexpr int kLargest = 128;
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64, kLargest}) {
    if (static_cast<std::uint32_t>(size) >= icon.width) break;
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(pixbuf, size, size * static_cast<int>(icon.height) /
                                                                   static_cast<int>(icon.width),
                                                         GDK_INTERP_BILINEAR));
  }
  if (icon.width <= static_cast<std::uint32_t>(kLargest)) {
    icons = g_list_append(icons, pixbuf);
  } else {
    g_object_unref(pixbuf);
  }
  gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
  g_list_free_full(icons, g_object_unref);
  return {};
}

Result<void> GtkWindowHandle::navigate(const std::string& address) {
  if (!web_view_) return fail(std::string(kSendFailed));
  webkit_web_view_load_uri(web_view_, address.c_str());
  return {};
}

void GtkWindowHandle::toggle_maximize_from_shell() { (void)press_window_control(*this, WindowControl::Maximize); }

void GtkWindowHandle::show_menu(const GdkEvent* press) {
  if (!window_) return;
  gtk::show_window_menu(GTK_WINDOW(window_), press,
                        {.maximized = [this] { return is_maximized().value_or(false); },
                         .minimize = [this] { (void)minimize(); },
                         .maximize = [this] { (void)maximize(); },
                         .restore = [this] { (void)unmaximize(); },
                         .close = [this] { (void)request_close(); }});
}

void GtkWindowHandle::begin_move_drag(int root_x, int root_y) {
  if (!window_) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, root_x, root_y, GDK_CURRENT_TIME);
}

}  // namespace

Result<int> AppBuilder::run(AppContext context) && {
  // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER is a WebView2 matter; this shell never touches it.
  return AppCore::run_app(std::make_unique<GtkApp>(std::move(context), std::move(handler_)), plugins_, setup_);
}

}  // namespace quorin
