// The WebView2 host of a Win32 window: the controller over the client area
// (inside the resize band of a frameless window), the settings, the
// page-side library in every document, the bridge, and what happens when the
// page cannot be shown.
//
// Recovery follows the Linux shell: when the page's renderer ends, the page
// is reloaded, and when it ends again within 30 seconds a built-in page with
// a Reload button is shown instead of reloading in a loop; when the app
// cannot be reached, a built-in offline page retries after 2, 4, 8, 15 and
// then every 30 seconds. The built-in pages are documents without an address
// of their own (NavigateToString), which no access-table entry admits; their
// buttons navigate to the shell's own scheme, which is acted upon only while
// a built-in page is the one shown and is turned down for every other page.
//
// Links out of the app follow the Linux shell too: a link the user clicks in
// the app's page that leads to another site opens in the user's browser, and
// while a page outside the app is shown the shell's own title strip
// (title_strip_win32.cpp) sits above it and leads back.
#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>

#include "WebView2.h"
#include "base/log.h"
#include "base/win_text.h"
#include "config/build_settings.h"
#include "shell/builtin_pages.h"
#include "shell/link_policy.h"
#include "shell/win32/com_callback.h"
#include "shell/win32/com_text.h"
#include "shell/win32/page_host.h"
#include "shell/win32/webview2_bridge.h"
#include "shell/win32/webview2_environment.h"
#include "shell/win32/title_strip_win32.h"
#include "shell/win32/webview2_requests.h"

namespace quorin::win32 {
namespace {

using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr wchar_t kHostProperty[] = L"quorin-page-host";
constexpr UINT_PTR kRetryTimer = 0x5157;
// A second end of the page's process within this time shows the built-in page.
constexpr auto kCrashWindow = std::chrono::seconds(30);
// Delays before the offline page retries, the last one repeating.
constexpr int kRetryDelaysSeconds[] = {2, 4, 8, 15, 30};
// The address of a document made with NavigateToString.
// https://learn.microsoft.com/en-us/dotnet/api/microsoft.web.webview2.core.corewebview2.navigatetostring
constexpr std::string_view kBuiltinPageSource = "about:blank";

const char* failure_kind_text(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: return "the browser process ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return "the page's process ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: return "the page stopped responding";
    default: return "a helper process of the runtime ended";
  }
}

class WebView2Host final : public PageHost {
 public:
  explicit WebView2Host(const PageHostOptions& options)
      : window_(options.window),
        context_(*options.context),
        settings_(*options.settings),
        shell_window_(*options.shell_window),
        handler_(*options.handler),
        fatal_(options.fatal),
        start_address_(build::kDevServer ? context_.config.dev_url.href() : settings_.url.href()),
        resume_address_(settings_.link_address ? *settings_.link_address : start_address_),
        strip_(window_, context_.config.product_name, shell_window_, [this] { navigate(start_address_); }) {
    ::SetPropW(window_, kHostProperty, this);
  }

  ~WebView2Host() override {
    ::KillTimer(window_, kRetryTimer);
    ::RemovePropW(window_, kHostProperty);
    close_view();
  }

