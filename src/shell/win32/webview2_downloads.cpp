// The runtime's DownloadStarting names the download's address and nothing
// about who started it: no frame, no document, no navigation. What it does
// tell the host is every navigation before it (NavigationStarting for the
// top-level document, with IsUserInitiated and a NavigationId that its
// redirects keep; FrameNavigationStarting for every frame), and a navigation
// that turns into a download ends (NavigationCompleted, unsuccessful, with no
// HTTP status) before the download starts.
//
// So a grant is made where the runtime is sure: a top-level navigation that
// the user started while the committed document was admitted, to an admitted
// address (a link out of the app has gone to the browser by then). The
// runtime also counts as the user's a top-level navigation that a frame
// starts from the user's click in that frame (a link with target=_top), so
// the grant also needs the admitted top-level document's own report of a
// trusted click or key within a second of the navigation's start.
//
// The grant covers that navigation's addresses only; a frame's navigation to
// one of them, a later top-level one, or the next top-level document takes
// it away, so a hidden frame that loads the address the user's click went to
// meets no grant. It can be spent only once its navigation has ended without
// an answer: a navigation answered with a page or with nothing (204) made no
// download, and one still under way has not made it yet.
//
// A download without a navigation before it (a link with a download
// attribute, a blob the app's script saves from a click handler) has no
// grant of its own. It goes ahead once on the admitted top-level document's
// report of the user's click or key within the last second, and only for an
// address the access table admits or a blob whose creator it admits: the
// report says nothing of which frame then asked, but a refused frame's own
// blobs name its own origin, and its link to the app's address (a download
// attribute on another origin's address counts for nothing) is a navigation
// of its own, whose download never counts as one without a navigation.
//
// An admitted download keeps the runtime's own handling: its download
// folder, its choice of a free name and its download dialog.
#include "shell/win32/webview2_downloads.h"

#include <wrl/client.h>

#include <algorithm>

#include "base/log.h"
#include "config/build_settings.h"
#include "shell/download_names.h"
#include "shell/win32/com_callback.h"
#include "shell/win32/com_text.h"
#include "shell/win32/webview2_requests.h"

namespace quorin::win32 {

using Microsoft::WRL::ComPtr;

void DownloadGrants::withdraw(const std::string& address) {
  std::erase_if(grants_, [&](const Grant& grant) { return grant.covers(address); });
}

void DownloadGrants::top_level_starting(std::uint64_t id, std::string_view uri, bool redirected, bool grants,
                                        Clock::time_point now) {
  // Lapsed grants go as new ones come, so navigations that never end do not pile up.
  std::erase_if(grants_, [&](const Grant& grant) { return grant.lapsed(now); });
  const std::string address = download_address(uri);
  auto own = std::find_if(grants_.begin(), grants_.end(), [&](const Grant& grant) { return grant.navigation == id; });
  if (redirected && own != grants_.end()) {
    // The granted navigation goes on to another address: the grant follows
    // it there, and any other grant for that address is void.
    Grant moved = std::move(*own);
    grants_.erase(own);
    withdraw(address);
    moved.addresses.push_back(address);
    grants_.push_back(std::move(moved));
    return;
  }
  withdraw(address);
  if (!grants || redirected) {
    navigated(address, now);
    return;
  }
  Grant grant{id, {address}, now};
  if (activation_ && *activation_ + kActivationWindow >= now) {
    grant.activated = true;
    activation_.reset();
  }
  grants_.push_back(std::move(grant));
}

void DownloadGrants::user_activated(Clock::time_point now) {
  // The report may come after the navigation it started.
  for (auto it = grants_.rbegin(); it != grants_.rend(); ++it) {
    if (!it->activated && it->started + kActivationWindow >= now) {
      it->activated = true;
      return;
    }
  }
  activation_ = now;
}

void DownloadGrants::frame_starting(std::string_view uri, Clock::time_point now) {
  const std::string address = download_address(uri);
  withdraw(address);
  navigated(address, now);
}

void DownloadGrants::navigated(const std::string& address, Clock::time_point now) {
  std::erase_if(navigated_, [&](const auto& entry) { return entry.first == address || entry.second + kLifetime < now; });
  navigated_.emplace_back(address, now);
}

void DownloadGrants::navigation_ended(std::uint64_t id, bool answered) {
  for (auto& grant : grants_) {
    if (grant.navigation == id) grant.ended = true;
  }
  if (answered) std::erase_if(grants_, [&](const Grant& grant) { return grant.navigation == id; });
}

bool DownloadGrants::take(std::string_view uri, bool direct, Clock::time_point now) {
  std::erase_if(grants_, [&](const Grant& grant) { return grant.lapsed(now); });
  const std::string address = download_address(uri);
  // Not a click in a frame of the document, which the runtime counts as the
  // user's navigation of the top-level document too.
  auto it = std::find_if(grants_.begin(), grants_.end(), [&](const Grant& grant) {
    return grant.ended && grant.activated && grant.covers(address);
  });
  if (it != grants_.end()) {
    grants_.erase(it);
    return true;
  }
  const bool after_navigation = std::any_of(navigated_.begin(), navigated_.end(), [&](const auto& entry) {
    return entry.first == address && entry.second + kLifetime >= now;
  });
  if (direct && !after_navigation && activation_ && *activation_ + kActivationWindow >= now) {
    activation_.reset();
    return true;
  }
  return false;
}

WebViewDownloads::WebViewDownloads(const AppContext& context, std::string window_label)
    : context_(context), label_(std::move(window_label)) {}

void WebViewDownloads::attach(ICoreWebView2* webview) {
  grants_ = {};
  ComPtr<ICoreWebView2NavigationStartingEventHandler> frame_starting;
  frame_starting.Attach(make_callback<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        if (SUCCEEDED(args->get_Uri(&uri))) grants_.frame_starting(take_string(uri), DownloadGrants::Clock::now());
        return S_OK;
      }));
  webview->add_FrameNavigationStarting(frame_starting.Get(), nullptr);

  // The host does not run without ICoreWebView2_4, where downloads are.
  ComPtr<ICoreWebView2_4> webview4;
  if (FAILED(webview->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(webview4.GetAddressOf())))) return;
  ComPtr<ICoreWebView2DownloadStartingEventHandler> starting;
  starting.Attach(make_callback<ICoreWebView2DownloadStartingEventHandler>(
      IID_ICoreWebView2DownloadStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
        download_starting(args);
        return S_OK;
      }));
  webview4->add_DownloadStarting(starting.Get(), nullptr);
}

