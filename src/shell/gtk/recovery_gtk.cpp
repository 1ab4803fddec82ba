// Keeps the window useful when the page cannot be shown.
//
// - The page's web process ends (crash, out-of-memory kill): the page is
//   reloaded; when it ends again within a short time, the window shows a
//   built-in page with a Reload button instead of reloading in a loop.
// - A top-level load ends so that the window would have nothing the user can
//   act on: what the window shows then is decided in shell/load_outcome.h,
//   the same for both shells; this file only says how the load ended
//   (translate_error and the engine's signals below). The offline page
//   retries with a growing delay and whenever the network comes back, and
//   returns to the app as soon as it loads.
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
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "config/build_settings.h"
#include "shell/builtin_pages.h"
#include "shell/gtk/links_gtk.h"
#include "shell/gtk/recovery_gtk.h"
#include "shell/load_outcome.h"
#include "shell/origin_rules.h"
#include "shell/recovery.h"
#include "shell/window_addresses.h"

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

// How often the shell asks whether a page that stopped answering still does not.
constexpr guint kHangCheckSeconds = 3;

// How a top-level load ended, from the engine's error alone (what the
// shell's own decisions knew better is kept in Recovery::Load::end).
LoadEnd translate_error(const GError* error, std::string_view failing_uri) {
  using Kind = LoadEnd::Kind;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED: return {Kind::Stopped};
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return {Kind::RefusedAddress};
      default: return {Kind::NoAnswer};
    }
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    switch (error->code) {
      case WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE: return {Kind::Download};
      case WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI: return {Kind::RefusedAddress};
      case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT: return {Kind::NoAnswer};
      // A response turned away at the policy check: an address the window
      // never shows (the link rules), or one that became a download.
      case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE:
        return {links::shows_in_window(failing_uri) ? Kind::Download : Kind::RefusedAddress};
      default: return {Kind::Stopped};
    }
  }
  if (error->domain == WEBKIT_DOWNLOAD_ERROR) return {Kind::Download};
  if (error->domain == WEBKIT_PLUGIN_ERROR) return {Kind::Stopped};
  if (error->domain == G_TLS_ERROR) return {Kind::CertificateRefused};
  // Transport errors: refused or reset connections, name resolution,
  // timeouts, an answer that is not HTTP.
  return {Kind::NoAnswer};
}

// The schedule (shell/recovery.h) decides; this carries out what it asks
// for in the web view.
struct Recovery {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  const AppContext* context = nullptr;
  std::string label;
  PageRecovery schedule;
  guint retry_timer = 0;
  guint paint_timer = 0;
  guint hang_timer = 0;  // asks again every few seconds while the page does not answer
  // A document of the app's or of another site has been shown in the window.
  bool has_page = false;
  // The top-level load under way.
  struct Load {
    std::string address;  // the last web address it went to: where it started, or a redirect's target
    int redirects = 0;
    std::optional<LoadEnd> end;  // how it ended, where the shell itself knew
    bool judged = false;         // decided already (nothing drawn in time)
  } load;

  explicit Recovery(std::string start_address) : schedule(std::move(start_address)) {}
  ~Recovery() {
    stop_timer();
    stop_paint_timer();
    if (hang_timer) g_source_remove(hang_timer);
  }

  // The engine says once that the page stopped answering; the shell asks
  // again until it does, and ends its process once the hang has outlasted
  // the bound: its end reloads the page, or shows the built-in page when it
  // ends again soon after.
  void responsiveness_changed() {
    if (webkit_web_view_get_is_web_process_responsive(view)) {
      schedule.page_responsive();
      if (hang_timer) g_source_remove(hang_timer);
      hang_timer = 0;
      return;
    }
    if (still_hung() && !hang_timer) {
      hang_timer = g_timeout_add_seconds(kHangCheckSeconds, [](gpointer data) -> gboolean {
        auto* self = static_cast<Recovery*>(data);
        if (self->still_hung()) return G_SOURCE_CONTINUE;
        self->hang_timer = 0;
        return G_SOURCE_REMOVE;
      }, this);
    }
  }
  // False once the process has been ended for it.
  bool still_hung() {
    if (webkit_web_view_get_is_web_process_responsive(view)) return false;
    if (!schedule.page_unresponsive(monotonic_now())) return true;
    log_line("the page of window \"" + label + "\" has not responded for " +
             std::to_string(PageRecovery::kHangBound.count()) + " s; ending its process");
    webkit_web_view_terminate_web_process(view);
    return false;
  }

