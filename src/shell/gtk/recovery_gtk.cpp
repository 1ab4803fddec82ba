// Keeps the window useful when the page cannot be shown.
//
// - The page's web process ends (crash, out-of-memory kill): the page is
//   reloaded; when it ends again within a short time, the window shows a
//   built-in page with a Reload button instead of reloading in a loop.
// - The app cannot be reached (a network error for the top-level document, or
//   the server answers it with a 5xx status): the window shows a built-in
//   offline page, retries with a growing delay and whenever the network comes
//   back, and returns to the app as soon as it loads.
//
// The built-in pages are loaded as alternate content under the shell's own
// scheme (see shell/builtin_pages.h): no table entry admits that address, so
// the bridge refuses every command from them, and no page can navigate there,
// because every navigation to the scheme is turned down here. Their buttons
// (retry, minimise, close) are acted upon only while the built-in page's own
// document is the committed top-level document, and only for the user's input
// there: from the moment the shell asks for its page until that page commits,
// the documents that were shown (a frame, or a page the window was taken to)
// still run and could ask for the same addresses.
#include <algorithm>
#include <cstdio>
#include <string>

#include "base/log.h"
#include "config/build_settings.h"
#include "shell/builtin_pages.h"
#include "shell/gtk/resilience_gtk.h"

namespace quorin {
namespace {

constexpr const char* kRecoveryKey = "quorin-recovery";
// A second end of the web process within this time shows the built-in page.
constexpr gint64 kCrashWindowUs = 30 * G_USEC_PER_SEC;
// Delays before the offline page retries, the last one repeating.
constexpr int kRetryDelaysSeconds[] = {2, 4, 8, 15, 30};

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "the shell ended it";
  }
  return "unknown reason";
}

struct Recovery {
  enum class Shown { App, Offline, Crashed };

  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  const AppContext* context = nullptr;
  std::string label;
  // Where Retry and Reload go: the last app page that was shown, at first
  // the app's start address.
  std::string resume_address;
  Shown shown = Shown::App;
  // Set while the shell's own load of a built-in page is under way.
  bool loading_builtin = false;
  // Set while the committed top-level document is a built-in page the shell
  // loaded itself; only that document speaks for its buttons.
  bool builtin_committed = false;
  // Status of a top-level response that was turned away as a server error.
  int refused_status = 0;
  unsigned failed_attempts = 0;
  guint retry_timer = 0;
  gint64 last_process_end = 0;

  ~Recovery() { stop_timer(); }

  void stop_timer() {
    if (retry_timer) g_source_remove(retry_timer);
    retry_timer = 0;
  }

  void show(Shown page, int retry_in_seconds) {
    shown = page;
    const bool offline = page == Shown::Offline;
    std::string_view address = offline ? builtin_pages::kOfflineAddress : builtin_pages::kCrashedAddress;
    std::string html = builtin_pages::render_shell_page(offline ? "offline" : "crashed", context->config.product_name, retry_in_seconds);
    std::string content_address(address);
    loading_builtin = true;
    webkit_web_view_load_alternate_html(view, html.c_str(), content_address.c_str(), content_address.c_str());
  }

  void show_offline() {
    stop_timer();
    const std::size_t last = std::size(kRetryDelaysSeconds) - 1;
    const int delay = kRetryDelaysSeconds[std::min<std::size_t>(failed_attempts, last)];
    ++failed_attempts;
    show(Shown::Offline, delay);
    retry_timer = g_timeout_add_seconds(static_cast<guint>(delay), [](gpointer data) -> gboolean {
      auto* self = static_cast<Recovery*>(data);
      self->retry_timer = 0;
      self->retry("after a delay");
      return G_SOURCE_REMOVE;
    }, this);
  }

  void retry(std::string_view why) {
    stop_timer();
    if (build::kDevBuild) log_line("retrying " + resume_address + " " + std::string(why));
    webkit_web_view_load_uri(view, resume_address.c_str());
  }

