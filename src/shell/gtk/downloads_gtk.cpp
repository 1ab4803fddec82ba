// Downloads in the window's web view. The engine would otherwise save every
// download, from any frame and without any user action, under the name the
// server or page suggests, replacing a file of that name.
//
// Here a download goes ahead only when the user started it (a click or key
// press) in a document that the access table admits for the window's
// commands. The initiating document is known from the navigation that led to
// the download: the engine sets its Referer from the document that started the
// navigation, which a page cannot choose, and a blob address names the origin
// that created it. A download that no such navigation granted is cancelled
// before anything is written.
//
// A grant belongs to that one navigation and the document behind it: it is
// used once, by a download of the same address that the same document
// started; any later navigation to the address (another frame's, a script's,
// the same document's without the user) takes it away, and so does the next
// top-level page. So a click whose navigation went elsewhere (a link out to
// the browser, an answer that never became a download) leaves nothing that
// a hidden frame could spend.
//
// An admitted download is written into a private staging folder inside the
// download folder and then moved to its final name with a rename that never
// replaces an existing file; when a name is taken the next "name (n).ext" is
// tried. The user sees where it went in a notice over the page.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/build_settings.h"
#include "shell/download_grants.h"
#include "shell/download_names.h"
#include "shell/gtk/downloads_gtk.h"
#include "shell/gtk/notice_gtk.h"
#include "shell/origin_rules.h"

namespace quorin {
namespace {

constexpr const char* kGuardKey = "quorin-download-guard";
constexpr const char* kDownloadKey = "quorin-download";
constexpr const char* kStagingTemplate = ".quorin-download-XXXXXX";
constexpr const char* kFallbackFolder = "Downloads";
// A grant is for the navigation the user just started, not for later ones:
// it lapses as the other engine's grants do.
constexpr gint64 kGrantLifetimeUs =
    std::chrono::duration_cast<std::chrono::microseconds>(DownloadGrants::kLifetime).count();
constexpr unsigned kMaxNumberedNames = 9999;

constexpr std::string_view kSavedNotice = "Downloaded \u201c{name}\u201d to {folder}";
constexpr std::string_view kFailedNotice = "The download of \u201c{name}\u201d could not be saved";

std::string fill(std::string_view text, std::string_view name, std::string_view folder) {
  std::string out(text);
  if (auto at = out.find("{name}"); at != std::string::npos) out.replace(at, 6, name);
  if (auto at = out.find("{folder}"); at != std::string::npos) out.replace(at, 8, folder);
  return out;
}

struct DownloadGuard {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  const AppContext* context = nullptr;
  std::string label;
  struct Grant {
    std::string uri;
    std::string initiator;  // the document whose user gesture made the grant
    gint64 expires = 0;
  };
  std::vector<Grant> grants;

  // A navigation to `uri` starts: a grant made for an earlier one is gone.
  void withdraw(const std::string& uri) {
    std::erase_if(grants, [&](const Grant& grant) { return grant.uri == uri; });
  }

  // Takes the grant for `uri`, if the user started a navigation to it from an
  // admitted document a moment ago and `initiator` (when the engine names
  // one) is that document.
  bool take_grant(const std::string& uri, const std::string& initiator) {
    const gint64 now = g_get_monotonic_time();
    std::erase_if(grants, [&](const Grant& grant) { return grant.expires < now; });
    for (auto it = grants.begin(); it != grants.end(); ++it) {
      if (it->uri == uri) {
        const bool same_document = initiator.empty() || initiator == it->initiator;
        grants.erase(it);
        return same_document;
      }
    }
    return false;
  }
};

// One admitted download on its way to the download folder.
struct Staged {
  explicit Staged(GtkWindow* window) : window(window) {
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&this->window));
  }
  ~Staged() {
    if (window) g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;

  void notify(const std::string& text, const std::string& open_folder = {}) const {
    if (window) show_window_notice(window, text, open_folder);
  }

  GtkWindow* window;  // null once the window is gone; the download may outlive it
  std::filesystem::path folder;   // the download folder
  std::filesystem::path staging;  // private folder inside it, ours alone
  std::string name;               // sanitised name
  bool failed = false;
};

// The document that started a navigation, as the engine reports it: the
// Referer it set, or the creator's origin inside a blob address.
std::string initiator_of(WebKitURIRequest* request) {
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
    const char* referer = soup_message_headers_get_one(headers, "Referer");
    if (referer && *referer) return referer;
  }
  std::string_view uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  return std::string(blob_creator(uri));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* guard = static_cast<DownloadGuard*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return FALSE;
  const std::string address = download_address(uri);
  guard->withdraw(address);
  const std::string initiator = initiator_of(request);
  if (!webkit_navigation_action_is_user_gesture(action) ||
      !admits_window_commands(*guard->context, guard->label, initiator)) {
    return FALSE;
  }
  guard->grants.push_back({address, initiator, g_get_monotonic_time() + kGrantLifetimeUs});
  return FALSE;
}

