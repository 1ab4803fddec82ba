// Links out of the app, and the way back to it.
//
// New windows. The shell never opens a second window: a new-window request (a
// link with a target, window.open) opens its address in the user's browser or
// mail program through the desktop's URL handler (GIO's default application
// for the scheme, as every desktop registers it), and only when the user asked
// for it (a user gesture) from a document that the access table admits, and
// only for http:, https: and mailto:. Anything else opens nothing and is
// logged.
//
// Which document asked. WebKitGTK's new-window signal names the address and
// whether a user gesture is behind it, not the frame that asked. Two facts the
// page cannot forge tell it:
// - the Referer the engine put on the request. The engine computes it from
//   the document that made the request (the link's document, the window.open
//   caller's); a referrer policy can shorten it to that document's origin or
//   drop it, but never make it name another document. The access table is
//   origin-wide, so the shortened form is judged exactly as the full address
//   would be. A Referer decides alone: a refused one is refused whatever else
//   happened;
// - without a Referer (rel="noreferrer", or an address the referrer policy
//   sends none to, such as mailto: or http: from an https page), a trusted
//   click on a link heard in the isolated script world of the document that
//   holds the link (webext/bridge_extension.cpp), reported with that
//   document's own address and taken here only for the exact address it
//   names. A page script cannot reach that world, make a trusted click or
//   report for another frame's document.
// Anything else without a Referer is refused: the user's gesture alone does
// not say which frame used it (focus and blur events, for one, run a frame's
// scripts inside the input another frame got). So a cross-origin frame inside
// the app is judged by its own address, and a refused frame cannot borrow the
// app's. What this costs the app: WebKit sends no Referer to a mailto:
// address under any policy, so window.open of a mail address opens nothing (a
// mailto: link does); http: from an https page needs the "origin" referrer
// policy, or a link.
//
// Never stranded. A link the user clicks in the app's top-level document that
// leads outside the access table opens in the browser and the app stays where
// it is; it is recognised by that click report (top-level document, exact
// address) when the engine asks whether to follow it. The report is sent while
// the click is dispatched, before the link's default action asks, and both
// travel in order on the web process's one connection, so it is here first; a
// click that went unreported only navigates in the window, where the strip
// below leads back. Redirects, scripts and form posts of the app (sign-in
// through an identity provider) stay in the window. While the top-level
// document is outside the table, the shell's own title strip
// (title_strip_gtk.cpp; when it shows: shell/title_strip_rule.h) shows where
// the user is and leads back.
#include "shell/gtk/links_gtk.h"

#include <string>

#include "base/log.h"
#include "config/build_settings.h"
#include "shell/builtin_pages.h"
#include "shell/gtk/bridge_messages.h"
#include "shell/gtk/notice_gtk.h"
#include "shell/gtk/title_strip_gtk.h"
#include "shell/link_policy.h"
#include "shell/origin_rules.h"
#include "shell/title_strip_rule.h"

namespace quorin {
namespace {

constexpr const char* kLinkPolicyKey = "quorin-link-policy";
// Enough of a page-chosen address to recognise it in the log.
constexpr std::size_t kLoggedAddressLength = 200;

std::string for_log(std::string_view address) {
  if (address.size() <= kLoggedAddressLength) return std::string(address);
  return std::string(address.substr(0, kLoggedAddressLength)) + "...";
}

struct LinkPolicy {
  GtkWindow* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  const AppContext* context = nullptr;
  std::string label;
  std::string app_address;
  links::UserActivations activations;
  links::OpeningAllowance allowance;
  TitleStrip* strip = nullptr;
  TitleStripRule strip_rule;