  // A navigation to the built-in scheme: only the shell's own committed page
  // may ask, only for what its buttons do, and only on the user's input.
  void builtin_action(std::string_view target, bool user_gesture) {
    if (shown == Shown::App || !builtin_committed || !user_gesture) {
      log_line("refused a page's navigation to " + std::string(target));
      return;
    }
    if (target == builtin_pages::kRetryAction) {
      retry("at the user's request");
    } else if (target == builtin_pages::kMinimizeAction) {
      gtk_window_iconify(window);
    } else if (target == builtin_pages::kCloseAction) {
      gtk_window_close(window);
    }
  }
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* self = static_cast<Recovery*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    guint status = webkit_uri_response_get_status_code(response);
    if (status < 500 || status > 599) return FALSE;
    // Another site's server error is that site's page, shown as it came.
    const char* answered = webkit_uri_response_get_uri(response);
    if (!answered || !admits_window_commands(*self->context, self->label, answered)) return FALSE;
    self->refused_status = static_cast<int>(status);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Navigation actions, in any frame and for new windows alike.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !builtin_pages::is_builtin_address(uri)) return FALSE;
  std::string target(uri);
  bool gesture = webkit_navigation_action_is_user_gesture(action);
  webkit_policy_decision_ignore(decision);
  self->builtin_action(target, gesture);
  return TRUE;
}

// The shell's own loads of its pages are alternate content and never come here.
bool shows_offline_page_for(const GError* error) {
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    return error->code != WEBKIT_NETWORK_ERROR_CANCELLED && error->code != WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL &&
           error->code != WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST;
  }
  // Engine-level outcomes that are not about reaching the server.
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR) {
    return false;
  }
  // Transport errors: connection refused or reset, name resolution, TLS, timeouts.
  return true;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const gchar* failing_uri, GError* error, gpointer data) {
  auto* self = static_cast<Recovery*>(data);
  const int refused_status = std::exchange(self->refused_status, 0);
  std::string uri = failing_uri ? failing_uri : "";
  if (builtin_pages::is_builtin_address(uri)) return TRUE;
  // The offline page stands for the app only: a page of another site that
  // cannot be reached gets the engine's error page, under the title strip.
  if (!admits_window_commands(*self->context, self->label, uri)) return FALSE;
  if (refused_status != 0 && g_error_matches(error, WEBKIT_POLICY_ERROR,
                                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    log_line("the server answered " + uri + " with status " + std::to_string(refused_status));
  } else if (shows_offline_page_for(error)) {
    log_line("cannot reach " + uri + ": " + error->message);
  } else {
    return FALSE;
  }
  self->resume_address = uri;
  self->show_offline();
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Recovery*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_FINISHED && build::kDevBuild && uri && builtin_pages::is_builtin_address(uri) &&
      self->shown != Recovery::Shown::App) {
    log_line("showing the built-in page " + std::string(uri));
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (uri && builtin_pages::is_builtin_address(uri)) {
    // Only the shell shows its pages; one brought back any other way (the
    // history of the page) makes way for the app at once.
    self->builtin_committed = std::exchange(self->loading_builtin, false);
    if (!self->builtin_committed) self->retry("instead of a built-in page from the history");
    return;
  }
  self->loading_builtin = false;
  self->builtin_committed = false;
  if (!uri) return;
  self->shown = Recovery::Shown::App;
  self->failed_attempts = 0;
  self->stop_timer();
  if (admits_window_commands(*self->context, self->label, uri)) self->resume_address = uri;
}

void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<Recovery*>(data);
  const gint64 now = g_get_monotonic_time();
  const bool again = self->last_process_end != 0 && now - self->last_process_end < kCrashWindowUs;
  self->last_process_end = now;
  log_line("the web process of window \"" + self->label + "\" ended: " + reason_text(reason) +
           (again ? "; it ended twice in a short time, showing a page to reload it" : "; reloading"));
  if (again) {
    self->stop_timer();
    self->show(Recovery::Shown::Crashed, -1);
  } else if (self->shown == Recovery::Shown::App) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && *uri) webkit_web_view_reload(view);
    else webkit_web_view_load_uri(view, self->resume_address.c_str());
  } else if (self->shown == Recovery::Shown::Offline) {
    self->retry("after the web process ended");
  } else {
    self->show(Recovery::Shown::Crashed, -1);
  }
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer view) {
  auto* self = static_cast<Recovery*>(g_object_get_data(G_OBJECT(view), kRecoveryKey));
  if (self && available && self->shown == Recovery::Shown::Offline) self->retry("as the network changed");
}

}  // namespace

void attach_page_recovery(GtkWindow* window, WebKitWebView* view, const AppContext& context,
                          const std::string& window_label, const std::string& app_address) {
  auto* self = new Recovery;
  self->window = window;
  self->view = view;
  self->context = &context;
  self->label = window_label;
  self->resume_address = app_address;
  g_object_set_data_full(G_OBJECT(view), kRecoveryKey, self, [](gpointer data) { delete static_cast<Recovery*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), self);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), self);
  g_signal_connect_object(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), view,
                          static_cast<GConnectFlags>(0));
}

}  // namespace quorin
