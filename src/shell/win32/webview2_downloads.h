#pragma once
// Downloads in the WebView2 host. The runtime would save every download,
// from any frame and without any user action; here a download goes ahead
// only when the user started it in the committed top-level document, which
// the access table admits for the window's commands (and which reported the
// user's click or key itself, document_guard_webview2.js). The grant belongs to
// that navigation: it is spent once, by the download that follows it, and
// no other navigation (another frame's, a script's, the next page's) can
// spend it. A download with no navigation before it spends the user's click
// itself, once, and only for the app's own addresses and blobs. Anything
// else is cancelled before a byte is written.
#include <wrl/client.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "WebView2.h"
#include "shell/context.h"
#include "shell/download_grants.h"

namespace quorin::win32 {

using quorin::DownloadGrants;

// Listens to the runtime for downloads and frame navigations, and refuses
// every download that no grant covers. The host reports its top-level
// navigations, after its own decision on them.
class WebViewDownloads {
 public:
  WebViewDownloads(const AppContext& context, std::string window_label);
  ~WebViewDownloads();
  WebViewDownloads(const WebViewDownloads&) = delete;
  WebViewDownloads& operator=(const WebViewDownloads&) = delete;

  // `window`: the host's window, whose timer bounds a held download's wait.
  void attach(ICoreWebView2* webview, HWND window);
  // `committed`: the address of the committed top-level document.
  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, std::string_view committed);
  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void document_committed() {
    grants_.document_committed();
    settle();
  }
  void user_activated() { grants_.user_activated(DownloadGrants::Clock::now()); }

  // How long a download that came before its navigation's end waits for it.
  // The runtime's reference is silent on whether it ends the navigation
  // before it has the download's answer; past this, it is taken as waiting.
  static constexpr auto kEndWait = std::chrono::seconds(2);

 private:
  void download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  // Answers the held downloads whose navigation has said what it was.
  void settle();
  static void CALLBACK end_wait_over(HWND window, UINT, UINT_PTR, DWORD);

  // A download the runtime waits on (its deferral) until its navigation ends.
  struct Held {
    std::uint64_t navigation = 0;
    std::string uri;
    Microsoft::WRL::ComPtr<ICoreWebView2DownloadStartingEventArgs> args;
    Microsoft::WRL::ComPtr<ICoreWebView2Deferral> deferral;
  };
  void answer(Held& held, bool allowed);

  const AppContext& context_;
  const std::string label_;
  HWND window_ = nullptr;
  DownloadGrants grants_;
  std::vector<Held> held_;
};

}  // namespace quorin::win32