  void start() {
    auto user_data = webview_user_data_folder(context_.config.identifier);
    if (!user_data) return fatal_(user_data.error());
    // The host may be gone before the runtime calls back; the window
    // property tells the callback whether it still is.
    HWND window = window_;
    auto created = create_webview_environment(*user_data, [window](Result<ICoreWebView2Environment*> environment) {
      auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty));
      if (self != nullptr) self->environment_ready(std::move(environment));
    });
    if (!created) fatal_(created.error());
  }

  void resize() override {
    // A minimised window keeps the page at its last size, ready for the restore.
    if (!controller_ || ::IsIconic(window_)) return;
    RECT client{};
    ::GetClientRect(window_, &client);
    // The page stays clear of the resize band, which shows the window's own
    // background; it never shrinks below nothing on a tiny window.
    const int band = resize_band_width(window_, settings_);
    client.left = std::min(client.left + band, client.right);
    client.top = std::min(client.top + band, client.bottom);
    client.right = std::max(client.right - band, client.left);
    client.bottom = std::max(client.bottom - band, client.top);
    // The shell's title strip takes its height from the page instead of
    // covering the top of the page, where a foreign page keeps its own
    // controls.
    if (strip_.shown()) {
      strip_.place({client.left, client.top, client.right, std::min(client.top + strip_.height(), client.bottom)});
      client.top = std::min(client.top + strip_.height(), client.bottom);
    }
    controller_->put_Bounds(client);
  }

  void moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  bool caption_at(POINT screen) const override { return strip_.caption_at(screen); }

  void open(const std::string& address) override {
    // Before the view exists, the first page is this one.
    resume_address_ = address;
    navigate(address);
  }

  static void CALLBACK retry_timer(HWND window, UINT, UINT_PTR, DWORD) {
    ::KillTimer(window, kRetryTimer);
    auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty));
    if (self != nullptr) self->retry("after a delay");
  }

 private:
  enum class Shown { App, Offline, Crashed };

  void environment_ready(Result<ICoreWebView2Environment*> environment) {
    if (!environment) return fatal_(environment.error());
    HWND window = window_;
    auto* handler = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [window](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
          auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty));
          if (self == nullptr) {
            if (controller != nullptr) controller->Close();
          } else if (FAILED(result) || controller == nullptr) {
            self->fatal_(Error{"cannot create the WebView2 controller: " +
                               hresult_message(FAILED(result) ? result : E_POINTER)});
          } else {
            self->controller_ready(controller);
          }
          return S_OK;
        });
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> owned;
    owned.Attach(handler);
    const HRESULT result = (*environment)->CreateCoreWebView2Controller(window_, handler);
    if (FAILED(result)) fatal_(Error{"cannot create the WebView2 controller: " + hresult_message(result)});
  }

  void controller_ready(ICoreWebView2Controller* controller) {
    controller_ = controller;
    if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_) {
      return fatal_(Error{"the WebView2 controller has no web view"});
    }
    resize();
    controller_->put_IsVisible(TRUE);
    apply_settings();
    bridge_ = std::make_unique<WebViewBridge>(context_, handler_, shell_window_, settings_.label);
    bridge_->attach(webview_.Get());
    watch_page();
    watch_page_requests(webview_.Get(), context_, settings_.label);

    // The library goes into every document before its scripts run, from the
    // first navigation on: the app's address is opened once the runtime has
    // taken the script.
    const std::wstring script = bridge_document_script(context_);
    HWND window = window_;
    auto* added = make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [window](HRESULT result, LPCWSTR) {
          auto* self = static_cast<WebView2Host*>(::GetPropW(window, kHostProperty));
          if (self == nullptr) return S_OK;
          if (FAILED(result)) {
            self->fatal_(Error{"cannot add the page-side library: " + hresult_message(result)});
          } else {
            self->first_page();
          }
          return S_OK;
        });
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> owned;
    owned.Attach(added);
    if (script.empty()) {
      first_page();
    } else if (const HRESULT result = webview_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added);
               FAILED(result)) {
      fatal_(Error{"cannot add the page-side library: " + hresult_message(result)});
    }
    if (settings_.focus) focus();
  }

  void first_page() {
    if (show_crashed_when_ready_) {
      show_crashed_when_ready_ = false;
      show(Shown::Crashed, -1);
    } else {
      navigate(resume_address_);
    }
  }

  void apply_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(webview_->get_Settings(&settings)) || !settings) return;
    const bool tools = settings_.devtools.value_or(build::kDevBuild);
    settings->put_IsScriptEnabled(settings_.javascript_disabled ? FALSE : TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsZoomControlEnabled(settings_.zoom_hotkeys_enabled ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(build::kDevBuild ? TRUE : FALSE);
    settings->put_AreDevToolsEnabled(tools ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    // The shell shows its own offline page instead of the runtime's.
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
    // The page's `app-region: drag` title bar becomes the window's caption:
    // the runtime moves the window, snaps it, maximises it on a double click
    // and opens the system menu on a right click.
    ComPtr<ICoreWebView2Settings9> settings9;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings9, reinterpret_cast<void**>(settings9.GetAddressOf())))) settings9->put_IsNonClientRegionSupportEnabled(TRUE);
  }

  void watch_page() {
    HWND window = window_;
    auto host = [window] { return static_cast<WebView2Host*>(::GetPropW(window, kHostProperty)); };

    ComPtr<ICoreWebView2ProcessFailedEventHandler> failed;
    failed.Attach(make_callback<ICoreWebView2ProcessFailedEventHandler>(
        IID_ICoreWebView2ProcessFailedEventHandler, [host](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
          if (auto* self = host(); self != nullptr && SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
            self->process_failed(kind);
          }
          return S_OK;
        }));
    webview_->add_ProcessFailed(failed.Get(), nullptr);

    ComPtr<ICoreWebView2NavigationStartingEventHandler> starting;
    starting.Attach(make_callback<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [host](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          if (auto* self = host()) self->navigation_starting(args);
          return S_OK;
        }));
    webview_->add_NavigationStarting(starting.Get(), nullptr);

    // Frames may not go to the shell's scheme either.
    ComPtr<ICoreWebView2NavigationStartingEventHandler> frame_starting;
    frame_starting.Attach(make_callback<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          LPWSTR uri = nullptr;
          if (SUCCEEDED(args->get_Uri(&uri)) && builtin_pages::is_builtin_address(take_string(uri))) {
            args->put_Cancel(TRUE);
          }
          return S_OK;
        }));
    webview_->add_FrameNavigationStarting(frame_starting.Get(), nullptr);

    ComPtr<ICoreWebView2SourceChangedEventHandler> source_changed;
    source_changed.Attach(make_callback<ICoreWebView2SourceChangedEventHandler>(
        IID_ICoreWebView2SourceChangedEventHandler, [host](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) {
          if (auto* self = host()) self->source_changed();
          return S_OK;
        }));
    webview_->add_SourceChanged(source_changed.Get(), nullptr);

    ComPtr<ICoreWebView2NavigationCompletedEventHandler> completed;
    completed.Attach(make_callback<ICoreWebView2NavigationCompletedEventHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [host](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
          if (auto* self = host()) self->navigation_completed(args);
          return S_OK;
        }));
    webview_->add_NavigationCompleted(completed.Get(), nullptr);
  }

  bool admits_window_commands(std::string_view address) const {
    return win32::admits_window_commands(context_, settings_.label, address);
  }

  void navigate(const std::string& address) {
    if (webview_) webview_->Navigate(widen(address).c_str());
  }

  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri_text = nullptr;
    if (FAILED(args->get_Uri(&uri_text))) return;
    const std::string uri = take_string(uri_text);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    if (!builtin_pages::is_builtin_address(uri)) {
      if (user) follow_link_outside(args, uri);
      return;
    }
    args->put_Cancel(TRUE);
    if (shown_ == Shown::App) {
      log_line("refused a page's navigation to " + uri);
    } else if (uri == builtin_pages::kRetryAction) {
      retry("at the user's request");
    } else if (user && uri == builtin_pages::kMinimizeAction) {
      (void)shell_window_.minimize();
    } else if (user && uri == builtin_pages::kCloseAction) {
      (void)shell_window_.request_close();
    }
  }

  // A link the user clicks in the app's own top-level document that leads
  // away from the app opens in the browser, and the app stays where it is.
  // The runtime counts a navigation as the user's when a gesture is behind
  // it (and when the host itself navigates, which never happens from an
  // admitted document to a refused address). Redirects stay in the window,
  // and so does every navigation of a foreign document: a sign-in provider's
  // own pages lead on to others and back to the app.
  void follow_link_outside(ICoreWebView2NavigationStartingEventArgs* args, const std::string& uri) {
    BOOL redirected = FALSE;
    args->get_IsRedirected(&redirected);
    if (redirected || !links::opens_outside(uri) || admits_window_commands(uri) ||
        !admits_window_commands(committed_)) {
      return;
    }
    args->put_Cancel(TRUE);
    if (build::kDevBuild) log_line("opening " + uri + " outside the app");
    open_outside(uri);
  }

  // The top-level document's address changes when a navigation commits
  // (before the new document loads, so a page that never finishes loading
  // is known at once) and on a same-document change of its address; a
  // navigation that fails or is cancelled leaves it. NavigationCompleted
  // would come only once the page has loaded, or not at all.
  void source_changed() {
    LPWSTR source_text = nullptr;
    if (FAILED(webview_->get_Source(&source_text))) return;
    committed_ = take_string(source_text);
    // While a page outside the app is shown, the shell's own strip shows
    // where the user is and leads back; the built-in pages have their own
    // buttons.
    const bool builtin = loading_builtin_ || shown_ != Shown::App;
    if (admits_window_commands(committed_) || builtin) {
      if (!strip_.shown()) return;
      strip_.hide();
    } else {
      strip_.show(links::location_label(committed_));
    }
    resize();
  }

  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = FALSE;
    args->get_IsSuccess(&success);
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    int http_status = 0;
    ComPtr<ICoreWebView2NavigationCompletedEventArgs2> args2;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2,
                                       reinterpret_cast<void**>(args2.GetAddressOf())))) {
      args2->get_HttpStatusCode(&http_status);
    }
    LPWSTR source_text = nullptr;
    webview_->get_Source(&source_text);
    const std::string source = take_string(source_text);
    if (loading_builtin_) {
      // A built-in page is a document of about:blank (NavigateToString);
      // the navigation it replaced ends unsuccessfully on the way.
      if (source == kBuiltinPageSource) {
        loading_builtin_ = false;
        return;
      }
      if (!success) return;
      loading_builtin_ = false;
    }
    if (success && (http_status < 500 || http_status > 599)) {
      shown_ = Shown::App;
      failed_attempts_ = 0;
      ::KillTimer(window_, kRetryTimer);
      if (admits_window_commands(source)) resume_address_ = source;
      return;
    }
    // Cancelled loads (a download, a navigation the page or the shell
    // stopped) are not about reaching the server.
    if (!success && status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return;
    if (success) {
      log_line("the server answered " + source + " with status " + std::to_string(http_status));
    } else {
      log_line("cannot reach " + source + ": web error " + std::to_string(static_cast<int>(status)));
    }
    if (admits_window_commands(source)) resume_address_ = source;
    show_offline();
  }

  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    const bool page_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
                           kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                           kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
    if (!page_gone) {
      // Frames, the GPU and utilities are restarted by the runtime itself.
      log_line(std::string(failure_kind_text(kind)) + "; the runtime recovers by itself");
      return;
    }
    const auto now = Clock::now();
    const bool again = last_failure_ && now - *last_failure_ < kCrashWindow;
    last_failure_ = now;
    log_line("window \"" + settings_.label + "\": " + failure_kind_text(kind) +
             (again ? "; it ended twice in a short time, showing a page to reload it" : "; reloading"));
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      // The controller and its view are gone with the browser: start over.
      close_view();
      show_crashed_when_ready_ = again;
      start();
      return;
    }
    if (again) {
      ::KillTimer(window_, kRetryTimer);
      show(Shown::Crashed, -1);
    } else if (shown_ == Shown::App) {
      webview_->Reload();
    } else if (shown_ == Shown::Offline) {
      retry("after the page's process ended");
    } else {
      show(Shown::Crashed, -1);
    }
  }

  void show(Shown page, int retry_in_seconds) {
    shown_ = page;
    const bool offline = page == Shown::Offline;
    const std::string html =
        builtin_pages::render_shell_page(offline ? "offline" : "crashed", context_.config.product_name, retry_in_seconds);
    loading_builtin_ = true;
    webview_->NavigateToString(widen(html).c_str());
  }

  void show_offline() {
    ::KillTimer(window_, kRetryTimer);
    const std::size_t last = std::size(kRetryDelaysSeconds) - 1;
    const int delay = kRetryDelaysSeconds[std::min<std::size_t>(failed_attempts_, last)];
    ++failed_attempts_;
    show(Shown::Offline, delay);
    ::SetTimer(window_, kRetryTimer, static_cast<UINT>(delay) * 1000, retry_timer);
  }

  void retry(std::string_view why) {
    ::KillTimer(window_, kRetryTimer);
    if (build::kDevBuild) log_line("retrying " + resume_address_ + " " + std::string(why));
    navigate(resume_address_);
  }

  void close_view() {
    // A new view starts without a document.
    committed_.clear();
    if (bridge_) bridge_->detach();
    bridge_.reset();
    webview_.Reset();
    if (controller_) controller_->Close();
    controller_.Reset();
  }

  HWND window_;
  const AppContext& context_;
  const WindowSettings& settings_;
  Window& shell_window_;
  const CommandHandler& handler_;
  std::function<void(const Error&)> fatal_;
  const std::string start_address_;
  std::string resume_address_;
  // The address of the committed top-level document.
  std::string committed_;
  TitleStrip strip_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::unique_ptr<WebViewBridge> bridge_;
  Shown shown_ = Shown::App;
  bool loading_builtin_ = false;
  bool show_crashed_when_ready_ = false;
  unsigned failed_attempts_ = 0;
  std::optional<Clock::time_point> last_failure_;
};

}  // namespace

std::unique_ptr<PageHost> attach_page_host(const PageHostOptions& options) {
  auto host = std::make_unique<WebView2Host>(options);
  host->start();
  return host;
}

}  // namespace quorin::win32
