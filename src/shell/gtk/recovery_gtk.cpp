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
//
// When to reload, retry or show which page is decided in shell/recovery.h,
// shared with the Windows shell; this file hears the engine and acts.
#include <chrono>
#include <string>
#include <utility>

#include "base/log.h"
#include "config/build_settings.h"
#include "shell/builtin_pages.h"
#include "shell/gtk/resilience_gtk.h"
#include "shell/recovery.h"

namespace quorin {
namespace {

constexpr const char* kRecoveryKey = "quorin-recovery";

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "the shell ended it";
  }
  return "unknown reason";
}

PageRecovery::Time monotonic_now() { return std::chrono::microseconds(g_get_monotonic_time()); }

// The schedule (shell/recovery.h) decides; this carries out what it asks
// for in the web view.
struct Recovery {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  const AppContext* context = nullptr;
  std::string label;
  PageRecovery schedule;
  // Status of a top-level response that was turned away as a server error.
  int refused_status = 0;
  guint retry_timer = 0;

  explicit Recovery(std::string start_address) : schedule(std::move(start_address)) {}
  ~Recovery() { stop_timer(); }

  void stop_timer() {
    if (retry_timer) g_source_remove(retry_timer);
    retry_timer = 0;
  }

  void show(bool offline, int retry_in_seconds) {
    std::string_view address = offline ? builtin_pages::kOfflineAddress : builtin_pages::kCrashedAddress;
    std::string html = builtin_pages::render_shell_page(offline ? "offline" : "crashed", context->config.product_name, retry_in_seconds);
    std::string content_address(address);
    webkit_web_view_load_alternate_html(view, html.c_str(), content_address.c_str(), content_address.c_str());
  }

  void carry_out(const PageRecovery::Step& step, std::string_view target = {}) {
    using Kind = PageRecovery::Action::Kind;
    for (const auto& action : step.actions) {
      switch (action.kind) {
        case Kind::Reload: {
          const char* uri = webkit_web_view_get_uri(view);
          if (uri && *uri) {
            webkit_web_view_reload(view);
            break;
          }
          [[fallthrough]];
        }
        case Kind::LoadResume:
          if (build::kDevBuild && !action.why.empty()) {
            log_line("retrying " + schedule.resume_address() + " " + std::string(action.why));
          }
          webkit_web_view_load_uri(view, schedule.resume_address().c_str());
          break;
        case Kind::ShowOffline: show(true, action.seconds); break;
        case Kind::ShowCrashed: show(false, -1); break;
        case Kind::StartTimer:
          stop_timer();
          retry_timer = g_timeout_add_seconds(static_cast<guint>(action.seconds), [](gpointer data) -> gboolean {
            auto* self = static_cast<Recovery*>(data);
            self->retry_timer = 0;
            self->carry_out(self->schedule.retry_timer_fired());
            return G_SOURCE_REMOVE;
          }, this);
          break;
        case Kind::CancelTimer: stop_timer(); break;
        case Kind::Minimize: gtk_window_iconify(window); break;
        case Kind::Close: gtk_window_close(window); break;
        case Kind::Refuse: log_line("refused a page's navigation to " + std::string(target)); break;
      }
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
  self->carry_out(self->schedule.page_button(target, gesture), target);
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
  self->carry_out(self->schedule.app_unreachable(uri, true));
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Recovery*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_FINISHED && build::kDevBuild && uri && builtin_pages::is_builtin_address(uri) &&
      self->schedule.shown() != PageRecovery::Page::App) {
    log_line("showing the built-in page " + std::string(uri));
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (uri && builtin_pages::is_builtin_address(uri)) {
    // Only the shell shows its pages; one brought back any other way (the
    // history of the page) makes way for the app at once.
    const PageRecovery::Step step = self->schedule.shell_page_committed();
    self->schedule.shell_page_arrived();
    self->carry_out(step);
    return;
  }
  self->schedule.shell_page_arrived();
  self->schedule.document_committed();
  if (!uri) return;
  self->carry_out(self->schedule.page_loaded(uri, admits_window_commands(*self->context, self->label, uri)));
}

void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<Recovery*>(data);
  const PageRecovery::Step step = self->schedule.process_ended(monotonic_now());
  log_line("the web process of window \"" + self->label + "\" ended: " + reason_text(reason) +
           (step.repeated_failure ? "; it ended twice in a short time, showing a page to reload it" : "; reloading"));
  self->carry_out(step);
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer view) {
  auto* self = static_cast<Recovery*>(g_object_get_data(G_OBJECT(view), kRecoveryKey));
  if (self && available) self->carry_out(self->schedule.network_available());
}

}  // namespace

void attach_page_recovery(GtkWindow* window, WebKitWebView* view, const AppContext& context,
                          const std::string& window_label, const std::string& app_address) {
  auto* self = new Recovery(app_address);
  self->window = window;
  self->view = view;
  self->context = &context;
  self->label = window_label;
  g_object_set_data_full(G_OBJECT(view), kRecoveryKey, self, [](gpointer data) { delete static_cast<Recovery*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), self);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), self);
  g_signal_connect_object(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), view,
                          static_cast<GConnectFlags>(0));
}

}  // namespace quorin