void WebViewDownloads::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args,
                                           std::string_view committed) {
  LPWSTR uri_text = nullptr;
  if (FAILED(args->get_Uri(&uri_text))) return;
  const std::string uri = take_string(uri_text);
  UINT64 id = 0;
  BOOL user = FALSE, redirected = FALSE, cancelled = FALSE;
  args->get_NavigationId(&id);
  args->get_IsUserInitiated(&user);
  args->get_IsRedirected(&redirected);
  args->get_Cancel(&cancelled);
  const bool grants = user && !cancelled && admits_window_commands(context_, label_, committed) &&
                      admits_window_commands(context_, label_, uri);
  grants_.top_level_starting(id, uri, redirected != FALSE, grants, DownloadGrants::Clock::now());
}

void WebViewDownloads::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  UINT64 id = 0;
  int http_status = 0;
  if (FAILED(args->get_NavigationId(&id))) return;
  args->get_IsSuccess(&success);
  // Without the status (an older runtime) only success tells an answer.
  ComPtr<ICoreWebView2NavigationCompletedEventArgs2> args2;
  if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2,
                                     reinterpret_cast<void**>(args2.GetAddressOf())))) {
    args2->get_HttpStatusCode(&http_status);
  }
  grants_.navigation_ended(id, success != FALSE || http_status != 0);
}

void WebViewDownloads::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  LPWSTR uri_text = nullptr;
  const bool known = SUCCEEDED(args->get_DownloadOperation(&operation)) && operation &&
                     SUCCEEDED(operation->get_Uri(&uri_text));
  const std::string uri = take_string(uri_text);
  const std::string_view creator = blob_creator(uri);
  const bool direct = admits_window_commands(context_, label_, creator.empty() ? std::string_view(uri) : creator);
  if (known && grants_.take(uri, direct, DownloadGrants::Clock::now())) {
    if (build::kDevBuild) log_line("a download of " + uri + " the user started in the app");
    return;
  }
  // Cancelled here, the runtime writes nothing and shows no dialog.
  args->put_Cancel(TRUE);
  log_line("refused a download that the user did not start from the app: " + uri);
}

}  // namespace quorin::win32