  bool admitted(std::string_view address) const { return admits_window_commands(*context, label, address); }
};

// An address on its way out, and the window to tell when nothing opens it.
struct Launch {
  GtkWindow* window;  // a reference of its own
  std::string address;
  ~Launch() { g_object_unref(window); }
};

void nothing_opened(Launch* launch, const std::string& why) {
  log_line("no program opened " + for_log(launch->address) + ": " + why);
  show_window_notice(launch->window, "No program on this computer opens " + launch->address,
                     /*folder=*/{}, /*copy=*/launch->address);
  delete launch;
}

void on_fallback_ended(GPid pid, gint status, gpointer data) {
  g_spawn_close_pid(pid);
  auto* launch = static_cast<Launch*>(data);
  GError* error = nullptr;
  if (g_spawn_check_wait_status(status, &error)) {
    delete launch;
    return;
  }
  const std::string why = std::string("xdg-open: ") + (error ? error->message : "failed");
  g_clear_error(&error);
  nothing_opened(launch, why);
}

// Desktops without a desktop entry for the scheme (a bare window manager, a
// browser chosen only through $BROWSER or the x-www-browser alternative)
// leave GIO without a handler; xdg-open knows those ways. It runs as an event
// of the loop, never waited for.
void open_with_xdg_open(Launch* launch) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(launch->address.c_str()), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, &pid, &error)) {
    const std::string why = std::string("no handler, and ") + (error ? error->message : "xdg-open did not start");
    g_clear_error(&error);
    return nothing_opened(launch, why);
  }
  g_child_watch_add(pid, on_fallback_ended, launch);
}

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    delete launch;
    return;
  }
  const bool no_handler = error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
                                    g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  const std::string why = error ? error->message : "unknown error";
  g_clear_error(&error);
  if (no_handler) return open_with_xdg_open(launch);
  nothing_opened(launch, why);
}

// Hands `address` to the program the desktop has chosen for its scheme.
void open_outside(GtkWindow* window, const std::string& address) {
  if (build::kDevBuild) log_line("opening " + for_log(address) + " outside the app");
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window)));
  auto* launch = new Launch{GTK_WINDOW(g_object_ref(window)), address};
  g_app_info_launch_default_for_uri_async(address.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr, on_launched,
                                          launch);
  g_object_unref(context);
}

std::string referer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return referer ? referer : "";
}

gboolean on_link_activated(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), gtk::messages::kLinkActivated) != 0) return FALSE;
  auto* self = static_cast<LinkPolicy*>(data);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sbs)"))) return TRUE;
  const gchar* document = nullptr;
  gboolean navigates_top = FALSE;
  const gchar* href = nullptr;
  g_variant_get(params, "(&sb&s)", &document, &navigates_top, &href);
  // Only the app's own documents speak for a link.
  if (self->admitted(document)) self->activations.record(href, navigates_top, g_get_monotonic_time());
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<LinkPolicy*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string address = uri ? uri : "";
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  const std::string referer = referer_of(request);
  const gint64 now = g_get_monotonic_time();
  const bool requester_admitted =
      !referer.empty() ? self->admitted(referer) : self->activations.take(address, false, now);
  const auto verdict =
      links::spend_opening(links::decide_new_window(gesture, requester_admitted, address), self->allowance);
  if (verdict == links::NewWindowVerdict::Open) {
    open_outside(self->gtk_window, address);
  } else {
    log_line("refused to open a new window for " + for_log(address) + ": " +
             std::string(links::refusal_reason(verdict)) + " (asked by " +
             (referer.empty() ? std::string("a document the engine does not name") : for_log(referer)) + ")");
  }
  // Never a second window of the app.
  return nullptr;
}

void refuse_navigation(const std::string& address, std::string_view why) {
  log_line("refused to navigate to " + for_log(address) + ": " + std::string(why));
}

// A clicked link out, or a mail address, goes to the desktop; the page stays.
void leave_for_desktop(LinkPolicy* self, const std::string& address) {
  if (self->allowance.take()) {
    open_outside(self->gtk_window, address);
  } else {
    refuse_navigation(address, links::refusal_reason(links::NewWindowVerdict::AlreadyOpened));
  }
}