  void stop_timer() {
    if (retry_timer) g_source_remove(retry_timer);
    retry_timer = 0;
  }
  void stop_paint_timer() {
    if (paint_timer) g_source_remove(paint_timer);
    paint_timer = 0;
  }

  LoadTarget target_of(std::string_view address) const {
    if (builtin_pages::is_builtin_address(address)) return LoadTarget::ShellPage;
    return admits_window_commands(*context, label, address) ? LoadTarget::App : LoadTarget::OtherSite;
  }

  // Judges the load that ended so; true when the offline page stands in.
  // `detail`: the engine's own words for the failure, for the log.
  bool judge(const LoadEnd& end, const std::string& address, std::string_view detail = {}) {
    const LoadVerdict verdict = judge_load(target_of(address), end, has_page);
    if (verdict.shows == LoadVerdict::Shows::Engine) return false;
    log_line(load_end_log(end, address, detail));
    carry_out(schedule.app_unreachable(verdict));
    return true;
  }

  void show_offline(const PageRecovery::Action& action) {
    load_builtin(builtin_pages::kOfflineAddress,
                 builtin_pages::render_offline_page(context->config.product_name, action.seconds, action.reason,
                                                    action.status));
  }
  void load_builtin(std::string_view address, const std::string& html) {
    const std::string content_address(address);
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
        case Kind::LoadStart:
          if (build::kDevBuild && !action.why.empty()) {
            log_line("retrying " + schedule.start_address() + " " + std::string(action.why));
          }
          webkit_web_view_load_uri(view, schedule.start_address().c_str());
          break;
        case Kind::ShowOffline: show_offline(action); break;
        case Kind::ShowCrashed:
          load_builtin(builtin_pages::kCrashedAddress, builtin_pages::render_crashed_page(context->config.product_name));
          break;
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

  // A load that has drawn nothing within the bound has failed, whatever the
  // engine still waits for.
  void start_paint_timer() {
    stop_paint_timer();
    paint_timer = g_timeout_add_seconds(static_cast<guint>(kFirstPaintBound.count()), [](gpointer data) -> gboolean {
      auto* self = static_cast<Recovery*>(data);
      self->paint_timer = 0;
      const std::string address = self->load.address;
      if (self->judge({LoadEnd::Kind::NoFirstPaint}, address)) {
        self->load.judged = true;
      }
      return G_SOURCE_REMOVE;
    }, this);
  }
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* self = static_cast<Recovery*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const char* answered = webkit_uri_response_get_uri(response);
    const std::string address = answered ? answered : "";
    const LoadTarget target = self->target_of(address);
    const guint status = webkit_uri_response_get_status_code(response);
    // The app's server failing is never shown as the app; another site's
    // server error is that site's page, shown as it came.
    if (target == LoadTarget::App && status >= 500 && status <= 599) {
      self->load.end = LoadEnd{LoadEnd::Kind::Answered, static_cast<int>(status)};
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  // Navigation actions, in any frame and for new windows alike.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) return FALSE;
  std::string target(uri);
  if (!builtin_pages::is_builtin_address(target)) {
    // A redirect the link rules turn away leaves the load with nowhere to go.
    if (webkit_navigation_action_is_redirect(action) && !links::shows_in_window(target)) {
      self->load.end = LoadEnd{LoadEnd::Kind::RefusedAddress};
    }
    return FALSE;
  }
  bool gesture = webkit_navigation_action_is_user_gesture(action);
  webkit_policy_decision_ignore(decision);
  self->carry_out(self->schedule.page_button(target, gesture), target);
  return TRUE;
}

gboolean on_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
  // Never bypassed: the load fails, and load-failed follows.
  static_cast<Recovery*>(data)->load.end = LoadEnd{LoadEnd::Kind::CertificateRefused};
  return FALSE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const gchar* failing_uri, GError* error, gpointer data) {
  auto* self = static_cast<Recovery*>(data);
  self->stop_paint_timer();
  const std::string uri = failing_uri ? failing_uri : "";
  if (builtin_pages::is_builtin_address(uri)) return TRUE;
  if (self->load.judged) return TRUE;
  const LoadEnd end = self->load.end.value_or(translate_error(error, uri));
  // An address the window never goes to is judged by the web address that
  // led there.
  const std::string& address = links::shows_in_window(uri) || self->load.address.empty() ? uri : self->load.address;
  return self->judge(end, address, self->load.end ? std::string_view() : std::string_view(error->message)) ? TRUE
                                                                                                          : FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Recovery*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->load = {};
      self->load.address = address;
      self->stop_paint_timer();
      if (!builtin_pages::is_builtin_address(address)) self->start_paint_timer();
      return;
    case WEBKIT_LOAD_REDIRECTED:
      if (links::shows_in_window(address)) self->load.address = address;
      if (++self->load.redirects > kMaxRedirects) {
        self->load.end = LoadEnd{LoadEnd::Kind::RedirectLoop};
        webkit_web_view_stop_loading(view);
      }
      return;
    case WEBKIT_LOAD_FINISHED:
      // A page that loaded whole has been drawn, whether or not its
      // document could say so (no scripts at all).
      self->stop_paint_timer();
      if (build::kDevBuild && builtin_pages::is_builtin_address(address) &&
          self->schedule.shown() != PageRecovery::Page::App) {
        log_line("showing the built-in page " + address);
      }
      return;
    case WEBKIT_LOAD_COMMITTED:
      break;
  }
  if (builtin_pages::is_builtin_address(address)) {
    // Only the shell shows its pages; one brought back any other way (the
    // history of the page) makes way for the app at once.
    const PageRecovery::Step step = self->schedule.shell_page_committed();
    self->schedule.shell_page_arrived();
    self->has_page = false;
    self->carry_out(step);
    return;
  }
  self->schedule.shell_page_arrived();
  self->schedule.document_committed();
  if (address.empty()) return;
  self->has_page = true;
  self->carry_out(self->schedule.page_loaded());
}

// The top-level document has been drawn: the load has brought something.
gboolean on_page_shown(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  const auto shown = page_shown_of(message);
  const char* current = webkit_web_view_get_uri(view);
  if (shown && current && shown->address == current) static_cast<Recovery*>(data)->stop_paint_timer();
  return FALSE;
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

bool shows_builtin_page(WebKitWebView* view) {
  auto* self = static_cast<Recovery*>(g_object_get_data(G_OBJECT(view), kRecoveryKey));
  return self != nullptr && self->schedule.shown() != PageRecovery::Page::App;
}

void reload_page(WebKitWebView* view) {
  auto* self = static_cast<Recovery*>(g_object_get_data(G_OBJECT(view), kRecoveryKey));
  if (self != nullptr) self->carry_out(self->schedule.reload_asked());
}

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
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), self);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_page_shown), self);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), self);
  g_signal_connect_swapped(view, "notify::is-web-process-responsive",
                           G_CALLBACK(+[](Recovery* recovery) { recovery->responsiveness_changed(); }), self);
  g_signal_connect_object(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), view,
                          static_cast<GConnectFlags>(0));
}

}  // namespace quorin
