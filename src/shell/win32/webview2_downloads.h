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
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WebView2.h"
#include "shell/context.h"

namespace quorin::win32 {

// The grants themselves, apart from the runtime's objects.
class DownloadGrants {
 public:
  using Clock = std::chrono::steady_clock;
  // A grant is for the download the user's navigation turns into at once,
  // not for one much later.
  static constexpr auto kLifetime = std::chrono::seconds(60);
  // The top-level document's report of the user's click and the navigation
  // it starts reach the host by different ways, in either order, this close.
  static constexpr auto kActivationWindow = std::chrono::seconds(1);

  // A top-level navigation starts (or is redirected: `redirected`, the same
  // `id`). `grants` says whether it makes a grant: the user started it from
  // an admitted document towards an admitted address, and it goes ahead.
  void top_level_starting(std::uint64_t id, std::string_view uri, bool redirected, bool grants, Clock::time_point now);
  // A frame's navigation: never a grant, and it takes away every grant for
  // its address.
  void frame_starting(std::string_view uri, Clock::time_point now);
  // The navigation `id` ended: with an answer (`answered`: a page, an error
  // page, nothing at all) it made no download and its grant goes; without
  // one, as a navigation that turns into a download ends, the grant can be
  // spent from now on.
  void navigation_ended(std::uint64_t id, bool answered);
  // The admitted top-level document reports the user's click or key: it
  // backs one grant, made just before or just after.
  void user_activated(Clock::time_point now);
  // A new top-level document: the documents the grants belonged to are gone.
  void document_committed() {
    grants_.clear();
    activation_.reset();
  }
  // Takes the grant for a download of `uri`; false when there is none.
  // `direct`: the address is the app's own (or a blob the app made), so a
  // download that no navigation came before (a link with a download
  // attribute, a blob the app's script saves) may spend the user's fresh
  // click or key in the admitted top-level document instead.
  bool take(std::string_view uri, bool direct, Clock::time_point now);

 private:
  struct Grant {
    std::uint64_t navigation = 0;
    // The navigation's address and those it was redirected to: the
    // reference does not say which of them a download names.
    std::vector<std::string> addresses;
    Clock::time_point started;  // it lapses kLifetime after
    bool ended = false;      // only the download that follows the navigation's end spends it
    bool activated = false;  // a click or key of the user's in the top-level document is behind it

    bool covers(const std::string& address) const {
      return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
    }
    bool lapsed(Clock::time_point now) const { return started + kLifetime < now; }
  };
  void withdraw(const std::string& address);
  std::vector<Grant> grants_;
  std::optional<Clock::time_point> activation_;  // one that backs no grant yet
  // Where navigations that made no grant went lately: a download that
  // follows one of them is that navigation's, never one without a navigation.
  void navigated(const std::string& address, Clock::time_point now);
  std::vector<std::pair<std::string, Clock::time_point>> navigated_;
};

// Listens to the runtime for downloads and frame navigations, and refuses
// every download that no grant covers. The host reports its top-level
// navigations, after its own decision on them.
class WebViewDownloads {
 public:
  WebViewDownloads(const AppContext& context, std::string window_label);

  void attach(ICoreWebView2* webview);
  // `committed`: the address of the committed top-level document.
  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, std::string_view committed);
  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void document_committed() { grants_.document_committed(); }
  void user_activated() { grants_.user_activated(DownloadGrants::Clock::now()); }

 private:
  void download_starting(ICoreWebView2DownloadStartingEventArgs* args);

  const AppContext& context_;
  const std::string label_;
  DownloadGrants grants_;
};

}  // namespace quorin::win32
