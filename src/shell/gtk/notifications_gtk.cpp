// Desktop notifications from the app's pages.
//
// Display. The engine's own handler of "show-notification" sends each
// notification to the desktop's notification service
// (org.freedesktop.Notifications on the session bus; the notification portal
// inside a sandbox) with the page's title and body and a default action, and
// turns the service's ActionInvoked into the notification's "clicked" signal
// and the page's click event. The shell keeps that display and adds what the
// engine cannot know: which documents may notify, and that a click brings the
// window to the front.
//
// Who is asking. Neither the permission request nor the notification names
// the document behind it in the API, and the view's address names only the
// top-level document, not a frame inside it. So the decision is not made at
// the request: the engine keeps notification permission per security origin
// and judges every use of the Notification API (Notification.permission,
// requestPermission(), new Notification()) by the origin of the document that
// makes it, in that document's own web process. Before any web process starts,
// the web context's "initialize-notification-permissions" hands it the origins
// that the access table admits, so their documents hold "granted" from the
// start. A document cannot choose its own origin, so a frame of another origin
// inside an app page, or a page the window was taken to, starts at "default"
// and can only ask.
//
// The engine asks the shell even for an origin that already holds "granted"
// (on a user gesture; without one it answers "denied" itself), and a denial
// applies to the asking document's origin, so denying the app's own request
// would take its grant away. The web-process extension therefore gives every
// document the standard's answer first: requestPermission() resolves with the
// permission the document already holds unless that is "default" (no prompt
// when the state is not "prompt"). What still reaches the shell comes from a
// document at "default": never an admitted origin, which the shell denies.
// (A document the extension never reaches, such as a sandboxed frame that runs
// no script of ours, asks the engine directly; if it is of an admitted origin,
// the denial falls on that origin's own grant. Only a document of the app's
// origin asks as that origin, so at worst the app denies itself; no other
// origin can take the grant away or gain one.)
//
// navigator.permissions.query() is left to the engine, which answers "prompt":
// its "query-permission-state" names the top-level document's origin even
// when a frame asks, so an answer from the shell would tell a foreign frame
// inside the app that it may notify.
//
// The grant is per origin, not per place: a document of the app's origin
// framed by a foreign top-level page would hold it too. So a notification is
// shown only while the window's top-level committed document is admitted; the
// committed address, not the view's current one, because a navigation that is
// still pending (or never commits) changes the view's address while the old
// document still runs.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "shell/access.h"
#include "shell/gtk/notifications_gtk.h"
#include "shell/origin_rules.h"

namespace quorin {
namespace {

constexpr const char* kGrantsKey = "quorin-notification-grants";
constexpr const char* kNotifierKey = "quorin-notifier";
constexpr std::string_view kAnyPathSuffix = "/*";
// Pattern syntax: a text holding any of these names more than one origin.
constexpr std::string_view kPatternSyntax = "*?+(){}\\";

// The origins every web process of one web context is handed; one list for
// all the context's windows.
struct ContextGrants {
  std::vector<std::string> origins;
};

void hand_grants(WebKitWebContext* web_context, gpointer data) {
  const auto* grants = static_cast<const ContextGrants*>(data);
  GList* allowed = nullptr;
  for (const std::string& origin : grants->origins) {
    allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
  }
  webkit_web_context_initialize_notification_permissions(web_context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

struct Notifier {
  const AppContext* context = nullptr;
  std::string label;
  std::vector<std::string> origins;
  std::function<void()> bring_to_front;
  bool top_level_admitted = false;  // of the committed top-level document
};

Notifier* notifier_of(gpointer view) { return static_cast<Notifier*>(g_object_get_data(G_OBJECT(view), kNotifierKey)); }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<Notifier*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  self->top_level_admitted = uri && admits_window_commands(*self->context, self->label, uri);
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  // The admitted origins hold their grant before their documents run, and the
  // web-process extension answers their requests from it.
  log_line("denied notifications to a document outside the app's origins");
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_notification_clicked(WebKitNotification*, gpointer view) {
  if (auto* self = notifier_of(view); self && self->bring_to_front) self->bring_to_front();
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<Notifier*>(data);
  if (!self->top_level_admitted) {
    const char* uri = webkit_web_view_get_uri(view);
    log_line("did not show a notification under a top-level page outside the app: " + std::string(uri ? uri : ""));
    return TRUE;  // handled: the engine's display never sees it
  }
  g_signal_connect_object(notification, "clicked", G_CALLBACK(on_notification_clicked), view,
                          static_cast<GConnectFlags>(0));
  return FALSE;  // the engine's handler shows it
}

}  // namespace

std::vector<std::string> admitted_origins(const AppContext& context, const std::string& window_label) {
  std::vector<std::string> origins;
  for (const auto& [key, entries] : context.access_table.commands) {
    for (const AccessEntry& entry : entries) {
      const auto* pattern = std::get_if<RemotePattern>(&entry.context);
      if (!pattern) continue;
      std::string_view text = pattern->text;
      if (text.ends_with(kAnyPathSuffix)) text.remove_suffix(kAnyPathSuffix.size());
      if (text.find_first_of(kPatternSyntax) != std::string_view::npos) continue;
      const std::string root = std::string(text) + "/";
      WebKitSecurityOrigin* parsed = webkit_security_origin_new_for_uri(root.c_str());
      gchar* serialised = webkit_security_origin_to_string(parsed);
      webkit_security_origin_unref(parsed);
      std::string origin = serialised ? serialised : "";
      g_free(serialised);
      // The table has the last word: the origin's own root must be admitted.
      if (origin.empty() || !admits_window_commands(context, window_label, origin + "/")) continue;
      if (std::ranges::find(origins, origin) == origins.end()) origins.push_back(origin);
    }
  }
  return origins;
}

void attach_notifications(WebKitWebView* view, const AppContext& context, const std::string& window_label,
                          std::function<void()> bring_to_front) {
  auto* self = new Notifier{&context, window_label, admitted_origins(context, window_label), std::move(bring_to_front)};
  g_object_set_data_full(G_OBJECT(view), kNotifierKey, self, [](gpointer data) { delete static_cast<Notifier*>(data); });

  WebKitWebContext* web_context = webkit_web_view_get_context(view);
  auto* grants = static_cast<ContextGrants*>(g_object_get_data(G_OBJECT(web_context), kGrantsKey));
  if (!grants) {
    grants = new ContextGrants;
    g_object_set_data_full(G_OBJECT(web_context), kGrantsKey, grants,
                           [](gpointer data) { delete static_cast<ContextGrants*>(data); });
    g_signal_connect(web_context, "initialize-notification-permissions", G_CALLBACK(hand_grants), grants);
  }
  for (const std::string& origin : self->origins) {
    if (std::ranges::find(grants->origins, origin) == grants->origins.end()) grants->origins.push_back(origin);
  }
  // Also now: a web process the context already started keeps its list, new ones take this one.
  hand_grants(web_context, grants);

  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), self);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), self);
}

}  // namespace quorin