gboolean on_navigation_action(LinkPolicy* self, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) return FALSE;
  const std::string address = uri;
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  // The engine does not say which frame a navigation is for, so what no
  // window may show is turned down in every frame: a frame could not show it
  // either, and the top-level document stays where it was.
  switch (links::classify_navigation(address)) {
    case links::NavigationKind::Refused:
      webkit_policy_decision_ignore(decision);
      refuse_navigation(address, "the window shows only web pages, and the desktop opens only web and mail addresses");
      return TRUE;
    case links::NavigationKind::Mail:
      // Only a link the user activated in a document of the app speaks for a
      // mail address (WebKit sends no Referer to one).
      webkit_policy_decision_ignore(decision);
      if (gesture && self->activations.take(address, false, g_get_monotonic_time())) {
        leave_for_desktop(self, address);
      } else {
        refuse_navigation(address, "the user did not ask for it in the app");
      }
      return TRUE;
    case links::NavigationKind::InPage:
      // Frames make these documents all the time; a top-level one is turned
      // away when its response arrives (on_response below).
      return FALSE;
    case links::NavigationKind::Web:
      break;
  }
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || !gesture ||
      webkit_navigation_action_is_redirect(action) || self->admitted(address)) {
    return FALSE;
  }
  // A link in a frame or into one, or one the app's document did not report,
  // navigates as usual.
  if (!self->activations.take(address, true, g_get_monotonic_time())) return FALSE;
  webkit_policy_decision_ignore(decision);
  leave_for_desktop(self, address);
  return TRUE;
}

// The top-level document is only ever replaced by a web page: an about:,
// data: or blob: document is stopped at its response, before it commits, so
// the page that asked stays as it was.
gboolean on_response(WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
  if (!uri || links::classify_navigation(uri) == links::NavigationKind::Web) return FALSE;
  webkit_policy_decision_ignore(decision);
  refuse_navigation(uri, "the window shows only web pages");
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* self = static_cast<LinkPolicy*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return on_navigation_action(self, decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return on_response(decision);
  return FALSE;
}

// A press or a key the user gave the page: its activation may open one
// address outside (the engine's own gesture lasts for a while and covers
// every request the page makes meanwhile).
gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS) {
    static_cast<LinkPolicy*>(data)->allowance.user_activated();
  }
  return FALSE;
}

void apply(LinkPolicy* self, const TitleStripRule::Decision& decision) {
  if (decision.change == TitleStripRule::Change::Hide) hide_title_strip(self->strip);
  if (decision.change == TitleStripRule::Change::Show) show_title_strip(self->strip, decision.label);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<LinkPolicy*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri ? uri : "";
  apply(self, self->strip_rule.document_committed(address, self->admitted(address),
                                                  builtin_pages::is_builtin_address(address)));
}

// Not claimed: the page's recovery hears it too.
gboolean on_page_shown(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (const auto shown = page_shown_of(message)) {
    auto* self = static_cast<LinkPolicy*>(data);
    apply(self, self->strip_rule.page_shown(shown->address, shown->title_bar));
  }
  return FALSE;
}

}  // namespace

std::optional<PageShown> page_shown_of(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), gtk::messages::kPageShown) != 0) return std::nullopt;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sb)"))) return std::nullopt;
  const gchar* address = nullptr;
  gboolean title_bar = FALSE;
  g_variant_get(params, "(&sb)", &address, &title_bar);
  return PageShown{address, title_bar != FALSE};
}

bool title_strip_shown(WebKitWebView* view) {
  auto* self = static_cast<LinkPolicy*>(g_object_get_data(G_OBJECT(view), kLinkPolicyKey));
  return self != nullptr && self->strip_rule.shown();
}

void attach_link_policy(GtkWindow* gtk_window, WebKitWebView* view, Window& window, const AppContext& context,
                        const std::string& window_label, const std::string& app_address) {
  auto* self = new LinkPolicy;
  self->gtk_window = gtk_window;
  self->view = view;
  self->context = &context;
  self->label = window_label;
  self->app_address = app_address;
  g_object_set_data_full(G_OBJECT(view), kLinkPolicyKey, self,
                         [](gpointer data) { delete static_cast<LinkPolicy*>(data); });
  self->strip = install_title_strip(gtk_window, view, window, context.config.product_name, [self] {
    webkit_web_view_load_uri(self->view, self->app_address.c_str());
  });
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_link_activated), self);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_page_shown), self);
  g_signal_connect(view, "create", G_CALLBACK(on_create), self);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_user_input), self);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_user_input), self);
}

}  // namespace quorin