// A committed page means the navigations granted before it did not become
// downloads; their grants must not serve a later one.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<DownloadGuard*>(data)->grants.clear();
}

// The engine's own "Download Linked File" and the like start downloads with no
// navigation behind them, which the rules above never admit; they are not offered.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item; item = item->next) {
    auto* menu_item = static_cast<WebKitContextMenuItem*>(item->data);
    switch (webkit_context_menu_item_get_stock_action(menu_item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        webkit_context_menu_remove(menu, menu_item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  return FALSE;
}

// The user's download folder; without one configured, ~/Downloads rather than
// the home folder itself. A folder that has to be created is made private.
std::filesystem::path download_folder() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path folder = configured && *configured
                                     ? std::filesystem::path(configured)
                                     : std::filesystem::path(g_get_home_dir()) / kFallbackFolder;
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
  return folder;
}

void remove_staging(const Staged& staged) {
  std::error_code ignored;
  std::filesystem::remove_all(staged.staging, ignored);
}

// Moves the finished file to the first free name; never replaces a file.
Result<std::filesystem::path> publish(const Staged& staged) {
  const std::filesystem::path source = staged.staging / staged.name;
  for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
    std::filesystem::path target = staged.folder / numbered_download_name(staged.name, n);
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return fail(std::strerror(errno));
    // A file system without the no-replace rename: a new link is just as exclusive.
    if (link(source.c_str(), target.c_str()) == 0) {
      unlink(source.c_str());
      return target;
    }
    if (errno != EEXIST) return fail(std::strerror(errno));
  }
  return fail("no free name");
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  auto* staged = static_cast<Staged*>(g_object_get_data(G_OBJECT(download), kDownloadKey));
  if (!staged) return;
  staged->failed = true;
  remove_staging(*staged);
  if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    log_line("a download failed: " + std::string(error ? error->message : "unknown error"));
    staged->notify(fill(kFailedNotice, staged->name, ""));
  }
}

void on_finished(WebKitDownload* download, gpointer) {
  auto* staged = static_cast<Staged*>(g_object_get_data(G_OBJECT(download), kDownloadKey));
  if (!staged || staged->failed) return;
  auto saved = publish(*staged);
  remove_staging(*staged);
  if (!saved) {
    log_line("a download could not be saved in " + staged->folder.string() + ": " + saved.error().message);
    staged->notify(fill(kFailedNotice, staged->name, ""));
    return;
  }
  if (build::kDevBuild) log_line("saved a download to " + saved->string());
  staged->notify(fill(kSavedNotice, saved->filename().string(), staged->folder.filename().string()),
                 staged->folder.string());
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* guard = static_cast<DownloadGuard*>(data);
  auto staged = std::make_unique<Staged>(guard->window);
  staged->name = sanitize_download_name(suggested ? suggested : "");
  staged->folder = download_folder();
  std::string staging = (staged->folder / kStagingTemplate).string();
  if (staged->folder.empty() || !mkdtemp(staging.data())) {
    log_line("cannot prepare the download folder " + staged->folder.string() + ": " + std::strerror(errno));
    show_window_notice(guard->window, fill(kFailedNotice, staged->name, ""));
    webkit_download_cancel(download);
    return TRUE;
  }
  staged->staging = staging;
  gchar* destination = g_filename_to_uri((staged->staging / staged->name).c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination);
  g_free(destination);
  g_object_set_data_full(G_OBJECT(download), kDownloadKey, staged.release(),
                         [](gpointer data) { delete static_cast<Staged*>(data); });
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  return TRUE;
}

gboolean refuse_destination(WebKitDownload* download, const gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer view) {
  if (webkit_download_get_web_view(download) != view) return;
  auto* guard = static_cast<DownloadGuard*>(g_object_get_data(G_OBJECT(view), kGuardKey));
  if (!guard) return;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string address = download_address(uri ? uri : "");
  if (build::kDevBuild) log_line("a download of " + address + " started by " + initiator_of(request));
  if (!guard->take_grant(address, initiator_of(request))) {
    log_line("refused a download that the user did not start from the app: " + address);
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), guard);
}

}  // namespace

void attach_download_guard(GtkWindow* window, WebKitWebView* view, const AppContext& context,
                           const std::string& window_label) {
  auto* guard = new DownloadGuard{window, view, &context, window_label, {}};
  g_object_set_data_full(G_OBJECT(view), kGuardKey, guard,
                         [](gpointer data) { delete static_cast<DownloadGuard*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), guard);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), guard);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  // Downloads are announced by the engine's context, for every view; the
  // connection ends with this view.
  g_signal_connect_object(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_download_started),
                          view, static_cast<GConnectFlags>(0));
}

}  // namespace quorin
