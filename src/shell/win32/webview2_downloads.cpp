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
#include "shell/win32/host_timers.h"
#include "shell/win32/webview2_requests.h"

namespace quorin::win32 {

using Microsoft::WRL::ComPtr;

WebViewDownloads::WebViewDownloads(const AppContext& context, std::string window_label)
    : context_(context), label_(std::move(window_label)) {}

namespace {
constexpr wchar_t kDownloadsProperty[] = L"quorin-downloads";
}  // namespace

// The window may outlive the host: its timer must find nothing of this
// object, and a download still waiting is not left to the runtime's guess.
WebViewDownloads::~WebViewDownloads() {
  if (window_ != nullptr) {
    ::KillTimer(window_, kEndWaitTimer);
    if (::GetPropW(window_, kDownloadsProperty) == this) ::RemovePropW(window_, kDownloadsProperty);
  }
  for (auto& held : std::exchange(held_, {})) answer(held, false);
}

void WebViewDownloads::attach(ICoreWebView2* webview, HWND window) {
  for (auto& held : std::exchange(held_, {})) answer(held, false);
  grants_ = {};
  window_ = window;
  ::SetPropW(window_, kDownloadsProperty, this);
  ComPtr<ICoreWebView2NavigationStartingEventHandler> frame_starting;
  frame_starting.Attach(make_callback<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        if (SUCCEEDED(args->get_Uri(&uri))) grants_.frame_starting(take_string(uri), DownloadGrants::Clock::now());
        settle();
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
  settle();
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
  settle();
}

void WebViewDownloads::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  LPWSTR uri_text = nullptr;
  const bool known = SUCCEEDED(args->get_DownloadOperation(&operation)) && operation &&
                     SUCCEEDED(operation->get_Uri(&uri_text));
  const std::string uri = take_string(uri_text);
  const std::string_view creator = blob_creator(uri);
  const bool direct = admits_window_commands(context_, label_, creator.empty() ? std::string_view(uri) : creator);
  const auto now = DownloadGrants::Clock::now();
  const DownloadGrants::Answer granted = known ? grants_.take(uri, direct, now) : DownloadGrants::Answer{};
  if (granted.kind == DownloadGrants::Answer::Kind::Granted) {
    if (build::kDevBuild) log_line("a download of " + uri + " the user started in the app");
    return;
  }
  Held held{granted.navigation, uri, args, nullptr};
  if (granted.kind == DownloadGrants::Answer::Kind::Held && SUCCEEDED(args->GetDeferral(&held.deferral)) &&
      held.deferral) {
    held_.push_back(std::move(held));
    ::SetTimer(window_, kEndWaitTimer, static_cast<UINT>(std::chrono::milliseconds(kEndWait).count()), end_wait_over);
    return;
  }
  // Cancelled here, the runtime writes nothing and shows no dialog.
  answer(held, false);
}

void WebViewDownloads::answer(Held& held, bool allowed) {
  if (allowed) {
    if (build::kDevBuild) log_line("a download of " + held.uri + " the user started in the app");
  } else {
    held.args->put_Cancel(TRUE);
    log_line("refused a download that the user did not start from the app: " + held.uri);
  }
  if (held.deferral) held.deferral->Complete();
}

// The answers are given after the list is settled: completing a deferral
// may raise the runtime's next events (the navigation's end) at once.
void WebViewDownloads::settle() {
  if (held_.empty()) return;
  const auto now = DownloadGrants::Clock::now();
  std::vector<std::pair<Held, bool>> answers;
  std::erase_if(held_, [&](Held& held) {
    const auto kind = grants_.settle(held.navigation, now);
    if (kind == DownloadGrants::Answer::Kind::Held) return false;
    answers.emplace_back(std::move(held), kind == DownloadGrants::Answer::Kind::Granted);
    return true;
  });
  if (held_.empty()) ::KillTimer(window_, kEndWaitTimer);
  for (auto& [held, allowed] : answers) answer(held, allowed);
}

void CALLBACK WebViewDownloads::end_wait_over(HWND window, UINT, UINT_PTR, DWORD) {
  auto* self = static_cast<WebViewDownloads*>(::GetPropW(window, kDownloadsProperty));
  if (self == nullptr) return;
  ::KillTimer(window, kEndWaitTimer);
  // The navigation has not ended since: the runtime waits for this answer.
  const auto now = DownloadGrants::Clock::now();
  std::vector<Held> waiting = std::exchange(self->held_, {});
  for (auto& held : waiting) {
    self->answer(held, self->grants_.release(held.navigation, now) == DownloadGrants::Answer::Kind::Granted);
  }
}

}  // namespace quorin::win32
